// The filter program in system mode on the kernel flow source, from end to end:
// it runs as root inside the client's private network namespace and watches a
// test cgroup; clients started in that cgroup reach an echo server over a veth
// pair. The application's client mirrors the model, blocks the client program
// and reads the DNS names a test resolver gave.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>

#include <net/if.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <regex>
#include <thread>

#include "messaging/status/MachServiceName.h"
#include "messaging/status/XPCConnection.h"
#include "platform/sysext/ApplicationRecord.h"
#include "shared/model/DomainList.h"
#include "shared/model/Rule.h"
#include "shared/model/RuleTransport.h"
#include "shared/model/SerializedUpdate.h"
#include "shared/settings/Keys.h"
#include "tests/extension/program/MirrorClientSupport.h"
#include "tests/extension/program/SystemModeProgram.h"
#include "tests/platform/netext/kernel/KernelTestSupport.h"
#include "tests/platform/netext/nflog/PacketBytes.h"

namespace kestovar {
namespace {

using namespace program_test;
using testing::Bytes;
using testing::put16;
using Op = SerializedUpdate::UpdateType;
using testing::TestNetwork;

constexpr std::uint16_t kEchoPort = 7777;

// Runs `work` on a thread inside a network namespace.
void inNamespace(int netns, const std::function<void()>& work) {
    std::thread([&] {
        if (::setns(netns, CLONE_NEWNET) == 0) work();
    }).join();
}

// A query for `name` (type A) and the answer naming `address`.
Bytes dnsQuery(std::uint16_t id, const std::string& name) {
    Bytes m;
    for (std::uint16_t field : {id, std::uint16_t(0x0100), std::uint16_t(1), std::uint16_t(0), std::uint16_t(0), std::uint16_t(0)}) put16(m, field);
    std::size_t start = 0;
    while (start < name.size()) {
        auto dot = std::min(name.find('.', start), name.size());
        m.push_back(static_cast<std::uint8_t>(dot - start));
        m.insert(m.end(), name.begin() + static_cast<std::ptrdiff_t>(start), name.begin() + static_cast<std::ptrdiff_t>(dot));
        start = dot + 1;
    }
    m.push_back(0);
    put16(m, 1);
    put16(m, 1);
    return m;
}
Bytes dnsAnswer(Bytes asked, const in_addr& address) {
    asked[2] = 0x81;
    asked[3] = 0x80;
    asked[7] = 1;
    for (std::uint16_t field : {std::uint16_t(0xc00c), std::uint16_t(1), std::uint16_t(1), std::uint16_t(0), std::uint16_t(60), std::uint16_t(4)})
        put16(asked, field);
    auto* bytes = reinterpret_cast<const std::uint8_t*>(&address);
    asked.insert(asked.end(), bytes, bytes + 4);
    return asked;
}

// A multicast DNS announcement: no question, one A record naming `address` `name`.
Bytes announcement(const std::string& name, const in_addr& address) {
    Bytes m = dnsQuery(0, name);
    m[2] = 0x84;
    m[3] = 0x00;
    m[5] = 0;  // no question: the name becomes the record's owner
    m[7] = 1;
    m.resize(m.size() - 4);
    for (std::uint16_t field : {std::uint16_t(1), std::uint16_t(0x8001), std::uint16_t(0), std::uint16_t(120), std::uint16_t(4)})
        put16(m, field);
    auto* bytes = reinterpret_cast<const std::uint8_t*>(&address);
    m.insert(m.end(), bytes, bytes + 4);
    return m;
}

sockaddr_in ipv4(const char* address, std::uint16_t port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &at.sin_addr);
    return at;
}

std::shared_ptr<Rule> blockEverything() {
    return std::make_shared<Rule>(UUID::random(), RuleVerdict::block, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, FlowProto::any, FlowDirection::any, FlowTrafficClass::any, std::nullopt, 0);
}

// Blocks every flow to one host.
std::shared_ptr<Rule> blockHost(const char* host) {
    return std::make_shared<Rule>(UUID::random(), RuleVerdict::block, std::nullopt, std::nullopt, IPAddress::fromString(host),
                                  std::nullopt, FlowProto::any, FlowDirection::any, FlowTrafficClass::any, std::nullopt, 0);
}

// The flow lines of a dump whose remote endpoint is `remote`, with their protocol.
bool dumpHasFlow(const std::string& dump, const std::string& protocol, const std::string& remote) {
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);)
        if (line.find(" " + protocol + " ") != std::string::npos && line.find("<-> " + remote) != std::string::npos) return true;
    return false;
}

// The local endpoint of the first flow line with that protocol and remote endpoint ("?" when it has none).
std::string dumpedLocalOf(const std::string& dump, const std::string& protocol, const std::string& remote) {
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        const auto arrow = line.find(" <-> " + remote);
        const auto kind = line.find(" " + protocol + " ");
        if (arrow == std::string::npos || kind == std::string::npos || kind > arrow) continue;
        const auto start = kind + protocol.size() + 2;
        return line.substr(start, arrow - start);
    }
    return "";
}

class SystemModeEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "system mode and the kernel flow source need root: run the test as root";
        try {
            cgroup.emplace();
            network.emplace();
            echo.emplace(network->serverNamespace(), kEchoPort);
        } catch (const std::exception& error) {
            GTEST_SKIP() << "the test network cannot be made: " << error.what();
        }
        program.emplace(sandbox.root(), network->clientNamespace(), cgroup->path());
        ASSERT_EQ(program->start(), "");
        installApplicationModelFactory();
    }
    void TearDown() override {
        if (program) {
            EXPECT_TRUE(program->stop()) << "the program did not end on SIGTERM";
        }
    }

    // A resolver on the server's port 53 answers one query for `name` with the server's address.
    void resolveThroughTestResolver(const std::string& name) {
        int resolver = -1;
        inNamespace(network->serverNamespace(), [&] {
            resolver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(53);
            ::inet_pton(AF_INET, TestNetwork::serverIPv4, &at.sin_addr);
            ASSERT_EQ(::bind(resolver, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        });
        std::thread server([&] {
            std::uint8_t buffer[512];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(resolver, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0) return;
            in_addr server{};
            ::inet_pton(AF_INET, TestNetwork::serverIPv4, &server);
            const Bytes reply = dnsAnswer(Bytes(buffer, buffer + n), server);
            ::sendto(resolver, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        });
        inNamespace(network->clientNamespace(), [&] {
            const int asker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            timeval patience{10, 0};
            ::setsockopt(asker, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(53);
            ::inet_pton(AF_INET, TestNetwork::serverIPv4, &to.sin_addr);
            const Bytes asked = dnsQuery(0x2a2a, name);
            ::sendto(asker, asked.data(), asked.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            std::uint8_t buffer[512];
            EXPECT_GT(::recv(asker, buffer, sizeof buffer, 0), 0) << "the test resolver did not answer";
            ::close(asker);
        });
        ::shutdown(resolver, SHUT_RDWR);
        server.join();
        ::close(resolver);
    }

    // Blocks "echo.test" by a domain list for the client's application, listed through a connection
    // it holds open to another host (kept in `held`), and has the test resolver answer "echo.test"
    // with the server's address.
    void blockEchoTestForTheClientsApplication(MirrorClient& app, std::optional<testing::Client>& held) {
        held.emplace(*cgroup, network->clientNamespace(),
                     std::vector<std::string>{"tcp-hold", TestNetwork::serverIPv6, std::to_string(kEchoPort), "10"});
        ASSERT_EQ(held->readLine(), "ready");
        ASSERT_TRUE(app.refreshUntil([&] { return app.bundleKeyOf(held->pid()).has_value(); }))
            << "the connection is not listed:\n" << app.extensionDump();
        const auto key = app.bundleKeyOf(held->pid());
        const UUID list = UUID::random();
        app.client->updateDomainList(DomainList(list, "Blocked", {"echo.test"}));
        ASSERT_TRUE(app.modelSync->connection()->sendEncoded(SerializedUpdate(
            Op::update, XPCPayload::bundleRuleSet({{*key, {RuleTransport(list, blockEverything())}}}))));

        resolveThroughTestResolver("echo.test");
        ASSERT_TRUE(eventually([&] { return dnsNames(app)[TestNetwork::serverIPv4] == "echo.test"; }))
            << "the DNS answer did not reach the cache";
    }

    // A TCP connection of the client's application to the server's IPv4 address meets the block of
    // "echo.test" and is ended. The connection is made before the engine's verdict, which may end it
    // before or after the client's first exchange; either way it ends aborted.
    void expectAConnectionToTheServerEndedByTheEchoTestBlock(MirrorClient& app) {
        std::vector<RuleMatch> matches;
        auto watching = app.mirror->ruleMatchSubject.sink([&](const std::shared_ptr<RuleMatch>& match) {
            if (match) matches.push_back(*match);
        });
        testing::Client blocked(*cgroup, network->clientNamespace(),
                                {"tcp-hold", TestNetwork::serverIPv4, std::to_string(kEchoPort), "100"});
        const std::string said = blocked.readLine();
        EXPECT_TRUE(said == "ready" || said.empty()) << said;
        const bool matched = RunLoop::runUntil(
            [&] {
                return std::any_of(matches.begin(), matches.end(), [](const RuleMatch& m) {
                    return m.domain == std::optional<std::string>("echo.test") && m.verdict == FlowVerdict::block;
                });
            },
            20.0);
        EXPECT_TRUE(matched) << "no block for the domain:\n" << app.extensionDump();
        if (matched) {
            EXPECT_EQ(blocked.wait(), ECONNABORTED);
        }
    }

    Sandbox sandbox;
    std::optional<testing::TestCgroup> cgroup;
    std::optional<TestNetwork> network;
    std::optional<testing::EchoServer> echo;
    std::optional<SystemModeProgram> program;

    // The names the filter's DNS cache gives addresses.
    std::map<std::string, std::string> dnsNames(MirrorClient& app) {
        Reply<std::map<std::string, std::string>> read;
        app.client->getDNSCache([set = read.sink()](const auto& result) {
            auto* cache = std::get_if<std::map<std::string, std::string>>(&result);
            set(cache ? *cache : std::map<std::string, std::string>{});
        });
        return read.wait().value_or(std::map<std::string, std::string>{});
    }
};

TEST_F(SystemModeEndToEnd, RealFlowsReachTheEngineAndABlockEndsThem) {
    ASSERT_TRUE(keys::fullLockdown().write(false));
    MirrorClient app;
    ASSERT_EQ(app.switchOn(), "");
    ASSERT_EQ(app.connect(), "");

    // A DNS answer from the test resolver names the server before the client reaches it.
    resolveThroughTestResolver("echo.test");
    std::map<std::string, std::string> names;
    ASSERT_TRUE(eventually([&] {
        names = dnsNames(app);
        return names.count(TestNetwork::serverIPv4) > 0;
    })) << "the DNS answer did not reach the cache";
    EXPECT_EQ(names[TestNetwork::serverIPv4], "echo.test");

    // UDP over IPv4, sent until the filter runs (its programs attach after the service listens).
    const std::string port = std::to_string(kEchoPort);
    const std::string serverV4 = std::string(TestNetwork::serverIPv4) + ":" + port;
    std::string dump;
    ASSERT_TRUE(eventually([&] {
        EXPECT_EQ(testing::runClient(*cgroup, network->clientNamespace(), {"udp", TestNetwork::serverIPv4, port, "64"}).status, 0);
        dump = app.extensionDump();
        return dumpHasFlow(dump, "UDP", serverV4);
    })) << "no UDP flow reached the engine:\n" << dump;

    // TCP over IPv4 and IPv6 held open (a closed TCP flow leaves the tree), UDP over IPv6 run to its end.
    testing::Client held(*cgroup, network->clientNamespace(), {"tcp-hold", TestNetwork::serverIPv4, port, "100"});
    ASSERT_EQ(held.readLine(), "ready");
    testing::Client heldV6(*cgroup, network->clientNamespace(), {"tcp-hold", TestNetwork::serverIPv6, port, "100"});
    ASSERT_EQ(heldV6.readLine(), "ready");
    EXPECT_EQ(testing::runClient(*cgroup, network->clientNamespace(), {"udp", TestNetwork::serverIPv6, port, "64"}).status, 0);
    const std::string serverV6 = std::string(TestNetwork::serverIPv6) + "." + port;

    const std::string client = testing::clientProgram().string();
    ASSERT_TRUE(app.refreshUntil([&] { return app.bundleKeyOf(held.pid()).has_value(); }))
        << app.mirror->dump() << "\nthe extension has:\n" << app.extensionDump();
    EXPECT_TRUE(eventually([&] {
        dump = app.extensionDump();
        return dumpHasFlow(dump, "TCP", serverV4 + " echo.test") && dumpHasFlow(dump, "TCP", serverV6) &&
               dumpHasFlow(dump, "UDP", serverV6);
    })) << "the flows, the IPv4 ones named by the DNS answer:\n" << dump;
    // TCP flows carry the address their packets leave from, an IPv6 one in IPv6.
    EXPECT_EQ(dumpedLocalOf(dump, "TCP", serverV4).rfind(std::string(TestNetwork::clientIPv4) + ":", 0), 0u) << dump;
    EXPECT_EQ(dumpedLocalOf(dump, "TCP", serverV6).rfind(std::string(TestNetwork::clientIPv6) + ".", 0), 0u) << dump;
    // The held connection's process, with its pid and executable.
    EXPECT_NE(dump.find("|-" + std::to_string(held.pid()) + " " + client), std::string::npos) << dump;

    // Blocking the client program: its open connection is aborted, its next connect refused.
    const auto key = app.bundleKeyOf(held.pid());
    ASSERT_TRUE(key);
    ASSERT_TRUE(app.modelSync->connection()->sendEncoded(
        SerializedUpdate(Op::update, XPCPayload::bundleRuleSet({{*key, {RuleTransport(std::nullopt, blockEverything())}}}))));
    EXPECT_EQ(held.wait(), ECONNABORTED);
    EXPECT_EQ(heldV6.wait(), ECONNABORTED);
    int refused = -1;
    EXPECT_TRUE(eventually([&] {
        refused = testing::runClient(*cgroup, network->clientNamespace(), {"tcp", TestNetwork::serverIPv4, port, "8"}).status;
        return refused == EPERM;
    })) << "the next connect ended with status " << refused;
    const auto refusedOnce =
        testing::runClient(*cgroup, network->clientNamespace(), {"udp", TestNetwork::serverIPv4, port, "8"});
    EXPECT_EQ(refusedOnce.status, EPERM);
    // A refused program that keeps trying is listed under its application, as any blocked
    // flow's process, and its refusal reaches the blocked-access feedback.
    std::size_t blocks = 0;
    auto watching = app.mirror->ruleMatchSubject.sink([&](const std::shared_ptr<RuleMatch>& match) {
        if (match && match->bundleUniqueId == key && match->verdict == FlowVerdict::block) ++blocks;
    });
    EXPECT_TRUE(app.refreshUntil([&] { return app.bundleKeyOf(refusedOnce.pid) == key; })) << app.mirror->dump();
    const std::size_t before = blocks;
    const auto retried =
        testing::runClient(*cgroup, network->clientNamespace(), {"udp-retry", TestNetwork::serverIPv6, port, "50"});
    EXPECT_EQ(retried.status, EPERM);
    EXPECT_TRUE(app.refreshUntil([&] { return app.bundleKeyOf(retried.pid) == key && blocks > before; }))
        << app.mirror->dump() << "\nthe extension has:\n" << app.extensionDump();
    watching.cancel();

    // The filter program dies: the application hears its connection end, and with the
    // program's kernel hooks gone the blocked client gets through again.
    program->kill();
    EXPECT_TRUE(RunLoop::runUntil(
        [&] {
            const auto status = app.client->connectionStatus();
            return status == XPCConnection::Status::interrupted || status == XPCConnection::Status::invalidated;
        },
        20.0))
        << "connection status " << static_cast<int>(app.client->connectionStatus());
    EXPECT_EQ(testing::runClient(*cgroup, network->clientNamespace(), {"tcp", TestNetwork::serverIPv4, port, "8"}).status, 0);
}

// One unconnected UDP socket sends to the server's IPv4 address (through the dual-stack socket) and
// to its IPv6 address: a rule on the second host stops those datagrams and no others.
TEST_F(SystemModeEndToEnd, ARuleOnOneHostStopsOnlyTheDatagramsToItOfASocketSendingToTwo) {
    ASSERT_TRUE(keys::fullLockdown().write(false));
    MirrorClient app;
    ASSERT_EQ(app.switchOn(), "");
    ASSERT_EQ(app.connect(), "");
    const std::string port = std::to_string(kEchoPort);
    const std::string serverV4 = std::string(TestNetwork::serverIPv4) + ":" + port;
    std::string dump;
    ASSERT_TRUE(eventually([&] {
        EXPECT_EQ(testing::runClient(*cgroup, network->clientNamespace(), {"udp", TestNetwork::serverIPv4, port, "64"}).status, 0);
        dump = app.extensionDump();
        return dumpHasFlow(dump, "UDP", serverV4);
    })) << "no UDP flow reached the engine:\n" << dump;
    testing::Client held(*cgroup, network->clientNamespace(), {"tcp-hold", TestNetwork::serverIPv4, port, "10"});
    ASSERT_EQ(held.readLine(), "ready");
    ASSERT_TRUE(app.refreshUntil([&] { return app.bundleKeyOf(held.pid()).has_value(); })) << app.extensionDump();
    const auto key = app.bundleKeyOf(held.pid());
    ASSERT_TRUE(app.modelSync->connection()->sendEncoded(SerializedUpdate(
        Op::update, XPCPayload::bundleRuleSet({{*key, {RuleTransport(std::nullopt, blockHost(TestNetwork::serverIPv6))}}}))));

    const std::string both = std::string("::ffff:") + TestNetwork::serverIPv4 + "," + TestNetwork::serverIPv6;
    std::string summary;
    int a = -1, b = -1, error = -1;
    EXPECT_TRUE(eventually([&] {
        testing::Client twice(*cgroup, network->clientNamespace(), {"udp-two", both, port, "200"});
        summary = twice.readLine();
        EXPECT_EQ(twice.wait(), 0) << summary;
        if (std::sscanf(summary.c_str(), "a=%d b=%d b-error=%d", &a, &b, &error) != 3) return false;
        EXPECT_EQ(a, 12) << "the allowed host is reached every time: " << summary;
        return error == EPERM;
    })) << "the rule never stopped the datagrams to the second host: " << summary;
    EXPECT_LT(b, 12) << summary;
    // The held connection to the first host is untouched by the rule.
    EXPECT_TRUE(dumpHasFlow(app.extensionDump(), "TCP", serverV4));
}

// A connection made while no filter program ran is found when it starts and ends when its application is blocked.
TEST_F(SystemModeEndToEnd, AConnectionOpenBeforeTheProgramStartedEndsWhenItsApplicationIsBlocked) {
    ASSERT_TRUE(keys::fullLockdown().write(false));
    ASSERT_TRUE(program->stop());
    std::filesystem::remove(SystemModeProgram::serviceSocket());
    const std::string port = std::to_string(kEchoPort);
    testing::Client held(*cgroup, network->clientNamespace(), {"tcp-hold", TestNetwork::serverIPv4, port, "10"});
    ASSERT_EQ(held.readLine(), "ready");

    ASSERT_EQ(program->start(), "");
    MirrorClient app;
    ASSERT_EQ(app.switchOn(), "");
    ASSERT_EQ(app.connect(), "");
    ASSERT_TRUE(app.refreshUntil([&] { return app.bundleKeyOf(held.pid()).has_value(); }))
        << "the open connection is not listed:\n" << app.extensionDump();
    EXPECT_TRUE(dumpHasFlow(app.extensionDump(), "TCP", std::string(TestNetwork::serverIPv4) + ":" + port));
    const auto key = app.bundleKeyOf(held.pid());
    ASSERT_TRUE(app.modelSync->connection()->sendEncoded(
        SerializedUpdate(Op::update, XPCPayload::bundleRuleSet({{*key, {RuleTransport(std::nullopt, blockEverything())}}}))));
    EXPECT_EQ(held.wait(), ECONNABORTED);
}

// A host blocked by its name stays blocked when a program sends itself a
// multicast DNS "announcement" (from port 5353 on its own loopback) giving the
// host's address a local name: its connection still matches the domain's rule and is ended.
TEST_F(SystemModeEndToEnd, AFakeMulticastAnnouncementDoesNotUnblockABlockedDomain) {
    ASSERT_TRUE(keys::fullLockdown().write(false));
    MirrorClient app;
    ASSERT_EQ(app.switchOn(), "");
    ASSERT_EQ(app.connect(), "");
    std::optional<testing::Client> held;
    blockEchoTestForTheClientsApplication(app, held);
    if (HasFatalFailure()) return;

    in_addr server{}, marker{};
    ::inet_pton(AF_INET, TestNetwork::serverIPv4, &server);
    ::inet_pton(AF_INET, "10.77.9.9", &marker);
    inNamespace(network->clientNamespace(), [&] {
        int yes = 1;
        const int forger = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ::setsockopt(forger, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        auto from = ipv4("127.0.0.1", 5353);
        ASSERT_EQ(::bind(forger, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        const int self = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        auto own = ipv4("127.0.0.1", 0);
        ::bind(self, reinterpret_cast<sockaddr*>(&own), sizeof own);
        socklen_t length = sizeof own;
        ::getsockname(self, reinterpret_cast<sockaddr*>(&own), &length);
        const Bytes forged = announcement("foo.local", server);
        ::sendto(forger, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&own), sizeof own);
        std::uint8_t buffer[512];
        EXPECT_EQ(::recv(self, buffer, sizeof buffer, 0), static_cast<ssize_t>(forged.size()));
        // Then a real announcement to the group on the loopback: once it is learnt, the forged one was read.
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        ASSERT_EQ(::ioctl(forger, SIOCGIFFLAGS, &request), 0);
        request.ifr_flags |= IFF_MULTICAST;
        ASSERT_EQ(::ioctl(forger, SIOCSIFFLAGS, &request), 0);
        in_addr loopback{htonl(INADDR_LOOPBACK)};
        ASSERT_EQ(::setsockopt(forger, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback), 0);
        auto group = ipv4("224.0.0.251", 5353);
        const int member = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ::setsockopt(member, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        ASSERT_EQ(::bind(member, reinterpret_cast<sockaddr*>(&group), sizeof group), 0);
        ip_mreq membership{group.sin_addr, loopback};
        ASSERT_EQ(::setsockopt(member, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership), 0);
        const Bytes real = announcement("marker.local", marker);
        ::sendto(forger, real.data(), real.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
        EXPECT_EQ(::recv(member, buffer, sizeof buffer, 0), static_cast<ssize_t>(real.size()));
        for (int fd : {forger, self, member}) ::close(fd);
    });
    std::map<std::string, std::string> names;
    ASSERT_TRUE(eventually([&] {
        names = dnsNames(app);
        return names["10.77.9.9"] == "marker.local";
    })) << "the announcement to the group did not reach the cache";
    EXPECT_EQ(names[TestNetwork::serverIPv4], "echo.test");

    // The connection to the blocked host matches the domain's rule and is ended.
    expectAConnectionToTheServerEndedByTheEchoTestBlock(app);
}

// One address serving several sites: a host blocked by its name stays blocked
// when another name is answered for its address afterwards. The list shows the
// latest name; the connection meets the rule by the earlier one and is ended.
TEST_F(SystemModeEndToEnd, AnotherNameAnsweredForABlockedHostsAddressDoesNotUnblockIt) {
    ASSERT_TRUE(keys::fullLockdown().write(false));
    MirrorClient app;
    ASSERT_EQ(app.switchOn(), "");
    ASSERT_EQ(app.connect(), "");
    const std::string port = std::to_string(kEchoPort);
    std::optional<testing::Client> held;
    blockEchoTestForTheClientsApplication(app, held);
    if (HasFatalFailure()) return;
    resolveThroughTestResolver("news.test");
    ASSERT_TRUE(eventually([&] { return dnsNames(app)[TestNetwork::serverIPv4] == "news.test"; }))
        << "the second DNS answer did not reach the cache";

    expectAConnectionToTheServerEndedByTheEchoTestBlock(app);
    // The same program's connection to the other host, which has no name, is untouched.
    EXPECT_TRUE(dumpHasFlow(app.extensionDump(), "TCP", std::string(TestNetwork::serverIPv6) + "." + port));
}

}  // namespace
}  // namespace kestovar
