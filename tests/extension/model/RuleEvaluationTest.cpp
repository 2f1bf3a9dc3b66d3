/*
 * Evaluates rules against flows and compares the match, the raw bits of the conditions met, the
 * matching domain and the verdict. Each table row holds plain structs that makeRule and makeFlow
 * turn into model objects, while the names known for the remote address go separately into a
 * lookup. Evaluation stops at the first condition that fails, so the bits also show how far it
 * came. Two smaller tests cover bits that stay clear and a value that evaluation computes on the
 * flow.
 */
#include <gtest/gtest.h>

#include "extension/model/RuleEvaluation.h"
#include "tests/extension/model/ExtensionModelTestSupport.h"

namespace kestovar {
namespace {

using test::uuid;

struct RuleRow {
    std::optional<std::string> localNetwork, remoteNetwork;
    std::optional<PortRange> localPorts, remotePorts;
    FlowTrafficClass flowClass = FlowTrafficClass::any;
    FlowProto protocol = FlowProto::any;
    // Null means no domain condition, so an open rule still matches. An empty list is a condition
    // that no host meets, and the rule fails.
    std::shared_ptr<DomainList> domains;
};

std::shared_ptr<Rule> makeRule(const RuleRow& row) {
    const auto address = [](const std::optional<std::string>& text) {
        return text ? IPAddress::fromString(*text) : std::nullopt;
    };
    auto rule = std::make_shared<Rule>(uuid(1), RuleVerdict::block, address(row.localNetwork), row.localPorts,
                                       address(row.remoteNetwork), row.remotePorts, row.protocol,
                                       FlowDirection::any, row.flowClass, std::nullopt, 0);
    rule->setDomains(row.domains);
    return rule;
}

// The defaults are a complete TCP flow, so a row names just what it changes. Rows use designated
// initializers, which must follow declaration order, and noEndpoints fills the first two fields by
// position. Moving a field here breaks those rows.
struct FlowRow {
    std::optional<HostEndpoint> local = test::host("192.168.1.20", 50000);
    std::optional<HostEndpoint> remote = test::host("93.184.216.34", 443);
    std::optional<std::string> remoteName;
    std::optional<std::string> url;
    FlowProto proto = FlowProto::TCP;
    // What the name lookup knows for the remote address, as the DNS answer cache gives it.
    std::vector<std::string> addressNames = {};
};

// The names of one address, the first the one it is shown by.
class AddressNamesLookup final : public attribution::EndpointNameLookup {
  public:
    explicit AddressNamesLookup(std::vector<std::string> names) : names_(std::move(names)) {}
    std::optional<std::string> hostName(const IPAddress&) const override {
        return names_.empty() ? std::nullopt : std::optional<std::string>(names_.front());
    }
    // Ignores the address asked for, which is enough because a row has a single remote address.
    std::vector<std::string> namesForRules(const IPAddress&) const override { return names_; }

  private:
    std::vector<std::string> names_;
};

// The remote name travels inside the remote endpoint, so it has no effect when remote is unset.
// addressNames is not read here; the table test hands it to the lookup.
std::shared_ptr<Flow> makeFlow(const FlowRow& row) {
    auto flow = std::make_shared<Flow>(uuid(9), nullptr);
    if (row.local) flow->setLocalEndpoint(Endpoint(row.local->address, std::nullopt, row.local->port));
    if (row.remote) flow->setRemoteEndpoint(Endpoint(row.remote->address, row.remoteName, row.remote->port));
    if (row.url) flow->setRemoteURL(URL::fromString(*row.url));
    flow->setProto(row.proto);
    return flow;
}

struct Case {
    const char* name;
    RuleRow rule;
    FlowRow flow;
    bool match;
    // Bits in the order they are earned: 0x01 local network, 0x02 local port, 0x08 remote network,
    // 0x10 remote port, 0x04 class, 0x80 protocol, 0x20 domain. A wrong remote port therefore
    // leaves 0x01 + 0x02 + 0x08 = 0x0B, and a wrong protocol leaves 0x1F. A full match without
    // domains is 0x9F, with one 0xBF. Without endpoints the address and port bits stay clear, yet
    // an open rule matches with 0x84.
    std::int64_t bits;
    // The entry as the list spells it, so a flow to eXaMpLe.COM reports example.com. It stays
    // empty when nothing matched or the rule has no list.
    std::optional<std::string> domain = std::nullopt;
};

std::shared_ptr<DomainList> list(std::set<std::string> domains) { return test::makeList(5, std::move(domains)); }

TEST(RuleEvaluationTest, Table) {
    const FlowRow noEndpoints{std::nullopt, std::nullopt};
    const FlowRow v6{test::host("fe80::1", 50000), test::host("2001:db8::1", 443)};
    const Case cases[] = {
        {"open rule, both endpoints", {}, {}, true, 0x9F},
        {"open rule, no endpoints", {}, noEndpoints, true, 0x84},
        {"local network bits present", {.localNetwork = "192.168.0.0"}, {}, true, 0x9F},
        {"local network bit missing", {.localNetwork = "10.0.0.0"}, {}, false, 0x0},
        {"IPv4 network never matches IPv6", {.remoteNetwork = "0.0.0.0"}, v6, false, 0x3},
        {"IPv6 network never matches IPv4", {.remoteNetwork = "::"}, {}, false, 0x3},
        {"single remote port, same", {.remotePorts = PortRange{443, 443}}, {}, true, 0x9F},
        {"single remote port, next", {.remotePorts = PortRange{444, 444}}, {}, false, 0xB},
        {"lower bound included", {.localPorts = PortRange{50000, 50010}}, {}, true, 0x9F},
        {"upper bound included", {.localPorts = PortRange{49990, 50000}}, {}, true, 0x9F},
        {"below the range", {.localPorts = PortRange{50001, 50010}}, {}, false, 0x1},
        {"class remote", {.flowClass = FlowTrafficClass::remote}, {}, true, 0x9F},
        {"class loopback fails", {.flowClass = FlowTrafficClass::loopback}, {}, false, 0x1B},
        {"protocol UDP fails on TCP", {.protocol = FlowProto::UDP}, {}, false, 0x1F},
        {"domain by host name", {.domains = list({"example.com"})}, {.remoteName = "example.com"}, true, 0xBF,
         "example.com"},
        {"subdomain is not the domain", {.domains = list({"example.com"})}, {.remoteName = "www.example.com"},
         false, 0x9F},
        // A client that asks in mixed case is still the listed host.
        {"host name in any case", {.domains = list({"example.com"})}, {.remoteName = "eXaMpLe.COM"}, true, 0xBF,
         "example.com"},
        {"URL host in any case",
         {.domains = list({"example.com"})},
         {.url = "https://EXAMPLE.com/a"},
         true,
         0xBF,
         "example.com"},
        {"no host name fails", {.domains = list({"example.com"})}, {}, false, 0x9F},
        {"URL host wins over the endpoint's name",
         {.domains = list({"example.com"})},
         {.remoteName = "other.org", .url = "https://example.com/a"},
         true,
         0xBF,
         "example.com"},
        {"URL without host fails, endpoint not consulted",
         {.domains = list({"example.com"})},
         {.remoteName = "example.com", .url = "file:///tmp/x"},
         false,
         0x9F},
        {"empty list matches no host", {.domains = list({})}, {.remoteName = "example.com"}, false, 0x9F},
        // One address answered for several names meets a rule on any of them.
        {"another name of the address",
         {.domains = list({"ads.example.net"})},
         {.remoteName = "news.example.org", .addressNames = {"news.example.org", "ads.example.net"}},
         true,
         0xBF,
         "ads.example.net"},
        {"the flow's own name is named first",
         {.domains = list({"ads.example.net", "news.example.org"})},
         {.remoteName = "news.example.org", .addressNames = {"ads.example.net", "news.example.org"}},
         true,
         0xBF,
         "news.example.org"},
        {"a name answered after the flow was named",
         {.domains = list({"ads.example.net"})},
         {.addressNames = {"ads.example.net"}},
         true,
         0xBF,
         "ads.example.net"},
        {"none of the address's names listed",
         {.domains = list({"ads.example.net"})},
         {.remoteName = "news.example.org", .addressNames = {"news.example.org", "cdn.example.com"}},
         false,
         0x9F},
        {"a URL's host leaves the address's names out",
         {.domains = list({"ads.example.net"})},
         {.url = "https://news.example.org/a", .addressNames = {"ads.example.net"}},
         false,
         0x9F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rule = makeRule(c.rule);
        const auto flow = makeFlow(c.flow);
        const AddressNamesLookup lookup(c.flow.addressNames);
        // Host names are tried in a fixed order. A URL settles the question alone, even when it
        // has no host; otherwise the endpoint's name comes first and the lookup's names after it.
        // The lookup is passed by pointer and declared earlier, so it outlives this object.
        FlowHostNames hostNames(*flow, &lookup);
        const auto result = evaluate(*rule, *flow, hostNames);
        EXPECT_EQ(result.match, c.match);
        EXPECT_EQ(result.matching.rawValue(), c.bits);
        EXPECT_EQ(result.domain, c.domain);
        // The rule's own verdict is reported on rows that don't match too, so a caller has to look
        // at match first.
        EXPECT_EQ(result.verdict, RuleVerdict::block);
    }
}

TEST(RuleEvaluationTest, NeverSetsUserIdOrHardwired) {
    const auto result = evaluate(*makeRule({}), *makeFlow({}));
    EXPECT_FALSE(result.matching.contains(MatchItem::userId));
    EXPECT_FALSE(result.matching.contains(MatchItem::hardwired));
}

TEST(RuleEvaluationTest, ReadingTheClassComputesIt) {
    // A bare flow is enough: the rule asks nothing about addresses or ports, so evaluation gets as
    // far as the class. The result is dropped because the effect on the flow is what counts.
    auto flow = std::make_shared<Flow>(uuid(9), nullptr);
    EXPECT_FALSE(flow->connectionClassComputed());
    evaluate(*makeRule({.flowClass = FlowTrafficClass::remote}), *flow);
    EXPECT_TRUE(flow->connectionClassComputed());
}

}  // namespace
}  // namespace kestovar
