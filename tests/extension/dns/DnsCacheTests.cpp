/*
 * Checks how host names are learned for addresses from DNS traffic. Most tests note a query on a
 * flow and then ingest a response; the response counts only if flow, id, name and type fit a
 * pending query, which it then uses up. Multicast answers need no query but may name ".local"
 * hosts only, and rank below unicast names. Names come back in lower case without the trailing
 * dot. The later tests push the cache past its limits on queries, flows, buffered TCP bytes,
 * addresses and names per address, and check what is dropped.
 */
#include "extension/dns/DnsCache.h"

#include <gtest/gtest.h>

#include "tests/extension/dns/DnsTestMessages.h"

namespace kestovar {
namespace {

using test::Bytes;
using test::dnsQuery;
using test::dnsResponse;
using test::framed;

// Dereferences the parse result unchecked, so it is meant for well-formed address literals.
IPAddress ip(const char* text) { return *IPAddress::fromString(text); }

// GoogleTest builds a new fixture for each test, so the cache starts empty and the flow id is a
// new random one.
class DnsCacheTest : public ::testing::Test {
protected:
    // A query on `flow` and its answer, both over UDP.
    void exchange(const UUID& flow, std::uint16_t id, const std::string& name, ldns_rr_type type,
                  const std::vector<std::string>& answers, test::ResponseOptions options = {}) {
        // The query must be noted first, or the answer would be ignored as unasked. The final
        // false marks the bytes as a bare UDP message without a length prefix.
        cache.noteQueries(flow, dnsQuery(id, name, type), false);
        cache.ingest(flow, dnsResponse(id, name, type, answers, options), false);
    }

    DnsCache cache;
    UUID flow = UUID::random();
    LogCapture logs;
};

TEST_F(DnsCacheTest, AnAnswerNamesItsAddressesByTheQuestion) {
    exchange(flow, 1, "www.example.com.", LDNS_RR_TYPE_A,
             {"www.example.com. 60 IN A 192.0.2.1", "www.example.com. 60 IN A 192.0.2.2"});
    exchange(flow, 2, "www.example.com.", LDNS_RR_TYPE_AAAA, {"www.example.com. 60 IN AAAA 2001:db8::1"});
    EXPECT_EQ(cache.hostName(ip("192.0.2.1")), "www.example.com");
    EXPECT_EQ(cache.hostName(ip("192.0.2.2")), "www.example.com");
    EXPECT_EQ(cache.hostName(ip("2001:db8::1")), "www.example.com");
    // The count is of addresses, not names: three addresses share one name here.
    EXPECT_EQ(cache.count(), 3);
    EXPECT_EQ(cache.pendingQueries(flow), 0u);
}

// The chain runs shop.example.com, lb.example.net, edge.cdn.example. The first address record
// comes before both aliases that lead to it, so a single pass in record order would miss
// 192.0.2.30.
TEST_F(DnsCacheTest, AliasChainsNameTheirEndByTheQuestionInAnyOrder) {
    exchange(flow, 3, "shop.example.com.", LDNS_RR_TYPE_A,
             {"edge.cdn.example. 60 IN A 192.0.2.30", "shop.example.com. 60 IN CNAME lb.example.net.",
              "edge.cdn.example. 60 IN A 192.0.2.31", "lb.example.net. 60 IN CNAME edge.cdn.example."});
    EXPECT_EQ(cache.hostName(ip("192.0.2.30")), "shop.example.com");
    EXPECT_EQ(cache.hostName(ip("192.0.2.31")), "shop.example.com");
}

// Neither extra owner can be reached from the question through an alias. Taking them would let an
// answer for one name also name unrelated addresses.
TEST_F(DnsCacheTest, RecordsOfOtherOwnersAreNotNamedByTheQuestion) {
    exchange(flow, 4, "bank.example.", LDNS_RR_TYPE_A,
             {"bank.example. 60 IN A 192.0.2.40", "ads.tracker.example. 60 IN A 198.51.100.1",
              "cdn.other.example. 60 IN AAAA 2001:db8::99"});
    EXPECT_EQ(cache.hostName(ip("192.0.2.40")), "bank.example");
    EXPECT_FALSE(cache.hostName(ip("198.51.100.1")));
    EXPECT_FALSE(cache.hostName(ip("2001:db8::99")));
}

// Following a to b leads back to a, so the walk has to stop at a name it has already met. The
// address at b is still reached and named by the question.
TEST_F(DnsCacheTest, AnAliasLoopEnds) {
    exchange(flow, 5, "a.example.", LDNS_RR_TYPE_A,
             {"a.example. 60 IN CNAME b.example.", "b.example. 60 IN CNAME a.example.", "b.example. 60 IN A 192.0.2.50"});
    EXPECT_EQ(cache.hostName(ip("192.0.2.50")), "a.example");
}

TEST_F(DnsCacheTest, AnswersWithoutTheirQueryOnTheSameFlowAreIgnored) {
    struct Case {
        const char* what;
        std::uint16_t queryId;
        const char* queryName;
        ldns_rr_type queryType;
        bool sameFlow;
    };
    // The response below is always id 10, x.example., type A, on the fixture's flow. After the
    // first row, which notes no query, each row differs from it in a single respect, so a failure
    // points at the one check that is missing.
    const Case cases[] = {
        {"no query at all", 0, nullptr, LDNS_RR_TYPE_A, true},
        {"another id", 11, "x.example.", LDNS_RR_TYPE_A, true},
        {"another name", 10, "y.example.", LDNS_RR_TYPE_A, true},
        {"another type", 10, "x.example.", LDNS_RR_TYPE_AAAA, true},
        {"another flow", 10, "x.example.", LDNS_RR_TYPE_A, false},
    };
    for (const auto& c : cases) {
        // A new cache for each row keeps a query left unanswered by one row from matching in the
        // next.
        DnsCache fresh;
        UUID other = UUID::random();
        if (c.queryName) fresh.noteQueries(c.sameFlow ? flow : other, dnsQuery(c.queryId, c.queryName, c.queryType), false);
        fresh.ingest(flow, dnsResponse(10, "x.example.", LDNS_RR_TYPE_A, {"x.example. 60 IN A 192.0.2.60"}), false);
        EXPECT_FALSE(fresh.hostName(ip("192.0.2.60"))) << c.what;
    }
    // The question's name matches without regard to case.
    cache.noteQueries(flow, dnsQuery(10, "X.Example."), false);
    cache.ingest(flow, dnsResponse(10, "x.example.", LDNS_RR_TYPE_A, {"x.example. 60 IN A 192.0.2.60"}), false);
    EXPECT_EQ(cache.hostName(ip("192.0.2.60")), "x.example");
}

// In the zone-file text \010 is the decimal escape for a line feed and \032 for a space, so the
// wire name really holds those bytes. No query was noted, which is what brings the name into the
// log.
TEST_F(DnsCacheTest, AnAnswerWithALineBreakInItsNameIsLoggedOnOneLine) {
    // Labels may hold any byte: names are written in their escaped zone-file
    // form, so the log line does not become two.
    cache.ingest(flow, dnsResponse(12, "evil\\010kestovar:\\032forged.example.", LDNS_RR_TYPE_A, {}), false);
    bool seen = false;
    for (const auto& message : logs.messages()) {
        // Other log lines are skipped, so the flag is needed: without it the test would pass even
        // if the expected line were not written.
        if (message.find("Ignoring DNS answer without a matching query") == std::string::npos) continue;
        seen = true;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        EXPECT_NE(message.find("evil\\010kestovar"), std::string::npos) << message;
    }
    EXPECT_TRUE(seen);
}

// Three spellings of two names have to meet without regard to case: the question, the alias target
// Edge.CDN.example. and the address owner edge.cdn.EXAMPLE.
TEST_F(DnsCacheTest, NamesAreStoredInLowerCaseWhateverCaseTheQuestionHad) {
    // A resolver answers in the question's own case (a client may randomise it).
    exchange(
        flow, 13, "mIxEdCaSe.EXAMPLE.test.", LDNS_RR_TYPE_A,
        {"mIxEdCaSe.EXAMPLE.test. 60 IN CNAME Edge.CDN.example.", "edge.cdn.EXAMPLE. 60 IN A 192.0.2.80"});
    EXPECT_EQ(cache.hostName(ip("192.0.2.80")), "mixedcase.example.test");
    cache.store("WWW.Example.ORG.", ip("192.0.2.81"));
    EXPECT_EQ(cache.hostName(ip("192.0.2.81")), "www.example.org");
    // The front entry is the most recent one, here the address stored last.
    EXPECT_EQ(cache.entries().front().second, "www.example.org");
}

TEST_F(DnsCacheTest, MulticastAnnouncementsNameLocalHostsOnly) {
    // With multicast set to false the same bytes are treated as an unasked answer on an ordinary
    // DNS flow.
    const auto announce = [&](const std::vector<std::string>& records, bool multicast = true) {
        cache.ingest(flow, test::mdnsAnnouncement(records), false, multicast);
    };
    // Only the two printer records qualify. The bare "local." has no host label before it, and in
    // nas.local.example the label local is not the last one.
    announce({"Printer.LOCAL. 120 IN A 192.168.1.50", "printer.local. 120 IN AAAA fe80::50",
              "www.bank.example. 120 IN A 203.0.113.9", "local. 120 IN A 192.168.1.51",
              "nas.local.example. 120 IN A 192.168.1.52"});
    EXPECT_EQ(cache.hostName(ip("192.168.1.50")), "printer.local");
    EXPECT_EQ(cache.hostName(ip("fe80::50")), "printer.local");
    for (const char* address : {"203.0.113.9", "192.168.1.51", "192.168.1.52"})
        EXPECT_FALSE(cache.hostName(ip(address))) << address;

    // Unasked answers teach nothing on a unicast DNS flow, even for local names.
    announce({"camera.local. 120 IN A 192.168.1.60"}, false);
    EXPECT_FALSE(cache.hostName(ip("192.168.1.60")));
    // A multicast query is no answer.
    cache.ingest(flow, dnsQuery(0, "camera.local."), false, true);
    EXPECT_FALSE(cache.hostName(ip("192.168.1.60")));
    // Just the IPv4 and IPv6 addresses of the printer remain from everything sent above.
    EXPECT_EQ(cache.count(), 2);
}

// A record with a TTL of 0 is the multicast DNS goodbye. It has to match both address and name,
// otherwise a host could remove a name that belongs to another.
TEST_F(DnsCacheTest, AMulticastGoodbyeForgetsOnlyTheNameItWithdraws) {
    const auto announce = [&](const std::string& record) {
        cache.ingest(flow, test::mdnsAnnouncement({record}), false, true);
    };
    announce("printer.local. 120 IN A 192.168.1.50");
    // This name does not come from an announcement, so the goodbye for other.local at the same
    // address must leave it alone.
    cache.store("nas.example.com", ip("192.168.1.70"));
    announce("printer.local. 0 IN A 192.168.1.50");
    announce("other.local. 0 IN A 192.168.1.70");  // not the name it has
    EXPECT_FALSE(cache.hostName(ip("192.168.1.50")));
    EXPECT_EQ(cache.hostName(ip("192.168.1.70")), "nas.example.com");
    EXPECT_EQ(cache.count(), 1);
    announce("printer.local. 0 IN A 192.168.1.50");  // twice changes nothing
    EXPECT_EQ(cache.count(), 1);
}

// A program blocked by a domain rule must not rename the blocked host by
// announcing another name for its address: the unicast name stays the one
// flows to it are known by, whatever is announced before or after it.
TEST_F(DnsCacheTest, AnAnnouncedNameNeverTakesThePlaceOfAUnicastOne) {
    const auto announce = [&](const std::string& record) {
        cache.ingest(flow, test::mdnsAnnouncement({record}), false, true);
    };
    // The unicast exchange runs on a flow of its own, so the name has to hold against
    // announcements that arrive on a different flow.
    const UUID unicast = UUID::random();
    exchange(unicast, 40, "blocked.example.", LDNS_RR_TYPE_A, {"blocked.example. 60 IN A 192.0.2.90"});
    announce("foo.local. 120 IN A 192.0.2.90");
    EXPECT_EQ(cache.hostName(ip("192.0.2.90")), "blocked.example");
    // The listing has to agree with the lookup, so the entry is compared as a whole pair.
    EXPECT_EQ(cache.entries().front(), std::make_pair(ip("192.0.2.90"), std::string("blocked.example")));

    // Announced first, then answered: the answer's name is the one shown.
    announce("bar.local. 120 IN A 192.0.2.91");
    // An announced name does serve while the address has no unicast one.
    EXPECT_EQ(cache.hostName(ip("192.0.2.91")), "bar.local");
    exchange(unicast, 41, "other-blocked.example.", LDNS_RR_TYPE_A, {"other-blocked.example. 60 IN A 192.0.2.91"});
    // Announcing again after the answer makes bar.local the latest name heard, so this fails if
    // recency alone decides.
    announce("bar.local. 120 IN A 192.0.2.91");
    EXPECT_EQ(cache.hostName(ip("192.0.2.91")), "other-blocked.example");

    // Withdrawing the announced name leaves the unicast one; the address is one entry all along.
    announce("foo.local. 0 IN A 192.0.2.90");
    EXPECT_EQ(cache.hostName(ip("192.0.2.90")), "blocked.example");
    EXPECT_EQ(cache.count(), 2);
}

// A multicast answer, even to a query of its own flow, names only a ".local" name.
TEST_F(DnsCacheTest, AMulticastAnswerForAnInternetNameNamesNothing) {
    // The query matches the response in id, name and type, so the only thing that can hold the
    // name back is that the answer came by multicast.
    cache.noteQueries(flow, dnsQuery(8, "www.bank.example."), false);
    cache.ingest(flow, dnsResponse(8, "www.bank.example.", LDNS_RR_TYPE_A, {"www.bank.example. 10 IN A 192.0.2.95"}),
                 false, true);
    EXPECT_FALSE(cache.hostName(ip("192.0.2.95")));
    EXPECT_EQ(cache.pendingQueries(flow), 0u) << "answered all the same";
}

TEST_F(DnsCacheTest, AMulticastAnswerToAQueryOfTheFlowIsNamedByTheQuestion) {
    // The question is spelled Box.local. and the record box.local., so the ".local" rule and the
    // match both work regardless of case.
    cache.noteQueries(flow, dnsQuery(7, "Box.local."), false);
    cache.ingest(flow, dnsResponse(7, "Box.local.", LDNS_RR_TYPE_A, {"box.local. 10 IN A 192.168.1.80"}),
                 false, true);
    EXPECT_EQ(cache.hostName(ip("192.168.1.80")), "box.local");
    EXPECT_EQ(cache.pendingQueries(flow), 0u);
}

TEST_F(DnsCacheTest, AQueryIsAnsweredOnce) {
    exchange(flow, 12, "once.example.", LDNS_RR_TYPE_A, {"once.example. 60 IN A 192.0.2.70"});
    // Same flow, id and question as before, but the first answer has used up the query. A late
    // second answer therefore cannot add an address.
    cache.ingest(flow, dnsResponse(12, "once.example.", LDNS_RR_TYPE_A, {"once.example. 60 IN A 203.0.113.70"}), false);
    EXPECT_EQ(cache.hostName(ip("192.0.2.70")), "once.example");
    EXPECT_FALSE(cache.hostName(ip("203.0.113.70")));
}

// The first response has the NXDOMAIN code and an alias without an address, the second is empty
// with the truncation bit set. Both still answer their queries, so nothing stays pending.
TEST_F(DnsCacheTest, NoSuchNameAndEmptyTruncatedAnswersStoreNothing) {
    exchange(flow, 20, "gone.example.", LDNS_RR_TYPE_A, {"gone.example. 60 IN CNAME alias.example."},
             {LDNS_RCODE_NXDOMAIN, false});
    exchange(flow, 21, "big.example.", LDNS_RR_TYPE_A, {}, {LDNS_RCODE_NOERROR, true});
    EXPECT_EQ(cache.count(), 0);
    EXPECT_EQ(cache.pendingQueries(flow), 0u);
}

TEST_F(DnsCacheTest, ABrokenMessageIsLoggedAndChangesNothing) {
    cache.noteQueries(flow, dnsQuery(30, "cut.example."), false);
    Bytes answer = dnsResponse(30, "cut.example.", LDNS_RR_TYPE_A, {"cut.example. 60 IN A 192.0.2.80"});
    // The message ends with the four bytes of the address; cutting three leaves one, so the record
    // is shorter than its stated length.
    answer.resize(answer.size() - 3);
    cache.ingest(flow, answer, false);
    cache.ingest(flow, Bytes{}, false);
    // Read as TCP, these two bytes are only a length prefix announcing 57005 bytes, so no message
    // is complete yet.
    cache.ingest(flow, Bytes{0xde, 0xad}, true);
    EXPECT_EQ(cache.count(), 0);
    EXPECT_TRUE(logs.contains("DnsCache", "Error parsing DNS packet: "));
    // A message that cannot be parsed does not use up the query, so a proper answer may still
    // follow.
    EXPECT_EQ(cache.pendingQueries(flow), 1u);
}

TEST_F(DnsCacheTest, TcpReadsMayHoldSeveralMessagesOrPartOfOne) {
    // Two queries in one write, their answers in one read.
    cache.noteQueries(flow, test::concat({framed(dnsQuery(40, "one.example.")), framed(dnsQuery(41, "two.example."))}),
                      true);
    EXPECT_EQ(cache.pendingQueries(flow), 2u);
    // The answers come in the opposite order to the queries, so they have to be paired by id and
    // name and not by position.
    cache.ingest(flow,
                 test::concat({framed(dnsResponse(41, "two.example.", LDNS_RR_TYPE_A, {"two.example. 1 IN A 192.0.2.92"})),
                               framed(dnsResponse(40, "one.example.", LDNS_RR_TYPE_A, {"one.example. 1 IN A 192.0.2.91"}))}),
                 true);
    EXPECT_EQ(cache.hostName(ip("192.0.2.91")), "one.example");
    EXPECT_EQ(cache.hostName(ip("192.0.2.92")), "two.example");

    // One answer split over three reads, the last one carrying a broken frame too.
    cache.noteQueries(flow, framed(dnsQuery(42, "three.example.")), true);
    Bytes whole = framed(dnsResponse(42, "three.example.", LDNS_RR_TYPE_A, {"three.example. 1 IN A 192.0.2.93"}));
    Bytes garbage = framed(Bytes{1, 2, 3, 4, 5});
    // The first read holds only half of the length prefix, the second ends inside the message.
    // Nothing may be learned until byte 11 onward arrives.
    cache.ingest(flow, std::span(whole.data(), 1), true);
    cache.ingest(flow, std::span(whole.data() + 1, 10), true);
    EXPECT_FALSE(cache.hostName(ip("192.0.2.93")));
    Bytes rest(whole.begin() + 11, whole.end());
    rest.insert(rest.end(), garbage.begin(), garbage.end());
    cache.ingest(flow, rest, true);
    // The good message is taken although the frame behind it in the same read is broken: five
    // bytes cannot hold the twelve-byte DNS header.
    EXPECT_EQ(cache.hostName(ip("192.0.2.93")), "three.example");
    EXPECT_TRUE(logs.contains("DnsCache", "Error parsing DNS packet: "));
}

TEST_F(DnsCacheTest, OutstandingQueriesAndFlowsAreBounded) {
    // Five more queries than the limit, with ids counting up from 0, so ids 0 to 4 are the ones
    // pushed out.
    for (std::uint16_t id = 0; id < DnsCache::maximumPendingQueries + 5; ++id)
        cache.noteQueries(flow, dnsQuery(id, "many.example."), false);
    EXPECT_EQ(cache.pendingQueries(flow), DnsCache::maximumPendingQueries);
    // The oldest were forgotten: their answers are no longer taken.
    cache.ingest(flow, dnsResponse(0, "many.example.", LDNS_RR_TYPE_A, {"many.example. 1 IN A 192.0.2.100"}), false);
    EXPECT_FALSE(cache.hostName(ip("192.0.2.100")));

    // Each random id is a new flow with one query, so it is the number of flows that passes its
    // limit here, not the queries of one flow.
    for (std::size_t i = 0; i < DnsCache::maximumTrackedFlows + 10; ++i)
        cache.noteQueries(UUID::random(), dnsQuery(1, "f.example."), false);
    EXPECT_EQ(cache.trackedFlows(), DnsCache::maximumTrackedFlows);
    cache.flowClosed(flow);
    EXPECT_EQ(cache.pendingQueries(flow), 0u);
}

TEST_F(DnsCacheTest, UnfinishedTcpMessagesStayWithinTheBudget) {
    // The prefix announces 65535 bytes but the read holds 60000 including the prefix, so the frame
    // stays unfinished and has to be buffered.
    Bytes opening{0xff, 0xff};
    opening.resize(60000, 0);
    // Five more flows than the budget has room for at 60000 bytes each.
    std::size_t flows = DnsCache::maximumBufferedBytes / opening.size() + 5;
    for (std::size_t i = 0; i < flows; ++i) cache.ingest(UUID::random(), opening, true);
    EXPECT_LE(cache.bufferedBytes(), DnsCache::maximumBufferedBytes);
    // The lower bound shows that reaching the budget does not empty the buffers wholesale: less
    // than two openings' worth of room may be left.
    EXPECT_GT(cache.bufferedBytes(), DnsCache::maximumBufferedBytes - 2 * opening.size());
    EXPECT_TRUE(logs.contains("DnsCache", "buffer budget reached"));

    // A flow whose message completes is still served.
    cache.noteQueries(flow, framed(dnsQuery(50, "fits.example.")), true);
    cache.ingest(flow, framed(dnsResponse(50, "fits.example.", LDNS_RR_TYPE_A, {"fits.example. 1 IN A 192.0.2.55"})), true);
    // This frame arrives whole, so it is served even while the budget is almost used up by the
    // others.
    EXPECT_EQ(cache.hostName(ip("192.0.2.55")), "fits.example");
}

TEST_F(DnsCacheTest, KeepsTheLastTwoThousandAddressesUsed) {
    auto nth = [](int i) { return ip(("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256)).c_str()); };
    for (int i = 0; i < 2000; ++i) cache.store("host" + std::to_string(i) + ".example.", nth(i));
    // A lookup counts as a use and moves the entry to the front, so a check placed here changes
    // what is dropped later.
    EXPECT_EQ(cache.hostName(nth(0)), "host0.example");   // now the most recent
    cache.store(".renamed.example.", nth(1));               // replaced and refreshed
    // Addresses 0 and 1 were just refreshed, which leaves address 2 as the oldest when the 2001st
    // comes in.
    cache.store("new.example", nth(2000));
    EXPECT_EQ(cache.count(), 2000);
    EXPECT_FALSE(cache.hostName(nth(2)));                   // the least recently used went
    // The leading dot is removed from the stored name as well as the trailing one.
    EXPECT_EQ(cache.hostName(nth(1)), "renamed.example");
    EXPECT_EQ(cache.hostName(nth(0)), "host0.example");
}

// However many names are answered for one address, it keeps the latest few:
// the flow is shown by the very latest, the rules see each of the few.
TEST_F(DnsCacheTest, AnAddressKeepsOnlyItsLatestFewNames) {
    const auto address = ip("192.0.2.120");
    const std::size_t answered = 3 * DnsCache::maximumNamesPerAddress;
    // Every round has its own id and name but the same address, so the names pile up on a single
    // entry.
    for (std::size_t i = 0; i < answered; ++i)
        exchange(flow, static_cast<std::uint16_t>(100 + i), "name" + std::to_string(i) + ".example.", LDNS_RR_TYPE_A,
                 {"name" + std::to_string(i) + ".example. 3600 IN A 192.0.2.120"});
    std::vector<std::string> latest;
    // Walks back from the last name answered. With four names kept, twelve are answered and the
    // list is name11, name10, name9, name8.
    for (std::size_t i = answered; latest.size() < DnsCache::maximumNamesPerAddress; --i)
        latest.push_back("name" + std::to_string(i - 1) + ".example");
    EXPECT_EQ(cache.namesForRules(address), latest);
    EXPECT_EQ(cache.hostName(address), latest.front());
    EXPECT_EQ(cache.count(), 1);

    // A name answered again becomes the latest, once.
    cache.store(latest.back(), address, 3600);
    // The oldest kept name moves to the front and the other three shift back, with no duplicate.
    // The indices are written for a limit of four, so changing that limit means changing this
    // list.
    EXPECT_EQ(cache.namesForRules(address),
              (std::vector<std::string>{latest[3], latest[0], latest[1], latest[2]}));
}

// The rules see the unicast names of an address; a multicast name only while it has none.
TEST_F(DnsCacheTest, AnAnnouncedNameIsNoNameForRulesBesideUnicastOnes) {
    cache.ingest(flow, test::mdnsAnnouncement({"box.local. 120 IN A 192.168.1.90"}), false, true);
    EXPECT_EQ(cache.namesForRules(ip("192.168.1.90")), std::vector<std::string>{"box.local"});
    // From the first unicast name on, box.local is no longer given to the rules, and announcing it
    // again does not bring it back. The unicast names are listed latest first.
    cache.store("a.example", ip("192.168.1.90"), 60);
    cache.store("b.example", ip("192.168.1.90"), 60);
    cache.ingest(flow, test::mdnsAnnouncement({"box.local. 120 IN A 192.168.1.90"}), false, true);
    EXPECT_EQ(cache.namesForRules(ip("192.168.1.90")), (std::vector<std::string>{"b.example", "a.example"}));
    EXPECT_TRUE(cache.namesForRules(ip("192.168.1.91")).empty());
}

// The IPv4-mapped IPv6 form is not folded into the IPv4 address, so a caller has to look up the
// same form that was stored.
TEST_F(DnsCacheTest, AMappedAddressIsAnotherKey) {
    cache.store("v4.example", ip("192.0.2.1"));
    EXPECT_FALSE(cache.hostName(ip("::ffff:192.0.2.1")));
}

TEST_F(DnsCacheTest, EntriesAreACopyThatLeavesTheOrder) {
    cache.store("a.example", ip("192.0.2.1"));
    cache.store("b.example", ip("192.0.2.2"));
    auto entries = cache.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].second, "b.example");
    EXPECT_EQ(entries[1].first, ip("192.0.2.1"));
    // Unlike a lookup by address, listing the entries does not count as a use: a second listing
    // starts with the same one.
    EXPECT_EQ(cache.entries()[0].second, "b.example");
}

}  // namespace
}  // namespace kestovar
