// Queries and answers on DNS flows reach the DNS answer cache through the engine,
// which names flows and tests domain rules by what the cache learnt.
#include <gtest/gtest.h>

#include "extension/attribution/DnsCacheNames.h"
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
        // The tree names flows from the same cache, as the program's does.
        onModel([&] { engine->model().sources.names = std::make_shared<attribution::DnsCacheNames>(cache); });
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

// An address that several names point to (a content network's) meets a domain
// rule on any name answered for it lately, whichever answer came last; a flow
// to it is shown by the latest. An earlier name holds while its answer does
// (its TTL, and at least a while after a short one); the latest always holds.
TEST_F(EngineDnsCacheTest, AnAddressAnsweredForSeveralNamesMeetsARuleOnAnyOfThem) {
    struct Answer {
        const char* name;
        std::uint32_t ttl;
        double thenWait = 0;  // seconds
    };
    const double shortLife = DnsCache::minimumNameLifetimeSeconds;
    const struct {
        const char* name;
        std::vector<Answer> answers;
        FlowVerdict verdict;
        const char* shown;
    } cases[] = {
        {"blocked name first", {{"ads.example.net", 60}, {"news.example.org", 60}}, FlowVerdict::block,
         "news.example.org"},
        {"blocked name last", {{"news.example.org", 60}, {"ads.example.net", 60}}, FlowVerdict::block,
         "ads.example.net"},
        {"blocked name first, a short answer that ran out",
         {{"ads.example.net", 60}, {"news.example.org", 60, shortLife}}, FlowVerdict::allow, "news.example.org"},
        {"blocked name first, a short answer within its least lifetime",
         {{"ads.example.net", 5}, {"news.example.org", 60, shortLife - 1}}, FlowVerdict::block, "news.example.org"},
        {"blocked name first, a long answer that still holds",
         {{"ads.example.net", 3600}, {"news.example.org", 60, 3000}}, FlowVerdict::block, "news.example.org"},
        {"blocked name last, long ago", {{"news.example.org", 60}, {"ads.example.net", 60, 3 * 3600}},
         FlowVerdict::block, "ads.example.net"},
        {"blocked name pushed out by newer ones",
         {{"ads.example.net", 3600}, {"a.example.org", 60}, {"b.example.org", 60}, {"c.example.org", 60},
          {"news.example.org", 60}},
         FlowVerdict::allow, "news.example.org"},
    };
    static_assert(DnsCache::maximumNamesPerAddress == 4, "the last case pushes out one of four names");
    const auto list = test::makeList(30, {"ads.example.net"});
    auto rule = test::makeRule(31, RuleVerdict::block);
    rule->setDomains(list);
    newFlow(open(10, "198.51.100.1", 443));  // the browser's bundle, for its rules
    onModel([&] {
        engine->model().updateDomainList(list);
        engine->applyRuleSet({{"/usr/bin/browser", {RuleTransport(list->identifier(), rule)}}});
    });

    int host = 10;
    std::uint16_t id = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string address = "192.0.2." + std::to_string(host++);
        auto dns = open(10, "127.0.0.53", 53, kSocketProtocolUDP);
        newFlow(dns);
        for (const auto& answer : c.answers) {
            const std::string asked = std::string(answer.name) + ".";
            data(FilterEngine::Event::outboundData, dns, test::dnsQuery(id, asked));
            data(FilterEngine::Event::inboundData, dns,
                 test::dnsResponse(id, asked, LDNS_RR_TYPE_A,
                                   {asked + " " + std::to_string(answer.ttl) + " IN A " + address}));
            ++id;
            if (answer.thenWait > 0) clock->advance(answer.thenWait);
        }
        engine->handle(FilterEngine::Event::flowClosed, dns, std::nullopt, 0, 0, 0);

        // The filter off, the flow stays to be looked at: its name, then its match.
        engine->enabled = false;
        auto looked = open(10, address, 443);
        newFlow(looked);
        const auto flow = treeFlow(looked);
        ASSERT_TRUE(flow && flow->remoteEndpoint());
        EXPECT_EQ(flow->remoteEndpoint()->hostName(), std::optional<std::string>(c.shown));
        engine->enabled = true;
        const auto match = evaluate(looked);
        EXPECT_EQ(match.verdict, c.verdict);
        EXPECT_EQ(match.domain, c.verdict == FlowVerdict::block ? std::optional<std::string>("ads.example.net")
                                                                : std::nullopt);
        // A new connection to the address gets the same verdict.
        EXPECT_EQ(newFlow(open(10, address, 443)), c.verdict);
    }
}

}  // namespace
}  // namespace kestovar
