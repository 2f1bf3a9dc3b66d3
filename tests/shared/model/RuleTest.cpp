/*
 * Checks rules and what surrounds them: their coded form, equality, hash and text, the transport
 * that carries a rule with its domain list identifier, the MatchItem bit set, and the results of
 * matching. Most coding tests encode a value to an XPC dictionary, compare its keys, and decode it
 * back. Failure cases alter a copy of a good dictionary, or leave an entry out, and compare the
 * error text. The two rule builders below supply nearly all the input.
 */
#include <gtest/gtest.h>

#include "shared/model/Rule.h"
#include "shared/model/RuleMatch.h"
#include "shared/model/RuleTransport.h"
#include "tests/shared/model/ModelTestSupport.h"

namespace kestovar {
namespace {

using test::decodeShared;
using test::decodingFailure;
using test::encodeToXPC;
using test::uuidFrom;

// Shared by both builders, so two rules built by the same one differ only in what a test changes.
const UUID ruleId = uuidFrom("11111111-2222-3333-4444-555555555555");

// Leaves every optional part empty and every enumeration at "any". The four empty values after the
// verdict are local network, local ports, remote network and remote ports.
std::shared_ptr<Rule> plainRule(RuleVerdict verdict = RuleVerdict::block, std::int64_t priority = 0) {
    return std::make_shared<Rule>(ruleId, verdict, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                  FlowProto::any, FlowDirection::any, FlowTrafficClass::any, std::nullopt,
                                  priority);
}

// Fills every constructor argument, with different values on the local and remote sides, so that
// an entry written to or read from the wrong side breaks the round trip or the description.
std::shared_ptr<Rule> fullRule() {
    return std::make_shared<Rule>(ruleId, RuleVerdict::allowQuick, IPAddress::fromString("10.0.0.0"),
                                  PortRange{443, 443}, IPAddress::fromString("fe80::"), PortRange{1000, 2000},
                                  FlowProto::TCP, FlowDirection::outbound, FlowTrafficClass::local,
                                  std::int64_t{501}, -7);
}

// Keeps the dictionary's own order. Comparing the result with a vector therefore checks the order
// of the entries as well as their presence.
std::vector<std::string> keysOf(const XPCObject& dictionary) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : dictionary.entries()) keys.push_back(key);
    return keys;
}

// Absent networks, port ranges and user leave no entry at all, whereas enumerations are written
// even when they are "any", and the priority even when it is 0.
TEST(RuleTest, MinimalRuleCodesOnlyTheRequiredEntries) {
    const auto rule = plainRule();
    const XPCObject encoded = encodeToXPC(*rule);
    EXPECT_EQ(keysOf(encoded),
              (std::vector<std::string>{"id", "protocol", "direction", "flowClass", "verdict", "priority"}));
    EXPECT_EQ(encoded.get("verdict")->int64Value(), 1);
    EXPECT_EQ(*decodeShared<Rule>(encoded), *rule);
}

TEST(RuleTest, FullRuleRoundTrips) {
    const auto rule = fullRule();
    const XPCObject encoded = encodeToXPC(*rule);
    EXPECT_EQ(keysOf(encoded), (std::vector<std::string>{"id", "localNetwork", "remoteNetwork", "protocol",
                                                         "direction", "localPortRange", "remotePortRange",
                                                         "userId", "flowClass", "verdict", "priority"}));
    // A port range is coded as an array of two unsigned numbers, lower bound first. A single port
    // such as 443 still takes both places.
    const XPCObject range = *encoded.get("localPortRange");
    ASSERT_EQ(range.count(), 2u);
    EXPECT_EQ(range.at(0).type(), XPCType::uint64);
    EXPECT_EQ(range.at(0).uint64Value(), 443u);
    EXPECT_EQ(range.at(1).uint64Value(), 443u);
    auto decoded = decodeShared<Rule>(encoded);
    EXPECT_EQ(*decoded, *rule);
    EXPECT_EQ(decoded->hash(), rule->hash());
}

TEST(RuleTest, DecodingRejectsBadValues) {
    const XPCObject good = encodeToXPC(*fullRule());
    for (std::int64_t verdict : {7, -1}) {
        // Each case starts from a fresh deep copy, so only one entry is bad at a time and the good
        // form stays intact for the next.
        XPCObject bad = good.deepCopy();
        bad.set("verdict", XPCObject::int64(verdict));
        EXPECT_EQ(decodingFailure([&] { decodeShared<Rule>(bad); }), "Unknown action value") << verdict;
    }
    XPCObject reversed = good.deepCopy();
    // The lower bound, 2000, is above the upper one, 1000. Only the fact of failure is checked,
    // not its wording.
    reversed.set("remotePortRange", XPCObject::array({XPCObject::uint64(2000), XPCObject::uint64(1000)}));
    EXPECT_FALSE(decodingFailure([&] { decodeShared<Rule>(reversed); }).empty());
    XPCObject noPriority = good.deepCopy();
    noPriority.remove("priority");
    // A missing priority is an error and is not read as 0.
    EXPECT_EQ(decodingFailure([&] { decodeShared<Rule>(noPriority); }), "Could not find key priority");
}

// Two lists with the same identifier count as equal even if their names and domains differ, so
// equality does not tell whether a list's content has changed. A rule with a list still differs
// from one without.
TEST(RuleTest, EqualityComparesDomainListsByIdentifier) {
    auto a = plainRule();
    auto b = plainRule();
    const UUID listId = uuidFrom("AAAAAAAA-0000-0000-0000-000000000000");
    a->setDomains(std::make_shared<DomainList>(listId, "one", std::set<std::string>{"a.com"}));
    EXPECT_FALSE(*a == *b);
    b->setDomains(std::make_shared<DomainList>(listId, "two", std::set<std::string>{"b.com", "c.com"}));
    EXPECT_TRUE(*a == *b);
    // Equal rules must hash alike, so the hash may not depend on the list's name or domains
    // either.
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(*plainRule(RuleVerdict::block, 1) == *plainRule(RuleVerdict::block, 2));
}

TEST(RuleTest, Description) {
    EXPECT_EQ(
        plainRule()->description(),
        "Id:11111111-2222-3333-4444-555555555555 L:Any:Any R:Any:Any class:Any user:Any pri:0 domains:0 -> "
        "Block");
    auto rule = fullRule();
    rule->setDomains(std::make_shared<DomainList>(ruleId, "l", std::set<std::string>{"a", "b"}));
    // The IPv4 address is joined to its ports by a colon, but the IPv6 one by a dot, since it
    // already contains colons: "fe80::" and 1000...2000 give "fe80::.1000...2000". For domains
    // only the number of entries is shown, here 2.
    EXPECT_EQ(rule->description(),
              "Id:11111111-2222-3333-4444-555555555555 L:10.0.0.0:443...443 R:fe80::.1000...2000 class:Local "
              "user:501 pri:-7 domains:2 -> Allow quick");
    EXPECT_EQ(displayText(RuleVerdict::askFirst), "Ask on the very first time");
    EXPECT_EQ(displayText(RuleVerdict::askEverytime), "Ask every time");
    EXPECT_FALSE(ruleVerdictFromRaw(7));
    EXPECT_EQ(ruleVerdictFromRaw(4), RuleVerdict::inherit);
}

TEST(RuleTransportTest, CodesTheListIdentifierWhenPresent) {
    const RuleTransport bare(std::nullopt, plainRule());
    const XPCObject encoded = encodeToXPC(bare);
    EXPECT_EQ(keysOf(encoded), std::vector<std::string>{"rule"});
    const UUID listId = uuidFrom("AAAAAAAA-0000-0000-0000-000000000000");
    const RuleTransport withList(listId, fullRule());
    const XPCObject encodedList = encodeToXPC(withList);
    EXPECT_EQ(encodedList.get("domainListIdentifier")->uuidValue().uuidString(),
              "AAAAAAAA-0000-0000-0000-000000000000");

    // An optional, so that the value can be built inside the callback, where the decoder is
    // available, and be read after it.
    std::optional<RuleTransport> decoded;
    XPCDecoder::decodeWith(encodedList, [&](Decoder& d) {
        decoded.emplace(d, *ModelFactoryFor<test::ApplicationTestTypes>::shared());
    });
    EXPECT_EQ(*decoded, withList);
    // The factory passed to the decoder picks the class of the decoded rule: a plain Rule was
    // encoded, yet a TestPresentationRule comes back. The equality above holds all the same.
    EXPECT_TRUE(std::dynamic_pointer_cast<test::TestPresentationRule>(decoded->rule));

    XPCObject noRule = XPCObject::dictionary();
    // The list identifier may be absent, the rule may not.
    EXPECT_EQ(decodingFailure([&] {
                  XPCDecoder::decodeWith(noRule, [&](Decoder& d) {
                      RuleTransport(d, *ModelFactoryFor<test::ApplicationTestTypes>::shared());
                  });
              }),
              "Could not find key rule");
}

TEST(MatchItemTest, DescriptionOrder) {
    EXPECT_EQ(MatchItem(0xAB).description(), "local, localPort, remote, domain, protocol");
    // The names do not follow the bits. 0x0D is 0x01, 0x04 and 0x08; local and remote together
    // make 0x09, which leaves 0x04 for class, yet class is printed after remote.
    EXPECT_EQ(MatchItem(0x0D).description(), "local, remote, class");
    EXPECT_EQ(MatchItem(0x100).description(), "hardwired");
    EXPECT_EQ(MatchItem().description(), "");
    // A bit without a name prints nothing, so an empty description does not prove that the set is
    // empty.
    EXPECT_EQ(MatchItem(0x200).description(), "");
}

// The calls build on each other, so their order matters: insert, remove and update change the set
// that the later lines check.
TEST(MatchItemTest, SetOperations) {
    MatchItem set{MatchItem::local, MatchItem::remote};
    EXPECT_EQ(set.rawValue(), 0x9);
    EXPECT_TRUE(set.contains(MatchItem::local));
    EXPECT_FALSE(set.contains(MatchItem::domain));
    // The first half of the result tells whether the item was new; a second insert gives false.
    EXPECT_EQ(set.insert(MatchItem::domain), std::make_pair(true, MatchItem::domain));
    EXPECT_FALSE(set.insert(MatchItem::domain).first);
    EXPECT_EQ(set.remove(MatchItem::userId), std::nullopt);
    // Returns only the part that was really held: domain was in the set, userId was not. When
    // nothing was held, as in the line before, the result is empty.
    EXPECT_EQ(set.remove(MatchItem{MatchItem::domain, MatchItem::userId}), MatchItem::domain);
    EXPECT_EQ(set.update(MatchItem::protocol), std::nullopt);
    // Returns what was there already, protocol, while class is added as well. The set then holds
    // local, remote, protocol and class.
    EXPECT_EQ(set.update(MatchItem{MatchItem::protocol, MatchItem::class_}), MatchItem::protocol);
    EXPECT_EQ(set, (MatchItem{MatchItem::local, MatchItem::remote, MatchItem::protocol, MatchItem::class_}));
    EXPECT_TRUE(MatchItem::local.isSubset(set));
    EXPECT_TRUE(set.isSuperset(MatchItem::remote));
    EXPECT_TRUE(set.isDisjoint(MatchItem::hardwired));
    // Taking away local leaves remote, protocol and class; of these only remote is also in the
    // second set.
    EXPECT_EQ(set.subtracting(MatchItem::local).intersection(MatchItem{MatchItem::local, MatchItem::remote}),
              MatchItem::remote);
    EXPECT_EQ(MatchItem::local.symmetricDifference(MatchItem{MatchItem::local, MatchItem::remote}),
              MatchItem::remote);
    EXPECT_EQ(MatchItem::local.unionWith(MatchItem::remote).rawValue(), 0x9);
    EXPECT_TRUE(MatchItem().isEmpty());
}

// A RuleMatch spells out what is missing, as "Unknown bundle" and "-- no domain --". A
// RuleEvaluation leaves the place of its domain blank, hence the lone space before the comma.
TEST(RuleMatchTest, DescriptionsOfMatchesAndEvaluations) {
    const RuleMatch nothing(MatchItem(), false, std::nullopt, std::nullopt, FlowVerdict::block);
    EXPECT_EQ(nothing.description(),
              "Unknown bundle no match, matching elements:[] -- no domain --, verdict = Block");
    const RuleMatch hit(MatchItem{MatchItem::remote, MatchItem::domain}, true, std::string("ads.example"),
                        std::string("/opt/App.app"), FlowVerdict::allow);
    EXPECT_EQ(hit.description(),
              "/opt/App.app match, matching elements:[remote, domain] ads.example, verdict = Allow");
    RuleEvaluation evaluation;
    evaluation.match = true;
    evaluation.matching = MatchItem::class_;
    evaluation.verdict = RuleVerdict::inherit;
    EXPECT_EQ(evaluation.description(), "match, matching elements:[class] , verdict = Inherit");
}

// 0x1FF sets all nine bits up to hardwired, so the round trip would show a lost one. The absent
// bundle leaves no entry.
TEST(RuleMatchTest, CodedForm) {
    const RuleMatch hit(MatchItem(0x1FF), true, std::string("d"), std::nullopt, FlowVerdict::ask);
    const XPCObject encoded = encodeToXPC(hit);
    EXPECT_EQ(keysOf(encoded), (std::vector<std::string>{"matching", "match", "domain", "verdict"}));
    EXPECT_EQ(encoded.get("matching")->type(), XPCType::int64);
    EXPECT_EQ(*decodeShared<RuleMatch>(encoded), hit);
    XPCObject bad = encoded.deepCopy();
    // 4 is a valid RuleVerdict, inherit, but a match carries a FlowVerdict, which has no such
    // value: a finished match cannot defer to another rule.
    bad.set("verdict", XPCObject::int64(4));
    EXPECT_EQ(decodingFailure([&] { decodeShared<RuleMatch>(bad); }), "Unknown action value");
    EXPECT_FALSE(filterStatusFromRaw(5));
    EXPECT_EQ(filterStatusFromRaw(0), FilterStatus::stopped);
}

}  // namespace
}  // namespace kestovar
