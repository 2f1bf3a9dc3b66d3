// The tree's view of a platform flow reads every endpoint text the way the
// general endpoint parser does, also the texts its quick IPv4 reading leaves to it.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "extension/dns/HostEndpoint.h"
#include "extension/engine/PlatformSocketFlow.h"

namespace kestovar {
namespace {

// Checks that an endpoint read through PlatformSocketFlow matches what endpointFromHost makes of
// the same text, refusals included. Text cases go through the viewed helper, which builds a flow,
// reads it side by side and together, and hands back the result for comparison with the parser.
// Numeric cases skip the text and give the flow packed address bytes, while the parser gets the
// text inet_ntop prints for them. A last test covers the recorded start time of the source
// process, before and after the test drops its flow pointer.
struct EndpointText {
    const char* host;
    const char* port;
    // GoogleTest finds this friend by argument lookup and uses it to print a failing parameter;
    // without it the output would show the struct's raw bytes. The quotes keep an empty host or a
    // trailing space visible: the last row prints as "" "443".
    friend void PrintTo(const EndpointText& text, std::ostream* os) { *os << '"' << text.host << "\" \"" << text.port << '"'; }
};

class EndpointTextTest : public ::testing::TestWithParam<EndpointText> {};

// Puts one endpoint on both sides of a flow, so the local and the remote reading must agree with
// each other before the caller compares the result with the parser. The checks here are EXPECT,
// since GoogleTest's ASSERT macros need a function that returns void.
std::optional<HostEndpoint> viewed(const NWHostEndpoint& endpoint) {
    NEFilterSocketFlow::Properties properties;
    properties.socketCookie = 1;
    properties.localEndpoint = endpoint;
    properties.remoteEndpoint = endpoint;
    const auto flow = NEFilterSocketFlow::make(std::move(properties));
    const PlatformSocketFlow view(flow);
    const auto local = view.localEndpoint();
    const auto remote = view.remoteEndpoint();
    EXPECT_EQ(local.has_value(), remote.has_value());
    if (local && remote) {
        EXPECT_EQ(local->address, remote->address);
        EXPECT_EQ(local->port, remote->port);
    }
    // Read together, the same as read one by one.
    const auto both = view.endpoints();
    // The pair must also agree on absence: when the single reads gave nothing, both members have
    // to be empty too.
    for (const auto& read : {both.local, both.remote}) {
        EXPECT_EQ(read.has_value(), local.has_value());
        if (read && local) {
            EXPECT_EQ(read->address, local->address);
            EXPECT_EQ(read->port, local->port);
        }
    }
    // Local stands for all four readings, as the checks above have tied the others to it.
    return local;
}

TEST_P(EndpointTextTest, IsReadAsTheGeneralParserReadsIt) {
    const std::string host = GetParam().host;
    const std::string port = GetParam().port;
    // The parser's answer is the expected value, so no row says whether its text is valid. A
    // change in what the parser accepts must be matched by the view.
    const auto expected = endpointFromHost(std::string_view(host), port, nullptr);
    const auto got = viewed(NWHostEndpoint{host, port});
    ASSERT_EQ(got.has_value(), expected.has_value()) << host << " " << port;
    // Both sides refusing the text is a pass; going on would dereference an empty optional.
    if (!got) return;
    EXPECT_EQ(got->address, expected->host()) << host;
    EXPECT_EQ(got->address.family(), expected->host().family()) << host;
    EXPECT_EQ(got->port, expected->port()) << port;
}

// Rows sit in near pairs around a limit: port 65535 and 65536, 00080 with five digits and 000080
// with six, octet 255 and 256, three parts and five. A new odd text needs just a row here, with no
// expected result.
INSTANTIATE_TEST_SUITE_P(
    Texts, EndpointTextTest,
    ::testing::Values(EndpointText{"192.168.1.20", "40000"}, EndpointText{"93.184.216.34", "443"},
                      EndpointText{"255.255.255.255", "65535"}, EndpointText{"1.0.0.0", "0"},
                      EndpointText{"10.0.0.1", "00080"}, EndpointText{"10.0.0.1", "000080"},
                      EndpointText{"10.0.0.1", "65536"}, EndpointText{"10.0.0.1", "+80"},
                      EndpointText{"10.0.0.1", "-1"}, EndpointText{"10.0.0.1", ""},
                      EndpointText{"10.0.0.1", "8a"}, EndpointText{"0.0.0.0", "0"},
                      EndpointText{"0.0.0.0", "53"}, EndpointText{"010.0.0.1", "80"},
                      EndpointText{"10.00.0.1", "80"}, EndpointText{"256.0.0.1", "80"},
                      EndpointText{"1000.0.0.1", "80"}, EndpointText{"10.0.0", "80"},
                      EndpointText{"10.0.0.1.", "80"}, EndpointText{".10.0.0.1", "80"},
                      EndpointText{"10..0.1", "80"}, EndpointText{"10.0.0.1.5", "80"},
                      EndpointText{" 10.0.0.1", "80"}, EndpointText{"10.0.0.1 ", "80"},
                      EndpointText{"::1", "443"}, EndpointText{"::ffff:10.0.0.1", "443"},
                      EndpointText{"fe80::1", "5353"}, EndpointText{"::", "0"},
                      EndpointText{"example.com", "443"}, EndpointText{"", "443"}));

// A separate test because EndpointText holds C strings: turning one into a std::string stops at
// the first NUL, so the tail would be lost before the view saw it.
TEST(EndpointTextTest, AnEmbeddedNulEndsTheAddressForBothWays) {
    // The explicit length keeps the tail: 8 characters of address, the NUL and 4 of junk make 13.
    const std::string host("10.0.0.1\0junk", 13);
    const auto expected = endpointFromHost(std::string_view(host), "80", nullptr);
    const auto got = viewed(NWHostEndpoint{host, "80"});
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (got) {
        EXPECT_EQ(got->address, expected->host());
    }
}

// Endpoints the source packed from the kernel's numbers are read from their
// bytes: the same endpoint as the general parser gives for their usual text.
TEST(EndpointNumbersTest, AreReadAsTheirTextWouldBe) {
    struct Case {
        int family;
        const char* text;
        std::uint16_t port;
    };
    const Case cases[] = {{AF_INET, "192.168.1.20", 40000}, {AF_INET, "0.0.0.0", 0},
                          {AF_INET, "0.0.0.0", 53},         {AF_INET, "255.255.255.255", 65535},
                          {AF_INET6, "::1", 443},           {AF_INET6, "::", 0},
                          {AF_INET6, "::", 5353},           {AF_INET6, "::ffff:10.0.0.1", 80}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.port));
        // Sixteen bytes hold an IPv6 address; for AF_INET inet_pton fills the first four and the
        // rest stay zero.
        std::uint8_t bytes[16] = {};
        ASSERT_EQ(::inet_pton(c.family, c.text, bytes), 1);
        char text[INET6_ADDRSTRLEN] = {};
        // Printing the bytes back gives the parser the system's usual spelling, not the one typed
        // in the table. INET6_ADDRSTRLEN has room for either family with its final NUL.
        ASSERT_NE(::inet_ntop(c.family, bytes, text, sizeof text), nullptr);
        const auto expected = endpointFromHost(std::string_view(text), std::to_string(c.port), nullptr);
        NEFilterSocketFlow::Properties properties;
        properties.socketCookie = 3;
        // The endpoints come in as packed numbers beside the properties, whose own endpoint texts
        // this test leaves unset.
        const auto flow =
            NEFilterSocketFlow::make(std::move(properties), PackedEndpoint::numeric(c.family, bytes, c.port),
                                     PackedEndpoint::numeric(c.family, bytes, c.port));
        const PlatformSocketFlow view(flow);
        const auto both = view.endpoints();
        for (const auto& got : {view.localEndpoint(), view.remoteEndpoint(), both.local, both.remote}) {
            ASSERT_EQ(got.has_value(), expected.has_value());
            if (!got) continue;
            EXPECT_EQ(got->address, expected->host());
            EXPECT_EQ(got->address.family(), expected->host().family());
            EXPECT_EQ(got->port, expected->port());
        }
    }
}

// The maker's start time is the source's record whether or not it could read
// the executable, and stays readable once the platform let go of the flow.
TEST(PlatformSocketFlowRecordTest, TheRecordedStartTimeIsTheSourcesWithOrWithoutAPath) {
    struct Case {
        const char* name;
        std::string executablePath;
        std::uint64_t startTime;
    };
    // The second row separates the two answers: with no path there is no recorded process, yet
    // 4712 must still be reported. In the third, a start time of 0 passes through as 0.
    const Case cases[] = {{"with path", "/usr/bin/wget", 4711}, {"without path", "", 4712}, {"not recorded", "", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NEFilterSocketFlow::Properties properties;
        properties.socketCookie = 7;
        properties.sourceProcess.pid = 321;
        properties.sourceProcess.startTime = c.startTime;
        properties.sourceProcess.executablePath = c.executablePath;
        auto flow = NEFilterSocketFlow::make(std::move(properties));
        const PlatformSocketFlow view(flow);
        EXPECT_EQ(view.recordedStartTime(), c.startTime);
        EXPECT_EQ(view.recordedSourceProcess().has_value(), !c.executablePath.empty());
        // Drops the test's own pointer to the flow, so the next read must not depend on it; this
        // is why flow is not const.
        flow.reset();
        EXPECT_EQ(view.recordedStartTime(), c.startTime);
    }
}

}  // namespace
}  // namespace kestovar
