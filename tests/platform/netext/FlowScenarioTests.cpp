/*
 * Reads scenario text through FlowScenario::parse and FlowScenario::load, and checks both what
 * comes out and how bad text is refused. Small helpers put one JSON fragment into a scenario that
 * is otherwise valid, so the refusal can come from that fragment. One parameterised test runs
 * every malformed case, from a written table and from a generated list of numbers out of range,
 * and compares the position in the error message. The last tests read the demo file and run its
 * writer through python3, so they need the two path macros and an interpreter.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "platform/netext/FlowScenario.h"
#include "platform/netext/ScriptedFlowSource.h"
#include "tests/platform/process/TestSupport.h"

namespace kestovar {
namespace {

using testing::ScopedTempDir;

// The gaps are deliberate: "tool" has no uid, "web" and "late" have no cookie, "dns" has no local
// endpoint, and the last close gives no counts. Events may share a time, as at 0.5 and at 3,
// because a time must not go back but may stand still.
const char* const wellFormed = R"({
  "processes": {
    "browser": { "pid": 4100, "startTime": 812345, "path": "/usr/bin/browser", "uid": 1000,
                 "appIdentifier": "org.example.Browser", "exitAt": 9.5 },
    "tool": { "pid": 77, "path": "/usr/bin/tool" }
  },
  "flows": {
    "web": { "process": "browser", "protocol": "tcp", "local": "192.168.1.20:50000",
             "remote": "[2001:db8::1]:443", "hostname": "www.example.org", "url": "https://www.example.org/" },
    "dns": { "process": "tool", "cookie": 1, "protocol": "udp", "direction": "outbound", "remote": "192.168.1.1:53" },
    "late": { "process": "tool", "direction": "inbound" }
  },
  "events": [
    { "at": 0, "open": "dns" },
    { "at": 0.5, "data": "dns", "direction": "outbound", "hex": "12 34 01:00" },
    { "at": 0.5, "data": "dns", "direction": "inbound", "base64": "EjSBgA==" },
    { "at": 1, "open": "web" },
    { "at": 1.5, "endpoints": "web", "local": "192.168.1.20:50001" },
    { "at": 2, "report": "web", "in": 1200, "out": 300 },
    { "at": 3, "close": "web", "in": 1500 },
    { "at": 3, "close": "dns" }
  ]
})";

TEST(FlowScenario, ReadsProcessesFlowsAndEventsInOrder) {
    const auto scenario = FlowScenario::parse(wellFormed);
    ASSERT_EQ(scenario.processes.size(), 2u);
    const auto& browser = scenario.processes.at("browser");
    EXPECT_EQ(browser.identity.pid, 4100);
    EXPECT_EQ(browser.identity.startTime, 812345u);
    EXPECT_EQ(browser.identity.executablePath, "/usr/bin/browser");
    EXPECT_EQ(browser.identity.userId, 1000u);
    EXPECT_EQ(browser.identity.appIdentifier, "org.example.Browser");
    EXPECT_EQ(browser.exitAt, 9.5);
    EXPECT_FALSE(scenario.processes.at("tool").identity.userId);

    const auto& web = scenario.flows.at("web").properties;
    // The flow names its process by key, and the reader puts that process's whole identity into
    // the flow, so the two must compare equal.
    EXPECT_EQ(web.sourceProcess, browser.identity);
    EXPECT_EQ(web.socketProtocol, kSocketProtocolTCP);
    EXPECT_EQ(web.socketType, SOCK_STREAM);
    // The local address of "web" is IPv4 and its remote address IPv6, so this expects the family
    // to follow the remote end.
    EXPECT_EQ(web.socketFamily, AF_INET6);
    // The brackets around an IPv6 host are syntax and are dropped; the port stays text.
    EXPECT_EQ(web.remoteEndpoint, (NWHostEndpoint{"2001:db8::1", "443"}));
    EXPECT_EQ(web.localEndpoint, (NWHostEndpoint{"192.168.1.20", "50000"}));
    EXPECT_EQ(web.remoteHostname, "www.example.org");
    EXPECT_EQ(web.url, "https://www.example.org/");
    const auto& dns = scenario.flows.at("dns").properties;
    EXPECT_EQ(dns.socketProtocol, kSocketProtocolUDP);
    EXPECT_EQ(dns.socketFamily, AF_INET);
    EXPECT_FALSE(dns.localEndpoint);
    EXPECT_EQ(scenario.flows.at("late").properties.direction, NETrafficDirection::inbound);
    // Cookies not given are the lowest free ones, in the order the flows are written.
    EXPECT_EQ(dns.socketCookie, 1u);
    // "dns" claims cookie 1 although it is written after "web", so the given cookies must be known
    // before free ones are handed out: "web" then gets 2 and "late" gets 3.
    EXPECT_EQ(web.socketCookie, 2u);
    EXPECT_EQ(scenario.flows.at("late").properties.socketCookie, 3u);

    ASSERT_EQ(scenario.events.size(), 8u);
    // Spaces and colons between hexadecimal digits are skipped, so "12 34 01:00" gives four bytes.
    EXPECT_EQ(scenario.events[1].bytes, (std::vector<std::uint8_t>{0x12, 0x34, 0x01, 0x00}));
    // Eight base64 characters with two padding signs make 2 * 3 - 2 = 4 bytes.
    EXPECT_EQ(scenario.events[2].bytes, (std::vector<std::uint8_t>{0x12, 0x34, 0x81, 0x80}));
    EXPECT_EQ(scenario.events[2].direction, NETrafficDirection::inbound);
    EXPECT_EQ(scenario.events[4].local, (NWHostEndpoint{"192.168.1.20", "50001"}));
    // An endpoints event may change one end. The other stays empty, which tells "not mentioned"
    // from a new value.
    EXPECT_FALSE(scenario.events[4].remote);
    EXPECT_EQ(scenario.events[5].bytesIn, 1200u);
    EXPECT_EQ(scenario.events[5].bytesOut, 300u);
    EXPECT_EQ(scenario.events[6].bytesIn, 1500u);
    // A close may leave out a count. It must stay empty and not become 0, which would read as a
    // real total.
    EXPECT_FALSE(scenario.events[6].bytesOut);
    EXPECT_EQ(scenario.events[7].kind, ScenarioEvent::Kind::close);
}

TEST(FlowScenario, AnEmptyDocumentIsAnEmptyScenario) {
    const auto scenario = FlowScenario::parse("{}");
    EXPECT_TRUE(scenario.processes.empty());
    EXPECT_TRUE(scenario.flows.empty());
    EXPECT_TRUE(scenario.events.empty());
    EXPECT_TRUE(scenario.resolvers.empty());
    // A scenario that names no resolvers gives a source with no answer at all, not one with an
    // empty list.
    EXPECT_FALSE(ScriptedFlowSource::make(FlowScenario::parse("{}"))->resolvers());
}

TEST(FlowScenario, NamesTheResolversOfItsNetworkToTheSource) {
    auto scenario = FlowScenario::parse(R"({"resolvers": ["192.168.1.1", "fd00::53"]})");
    EXPECT_EQ(scenario.resolvers, (std::vector<std::string>{"192.168.1.1", "fd00::53"}));
    // The scenario is moved into the source, so its own list has to be checked before this line.
    const auto source = ScriptedFlowSource::make(std::move(scenario));
    EXPECT_EQ(source->resolvers(), (std::vector<std::string>{"192.168.1.1", "fd00::53"}));
}

// One refused text. The name becomes the last part of the test's name, so it must be unique within
// its suite and hold only letters, digits and underscores.
struct Malformed {
    // A bare pointer: the characters must live until the tests have run. Literals do; built names
    // need storage of their own.
    const char* name;
    std::string text;
    std::string expected;  // part of the error message, with the position
};

// A scenario with one process and one flow, and `events` as its timeline.
std::string withEvents(const std::string& events) {
    // The argument goes in as raw JSON, so it need not be an array; the EventsNotArray case passes
    // "{}". Events have to use the name "f" to find the flow.
    return R"({"processes": {"p": {"pid": 10, "path": "/bin/p"}},
               "flows": {"f": {"process": "p", "remote": "10.0.0.1:80"}}, "events": )" + events + "}";
}

// Process "p" exists here, so a flow that names it gets past that lookup and fails on the field
// under test.
std::string withFlow(const std::string& flow) {
    return R"({"processes": {"p": {"pid": 10, "path": "/bin/p"}}, "flows": {"f": )" + flow + "}}";
}

std::string withProcess(const std::string& process) { return R"({"processes": {"p": )" + process + "}}"; }

// Holds no state. Both instantiations below share it, and with it the one test body.
class MalformedScenario : public ::testing::TestWithParam<Malformed> {};

// Any exception other than FlowScenarioError passes the catch by and fails the test, so a raw JSON
// library error does not count as a refusal.
TEST_P(MalformedScenario, IsRefusedWithItsPosition) {
    const auto& c = GetParam();
    try {
        FlowScenario::parse(c.text, "demo.json");
        FAIL() << "accepted: " << c.text;
    } catch (const FlowScenarioError& error) {
        const std::string message = error.what();
        // Searching backwards from index 0 can match only at the very start, so this checks that
        // the message begins with the name given to parse.
        EXPECT_EQ(message.rfind("demo.json: ", 0), 0u) << message;
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
}

// Text that is not JSON is reported by line and column, and JSON with a wrong meaning by the path
// to the value. In Truncated the third line has 12 characters, so the error is at column 13, one
// past the end. In NotJson the "f" could begin "false" and the "l" cannot, hence column 2. Array
// elements count from 0: the second event is /events/1. Offsets inside hex and base64 text also
// count from 0, so the first "z" of "12zz" is at offset 2. A new case should hold a single fault,
// or the position expected becomes a matter of reading order.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedScenario,
    ::testing::Values(
        Malformed{"Truncated", "{\n  \"events\": [\n    {\"at\": 1", "line 3, column 13: syntax error"},
        Malformed{"TrailingComma", "{\"events\": [],\n}", "line 2, column 1"},
        Malformed{"NotJson", "flows:", "line 1, column 2: syntax error"},
        Malformed{"TopLevelArray", "[]", "at /: expected an object"},
        Malformed{"UnknownTopLevelKey", R"({"flow": {}})", "at /flow: unknown key"},
        Malformed{"ResolversNotAList", R"({"resolvers": "192.168.1.1"})", "at /resolvers: expected an array"},
        Malformed{"ResolverByName", R"({"resolvers": ["192.168.1.1", "dns.example"]})",
                  "at /resolvers/1: \"dns.example\" is not a numeric IPv4 or IPv6 address"},
        Malformed{"ResolverWithPort", R"({"resolvers": ["192.168.1.1:53"]})", "at /resolvers/0: \"192.168.1.1:53\""},
        Malformed{"ResolverNotText", R"({"resolvers": [53]})", "at /resolvers/0: expected a string"},
        Malformed{"DuplicateKey", R"({"processes": {"p": {"pid": 1, "pid": 2, "path": "/bin/p"}}})",
                  "at /processes/p/pid: duplicate key"},
        Malformed{"DuplicateKeyInsideArray", withEvents(R"([{"at": 0, "open": "f"}, {"at": 1, "at": 2, "close": "f"}])"),
                  "at /events/1/at: duplicate key"},
        Malformed{"ProcessWithoutPid", withProcess(R"({"path": "/bin/p"})"), "at /processes/p: missing \"pid\""},
        Malformed{"NegativePid", withProcess(R"({"pid": -4, "path": "/bin/p"})"), "at /processes/p/pid: -4 is negative"},
        Malformed{"ZeroPid", withProcess(R"({"pid": 0, "path": "/bin/p"})"), "at /processes/p/pid"},
        Malformed{"HugePid", withProcess(R"({"pid": 4294967296, "path": "/bin/p"})"), "at /processes/p/pid: 4294967296 is larger"},
        Malformed{"FractionalPid", withProcess(R"({"pid": 1.5, "path": "/bin/p"})"), "at /processes/p/pid: expected a whole number"},
        Malformed{"PathNotText", withProcess(R"({"pid": 3, "path": 7})"), "at /processes/p/path: expected a string, found number"},
        Malformed{"UnknownProcessKey", withProcess(R"({"pid": 3, "path": "/p", "ppid": 1})"), "at /processes/p/ppid: unknown key"},
        Malformed{"FlowOfUnknownProcess", withFlow(R"({"process": "q"})"), "at /flows/f/process: no process named \"q\""},
        Malformed{"UnknownProtocol", withFlow(R"({"process": "p", "protocol": "sctp"})"), "at /flows/f/protocol: expected \"tcp\" or \"udp\""},
        Malformed{"UnknownDirection", withFlow(R"({"process": "p", "direction": "up"})"), "at /flows/f/direction"},
        Malformed{"EndpointWithoutPort", withFlow(R"({"process": "p", "remote": "10.0.0.1"})"), "at /flows/f/remote: expected \"host:port\""},
        Malformed{"Ipv6WithoutBrackets", withFlow(R"({"process": "p", "remote": "2001:db8::1:443"})"), "at /flows/f/remote"},
        Malformed{"PortTooLarge", withFlow(R"({"process": "p", "local": "10.0.0.1:65536"})"), "at /flows/f/local: port \"65536\""},
        Malformed{"PortNotNumber", withFlow(R"({"process": "p", "local": "[::1]:http"})"), "at /flows/f/local: port \"http\""},
        Malformed{"ZeroCookie", withFlow(R"({"process": "p", "cookie": 0})"), "at /flows/f/cookie"},
        Malformed{"SharedCookie",
                  R"({"processes": {"p": {"pid": 1, "path": "/p"}},
                      "flows": {"a": {"process": "p", "cookie": 9}, "b": {"process": "p", "cookie": 9}}})",
                  "at /flows/b/cookie: cookie 9 belongs to another flow"},
        Malformed{"EventsNotArray", withEvents("{}"), "at /events: expected an array"},
        Malformed{"EventWithoutTime", withEvents(R"([{"open": "f"}])"), "at /events/0: missing \"at\""},
        Malformed{"NegativeTime", withEvents(R"([{"at": -1, "open": "f"}])"), "at /events/0/at"},
        Malformed{"TimeGoesBack", withEvents(R"([{"at": 2, "open": "f"}, {"at": 1, "close": "f"}])"),
                  "at /events/1/at: 1 s comes before the previous event's 2 s"},
        Malformed{"TwoKinds", withEvents(R"([{"at": 0, "open": "f", "close": "f"}])"), "at /events/0: expected exactly one of"},
        Malformed{"NoKind", withEvents(R"([{"at": 0}])"), "at /events/0: expected exactly one of"},
        Malformed{"UnknownFlow", withEvents(R"([{"at": 0, "open": "g"}])"), "at /events/0/open: no flow named \"g\""},
        Malformed{"DataBeforeOpen", withEvents(R"([{"at": 0, "data": "f", "direction": "inbound", "hex": "00"}])"),
                  "at /events/0/data: flow \"f\" is not open yet"},
        Malformed{"OpenedTwice", withEvents(R"([{"at": 0, "open": "f"}, {"at": 0, "open": "f"}])"),
                  "at /events/1/open: flow \"f\" is opened twice"},
        Malformed{"ReportAfterClose", withEvents(R"([{"at": 0, "open": "f"}, {"at": 1, "close": "f"}, {"at": 2, "report": "f", "in": 1, "out": 1}])"),
                  "at /events/2/report: flow \"f\" is already closed"},
        Malformed{"DataWithoutDirection", withEvents(R"([{"at": 0, "open": "f"}, {"at": 0, "data": "f", "hex": "00"}])"),
                  "at /events/1: missing \"direction\""},
        Malformed{"DataWithBothEncodings",
                  withEvents(R"([{"at": 0, "open": "f"}, {"at": 0, "data": "f", "direction": "inbound", "hex": "00", "base64": "AA=="}])"),
                  "at /events/1: expected exactly one of \"hex\" and \"base64\""},
        Malformed{"OddHex", withEvents(R"([{"at": 0, "open": "f"}, {"at": 0, "data": "f", "direction": "inbound", "hex": "123"}])"),
                  "at /events/1/hex: odd number of hexadecimal digits"},
        Malformed{"NotHex", withEvents(R"([{"at": 0, "open": "f"}, {"at": 0, "data": "f", "direction": "inbound", "hex": "12zz"}])"),
                  "at /events/1/hex: 'z' at offset 2"},
        Malformed{"BrokenBase64", withEvents(R"([{"at": 0, "open": "f"}, {"at": 0, "data": "f", "direction": "inbound", "base64": "A*=="}])"),
                  "at /events/1/base64: '*' at offset 1"},
        Malformed{"Base64WrongLength", withEvents(R"([{"at": 0, "open": "f"}, {"at": 0, "data": "f", "direction": "inbound", "base64": "AAAAA"}])"),
                  "at /events/1/base64: base64 text of a wrong length"},
        Malformed{"EmptyData", withEvents(R"([{"at": 0, "open": "f"}, {"at": 0, "data": "f", "direction": "inbound", "hex": ""}])"),
                  "at /events/1/hex: no bytes"},
        Malformed{"ReportWithoutCounts", withEvents(R"([{"at": 0, "open": "f"}, {"at": 1, "report": "f", "in": 5}])"),
                  "at /events/1: missing \"out\""},
        Malformed{"NegativeCount", withEvents(R"([{"at": 0, "open": "f"}, {"at": 1, "close": "f", "out": -5}])"),
                  "at /events/1/out: -5 is negative"},
        Malformed{"KeyOfAnotherKind", withEvents(R"([{"at": 0, "open": "f", "in": 4}])"),
                  "at /events/0/in: does not belong to a \"open\" event"},
        Malformed{"EndpointsWithNothing", withEvents(R"([{"at": 0, "open": "f"}, {"at": 0, "endpoints": "f"}])"),
                  "at /events/1: expected \"local\" or \"remote\""}),
    [](const ::testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

// Every numeric field with a number no double holds, either sign, and each
// count with a whole number too large for 64 bits (read as a fraction):
// refused where it is. (A time that large is a time that never comes.)
std::vector<Malformed> outOfRangeNumbers() {
    struct Field {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        std::string (*make)(const std::string& number);
        const char* path;
    };
    // Each entry takes the number as text and puts it into the JSON as it stands. A double
    // parameter could not carry 1e400 to the reader.
    const Field fields[] = {
        {"Pid", [](const std::string& n) { return withProcess(R"({"pid": )" + n + R"(, "path": "/bin/p"})"); }, "/processes/p/pid"},
        {"StartTime", [](const std::string& n) { return withProcess(R"({"pid": 1, "startTime": )" + n + R"(, "path": "/bin/p"})"); },
         "/processes/p/startTime"},
        {"Uid", [](const std::string& n) { return withProcess(R"({"pid": 1, "uid": )" + n + R"(, "path": "/bin/p"})"); }, "/processes/p/uid"},
        {"ExitAt", [](const std::string& n) { return withProcess(R"({"pid": 1, "exitAt": )" + n + R"(, "path": "/bin/p"})"); },
         "/processes/p/exitAt"},
        {"Cookie", [](const std::string& n) { return withFlow(R"({"process": "p", "cookie": )" + n + "}"); }, "/flows/f/cookie"},
        {"At", [](const std::string& n) { return withEvents(R"([{"at": )" + n + R"(, "open": "f"}])"); }, "/events/0/at"},
        {"ReportIn", [](const std::string& n) { return withEvents(R"([{"at": 0, "open": "f"}, {"at": 1, "report": "f", "in": )" + n + R"(, "out": 1}])"); },
         "/events/1/in"},
        {"ReportOut", [](const std::string& n) { return withEvents(R"([{"at": 0, "open": "f"}, {"at": 1, "report": "f", "in": 1, "out": )" + n + "}]"); },
         "/events/1/out"},
        {"CloseIn", [](const std::string& n) { return withEvents(R"([{"at": 0, "open": "f"}, {"at": 1, "close": "f", "in": )" + n + "}]"); },
         "/events/1/in"},
        {"CloseOut", [](const std::string& n) { return withEvents(R"([{"at": 0, "open": "f"}, {"at": 1, "close": "f", "out": )" + n + "}]"); },
         "/events/1/out"},
    };
    // The largest double is about 1.8e308, so 1e400 overflows with either sign. The whole number
    // is ten times 2^64: too large for a 64-bit count, yet well within a double's range.
    const std::pair<const char*, std::string> numbers[] = {
        {"Overflow", "1e400"}, {"NegativeOverflow", "-1e400"}, {"WholeBeyond64Bits", "184467440737095516160"}};
    static std::vector<std::string> names;  // the cases keep pointers to their names
    std::vector<Malformed> cases;
    // Room for all 10 * 3 = 30 names is made first. If the vector grew later it would move its
    // strings, and the c_str pointers already kept in the cases would dangle. The skipped time
    // cases leave two places unused.
    names.reserve(std::size(fields) * std::size(numbers));
    for (const auto& field : fields) {
        // "exitAt" needs its own check, since it ends in a capital "At" that "at" does not match.
        // None of the other paths ends in either.
        const bool isTime = std::string(field.path).ends_with("at") || std::string(field.path).ends_with("exitAt");
        for (const auto& [label, number] : numbers) {
            // Of the three numbers only the whole one has no "e". As a time it is merely very late
            // and would be accepted, so it makes no case here.
            if (isTime && number.find('e') == std::string::npos) continue;
            names.push_back(std::string(field.name) + label);
            // The colon after the path pins its end, so an error at a longer path would not match.
            // Pid with Overflow gives the name "PidOverflow" and expects "at /processes/p/pid:".
            cases.push_back(Malformed{names.back().c_str(), field.make(number), std::string("at ") + field.path + ":"});
        }
    }
    return cases;
}

// The separate prefix keeps these names apart from those of the written table.
INSTANTIATE_TEST_SUITE_P(OutOfRange, MalformedScenario, ::testing::ValuesIn(outOfRangeNumbers()),
                         [](const ::testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

// The number is quoted as written, not as infinity. No flow "x" exists either, so the message also
// shows that the number is refused before the flow is looked up.
TEST(FlowScenario, AnOverflowingNumberSaysWhichNumber) {
    try {
        FlowScenario::parse(R"({"events":[{"at":1e400,"open":"x"}]})", "demo.json");
        FAIL() << "accepted";
    } catch (const FlowScenarioError& error) {
        EXPECT_STREQ(error.what(), "demo.json: at /events/0/at: 1e400 is out of range");
    }
}

TEST(FlowScenario, LoadingNamesTheFileInItsErrors) {
    ScopedTempDir dir;
    EXPECT_THROW(FlowScenario::load(dir / "missing.json"), FlowScenarioError);
    const auto broken = dir / "broken.json";
    // The temporary stream closes at the end of the statement, so the text is on disk before load
    // reads it. In the second line the closing brace, where a value should stand, is the eighth
    // character.
    std::ofstream(broken) << "{\"events\": [\n{\"at\": }\n]}";
    try {
        FlowScenario::load(broken);
        FAIL() << "a broken file was accepted";
    } catch (const FlowScenarioError& error) {
        EXPECT_NE(std::string(error.what()).find(broken.string() + ": line 2, column 8"), std::string::npos) << error.what();
    }
}

TEST(FlowScenario, TheDemoScenarioReads) {
    const auto scenario = FlowScenario::load(KESTOVAR_DEMO_SCENARIO);
    // Lower bounds, so the demo can grow without a change here.
    EXPECT_GE(scenario.flows.size(), 5u);
    EXPECT_GE(scenario.events.size(), 20u);
    // Its DNS flows go to the resolver of its own network.
    EXPECT_EQ(scenario.resolvers, std::vector<std::string>{"192.168.1.1"});
}

// The demo as scripts/run plays it: a new user's onboarding takes minutes, and the list must still
// have traffic to show when it ends (the flows of the plain demo all end within 20 s).
TEST(FlowScenario, TheDemoAsPlayedKeepsItsTrafficGoingToTheEnd) {
    ScopedTempDir dir;
    const auto written = dir.path() / "demo.json";
    // The same figure stands as text at the end of the command below; change both together.
    const double horizon = 900;
    // The single quotes keep a path with spaces as one shell argument.
    const std::string command =
        std::string("python3 '") + KESTOVAR_DEMO_SCENARIO_WRITER + "' '" + written.string() + "' 900";
    // Stops the test when the script fails, before the load below can hide that behind an error
    // about a missing file.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto scenario = FlowScenario::load(written);
    ASSERT_FALSE(scenario.events.empty());
    // Times never go back in an accepted scenario, so the last event is also the latest: here at
    // 890 s or later.
    EXPECT_GE(scenario.events.back().at, horizon - 10);

    // Long flows of both applications stay open and keep reporting to the end.
    std::set<std::string> closed, reportingAtTheEnd;
    // One pass gathers the flows that close at any time and those that report at 890 s or later.
    for (const auto& event : scenario.events) {
        if (event.kind == ScenarioEvent::Kind::close) closed.insert(event.flow);
        if (event.kind == ScenarioEvent::Kind::report && event.at >= horizon - 10) reportingAtTheEnd.insert(event.flow);
    }
    // A name that is not in the demo would pass the first check, as it never closes, but fail the
    // second.
    for (const char* flow : {"firefox-web", "thunderbird-imap", "firefox-v6"}) {
        EXPECT_EQ(closed.count(flow), 0u) << flow;
        EXPECT_EQ(reportingAtTheEnd.count(flow), 1u) << flow;
    }
    // And new connections begin every minute, so that a session begun late sees flows begin.
    for (double minute = 60; minute + 60 <= horizon; minute += 60) {
        std::set<std::string> opening;
        for (const auto& event : scenario.events)
            if (event.kind == ScenarioEvent::Kind::open && event.at >= minute && event.at < minute + 60)
                opening.insert(scenario.flows.at(event.flow).process);
        // The set holds process names, so equality asks for at least one new flow from each
        // application and none from another process.
        EXPECT_EQ(opening, (std::set<std::string>{"firefox", "thunderbird"})) << "minute from " << minute << " s";
    }
    // Each flow keeps a socket cookie of its own.
    std::set<std::uint64_t> cookies;
    // insert reports false for a value already present, which names the second flow to use a
    // cookie.
    for (const auto& [name, flow] : scenario.flows)
        EXPECT_TRUE(cookies.insert(flow.properties.socketCookie).second) << name;
}

}  // namespace
}  // namespace kestovar
