// Which DNS flows skip the rules: the configured resolvers and multicast DNS only.
#include "tests/extension/engine/EngineTestSupport.h"

namespace kestovar {
namespace {

using test::EngineTest;
using test::makeRule;

// Each parse result is dereferenced unchecked, so the texts must be valid addresses. The set makes
// the comparison independent of line order and of duplicates.
std::set<IPAddress> addresses(std::initializer_list<const char*> texts) {
    std::set<IPAddress> result;
    for (const char* text : texts) result.insert(*IPAddress::fromString(text));
    return result;
}

struct ResolvConfCase {
    const char* name;
    const char* text;
    std::set<IPAddress> expected;
};

class ResolvConfParsing : public ::testing::TestWithParam<ResolvConfCase> {};

TEST_P(ResolvConfParsing, NameserverLinesGiveTheResolvers) {
    EXPECT_EQ(DnsExemption::parseNameservers(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolvConfParsing,
    ::testing::Values(
        ResolvConfCase{"SystemdStub", "# managed\nnameserver 127.0.0.53\noptions edns0 trust-ad\nsearch lan\n",
                       addresses({"127.0.0.53"})},
        ResolvConfCase{"SeveralAndIPv6WithScope",
                       "nameserver 192.168.1.1\n\tnameserver   fe80::1%eth0  \nnameserver 2001:db8::53\n",
                       addresses({"192.168.1.1", "fe80::1", "2001:db8::53"})},
        ResolvConfCase{"CommentsAndOtherWords",
                       "#nameserver 10.0.0.1\n; nameserver 10.0.0.2\nnameservers 10.0.0.3\nnameserver 10.0.0.4 # x\n"
                       "nameserver not-an-address\nnameserver\n",
                       addresses({"10.0.0.4"})},
        ResolvConfCase{"NoneListedMeansTheLocalHost", "search example.org\n", addresses({"127.0.0.1"})},
        ResolvConfCase{"CRLF", "nameserver 9.9.9.9\r\n", addresses({"9.9.9.9"})}),
    [](const auto& info) { return std::string(info.param.name); });

struct DnsFlowCase {
    const char* name;
    const char* remote;
    std::uint16_t port;
    bool exempt;
};

// WithParamInterface rather than TestWithParam, because EngineTest already derives from
// ::testing::Test and a second Test base would be ambiguous.
class DnsFlows : public EngineTest, public ::testing::WithParamInterface<DnsFlowCase> {};

// A block rule and full lockdown: an exempt flow still gets needsMoreData, any other is blocked.
TEST_P(DnsFlows, OnlyTheConfiguredResolversAndMulticastDnsSkipTheRules) {
    // Rewritten before the first flow is handled, so both resolvers count without the clock being
    // moved.
    writeResolvConf("nameserver 127.0.0.53\nnameserver 2001:db8::53\n");
    engine->enabled = true;
    engine->fullLockdown = true;
    blockBrowser();
    // Pid 10 is the browser, the program the block rule is for, so a flow that is not exempt has a
    // rule to run into.
    const auto flow = open(10, GetParam().remote, GetParam().port, kSocketProtocolUDP);
    EXPECT_EQ(newFlow(flow), GetParam().exempt ? FlowVerdict::needsMoreData : FlowVerdict::block);
}

INSTANTIATE_TEST_SUITE_P(Cases, DnsFlows,
                         ::testing::Values(DnsFlowCase{"ConfiguredResolver", "127.0.0.53", 53, true},
                                           DnsFlowCase{"ConfiguredIPv6Resolver", "2001:db8::53", 53, true},
                                           DnsFlowCase{"MulticastDns", "224.0.0.251", 5353, true},
                                           DnsFlowCase{"MulticastDnsIPv6", "ff02::fb", 5353, true},
                                           DnsFlowCase{"OtherServerOnPort53", "203.0.113.9", 53, false},
                                           DnsFlowCase{"ResolverOnAnotherPort", "127.0.0.53", 5353, false},
                                           DnsFlowCase{"UnicastOnPort5353", "192.168.1.30", 5353, false},
                                           DnsFlowCase{"MulticastGroupOnPort53", "224.0.0.251", 53, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, AResolverFlowGetsNeedsMoreDataEvenWithFilteringOff) {
    // Nothing here sets enabled. The two verdicts differ all the same: the resolver's flow still
    // has its data asked for, while another server's is simply allowed.
    EXPECT_EQ(newFlow(open(10, "127.0.0.53", 53, kSocketProtocolUDP)), FlowVerdict::needsMoreData);
    EXPECT_EQ(newFlow(open(10, "203.0.113.9", 53, kSocketProtocolUDP)), FlowVerdict::allow);
}

TEST_F(EngineTest, AChangedResolvConfIsReadAgainAtTheNextCheck) {
    engine->enabled = true;
    blockBrowser();
    EXPECT_EQ(newFlow(open(10, "10.0.0.53", 53, kSocketProtocolUDP)), FlowVerdict::block);

    writeResolvConf("nameserver 10.0.0.53\n");
    // Half a second past the interval, so the next flow's check is due to look at the file again.
    clock->advance(DnsExemption::checkInterval + 0.5);
    EXPECT_EQ(newFlow(open(10, "10.0.0.53", 53, kSocketProtocolUDP)), FlowVerdict::needsMoreData);
    // The new list replaces the old one instead of adding to it.
    EXPECT_EQ(newFlow(open(10, "127.0.0.53", 53, kSocketProtocolUDP)), FlowVerdict::block);
    EXPECT_TRUE(logs.contains("DNS resolvers from " + resolvConf.string() + ": 10.0.0.53"));

    // Gone: the system resolver then asks the local host.
    std::filesystem::remove(resolvConf);
    // The removal too is noticed when a check is due, hence a second step of the clock.
    clock->advance(DnsExemption::checkInterval + 0.5);
    EXPECT_EQ(newFlow(open(10, "10.0.0.53", 53, kSocketProtocolUDP)), FlowVerdict::block);
    EXPECT_EQ(newFlow(open(10, "127.0.0.1", 53, kSocketProtocolUDP)), FlowVerdict::needsMoreData);
}

TEST_F(EngineTest, ResolversTheSourceNamesStandUntilAFileIsNamedAgain) {
    engine->enabled = true;
    blockBrowser();
    // Resolver settings are changed on the model queue, as the fixture does for the file.
    onModel([&] { engine->setResolvers(addresses({"192.168.1.1", "fd00::53"})); });
    EXPECT_EQ(newFlow(open(10, "192.168.1.1", 53, kSocketProtocolUDP)), FlowVerdict::needsMoreData);
    EXPECT_EQ(newFlow(open(10, "fd00::53", 53, kSocketProtocolUDP)), FlowVerdict::needsMoreData);
    EXPECT_EQ(newFlow(open(10, "127.0.0.53", 53, kSocketProtocolUDP)), FlowVerdict::block);
    // A later change of the file does not matter while the source's list stands.
    writeResolvConf("nameserver 10.0.0.53\n");
    // Without this step the block below would prove nothing, since a file still in use would not
    // be due for reading yet.
    clock->advance(DnsExemption::checkInterval + 0.5);
    EXPECT_EQ(newFlow(open(10, "10.0.0.53", 53, kSocketProtocolUDP)), FlowVerdict::block);
    EXPECT_TRUE(logs.contains("DNS resolvers of the flow source: 192.168.1.1, fd00::53"));

    onModel([&] { engine->setResolverConfiguration(resolvConf); });
    EXPECT_EQ(newFlow(open(10, "10.0.0.53", 53, kSocketProtocolUDP)), FlowVerdict::needsMoreData);
    EXPECT_EQ(newFlow(open(10, "192.168.1.1", 53, kSocketProtocolUDP)), FlowVerdict::block);
}

}  // namespace
}  // namespace kestovar
