/*
 * Checks endpointFromHost over a table of host and port texts, then checks that a host name
 * appears when a DnsCache knowing the address is passed and is absent without one.
 */
#include "extension/dns/HostEndpoint.h"

#include <gtest/gtest.h>

#include "extension/dns/DnsCache.h"

namespace kestovar {
namespace {

TEST(HostEndpoint, BuildsOrRefusesByHostAndPort) {
    struct Case {
        std::optional<std::string_view> host;
        std::string_view port;
        bool made;
        std::uint16_t expectedPort;
    };
    const Case cases[] = {
        {std::nullopt, "53", false, 0},  {"example.com", "53", false, 0}, {"0.0.0.0", "0", false, 0},
        {"0.0.0.0", "53", true, 53},     {"::", "0", false, 0},           {"::1", "0", true, 0},
        {"192.0.2.1", "65536", true, 0}, {"192.0.2.1", "", true, 0},      {"192.0.2.1", "44x", true, 0},
        {"192.0.2.1", "65535", true, 65535}, {"192.0.2.1", "-1", true, 0},
    };
    for (const auto& c : cases) {
        auto endpoint = endpointFromHost(c.host, c.port, nullptr);
        EXPECT_EQ(endpoint.has_value(), c.made) << c.host.value_or("none") << " " << c.port;
        if (endpoint) {
            EXPECT_EQ(endpoint->port(), c.expectedPort) << c.host.value_or("none") << " " << c.port;
            EXPECT_FALSE(endpoint->hostName());
        }
    }
}

TEST(HostEndpoint, NamesTheHostFromTheLookup) {
    DnsCache cache;
    // Stored with the root dot, expected back without it.
    cache.store("www.example.com.", *IPAddress::fromString("192.0.2.9"));
    auto named = endpointFromHost("192.0.2.9", "443", &cache);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->hostName(), "www.example.com");
    EXPECT_FALSE(endpointFromHost("192.0.2.9", "443", nullptr)->hostName());
}

}  // namespace
}  // namespace kestovar
