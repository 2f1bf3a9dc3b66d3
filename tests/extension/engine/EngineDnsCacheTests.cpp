// Queries and answers on DNS flows reach the DNS answer cache through the engine.
#include <gtest/gtest.h>

#include "extension/dns/DnsCache.h"
#include "tests/extension/dns/DnsTestMessages.h"
#include "tests/extension/engine/EngineTestSupport.h"

namespace kestovar {
namespace {

class EngineDnsCacheTest : public test::EngineTest {
protected:
    void SetUp() override {
        test::EngineTest::SetUp();
        engine->setDnsCache(&cache);
    }
    void TearDown() override {
        engine->setDnsCache(nullptr);
        test::EngineTest::TearDown();
    }
    void data(FilterEngine::Event event, const std::shared_ptr<NEFilterSocketFlow>& flow, const test::Bytes& bytes) {
        engine->handle(event, flow, std::span<const std::uint8_t>(bytes), 0, std::nullopt, std::nullopt);
    }
    DnsCache cache;
};

TEST_F(EngineDnsCacheTest, AnAnswerToAQuerySeenOnTheSameFlowNamesTheAddress) {
    auto dns = open(10, "127.0.0.53", 53, kSocketProtocolUDP);
    newFlow(dns);
    data(FilterEngine::Event::outboundData, dns, test::dnsQuery(7, "www.example.org."));
    data(FilterEngine::Event::inboundData, dns,
         test::dnsResponse(7, "www.example.org.", LDNS_RR_TYPE_A, {"www.example.org. 300 IN A 192.0.2.10"}));
    EXPECT_EQ(cache.hostName(IPAddress::fromString("192.0.2.10").value()), "www.example.org");
}

TEST_F(EngineDnsCacheTest, AnAnswerWithoutItsQueryNamesNothingAndAClosedFlowIsForgotten) {
    auto dns = open(10, "127.0.0.53", 53, kSocketProtocolUDP);
    newFlow(dns);
    data(FilterEngine::Event::inboundData, dns,
         test::dnsResponse(7, "www.example.org.", LDNS_RR_TYPE_A, {"www.example.org. 300 IN A 192.0.2.10"}));
    EXPECT_FALSE(cache.hostName(IPAddress::fromString("192.0.2.10").value()));

    data(FilterEngine::Event::outboundData, dns, test::dnsQuery(8, "www.example.org."));
    EXPECT_EQ(cache.pendingQueries(dns->identifier()), 1u);
    engine->handle(FilterEngine::Event::flowClosed, dns, std::nullopt, 0, 0, 0);
    EXPECT_EQ(cache.pendingQueries(dns->identifier()), 0u);
    EXPECT_EQ(cache.trackedFlows(), 0u);
}

// A closed DNS flow's outstanding queries go, whether the tree lets go of the
// flow at once (TCP) or keeps it a while (UDP).
TEST_F(EngineDnsCacheTest, AClosedDnsFlowIsForgottenOverEitherProtocol) {
    const struct {
        const char* name;
        int protocol;
        test::Bytes query;
    } cases[] = {
        {"UDP", kSocketProtocolUDP, test::dnsQuery(8, "www.example.org.")},
        {"TCP", kSocketProtocolTCP, test::framed(test::dnsQuery(9, "www.example.org."))},
    };
    int pid = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dns = open(pid++, "127.0.0.53", 53, c.protocol);
        newFlow(dns);
        data(FilterEngine::Event::outboundData, dns, c.query);
        EXPECT_EQ(cache.pendingQueries(dns->identifier()), 1u);
        engine->handle(FilterEngine::Event::flowClosed, dns, std::nullopt, 0, 0, 0);
        EXPECT_EQ(cache.pendingQueries(dns->identifier()), 0u);
        EXPECT_EQ(cache.trackedFlows(), 0u);
    }
}

// Announcements come unasked on multicast DNS flows only; elsewhere an unasked
// answer names nothing, even for a local name.
TEST_F(EngineDnsCacheTest, AMulticastDnsFlowsAnnouncementsNameLocalHosts) {
    auto mdns = open(10, "224.0.0.251", 5353, kSocketProtocolUDP);
    auto unicast = open(10, "127.0.0.53", 53, kSocketProtocolUDP);
    // A program that sends itself an "announcement" from port 5353 on the loopback.
    auto forged = open(10, "127.0.0.1", 5353, kSocketProtocolUDP);
    newFlow(mdns);
    newFlow(unicast);
    newFlow(forged);
    data(FilterEngine::Event::inboundData, unicast, test::mdnsAnnouncement({"nas.local. 120 IN A 192.168.1.70"}));
    data(FilterEngine::Event::inboundData, forged, test::mdnsAnnouncement({"foo.local. 120 IN A 192.168.1.71"}));
    EXPECT_FALSE(cache.hostName(IPAddress::fromString("192.168.1.71").value()));
    data(FilterEngine::Event::inboundData, mdns, test::mdnsAnnouncement({"printer.local. 120 IN A 192.168.1.50"}));
    EXPECT_EQ(cache.hostName(IPAddress::fromString("192.168.1.50").value()), "printer.local");
    EXPECT_FALSE(cache.hostName(IPAddress::fromString("192.168.1.70").value()));
}

}  // namespace
}  // namespace kestovar
