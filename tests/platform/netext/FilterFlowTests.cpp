/*
 * These tests check that a socket flow returns its endpoints and optional fields exactly as given,
 * although numeric endpoints are stored packed. Endpoints enter as text or straight from address
 * bytes and a port, at creation or through setters, and both ways must read back the same. Text
 * that would change on the way through the packed form has to survive as it was.
 */
#include "platform/netext/FilterFlow.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>

namespace kestovar {
namespace {

// A flow keeps numeric endpoints packed: what it gives back must be exactly what it was given.
TEST(FilterFlowEndpointTest, EndpointsComeBackAsTheyWereGiven) {
    const NWHostEndpoint cases[] = {
        {"192.168.1.20", "443"},     {"0.0.0.0", "0"},          {"255.255.255.255", "65535"},
        {"fd77::2", "5353"},         {"::ffff:10.77.0.2", "80"}, {"fe80::1", "1"},
        // Texts the packed form would not give back: kept as they came.
        {"FD77::2", "443"},          {"fd77:0::2", "443"},       {"01.2.3.4", "443"},
        {"www.example.org", "443"},  {"10.0.0.1", "https"},      {"10.0.0.1", "0443"},
        {"10.0.0.1", "65536"},       {"10.0.0.1", ""},           {"", "443"},
    };
    for (const auto& given : cases) {
        SCOPED_TRACE(given.hostname + " port " + given.port);
        NEFilterSocketFlow::Properties properties;
        properties.remoteEndpoint = given;
        properties.localEndpoint = given;
        const auto flow = NEFilterSocketFlow::make(properties);
        EXPECT_EQ(flow->remoteEndpoint(), given);
        EXPECT_EQ(flow->localEndpoint(), given);
        // Replacing one endpoint must leave the other alone, whether either is packed or kept as
        // text.
        flow->setLocalEndpoint(NWHostEndpoint{"10.1.2.3", "40000"});
        flow->setRemoteEndpoint(given);
        EXPECT_EQ(flow->localEndpoint(), (NWHostEndpoint{"10.1.2.3", "40000"}));
        EXPECT_EQ(flow->remoteEndpoint(), given);
    }
}

// Packed straight from the numbers, an endpoint reads as the address's usual text would.
TEST(FilterFlowEndpointTest, NumericEndpointsReadAsTheirText) {
    // The address has room for IPv6; an IPv4 case fills the first four bytes and the rest are
    // zero.
    struct Case {
        int family;
        std::array<std::uint8_t, 16> address;
        std::uint16_t port;
        NWHostEndpoint text;
    };
    const Case cases[] = {
        {AF_INET, {192, 168, 1, 20}, 443, {"192.168.1.20", "443"}},
        {AF_INET, {0, 0, 0, 0}, 0, {"0.0.0.0", "0"}},
        {AF_INET6, {0xfd, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 65535, {"fd77::2", "65535"}},
        {AF_INET6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 77, 0, 2}, 80, {"::ffff:10.77.0.2", "80"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.description());
        // The port is passed as a plain number in host order, so 443 reads as "443" with no byte
        // swapping by the caller.
        const auto numeric = PackedEndpoint::numeric(c.family, c.address.data(), c.port);
        EXPECT_EQ(numeric.endpoint(), c.text);
        EXPECT_EQ(numeric.endpoint(), PackedEndpoint(c.text).endpoint());
        const auto flow = NEFilterSocketFlow::make({}, PackedEndpoint::numeric(c.family, c.address.data(), c.port),
                                                   PackedEndpoint::numeric(c.family, c.address.data(), c.port));
        EXPECT_EQ(flow->remoteEndpoint(), c.text);
        EXPECT_TRUE(flow->hasLocalEndpoint());
        EXPECT_EQ(flow->localEndpoint(), c.text);
    }
    // Families other than the two IP ones give an empty endpoint, and the address bytes do not
    // matter.
    EXPECT_TRUE(PackedEndpoint::numeric(AF_UNIX, cases[0].address.data(), 1).empty()) << "no address of another family";
    const auto unbound = NEFilterSocketFlow::make({});
    EXPECT_FALSE(unbound->hasLocalEndpoint());
    // A flow made without a local endpoint can be given a packed one later.
    unbound->setLocalEndpoint(PackedEndpoint::numeric(AF_INET, cases[0].address.data(), 40000));
    EXPECT_EQ(unbound->localEndpoint(), (NWHostEndpoint{"192.168.1.20", "40000"}));
}

TEST(FilterFlowEndpointTest, AbsentEndpointsStayAbsent) {
    const auto flow = NEFilterSocketFlow::make({});
    EXPECT_FALSE(flow->localEndpoint());
    EXPECT_FALSE(flow->remoteEndpoint());
    flow->setRemoteEndpoint(NWHostEndpoint{"10.0.0.1", "53"});
    // Setting nullopt clears an endpoint that was set before.
    flow->setRemoteEndpoint(std::nullopt);
    EXPECT_FALSE(flow->remoteEndpoint());
}

TEST(FilterFlowTest, SeldomFieldsComeBackAsTheyWereGiven) {
    NEFilterSocketFlow::Properties properties;
    properties.url = "https://www.example.org/";
    properties.remoteHostname = "www.example.org";
    const auto with = NEFilterSocketFlow::make(properties);
    EXPECT_EQ(with->url(), "https://www.example.org/");
    EXPECT_EQ(with->remoteHostname(), "www.example.org");
    // Fields that were not given read as absent, not as empty strings.
    const auto without = NEFilterSocketFlow::make({});
    EXPECT_FALSE(without->url());
    EXPECT_FALSE(without->remoteHostname());
}

}  // namespace
}  // namespace kestovar
