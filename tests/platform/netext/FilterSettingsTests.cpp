/*
 * These tests cover how filter settings choose an action for a flow and how flows get their
 * identifiers. Rules are tried in order, the first match gives the action, and the default action
 * applies when none matches. Small helpers build flows and rules, and a table of cases runs the
 * matching of single rules. The identifier tests check that it depends on both the socket cookie
 * and the destination number.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/netext/FilterSettings.h"

namespace kestovar {
namespace {

// The cookie is fixed at 5, which the identifier test further down relies on.
std::shared_ptr<NEFilterSocketFlow> flowTo(std::string host, std::string port, int protocol = kSocketProtocolTCP,
                                           NETrafficDirection direction = NETrafficDirection::outbound) {
    NEFilterSocketFlow::Properties p;
    p.socketCookie = 5;
    p.socketProtocol = protocol;
    p.direction = direction;
    p.localEndpoint = NWHostEndpoint{"192.168.1.20", "40000"};
    p.remoteEndpoint = NWHostEndpoint{std::move(host), std::move(port)};
    return NEFilterSocketFlow::make(p);
}

TEST(FilterSettings, EveryFlowGoesToTheProvider) {
    const auto settings = NEFilterSettings::everyFlowToProvider();
    // The default is allow, so the filterData results below can come only from a rule, for either
    // protocol, direction and address family.
    EXPECT_EQ(settings.defaultAction, NEFilterAction::allow);
    EXPECT_EQ(settings.action(*flowTo("10.1.2.3", "443")), NEFilterAction::filterData);
    EXPECT_EQ(settings.action(*flowTo("2001:db8::1", "53", kSocketProtocolUDP, NETrafficDirection::inbound)),
              NEFilterAction::filterData);
    EXPECT_FALSE(settings.validationError());
}

// The name becomes the end of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct RuleCase {
    const char* name;
    NENetworkRule rule;
    std::shared_ptr<NEFilterSocketFlow> flow;
    bool matches;
};

class NetworkRuleMatching : public ::testing::TestWithParam<RuleCase> {};

TEST_P(NetworkRuleMatching, DecidesByNetworkPortProtocolAndDirection) {
    const auto& c = GetParam();
    EXPECT_EQ(c.rule.matches(*c.flow), c.matches);
}

// A port of "0" stands for any port, and the prefix counts the leading address bits that must
// agree.
NENetworkRule remote(std::string host, std::string port, unsigned prefix) {
    NENetworkRule rule;
    rule.remoteNetwork = NWHostEndpoint{std::move(host), std::move(port)};
    rule.remotePrefix = prefix;
    return rule;
}

// Takes the rule by value and returns the changed copy, so calls can be nested inside the case
// table.
NENetworkRule withProtocol(NENetworkRule rule, NENetworkRuleProtocol protocol) {
    rule.protocol = protocol;
    return rule;
}

NENetworkRule withDirection(NENetworkRule rule, NETrafficDirection direction) {
    rule.direction = direction;
    return rule;
}

// In PrefixInsideAByte, 17 bits reach one bit into the third byte: 128 is 10000000 and 127 is
// 01111111, so that bit differs and the rule does not match. FamiliesDiffer uses prefix 0, which
// leaves no address bits to compare, so the family alone must refuse the flow. The protocol and
// direction cases start from an empty rule, which on its own matches any flow.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkRuleMatching,
    ::testing::Values(
        RuleCase{"InsidePrefix", remote("10.1.0.0", "0", 16), flowTo("10.1.200.3", "443"), true},
        RuleCase{"OutsidePrefix", remote("10.1.0.0", "0", 16), flowTo("10.2.0.3", "443"), false},
        RuleCase{"PrefixInsideAByte", remote("10.1.128.0", "0", 17), flowTo("10.1.127.255", "443"), false},
        RuleCase{"PortMustMatch", remote("10.1.0.0", "53", 16), flowTo("10.1.0.1", "443"), false},
        RuleCase{"SamePort", remote("10.1.0.0", "53", 16), flowTo("10.1.0.1", "53"), true},
        RuleCase{"Ipv6Prefix", remote("2001:db8::", "0", 32), flowTo("2001:db8:ffff::1", "443"), true},
        RuleCase{"FamiliesDiffer", remote("::", "0", 0), flowTo("10.0.0.1", "443"), false},
        RuleCase{"HostNameNeverMatchesANetwork", remote("10.0.0.0", "0", 8), flowTo("example.org", "443"), false},
        RuleCase{"TcpOnly", withProtocol(NENetworkRule{}, NENetworkRuleProtocol::TCP), flowTo("1.1.1.1", "53", kSocketProtocolUDP), false},
        RuleCase{"UdpOnly", withProtocol(NENetworkRule{}, NENetworkRuleProtocol::UDP), flowTo("1.1.1.1", "53", kSocketProtocolUDP), true},
        RuleCase{"InboundOnly", withDirection(NENetworkRule{}, NETrafficDirection::inbound), flowTo("1.1.1.1", "80"), false}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

TEST(FilterSettings, TheFirstMatchingRuleDecides) {
    NEFilterSettings settings;
    settings.rules.push_back(NEFilterRule{remote("10.0.0.0", "0", 8), NEFilterAction::drop});
    settings.rules.push_back(NEFilterRule{NENetworkRule{}, NEFilterAction::filterData});
    settings.defaultAction = NEFilterAction::allow;
    EXPECT_EQ(settings.action(*flowTo("10.9.9.9", "80")), NEFilterAction::drop);
    EXPECT_EQ(settings.action(*flowTo("11.9.9.9", "80")), NEFilterAction::filterData);
    settings.rules.pop_back();
    EXPECT_EQ(settings.action(*flowTo("11.9.9.9", "80")), NEFilterAction::allow);
}

TEST(FilterSettings, ValidationNamesWhatIsWrong) {
    NEFilterSettings settings;
    settings.defaultAction = NEFilterAction::remediate;
    // With no error, value_or gives an empty string in which find returns npos, so the check fails
    // instead of throwing.
    EXPECT_NE(settings.validationError().value_or("").find("default action remediate"), std::string::npos);
    settings.defaultAction = NEFilterAction::allow;
    settings.rules.push_back(NEFilterRule{remote("example.org", "0", 8), NEFilterAction::drop});
    EXPECT_NE(settings.validationError().value_or("").find("\"example.org\""), std::string::npos);
    // An IPv4 address has 32 bits, so 33 is refused while 32, a single host, is accepted below.
    settings.rules.back() = NEFilterRule{remote("10.0.0.0", "0", 33), NEFilterAction::drop};
    EXPECT_NE(settings.validationError().value_or("").find("prefix 33"), std::string::npos);
    settings.rules.back() = NEFilterRule{remote("10.0.0.0", "0", 32), NEFilterAction::drop};
    EXPECT_FALSE(settings.validationError());
}

TEST(FilterFlow, TheIdentifierFollowsTheSocketCookie) {
    EXPECT_EQ(flowIdentifier(7), flowIdentifier(7));
    EXPECT_NE(flowIdentifier(7), flowIdentifier(8));
    // These two cookies hold the same eight bytes in opposite order, so the position of a byte
    // must count, up to the highest one.
    EXPECT_NE(flowIdentifier(1), flowIdentifier(1ull << 56));
    const auto flow = flowTo("10.0.0.1", "80");
    EXPECT_EQ(flow->identifier(), flowIdentifier(5));
    EXPECT_NE(flow->description().find("remote = 10.0.0.1:80"), std::string::npos) << flow->description();
    // Brackets keep the port apart from the colons of an IPv6 address.
    EXPECT_EQ((NWHostEndpoint{"2001:db8::1", "443"}.description()), "[2001:db8::1]:443");
}

TEST(FilterFlow, EachDestinationOfASocketHasAnIdentifierOfItsOwn) {
    EXPECT_EQ(flowIdentifier(7, 0), flowIdentifier(7)) << "a socket's first destination keeps the cookie's identifier";
    // The set drops duplicates, so its size equals the 4 x 8 = 32 identifiers made only if they
    // all differ. The destinations sit on both sides of 8-bit and 12-bit boundaries and go up to
    // 20 bits, and ~0 fills the whole cookie, so bits of one value running into the other would
    // show up as a clash.
    std::set<UUID> seen;
    std::size_t made = 0;
    for (const std::uint64_t cookie : {1ull, 2ull, 1ull << 40, ~0ull}) {
        for (const std::uint32_t destination : {0u, 1u, 2u, 255u, 256u, 4095u, 4096u, (1u << 20) - 1}) {
            seen.insert(flowIdentifier(cookie, destination));
            ++made;
        }
    }
    EXPECT_EQ(seen.size(), made) << "no two (cookie, destination) pairs share an identifier";
    NEFilterSocketFlow::Properties properties;
    properties.socketCookie = 9;
    properties.destination = 3;
    const auto flow = NEFilterSocketFlow::make(properties);
    EXPECT_EQ(flow->destination(), 3u);
    EXPECT_EQ(flow->socketCookie(), 9u);
    // The flow must pass its destination on; with the cookie alone it would have the identifier of
    // destination 0.
    EXPECT_EQ(flow->identifier(), flowIdentifier(9, 3));
}

}  // namespace
}  // namespace kestovar
