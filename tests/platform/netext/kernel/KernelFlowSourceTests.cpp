// The kernel flow source against real sockets: clients in a cgroup and a
// private network namespace reach an echo server over a veth pair.
#include <arpa/inet.h>
#include <bpf/bpf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <vector>
#include <thread>
#include <cstring>

#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "platform/netext/kernel/KernelFlowSource.h"
#include "platform/netext/kernel/bpf/FlowEvents.h"
#include "platform/process/ProcessTable.h"
#include "tests/platform/netext/kernel/KernelTestSupport.h"
#include "tests/platform/process/TestSupport.h"
#include "tests/support/Eventually.h"

namespace kestovar::testing {
namespace {

constexpr std::uint16_t echoPort = 7707;

struct Report {
    std::uint64_t cookie;
    UUID flow;
    NEFilterReportEvent event;
    std::uint64_t in, out;
    std::optional<Date> lastActivity;
};

// Records new flows and reports; answers new flows as the test says.
class FlowRecorder : public NEFilterDataProvider {
public:
    std::function<NEFilterNewFlowVerdict(const std::shared_ptr<NEFilterFlow>&)> answer = [](const auto&) {
        auto verdict = NEFilterNewFlowVerdict::allowVerdict();
        verdict.setShouldReport(true);
        verdict.setStatisticsReportFrequency(NEFilterReportFrequency::high);
        return verdict;
    };

    void startFilter(StartCompletion completion) override { completion(std::nullopt); }
    void stopFilter(NEProviderStopReason, std::function<void()> completion) override { completion(); }
    NEFilterNewFlowVerdict handleNewFlow(const std::shared_ptr<NEFilterFlow>& flow) override {
        {
            std::lock_guard lock(mutex_);
            flows_.push_back(std::dynamic_pointer_cast<NEFilterSocketFlow>(flow));
            localsAtNewFlow_[flows_.back()->identifier()] = flows_.back()->localEndpoint();
        }
        changed_.notify_all();
        return answer(flow);
    }
    void handleReport(const NEFilterReport& report) override {
        {
            std::lock_guard lock(mutex_);
            reports_.push_back({report.flow->socketCookie(), report.flow->identifier(), report.event,
                                report.bytesInboundCount, report.bytesOutboundCount, report.lastActivity});
        }
        changed_.notify_all();
    }

    // The flows of a process, once `count` of them arrived (waits up to 10 s).
    std::vector<std::shared_ptr<NEFilterSocketFlow>> flowsOf(pid_t pid, std::size_t count = 1) {
        std::vector<std::shared_ptr<NEFilterSocketFlow>> found;
        waitUntil([&] {
            found.clear();
            for (const auto& flow : flows_)
                if (flow->sourceProcess().pid == pid) found.push_back(flow);
            return found.size() >= count;
        });
        return found;
    }
    std::vector<std::shared_ptr<NEFilterSocketFlow>> flows() {
        std::lock_guard lock(mutex_);
        return flows_;
    }
    std::size_t flowCount(const std::function<bool(const NEFilterSocketFlow&)>& which, std::size_t wanted) {
        std::size_t count = 0;
        waitUntil([&] {
            count = 0;
            for (const auto& flow : flows_) count += which(*flow) ? 1 : 0;
            return count >= wanted;
        });
        return count;
    }
    std::optional<Report> closeReport(std::uint64_t cookie) {
        return closeReportWhere([&](const Report& report) { return report.cookie == cookie; });
    }
    std::optional<Report> closeReport(const NEFilterSocketFlow& flow) {
        return closeReportWhere([&](const Report& report) { return report.flow == flow.identifier(); });
    }
    std::optional<Report> closeReportWhere(const std::function<bool(const Report&)>& which) {
        std::optional<Report> found;
        waitUntil([&] {
            for (const auto& report : reports_)
                if (which(report) && report.event == NEFilterReportEvent::flowClosed) found = report;
            return found.has_value();
        });
        return found;
    }
    // The first statistics report of a socket (waits up to 10 s).
    std::optional<Report> statisticsReport(std::uint64_t cookie) {
        std::optional<Report> found;
        waitUntil([&] {
            for (const auto& report : reports_)
                if (report.cookie == cookie && report.event == NEFilterReportEvent::statistics) {
                    found = report;
                    return true;
                }
            return false;
        });
        return found;
    }
    // The local endpoint the flow had when it was handed over (what the engine's model keeps).
    std::optional<NWHostEndpoint> localAtNewFlow(const NEFilterSocketFlow& flow) {
        std::lock_guard lock(mutex_);
        const auto found = localsAtNewFlow_.find(flow.identifier());
        return found == localsAtNewFlow_.end() ? std::nullopt : found->second;
    }
    std::vector<Report> reports(std::uint64_t cookie) {
        std::lock_guard lock(mutex_);
        std::vector<Report> found;
        for (const auto& report : reports_)
            if (report.cookie == cookie) found.push_back(report);
        return found;
    }

private:
    // Under the lock; the events come from the source's thread.
    void waitUntil(const std::function<bool()>& done) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), done);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<NEFilterSocketFlow>> flows_;
    std::vector<Report> reports_;
    std::map<UUID, std::optional<NWHostEndpoint>> localsAtNewFlow_;
};

class KernelFlowSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "The kernel flow source needs root (eBPF programs, cgroups, namespaces)";
        cgroup = std::make_unique<TestCgroup>();
        network = std::make_unique<TestNetwork>();
        server = std::make_unique<EchoServer>(network->serverNamespace(), echoPort);
        KernelFlowSource::Options options{cgroup->path(), std::chrono::milliseconds(100)};
        // Sweeps at the pace of the tests: every live flow's socket is looked for many times.
        options.socketSweepInterval = std::chrono::seconds(1);
        source = KernelFlowSource::make(options);
        const auto refusal = source->applySettings(NEFilterSettings::everyFlowToProvider());
        ASSERT_FALSE(refusal) << *refusal;
        source->start(provider);
    }
    void TearDown() override {
        if (source) source->stop();
    }

    // The fixture's source replaced by one whose rounds are a minute apart and looks `latency` apart.
    void restartWithLatency(std::chrono::milliseconds latency) {
        source->stop();
        KernelFlowSource::Options options{cgroup->path(), std::chrono::seconds(60)};
        options.eventLatency = latency;
        source = KernelFlowSource::make(options);
        const auto refusal = source->applySettings(NEFilterSettings::everyFlowToProvider());
        ASSERT_FALSE(refusal) << *refusal;
        source->start(provider);
    }

    ClientRun run(const std::vector<std::string>& arguments) {
        return runClient(*cgroup, network->clientNamespace(), arguments);
    }
    std::string program() const { return clientProgram().string(); }

    SessionSandbox sandbox;
    std::unique_ptr<TestCgroup> cgroup;
    std::unique_ptr<TestNetwork> network;
    std::unique_ptr<EchoServer> server;
    std::shared_ptr<FlowRecorder> provider = std::make_shared<FlowRecorder>();
    std::shared_ptr<KernelFlowSource> source;
};

// Each flow's socket, destination and ends, one line each (what a wrong count is made of).
std::string describeFlows(const std::vector<std::shared_ptr<NEFilterSocketFlow>>& flows) {
    std::string lines;
    for (const auto& flow : flows) {
        const auto remote = flow->remoteEndpoint();
        const auto local = flow->localEndpoint();
        lines += "process start " + std::to_string(flow->sourceProcess().startTime) + " socket " +
                 std::to_string(flow->socketCookie()) + " destination " +
                 std::to_string(flow->destination()) + " protocol " + std::to_string(flow->socketProtocol()) +
                 " to " + (remote ? remote->hostname + ":" + remote->port : "?") + " from " +
                 (local ? local->hostname + ":" + local->port : "?") + "\n";
    }
    return lines;
}

struct FlowCase {
    const char* mode;
    const char* address;
    int protocol;
    int family;
    const char* remoteHost;  // as the flow names it
    std::uint64_t bytes;
};

TEST_F(KernelFlowSourceTest, FlowsReachTheProviderWithProcessEndpointsAndPayloadTotals) {
    const FlowCase cases[] = {
        {"tcp", "10.77.0.2", kSocketProtocolTCP, AF_INET, "10.77.0.2", 5000},
        {"tcp", "fd77::2", kSocketProtocolTCP, AF_INET6, "fd77::2", 70000},
        {"tcp", "::ffff:10.77.0.2", kSocketProtocolTCP, AF_INET, "10.77.0.2", 3000},
        // The peer's FIN comes first, then the client's own is acked from the last-ack state.
        {"tcp-server-closes", "10.77.0.2", kSocketProtocolTCP, AF_INET, "10.77.0.2", 4000},
        {"tcp-server-closes", "fd77::2", kSocketProtocolTCP, AF_INET6, "fd77::2", 2500},
        {"udp", "10.77.0.2", kSocketProtocolUDP, AF_INET, "10.77.0.2", 1200},
        {"udp", "fd77::2", kSocketProtocolUDP, AF_INET6, "fd77::2", 900},
        {"udp", "::ffff:10.77.0.2", kSocketProtocolUDP, AF_INET, "10.77.0.2", 800},
        {"udp-conn", "10.77.0.2", kSocketProtocolUDP, AF_INET, "10.77.0.2", 700},
    };
    SharedText firstPath;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " to " + c.address);
        const auto client = run({c.mode, c.address, std::to_string(echoPort), std::to_string(c.bytes)});
        ASSERT_EQ(client.status, 0);
        const auto flows = provider->flowsOf(client.pid);
        ASSERT_EQ(flows.size(), 1u) << describeFlows(flows);
        const auto& flow = *flows.front();
        EXPECT_EQ(flow.sourceProcess().executablePath, program());
        // Every client runs the same executable: its flows hold one copy of the path.
        if (firstPath.empty()) firstPath = flow.sourceProcess().executablePath;
        EXPECT_TRUE(flow.sourceProcess().executablePath.sharesWith(firstPath));
        EXPECT_EQ(flow.sourceProcess().userId, 0u);
        EXPECT_NE(flow.sourceProcess().startTime, 0u);
        EXPECT_EQ(flow.socketProtocol(), c.protocol);
        EXPECT_EQ(flow.socketFamily(), c.family);
        EXPECT_EQ(flow.direction(), NETrafficDirection::outbound);
        ASSERT_TRUE(flow.remoteEndpoint());
        EXPECT_EQ(flow.remoteEndpoint()->hostname, c.remoteHost);
        EXPECT_EQ(flow.remoteEndpoint()->port, std::to_string(echoPort));
        const auto closed = provider->closeReport(flow.socketCookie());
        ASSERT_TRUE(closed) << "no close report";
        EXPECT_EQ(closed->out, c.bytes);
        EXPECT_EQ(closed->in, c.bytes);
    }
    source->flush();
    EXPECT_EQ(source->counters().liveFlows, 0u) << "closed flows are let go";
    EXPECT_LE(source->counters().namespaces, 1u) << "one diagnostic socket, for the clients' namespace";
    EXPECT_EQ(source->counters().droppedEvents, 0u);
}

TEST_F(KernelFlowSourceTest, FlowsCarryTheAddressTheirPacketsLeaveFromWhenHandedOver) {
    struct Case {
        const char* mode;
        const char* address;
        const char* local;  // as the flow names it
    };
    const Case cases[] = {
        {"tcp-hold", "10.77.0.2", "10.77.0.1"},
        {"tcp-hold", "fd77::2", "fd77::1"},
        {"tcp-hold", "::ffff:10.77.0.2", "10.77.0.1"},  // an IPv6 wildcard socket speaking IPv4
        {"udp", "10.77.0.2", "10.77.0.1"},
        {"udp", "fd77::2", "fd77::1"},
        {"udp", "::ffff:10.77.0.2", "10.77.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " to " + c.address);
        Client client(*cgroup, network->clientNamespace(), {c.mode, c.address, std::to_string(echoPort), "100"});
        if (std::string(c.mode) == "tcp-hold") {
            ASSERT_EQ(client.readLine(), "ready");
        } else {
            ASSERT_EQ(client.wait(), 0);
        }
        const auto flows = provider->flowsOf(client.pid());
        ASSERT_EQ(flows.size(), 1u);
        const auto local = provider->localAtNewFlow(*flows.front());
        ASSERT_TRUE(local) << "no local endpoint when the flow was handed over";
        EXPECT_EQ(local->hostname, c.local);
        EXPECT_NE(local->port, "0");
    }
}

// The connect passed the programs but the stack refused it before sending
// anything (no route): the flow was reported, so it must also end.
TEST_F(KernelFlowSourceTest, AConnectTheStackRefusesEndsItsFlow) {
    for (const char* address : {"203.0.113.9", "2001:db8::9"}) {
        SCOPED_TRACE(address);
        const auto client = run({"tcp", address, std::to_string(echoPort), "10"});
        ASSERT_EQ(client.status, ENETUNREACH);
        const auto flows = provider->flowsOf(client.pid);
        ASSERT_EQ(flows.size(), 1u);
        const auto closed = provider->closeReport(flows.front()->socketCookie());
        ASSERT_TRUE(closed) << "no close report";
        EXPECT_EQ(closed->in, 0u);
        EXPECT_EQ(closed->out, 0u);
    }
    source->flush();
    EXPECT_EQ(source->counters().liveFlows, 0u);
}

TEST_F(KernelFlowSourceTest, StatisticsReportTheBytesOfALiveFlow) {
    Client client(*cgroup, network->clientNamespace(), {"tcp-hold", TestNetwork::serverIPv4, std::to_string(echoPort), "4000"});
    ASSERT_EQ(client.readLine(), "ready");
    const auto flows = provider->flowsOf(client.pid());
    ASSERT_EQ(flows.size(), 1u);
    const auto cookie = flows.front()->socketCookie();
    std::vector<Report> statistics;
    for (int i = 0; i < 100; ++i) {
        statistics = provider->reports(cookie);
        if (!statistics.empty() && statistics.back().in == 4000 && statistics.back().out == 4000) break;
        ::usleep(50000);
    }
    ASSERT_FALSE(statistics.empty());
    EXPECT_EQ(statistics.back().event, NEFilterReportEvent::statistics);
    EXPECT_EQ(statistics.back().out, 4000u);
    EXPECT_EQ(statistics.back().in, 4000u);
    ASSERT_TRUE(flows.front()->localEndpoint()) << "the local endpoint is learnt once bound";
    EXPECT_EQ(flows.front()->localEndpoint()->hostname, TestNetwork::clientIPv4);
}

// Idle flows cost the statistics rounds nothing: the kernel notes the sockets
// that moved, and a round reads those only, while a flow that moves still has
// its bytes reported.
TEST_F(KernelFlowSourceTest, StatisticsRoundsReadOnlyTheSocketsThatMoved) {
    constexpr int idleCount = 6;
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < idleCount; ++i) {
        idle.push_back(std::make_unique<Client>(*cgroup, network->clientNamespace(),
                                                std::vector<std::string>{"tcp-hold", TestNetwork::serverIPv4, std::to_string(echoPort), "100"}));
        ASSERT_EQ(idle.back()->readLine(), "ready");
        ASSERT_EQ(provider->flowsOf(idle.back()->pid()).size(), 1u);
    }
    // Once their exchange is counted, rounds pass that read none of them.
    const auto roundsReadingNone = [&] {
        auto seen = source->counters().statisticsRounds;
        int quiet = 0;
        for (int i = 0; i < 250 && quiet < 3; ++i) {
            ::usleep(20000);
            const auto now = source->counters();
            if (now.statisticsRounds == seen) continue;
            seen = now.statisticsRounds;
            quiet = now.socketsReadLastRound == 0 ? quiet + 1 : 0;
        }
        return quiet;
    };
    EXPECT_EQ(roundsReadingNone(), 3) << "idle flows are read in every round";
    EXPECT_EQ(source->counters().liveFlows, static_cast<std::uint64_t>(idleCount));

    // A flow that moves among them is read and reported.
    Client moving(*cgroup, network->clientNamespace(), {"udp-hold", TestNetwork::serverIPv4, std::to_string(echoPort), "300"});
    ASSERT_EQ(moving.readLine(), "ready");
    const auto flows = provider->flowsOf(moving.pid());
    ASSERT_EQ(flows.size(), 1u);
    // A round may read the socket between its datagram and the echo: the echo's
    // bytes come in a later round's report.
    std::vector<Report> statistics;
    const auto both = [&] { return !statistics.empty() && statistics.back().out == 300 && statistics.back().in == 300; };
    for (int i = 0; i < 100 && !both(); ++i) {
        ::usleep(50000);
        statistics = provider->reports(flows.front()->socketCookie());
    }
    ASSERT_FALSE(statistics.empty()) << "the moving flow was not reported";
    EXPECT_EQ(statistics.back().event, NEFilterReportEvent::statistics);
    EXPECT_EQ(statistics.back().out, 300u);
    EXPECT_EQ(statistics.back().in, 300u);
    // Their last reports hold their whole exchange (an earlier one may have been
    // read between the request and its echo).
    for (const auto& client : idle)
        for (const auto& flow : provider->flowsOf(client->pid())) {
            const auto reports = provider->reports(flow->socketCookie());
            ASSERT_FALSE(reports.empty()) << "an idle flow's exchange was never reported";
            EXPECT_EQ(reports.back().in, 100u);
            EXPECT_EQ(reports.back().out, 100u);
        }
}

TEST_F(KernelFlowSourceTest, OneShotSendersAreAllAttributed) {
    std::set<pid_t> pids;
    for (int i = 0; i < 50; ++i) {
        const auto client = run({"udp-once", TestNetwork::serverIPv4, std::to_string(echoPort), "32"});
        ASSERT_EQ(client.status, 0);
        pids.insert(client.pid);
    }
    const auto path = program();
    const auto attributed = provider->flowCount(
        [&](const NEFilterSocketFlow& flow) {
            return pids.count(flow.sourceProcess().pid) && flow.sourceProcess().executablePath == path;
        },
        pids.size());
    EXPECT_EQ(attributed, 50u);
}

// The parent is recorded with the socket too: once the sender has gone, it is
// the way to the sender's launching ancestor.
TEST_F(KernelFlowSourceTest, ASocketRecordsItsMakersParent) {
    const auto client = run({"udp-once", TestNetwork::serverIPv4, std::to_string(echoPort), "8"});
    ASSERT_EQ(client.status, 0);
    const auto flows = provider->flowsOf(client.pid);
    ASSERT_EQ(flows.size(), 1u);
    const auto& maker = flows.front()->sourceProcess();
    EXPECT_EQ(maker.parentPid, ::getpid()) << "the test forked the client";
    const auto ownStart = ProcessTable().startTicks(::getpid());
    ASSERT_TRUE(ownStart);
    EXPECT_EQ(maker.parentStartTime, *ownStart);
    EXPECT_GE(maker.startTime, maker.parentStartTime);
}

TEST_F(KernelFlowSourceTest, BlockedExecutablesCgroupsAndLockdownAreRefusedInTheKernel) {
    const auto client = ExecutableFile::at(clientProgram());
    ASSERT_TRUE(client);
    const auto other = ExecutableFile::at("/bin/sh");
    ASSERT_TRUE(other);
    struct Case {
        const char* name;
        KernelPolicyRules rules;
        bool refused;
    };
    const Case cases[] = {
        {"blocked executable", {{*client}, {}, false, {}, {}}, true},
        {"another executable blocked", {{*other}, {}, false, {}, {}}, false},
        {"blocked cgroup", {{}, {cgroup->id()}, false, {}, {}}, true},
        {"lockdown", {{}, {}, true, {}, {}}, true},
        {"lockdown with the client exempt", {{}, {}, true, {*client}, {}}, false},
        {"exempt wins over blocked", {{*client}, {cgroup->id()}, false, {*client}, {}}, false},
        {"nothing blocked", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        source->applyKernelPolicy(c.rules);
        for (const char* mode : {"tcp", "udp", "udp-conn"}) {
            for (const char* address : {TestNetwork::serverIPv4, TestNetwork::serverIPv6}) {
                SCOPED_TRACE(std::string(mode) + " " + address);
                const auto run = this->run({mode, address, std::to_string(echoPort), "10"});
                EXPECT_EQ(run.status, c.refused ? EPERM : 0);
            }
        }
    }
    EXPECT_EQ(source->counters().refused, 3u * 6u) << "three refusing cases of six runs each";
}

// A blocked program that keeps trying is listed with where it tried to go, as
// a flow that ended at once with nothing moved: once a statistics round for
// all its attempts (the rounds are an hour apart here), not once an attempt.
TEST_F(KernelFlowSourceTest, RefusedAttemptsAreListedOnceARoundWhateverTheirNumber) {
    source->stop();
    source = KernelFlowSource::make({cgroup->path(), std::chrono::hours(1)});
    ASSERT_FALSE(source->applySettings(NEFilterSettings::everyFlowToProvider()));
    source->start(provider);
    source->applyKernelPolicy({{*ExecutableFile::at(clientProgram())}, {}, false, {}});
    struct Case {
        const char* mode;
        const char* address;
        int protocol;
    };
    const Case cases[] = {
        {"tcp-retry", TestNetwork::serverIPv4, kSocketProtocolTCP},
        {"udp-retry", TestNetwork::serverIPv6, kSocketProtocolUDP},
    };
    constexpr int attempts = 200;
    std::vector<pid_t> retried;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const auto client = run({c.mode, c.address, std::to_string(echoPort), std::to_string(attempts)});
        ASSERT_EQ(client.status, EPERM) << "every attempt is refused";
        retried.push_back(client.pid);
        const auto flows = provider->flowsOf(client.pid);
        ASSERT_EQ(flows.size(), 1u) << "the refused program is listed";
        const auto& flow = *flows.front();
        EXPECT_EQ(flow.sourceProcess().executablePath, program());
        EXPECT_EQ(flow.socketProtocol(), c.protocol);
        ASSERT_TRUE(flow.remoteEndpoint());
        EXPECT_EQ(flow.remoteEndpoint()->hostname, c.address);
        EXPECT_EQ(flow.remoteEndpoint()->port, std::to_string(echoPort));
        const auto closed = provider->closeReport(flow);
        ASSERT_TRUE(closed) << "its flow ends with its refusal";
        EXPECT_EQ(closed->in, 0u);
        EXPECT_EQ(closed->out, 0u);
    }
    // The ring is read in order: once the last program's flow is in, each one's
    // attempts are all read, and made one flow each, a flow of its own.
    for (const auto pid : retried) {
        EXPECT_EQ(provider->flowsOf(pid).size(), 1u);
    }
    EXPECT_NE(provider->flowsOf(retried[0]).front()->identifier(), provider->flowsOf(retried[1]).front()->identifier());
    EXPECT_GE(source->counters().refused, 2u * attempts);
    EXPECT_EQ(source->counters().refusalsReported, 2u);
}

// A blocked program that keeps trying and then ends: the log tells every one of
// its attempts, those of its last round too (which only the kernel counted).
TEST_F(KernelFlowSourceTest, EveryAttemptOfARefusedProcessThatEndedIsCountedInTheLog) {
    LogCapture logs;
    source->applyKernelPolicy({{*ExecutableFile::at(clientProgram())}, {}, false, {}});
    constexpr int attempts = 300;
    const auto client = run({"tcp-retry", TestNetwork::serverIPv4, std::to_string(echoPort), std::to_string(attempts)});
    ASSERT_EQ(client.status, EPERM) << "every attempt is refused";
    const std::string ofProcess = " of process " + std::to_string(client.pid) + " ";
    // The attempts the log tells of the client: "Refused <n> [more ]attempt(s) of process <pid> ...".
    const auto told = [&] {
        int total = 0;
        for (const auto& message : logs.messages()) {
            if (!message.starts_with("Refused ") || message.find(ofProcess) == std::string::npos) continue;
            total += std::stoi(message.substr(std::strlen("Refused ")));
        }
        return total;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (told() < attempts && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(told(), attempts);
    EXPECT_GE(source->counters().refused, static_cast<std::uint64_t>(attempts));
}

// The attempts of a refused process's last round are told when it ends, not by
// a later statistics round looking at every refused process (here there is none
// for an hour): refused processes that live cost the source nothing between rounds.
TEST_F(KernelFlowSourceTest, TheLastAttemptsOfARefusedProcessAreToldWhenItEnds) {
    LogCapture logs;
    source->stop();
    source = KernelFlowSource::make({cgroup->path(), std::chrono::hours(1)});
    ASSERT_FALSE(source->applySettings(NEFilterSettings::everyFlowToProvider()));
    source->start(provider);
    source->applyKernelPolicy({{*ExecutableFile::at(clientProgram())}, {}, false, {}});
    constexpr int attempts = 300;
    for (const char* mode : {"tcp-retry", "udp-retry"}) {
        SCOPED_TRACE(mode);
        const auto client = run({mode, TestNetwork::serverIPv4, std::to_string(echoPort), std::to_string(attempts)});
        ASSERT_EQ(client.status, EPERM) << "every attempt is refused";
        const std::string ofProcess = " of process " + std::to_string(client.pid) + " ";
        const auto told = [&] {
            int total = 0;
            for (const auto& message : logs.messages())
                if (message.starts_with("Refused ") && message.find(ofProcess) != std::string::npos)
                    total += std::stoi(message.substr(std::strlen("Refused ")));
            return total;
        };
        EXPECT_TRUE(eventually([&] { return told() >= attempts; })) << "told: " << told();
        EXPECT_EQ(told(), attempts);
    }
    EXPECT_EQ(source->counters().statisticsRounds, 0u);
}

// A shell of its own, so that blocking it touches no other program: what it
// runs is the blocked application's child program.
std::filesystem::path copyOfShell(const std::filesystem::path& folder, const char* name) {
    const auto copy = folder / name;
    std::filesystem::copy_file("/bin/sh", copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    return copy;
}

// A program that a blocked application starts is refused inside it from its
// first packet, whatever it runs; the same program started by anyone else is
// not, and lifting the rule frees the application's children again.
TEST_F(KernelFlowSourceTest, AProgramABlockedApplicationRunsIsRefusedInsideItOnlyFromItsFirstPacket) {
    const auto app = copyOfShell(sandbox.home(), "blocked_app");
    const auto appFile = ExecutableFile::at(app);
    ASSERT_TRUE(appFile);
    const std::string port = std::to_string(echoPort);
    // The application runs the client (a fork and an exec) and ends with its status.
    const auto runByTheApp = [&](const char* mode, const char* address) {
        Client child(*cgroup, network->clientNamespace(), app,
                     {"-c", "\"$0\" \"$@\"; exit $?", program(), mode, address, port, "100"});
        return child.wait();
    };
    source->applyKernelPolicy(KernelPolicyRules{{*appFile}, {}, false, {}, {}});
    for (const char* mode : {"tcp", "udp", "udp-conn"}) {
        for (const char* address : {TestNetwork::serverIPv4, TestNetwork::serverIPv6}) {
            SCOPED_TRACE(std::string(mode) + " " + address);
            EXPECT_EQ(runByTheApp(mode, address), EPERM) << "its child program, from its first packet";
            EXPECT_EQ(run({mode, address, port, "100"}).status, 0) << "the same program run by another";
        }
    }
    const auto moved = [](const NEFilterSocketFlow& flow) { return !KernelFlowSource::isRefusedAttempt(flow); };
    EXPECT_EQ(provider->flowCount(moved, 6), 6u) << "the others' flows";
    for (const auto& flow : provider->flows()) {
        if (moved(*flow)) {
            EXPECT_EQ(flow->sourceProcess().parentPid, ::getpid()) << "none of the application's children got out";
        }
    }

    source->applyKernelPolicy(KernelPolicyRules{});
    EXPECT_EQ(runByTheApp("tcp", TestNetwork::serverIPv4), 0) << "lifted";
}

// A program the blocked application runs that rules of its own let out under
// it is not refused by its lineage; the application's other programs are, and
// so is the same program where it is spared under another application only.
TEST_F(KernelFlowSourceTest, AProgramSparedInsideABlockedApplicationGetsThroughThereOnly) {
    const auto app = copyOfShell(sandbox.home(), "strict_app");
    const auto other = sandbox.home() / "other_tool";
    std::filesystem::copy_file(clientProgram(), other);
    std::filesystem::permissions(other, std::filesystem::perms::owner_all);
    const std::string port = std::to_string(echoPort);
    const auto runByTheApp = [&](const std::filesystem::path& what) {
        Client child(*cgroup, network->clientNamespace(), app,
                     {"-c", "\"$0\" \"$@\"; exit $?", what.string(), "tcp", TestNetwork::serverIPv4, port, "100"});
        return child.wait();
    };
    struct Case {
        const char* name;
        const char* sparedUnder;
        int client;
    };
    const Case cases[] = {{"spared under it", "strict", 0}, {"spared under another application", "lenient", EPERM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KernelPolicyRules rules;
        rules.blockedExecutables = {*ExecutableFile::at(app)};
        rules.blockedExecutableApplications = {{*ExecutableFile::at(app), "strict"}};
        rules.blockedApplications = {"strict"};
        rules.lineageSparedExecutables = {ScopedExecutable{c.sparedUnder, *ExecutableFile::at(clientProgram())}};
        source->applyKernelPolicy(rules);
        EXPECT_EQ(runByTheApp(clientProgram()), c.client);
        EXPECT_EQ(runByTheApp(other), EPERM) << "not spared";
    }
}

// A program refused inside an allowed application's lineage only: what the
// application starts (a fork and an exec, or an exec in its place) and what
// that starts is refused when it runs the program, from its first packet; the
// application's other programs and the same program run by anyone else get
// through, and lifting the rule frees it there too.
TEST_F(KernelFlowSourceTest, AProgramRefusedInsideAnAllowedApplicationIsRefusedThereOnly) {
    const auto app = copyOfShell(sandbox.home(), "watched_app");
    const auto tool = sandbox.home() / "scoped_tool";
    std::filesystem::copy_file(clientProgram(), tool);
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    const std::string port = std::to_string(echoPort);
    const auto byTheApp = [&](const char* script, const std::filesystem::path& what, const char* mode) {
        Client child(*cgroup, network->clientNamespace(), app,
                     {"-c", script, what.string(), mode, TestNetwork::serverIPv4, port, "100"});
        return child.wait();
    };
    KernelPolicyRules rules;
    rules.watchedApplications = {"watcher"};
    rules.watchedExecutables = {{*ExecutableFile::at(app), "watcher"}};
    rules.lineageRefusedExecutables = {ScopedExecutable{"watcher", *ExecutableFile::at(tool)}};
    source->applyKernelPolicy(rules);
    struct Case {
        const char* name;
        const char* script;
    };
    const Case cases[] = {{"started by it", "\"$0\" \"$@\"; exit $?"},
                          {"started by what it started", "( \"$0\" \"$@\"; exit $? ); exit $?"},
                          {"in its place", "exec \"$0\" \"$@\""}};
    for (const auto& c : cases) {
        for (const char* mode : {"tcp", "udp-once"}) {
            SCOPED_TRACE(std::string(c.name) + " " + mode);
            EXPECT_EQ(byTheApp(c.script, tool, mode), EPERM) << "the refused program";
            EXPECT_EQ(byTheApp(c.script, clientProgram(), mode), 0) << "another program it runs";
        }
    }
    EXPECT_EQ(run({"tcp", TestNetwork::serverIPv4, port, "100"}).status, 0);
    Client byAnother(*cgroup, network->clientNamespace(), tool, {"tcp", TestNetwork::serverIPv4, port, "100"});
    EXPECT_EQ(byAnother.wait(), 0) << "the refused program run by another";

    source->applyKernelPolicy(KernelPolicyRules{});
    EXPECT_EQ(byTheApp("\"$0\" \"$@\"; exit $?", tool, "tcp"), 0) << "lifted";
}

// A blocked program that replaces itself with another one (exec, no fork: a
// wrapper that execs the real binary) stays refused in the program it
// becomes; the same program run by anyone else is not, and lifting the rule
// frees the wrapper again.
TEST_F(KernelFlowSourceTest, ABlockedProcessThatExecsAnotherProgramStaysRefused) {
    const auto folder = sandbox.home() / "bin";
    std::filesystem::create_directories(folder);
    const auto wrapper = copyOfShell(folder, "wrapper");
    const std::string port = std::to_string(echoPort);
    std::vector<pid_t> wrappers;
    const auto execByTheWrapper = [&](const char* mode, const char* address) {
        Client replaced(*cgroup, network->clientNamespace(), wrapper,
                        {"-c", "exec \"$0\" \"$@\"", program(), mode, address, port, "100"});
        wrappers.push_back(replaced.pid());
        return replaced.wait();
    };
    struct Case {
        const char* name;
        KernelPolicyRules rules;
    };
    KernelPolicyRules byItsFile, byItsPath;
    byItsFile.blockedExecutables = {*ExecutableFile::at(wrapper)};
    byItsPath.blockedPaths = {wrapper.string()};
    const Case cases[] = {{"blocked by its file", byItsFile}, {"blocked by its path", byItsPath}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        source->applyKernelPolicy(c.rules);
        for (const char* mode : {"tcp", "udp", "udp-once"}) {
            for (const char* address : {TestNetwork::serverIPv4, TestNetwork::serverIPv6}) {
                SCOPED_TRACE(std::string(mode) + " " + address);
                EXPECT_EQ(execByTheWrapper(mode, address), EPERM) << "the program it became, from its first packet";
                EXPECT_EQ(run({mode, address, port, "100"}).status, 0) << "the same program run by another";
            }
        }
    }
    // The wrappers' attempts are listed as refusals only; the others' flows moved.
    const auto moved = [&](const NEFilterSocketFlow& flow) { return !KernelFlowSource::isRefusedAttempt(flow); };
    EXPECT_EQ(provider->flowCount(moved, 12), 12u) << "the others' flows";
    for (const auto& flow : provider->flows())
        if (moved(*flow)) {
            EXPECT_EQ(std::count(wrappers.begin(), wrappers.end(), flow->sourceProcess().pid), 0)
                << "nothing of the wrapper got out";
        }
    source->applyKernelPolicy(KernelPolicyRules{});
    EXPECT_EQ(execByTheWrapper("tcp", TestNetwork::serverIPv4), 0) << "lifted";
}

// ICMP echo through an unprivileged ping socket has no connect or send hook on
// its way: a refused process cannot make such a socket at all, and nothing of
// it reaches the server; an allowed process's ping gets its reply.
TEST_F(KernelFlowSourceTest, ARefusedProcessSendsNoEchoRequestThroughAPingSocket) {
    EchoRequestCounter requests(network->serverNamespace());
    const auto client = ExecutableFile::at(clientProgram());
    ASSERT_TRUE(client);
    const auto other = ExecutableFile::at("/bin/sh");
    ASSERT_TRUE(other);
    const auto app = copyOfShell(sandbox.home(), "pinging_app");
    struct Case {
        const char* name;
        KernelPolicyRules rules;
        bool refused;
        bool byTheApp = false;  // run by the application (a child of it) rather than on its own
    };
    KernelPolicyRules appBlocked;
    appBlocked.blockedExecutables = {*ExecutableFile::at(app)};
    const Case cases[] = {
        {"nothing blocked", {}, false},
        {"blocked executable", {{*client}, {}, false, {}, {}}, true},
        {"another executable blocked", {{*other}, {}, false, {}, {}}, false},
        {"blocked cgroup", {{}, {cgroup->id()}, false, {}, {}}, true},
        {"lockdown", {{}, {}, true, {}, {}}, true},
        {"lockdown with the client exempt", {{}, {}, true, {*client}, {}}, false},
        {"a child of a blocked application", appBlocked, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        source->applyKernelPolicy(c.rules);
        for (const char* address : {TestNetwork::serverIPv4, TestNetwork::serverIPv6}) {
            SCOPED_TRACE(address);
            const int before = requests.count();
            int status = -1;
            if (c.byTheApp) {
                Client child(*cgroup, network->clientNamespace(), app,
                             {"-c", "\"$0\" \"$@\"; exit $?", program(), "ping", address, "0", "56"});
                status = child.wait();
            } else {
                status = run({"ping", address, "0", "56"}).status;
            }
            EXPECT_EQ(status, c.refused ? EPERM : 0);
            EXPECT_EQ(requests.count(), before + (c.refused ? 0 : 1)) << "echo requests at the server";
        }
    }
}

// A ping socket made while its process was let through passes no hook of the
// policy at its sends: once the process is refused (by its file, its cgroup, as
// a handed-over process of a blocked application, or lockdown), its next echo
// requests are refused as a UDP socket's sends are, and none reaches the server.
// An IPv4 send fails with EPERM; the kernel's IPv6 ping drops the error of a
// packet stopped on its way out, so that one's send seems to go, unanswered.
TEST_F(KernelFlowSourceTest, APingSocketMadeBeforeTheRuleSendsNoEchoRequestOnceItsProcessIsRefused) {
    EchoRequestCounter requests(network->serverNamespace());
    const auto client = ExecutableFile::at(clientProgram());
    ASSERT_TRUE(client);
    const auto other = ExecutableFile::at("/bin/sh");
    ASSERT_TRUE(other);
    struct Case {
        const char* name;
        std::function<KernelPolicyRules(const RunningProcess&)> rules;
        bool refused;
    };
    const Case cases[] = {
        {"another executable blocked",
         [&](const RunningProcess&) { return KernelPolicyRules{{*other}, {}, false, {}, {}}; }, false},
        {"its executable blocked", [&](const RunningProcess&) { return KernelPolicyRules{{*client}, {}, false, {}, {}}; },
         true},
        {"its cgroup blocked", [&](const RunningProcess&) { return KernelPolicyRules{{}, {cgroup->id()}, false, {}, {}}; },
         true},
        {"handed over as a blocked application's",
         [&](const RunningProcess& process) {
             KernelPolicyRules rules;
             rules.blockedProcesses.emplace(process, "pinging_app");
             rules.blockedApplications.insert("pinging_app");
             return rules;
         },
         true},
        {"lockdown", [&](const RunningProcess&) { return KernelPolicyRules{{}, {}, true, {}, {}}; }, true},
    };
    for (const auto& c : cases) {
        for (const char* address : {TestNetwork::serverIPv4, TestNetwork::serverIPv6}) {
            SCOPED_TRACE(std::string(c.name) + " " + address);
            source->applyKernelPolicy(KernelPolicyRules{});
            Client pinging(*cgroup, network->clientNamespace(), {"ping-hold", address, "0", "56"});
            ASSERT_EQ(pinging.readLine(), "ready");
            const auto start = ProcessTable().startTicks(pinging.pid());
            ASSERT_TRUE(start);
            const int before = requests.count();
            source->applyKernelPolicy(c.rules(RunningProcess{pinging.pid(), *start}));
            ASSERT_EQ(::kill(pinging.pid(), SIGUSR1), 0);
            const int refusal = address == std::string(TestNetwork::serverIPv4) ? EPERM : ETIMEDOUT;
            EXPECT_EQ(pinging.readLine(), c.refused ? "sent=0 error=" + std::to_string(refusal) : "sent=4 error=0");
            EXPECT_EQ(pinging.wait(), 0);
            EXPECT_EQ(requests.count(), before + (c.refused ? 0 : 4)) << "echo requests at the server";
        }
    }
    source->applyKernelPolicy(KernelPolicyRules{});
}

// A process of a blocked application handed over while it runs: it and what
// it started before (and starts after) are refused, whatever they run, until
// the rule is lifted.
TEST_F(KernelFlowSourceTest, AHandedOverProcessIsRefusedWithWhatItStartedBeforeAndAfter) {
    const auto app = copyOfShell(sandbox.home(), "running_app");
    const auto go = sandbox.home() / "go";
    const auto lifted = sandbox.home() / "lifted";
    const std::string port = std::to_string(echoPort);
    // A subshell started now waits for the word, as the application does; then each runs
    // the client over TCP and UDP and prints the statuses. After "lifted" it tries again.
    const std::string script =
        "c=\"$0\"; a=\"$1\"; p=\"$2\"; g=\"$3\"; l=\"$4\";"
        "( while [ ! -e \"$g\" ]; do sleep 0.02; done; \"$c\" tcp \"$a\" \"$p\" 100; echo \"child $?\" ) &"
        "echo started;"
        "while [ ! -e \"$g\" ]; do sleep 0.02; done;"
        "\"$c\" udp \"$a\" \"$p\" 100; echo \"app $?\"; wait;"
        "while [ ! -e \"$l\" ]; do sleep 0.02; done;"
        "( \"$c\" tcp \"$a\" \"$p\" 100; echo \"after $?\" )";
    Client running(*cgroup, network->clientNamespace(), app,
                   {"-c", script, program(), TestNetwork::serverIPv4, port, go.string(), lifted.string()});
    ASSERT_EQ(running.readLine(), "started");
    const auto start = ProcessTable().startTicks(running.pid());
    ASSERT_TRUE(start);
    KernelPolicyRules rules;
    rules.blockedProcesses.emplace(RunningProcess{running.pid(), *start}, app.string());
    source->applyKernelPolicy(rules);
    std::ofstream(go.string()) << "go";
    std::set<std::string> lines;
    for (int i = 0; i < 2; ++i) lines.insert(running.readLine());
    const std::string refused = std::to_string(EPERM);
    EXPECT_EQ(lines, (std::set<std::string>{"child " + refused, "app " + refused}))
        << "the child started before the hand-over and the one started after";
    source->applyKernelPolicy(KernelPolicyRules{});
    std::ofstream(lifted.string()) << "lifted";
    EXPECT_EQ(running.readLine(), "after 0");
    EXPECT_EQ(running.wait(), 0);
}

// What a handed-over process of a blocked application started belongs to that
// application, not to the process: it stays refused when the process is no
// longer handed over (a later attribution put it elsewhere: it is let go) and
// after it has ended and the rules were written again without it, until the
// application's rule is lifted.
TEST_F(KernelFlowSourceTest, WhatAHandedOverProcessStartedStaysRefusedAsLongAsItsApplicationIsBlocked) {
    const auto app = copyOfShell(sandbox.home(), "ending_app");
    const auto go = sandbox.home() / "go";
    const std::string port = std::to_string(echoPort);
    // The helper, in a session of its own, runs the client at each of three words.
    const std::string helper =
        "echo \"helper $$\"; for w in 1 2 3; do while [ ! -e \"$3.$w\" ]; do sleep 0.02; done;"
        "\"$0\" tcp \"$1\" \"$2\" 100; echo \"helper $w $?\"; done";
    const std::string script =
        "c=\"$0\"; a=\"$1\"; p=\"$2\"; g=\"$3\"; setsid /bin/sh -c \"$4\" \"$c\" \"$a\" \"$p\" \"$g\" &"
        "while [ ! -e \"$g.0\" ]; do sleep 0.02; done; \"$c\" tcp \"$a\" \"$p\" 100; echo \"app $?\";"
        "while [ ! -e \"$g.end\" ]; do sleep 0.02; done";
    Client running(*cgroup, network->clientNamespace(), app,
                   {"-c", script, program(), TestNetwork::serverIPv4, port, go.string(), helper});
    const std::string started = running.readLine();
    ASSERT_TRUE(started.starts_with("helper ")) << started;
    struct Ended {
        pid_t pid;
        ~Ended() { ::kill(pid, SIGKILL); }
    } const endHelper{std::stoi(started.substr(7))};
    const auto start = ProcessTable().startTicks(running.pid());
    ASSERT_TRUE(start);
    KernelPolicyRules rules;
    rules.blockedApplications.insert(app.string());
    rules.blockedProcesses.emplace(RunningProcess{running.pid(), *start}, app.string());
    source->applyKernelPolicy(rules);
    const std::string refused = std::to_string(EPERM);

    // No longer handed over, its application still blocked.
    rules.blockedProcesses.clear();
    source->applyKernelPolicy(rules);
    std::ofstream(go.string() + ".0") << "go";
    EXPECT_EQ(running.readLine(), "app 0") << "the process itself is let go";
    std::ofstream(go.string() + ".1") << "go";
    EXPECT_EQ(running.readLine(), "helper 1 " + refused) << "what it started while it was refused is not";

    // It has ended; the rules change elsewhere.
    std::ofstream(go.string() + ".end") << "end";
    EXPECT_EQ(running.wait(), 0);
    rules.blockedExecutables.insert(*ExecutableFile::at(copyOfShell(sandbox.home(), "other_app")));
    source->applyKernelPolicy(rules);
    std::ofstream(go.string() + ".2") << "go";
    EXPECT_EQ(running.readLine(), "helper 2 " + refused) << "after the process that started it ended";

    source->applyKernelPolicy(KernelPolicyRules{});
    std::ofstream(go.string() + ".3") << "go";
    EXPECT_EQ(running.readLine(), "helper 3 0") << "the application's rule lifted";
}

// Another process of a blocked application, added to the rules in force
// rather than replacing them: refused with what it started before the
// addition (found from its own children) and what it starts after; so is a
// unit cgroup added so; what was in force stays.
TEST_F(KernelFlowSourceTest, AProcessOrCgroupAddedToTheRulesInForceIsRefusedWithWhatItStarted) {
    const auto app = copyOfShell(sandbox.home(), "looped_app");
    const auto go = sandbox.home() / "go";
    const std::string port = std::to_string(echoPort);
    const std::string script =
        "c=\"$0\"; a=\"$1\"; p=\"$2\"; g=\"$3\";"
        "( ( while [ ! -e \"$g\" ]; do sleep 0.02; done; \"$c\" tcp \"$a\" \"$p\" 100; echo \"grandchild $?\" ) & wait ) &"
        "echo started;"
        "while [ ! -e \"$g\" ]; do sleep 0.02; done;"
        "( \"$c\" udp \"$a\" \"$p\" 100; echo \"after $?\" ); wait";
    Client running(*cgroup, network->clientNamespace(), app,
                   {"-c", script, program(), TestNetwork::serverIPv4, port, go.string()});
    ASSERT_EQ(running.readLine(), "started");
    const auto start = ProcessTable().startTicks(running.pid());
    ASSERT_TRUE(start);
    const auto blockedFile = copyOfShell(sandbox.home(), "blocked_before");
    KernelPolicyRules inForce;
    inForce.blockedExecutables.insert(*ExecutableFile::at(blockedFile));
    source->applyKernelPolicy(inForce);
    const TestCgroup unit(*cgroup, "added-unit");
    struct ::stat folder {};
    ASSERT_EQ(::stat(unit.path().c_str(), &folder), 0);
    KernelPolicyRules added;
    added.blockedProcesses.emplace(RunningProcess{running.pid(), *start}, app.string());
    added.blockedCgroups.insert(folder.st_ino);
    KernelPolicyRules whole = inForce;
    whole.blockedProcesses = added.blockedProcesses;
    whole.blockedCgroups = added.blockedCgroups;
    source->addToKernelPolicy(added, whole);
    source->flush();
    EXPECT_EQ(source->kernelPolicy(), whole);
    std::ofstream(go.string()) << "go";
    std::set<std::string> lines;
    for (int i = 0; i < 2; ++i) lines.insert(running.readLine());
    const std::string refused = std::to_string(EPERM);
    EXPECT_EQ(lines, (std::set<std::string>{"grandchild " + refused, "after " + refused}))
        << "its descendant started before the addition and its child started after";
    EXPECT_EQ(running.wait(), 0);
    EXPECT_EQ(runClient(unit, network->clientNamespace(), {"tcp", TestNetwork::serverIPv4, port, "100"}).status, EPERM)
        << "the added unit";
    EXPECT_EQ(runClient(*cgroup, network->clientNamespace(), {"tcp", TestNetwork::serverIPv4, port, "100"}).status, 0)
        << "others";
}

// An application blocked by its identity: the units a desktop launcher or a
// sandbox made for it are refused, those there before the rule and those made
// after it (from their first packet); other applications' units are not.
TEST_F(KernelFlowSourceTest, TheUnitsMadeForAnApplicationBlockedByItsIdentityAreRefused) {
    struct Unit {
        const char* name;
        bool refused;
    };
    const Unit before[] = {{"app-org.example.Desk-41.scope", true}, {"app-org.example.Other-46.scope", false}};
    const Unit after[] = {
        {"app-gnome-org.example.Desk-42.scope", true},
        {"app-flatpak-org.example.Desk-43.scope", true},
        {"app-org.example.Desk@45.service", true},
        {"app-org.example.my\\x2dtool-47.scope", true},
        {"snap.desk.desk-44.scope", true},
        {"app-org.example.Desktop-48.scope", false},
        {"app-org.example.Other-49.scope", false},
        {"org.example.Desk.slice", false},
    };
    std::vector<std::unique_ptr<TestCgroup>> units;
    const auto tryIn = [&](const TestCgroup& unit, const Unit& expected) {
        SCOPED_TRACE(expected.name);
        const std::string port = std::to_string(echoPort);
        for (const char* mode : {"tcp", "udp-once"})
            EXPECT_EQ(runClient(unit, network->clientNamespace(), {mode, TestNetwork::serverIPv4, port, "100"}).status,
                      expected.refused ? EPERM : 0)
                << mode;
    };
    for (const auto& unit : before) units.push_back(std::make_unique<TestCgroup>(*cgroup, unit.name));
    KernelPolicyRules rules;
    rules.blockedUnitIdentities = {"org.example.Desk", "org.example.my-tool", "desk"};
    source->applyKernelPolicy(rules);
    for (std::size_t i = 0; i < std::size(before); ++i) tryIn(*units[i], before[i]);
    for (const auto& unit : after) {
        units.push_back(std::make_unique<TestCgroup>(*cgroup, unit.name));
        tryIn(*units.back(), unit);
    }
    source->applyKernelPolicy(KernelPolicyRules{});
    tryIn(*units.front(), {"lifted", false});
}

// A blocked program's process that runs on while an update replaces its file (a
// copy renamed over it): once the rules name the new file only, the process is
// still refused, and so is what it starts, while its application is blocked.
TEST_F(KernelFlowSourceTest, ABlockedProgramsProcessStaysRefusedWithWhatItStartsWhenAnUpdateReplacedItsFile) {
    const auto folder = sandbox.home() / "updated";
    std::filesystem::create_directories(folder);
    const auto tool = folder / "tool";
    const auto install = [&](const std::filesystem::path& to) {
        std::filesystem::copy_file("/bin/bash", to, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(to, std::filesystem::perms::owner_all);
        return *ExecutableFile::at(to);
    };
    const auto blockedAs = [&](const ExecutableFile& file) {
        KernelPolicyRules rules;
        rules.blockedExecutables = {file};
        rules.blockedExecutableApplications = {{file, tool.string()}};
        rules.blockedApplications = {tool.string()};
        rules.blockedPaths = {tool.string()};
        return rules;
    };
    source->applyKernelPolicy(blockedAs(install(tool)));
    const auto go = sandbox.home() / "go";
    const std::string port = std::to_string(echoPort);
    Client running(*cgroup, network->clientNamespace(), tool,
                   {"-c",
                    "echo started; while [ ! -e \"$3\" ]; do sleep 0.02; done;"
                    "\"$0\" tcp \"$1\" \"$2\" 100; echo \"helper $?\"; : 3<>\"/dev/tcp/$1/$2\"; echo \"own $?\"",
                    program(), TestNetwork::serverIPv4, port, go.string()});
    ASSERT_EQ(running.readLine(), "started");
    install(folder / ".tool.new");
    std::filesystem::rename(folder / ".tool.new", tool);
    source->applyKernelPolicy(blockedAs(*ExecutableFile::at(tool)));
    std::ofstream(go.string()) << "go";
    EXPECT_EQ(running.readLine(), "helper " + std::to_string(EPERM)) << "what it starts after the update";
    EXPECT_EQ(running.readLine(), "own 1") << "its own connect";
    EXPECT_EQ(running.wait(), 0);
}

// The processes of an application blocked by its identity carry its lineage:
// one there before the rule that moves itself to another cgroup, a child it
// starts right into another cgroup (clone3 with CLONE_INTO_CGROUP) or that
// moves there, are refused from their first packet. Lifted, they get through.
TEST_F(KernelFlowSourceTest, TheProcessesOfAUnitBlockedApplicationStayRefusedInAnotherCgroup) {
    const TestCgroup unit(*cgroup, "app-org.example.Desk-42.scope");
    const TestCgroup elsewhere(*cgroup, "elsewhere");
    const auto go = sandbox.home() / "go";
    const std::string port = std::to_string(echoPort);
    // Each word: a child moved, a child started into the other cgroup, then the application
    // itself moves there (the first time) and tries, and so does a child it starts from there.
    Client app(unit, network->clientNamespace(), "/bin/bash",
               {"-c",
                "echo started; for w in 1 2; do while [ ! -e \"$3.$w\" ]; do sleep 0.02; done;"
                "/bin/sh -c 'echo $$ > \"$4/cgroup.procs\" && exec \"$0\" tcp \"$1\" \"$2\" 100' \"$0\" \"$1\" \"$2\" \"$3\" \"$4\";"
                "echo \"moved $?\";"
                "KESTOVAR_CLIENT_INTO_CGROUP=\"$4\" \"$0\" udp-once \"$1\" \"$2\" 100; echo \"cloned $?\";"
                "[ $w = 1 ] && echo $$ > \"$4/cgroup.procs\"; : 3<>\"/dev/tcp/$1/$2\"; echo \"self $?\";"
                "\"$0\" tcp \"$1\" \"$2\" 100; echo \"child $?\"; done",
                program(), TestNetwork::serverIPv4, port, go.string(), elsewhere.path().string()});
    ASSERT_EQ(app.readLine(), "started");
    KernelPolicyRules rules;
    rules.blockedUnitIdentities = {"org.example.Desk"};
    rules.blockedApplications = {"org.example.Desk"};
    source->applyKernelPolicy(rules);
    const auto results = [&] {
        std::vector<std::string> lines;
        for (int i = 0; i < 4; ++i) lines.push_back(app.readLine());
        return lines;
    };
    std::ofstream(go.string() + ".1") << "go";
    const std::string refused = std::to_string(EPERM);
    EXPECT_EQ(results(), (std::vector<std::string>{"moved " + refused, "cloned " + refused, "self 1", "child " + refused}));
    EXPECT_EQ(runClient(elsewhere, network->clientNamespace(), {"tcp", TestNetwork::serverIPv4, port, "100"}).status, 0)
        << "another program in that cgroup";

    source->applyKernelPolicy(KernelPolicyRules{});
    std::ofstream(go.string() + ".2") << "go";
    EXPECT_EQ(results(), (std::vector<std::string>{"moved 0", "cloned 0", "self 0", "child 0"})) << "lifted";
    EXPECT_EQ(app.wait(), 0);
}

// A blocked program's file replaced by an update (a copy renamed over it) or
// installed after the rule is refused from its first run, and so is what it
// starts; another program is not.
TEST_F(KernelFlowSourceTest, ABlockedProgramInstalledOrReplacedAfterTheRuleIsRefusedFromItsFirstRun) {
    const auto folder = sandbox.home() / "bin";
    std::filesystem::create_directories(folder);
    const auto tool = folder / "tool";
    const auto copyInto = [&](const std::filesystem::path& to) {
        std::filesystem::copy_file(clientProgram(), to, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(to, std::filesystem::perms::owner_all);
    };
    KernelPolicyRules rules;
    rules.blockedPaths = {tool.string()};
    source->applyKernelPolicy(rules);
    const std::string port = std::to_string(echoPort);
    const auto runTool = [&](const char* mode) {
        Client client(*cgroup, network->clientNamespace(), tool, {mode, TestNetwork::serverIPv4, port, "100"});
        return client.wait();
    };
    copyInto(tool);
    EXPECT_EQ(runTool("tcp"), EPERM) << "installed after the rule";
    for (int update = 0; update < 2; ++update) {
        SCOPED_TRACE("update " + std::to_string(update));
        copyInto(folder / ".tool.new");
        std::filesystem::rename(folder / ".tool.new", tool);
        EXPECT_EQ(runTool("tcp"), EPERM);
        EXPECT_EQ(runTool("udp-once"), EPERM);
    }
    EXPECT_EQ(run({"tcp", TestNetwork::serverIPv4, port, "100"}).status, 0) << "another file";
    // The blocked file's attempts are listed as refusals; only the other file's flow moved anything.
    EXPECT_EQ(provider->flowCount([](const NEFilterSocketFlow& flow) { return !KernelFlowSource::isRefusedAttempt(flow); }, 1),
              1u)
        << "only the other file's flow";
    source->applyKernelPolicy(KernelPolicyRules{});
    EXPECT_EQ(runTool("tcp"), 0) << "lifted";
}

// A blocked program whose whole folder is replaced (a reinstall that removes it
// and makes it anew, a self-updater that swaps a new folder in) is refused from
// the first run of the new one, and so when the folder did not exist yet when
// the rule arrived.
TEST_F(KernelFlowSourceTest, ABlockedProgramWhoseWholeFolderIsReplacedIsRefusedFromItsFirstRun) {
    const auto folder = sandbox.home() / "opt" / "tool";
    std::filesystem::create_directories(folder.parent_path());
    const auto tool = folder / "tool";
    const auto installInto = [&](const std::filesystem::path& into) {
        std::filesystem::create_directories(into);
        std::filesystem::copy_file(clientProgram(), into / "tool", std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(into / "tool", std::filesystem::perms::owner_all);
    };
    KernelPolicyRules rules;
    rules.blockedPaths = {tool.string()};
    source->applyKernelPolicy(rules);
    const std::string port = std::to_string(echoPort);
    const auto runTool = [&](const char* mode) {
        Client client(*cgroup, network->clientNamespace(), tool, {mode, TestNetwork::serverIPv4, port, "100"});
        return client.wait();
    };
    const auto staged = folder.parent_path() / ".tool.new";
    struct Step {
        const char* name;
        std::function<void()> replace;
    };
    const Step steps[] = {
        {"installed into a folder made after the rule", [&] { installInto(folder); }},
        {"reinstalled: removed and made anew", [&] {
             std::filesystem::remove_all(folder);
             installInto(folder);
         }},
        {"a new folder renamed over the old one", [&] {
             installInto(staged);
             std::filesystem::rename(folder, folder.parent_path() / ".tool.old");
             std::filesystem::rename(staged, folder);
             std::filesystem::remove_all(folder.parent_path() / ".tool.old");
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.replace();
        EXPECT_EQ(runTool("tcp"), EPERM);
        EXPECT_EQ(runTool("udp-once"), EPERM);
    }
    EXPECT_EQ(run({"tcp", TestNetwork::serverIPv4, port, "100"}).status, 0) << "another file";
    source->applyKernelPolicy(KernelPolicyRules{});
    EXPECT_EQ(runTool("tcp"), 0) << "lifted";
}

TEST_F(KernelFlowSourceTest, ADropVerdictEndsALiveConnection) {
    struct Case {
        const char* name;
        std::function<void(const std::shared_ptr<NEFilterSocketFlow>&)> end;
    };
    const Case cases[] = {
        {"drop verdict", [&](const auto& flow) { source->updateFlow(flow, NEFilterDataVerdict::dropVerdict(), NETrafficDirection::any); }},
        {"executable blocked now", [&](const auto&) { source->applyKernelPolicy({{*ExecutableFile::at(clientProgram())}, {}, false, {}, {}}); }},
        {"cgroup blocked now", [&](const auto&) { source->applyKernelPolicy({{}, {cgroup->id()}, false, {}, {}}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* address : {TestNetwork::serverIPv4, TestNetwork::serverIPv6}) {
            source->applyKernelPolicy({});
            Client client(*cgroup, network->clientNamespace(), {"tcp-hold", address, std::to_string(echoPort), "100"});
            ASSERT_EQ(client.readLine(), "ready");
            const auto flows = provider->flowsOf(client.pid());
            ASSERT_EQ(flows.size(), 1u);
            c.end(flows.front());
            EXPECT_EQ(client.wait(), ECONNABORTED);
        }
    }
}

// One TCP connection at a time on a port of the server's namespace: it echoes
// what comes and counts the bytes, and tells when the connection has ended.
class ConnectionWatcher {
public:
    ConnectionWatcher(int serverNamespace, std::uint16_t port) {
        std::thread([&] {
            if (::setns(serverNamespace, CLONE_NEWNET) != 0) return;
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(port);
            ::inet_pton(AF_INET, TestNetwork::serverIPv4, &at.sin_addr);
            listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int one = 1;
            ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener_, 4) != 0) {
                ::close(listener_);
                listener_ = -1;
            }
        }).join();
        if (listener_ >= 0) thread_ = std::thread([this] { serve(); });
    }
    ~ConnectionWatcher() {
        if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    bool listening() const { return listener_ >= 0; }
    // Waits (with a generous bound) until the connection has ended: whether it did.
    bool ended() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return ended_; });
    }
    long bytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

private:
    void serve() {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        char buffer[512];
        for (;;) {
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            {
                std::lock_guard lock(mutex_);
                bytes_ += n;
            }
            ::send(connection, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
        }
        ::close(connection);
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    int listener_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    long bytes_ = 0;
};

// A connection open in a cgroup nested under a blocked one (a sub-group that a
// blocked unit's sandbox or service made) ends when the rule arrives, at the
// server too, as new connects there are refused.
TEST_F(KernelFlowSourceTest, AConnectionOpenInACgroupNestedUnderABlockedOneEndsWhenTheRuleArrives) {
    struct Case {
        const char* name;
        std::function<KernelPolicyRules(const TestCgroup& unit)> rules;
    };
    const Case cases[] = {
        {"blocked cgroup", [](const TestCgroup& unit) { return KernelPolicyRules{{}, {unit.id()}, false, {}, {}}; }},
        {"blocked unit",
         [](const TestCgroup&) {
             KernelPolicyRules rules;
             rules.blockedUnitIdentities = {"org.example.Nested"};
             return rules;
         }},
    };
    const std::uint16_t port = echoPort + 11;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestCgroup unit(*cgroup, "app-org.example.Nested-51.scope");
        TestCgroup nested(unit, "sub");
        {
            ConnectionWatcher server(network->serverNamespace(), port);
            ASSERT_TRUE(server.listening());
            Client client(nested, network->clientNamespace(), {"tcp-hold", TestNetwork::serverIPv4, std::to_string(port), "100"});
            ASSERT_EQ(client.readLine(), "ready");
            ASSERT_EQ(provider->flowsOf(client.pid()).size(), 1u);
            source->applyKernelPolicy(c.rules(unit));
            ASSERT_TRUE(server.ended()) << "the server still holds the connection";
            EXPECT_EQ(server.bytes(), 100);
            EXPECT_EQ(client.wait(), ECONNABORTED);
        }
        EXPECT_EQ(runClient(nested, network->clientNamespace(), {"tcp", TestNetwork::serverIPv4, std::to_string(echoPort), "10"}).status,
                  EPERM)
            << "a new connect there";
        source->applyKernelPolicy({});
    }
}

// Connections made while no filter ran: the source finds them when it starts.
TEST_F(KernelFlowSourceTest, ConnectionsOpenBeforeTheStartAreListedAndEndedLikeAnyOther) {
    const auto blockClient = [] { return KernelPolicyRules{{*ExecutableFile::at(clientProgram())}, {}, false, {}, {}}; };
    struct Case {
        const char* name;
        bool blockedBeforeStart;
        std::function<void(KernelFlowSource&, const std::shared_ptr<NEFilterSocketFlow>&)> end;
    };
    const Case cases[] = {
        {"executable blocked once listed", false, [&](auto& started, const auto&) { started.applyKernelPolicy(blockClient()); }},
        {"drop verdict", false,
         [](auto& started, const auto& flow) { started.updateFlow(flow, NEFilterDataVerdict::dropVerdict(), NETrafficDirection::any); }},
        {"executable blocked before the start", true, nullptr},
    };
    struct Held {
        const char* mode;
        const char* address;
        int protocol;
        const char* local;
    };
    const Held held[] = {
        {"tcp-hold", TestNetwork::serverIPv4, kSocketProtocolTCP, TestNetwork::clientIPv4},
        {"tcp-hold", TestNetwork::serverIPv6, kSocketProtocolTCP, TestNetwork::clientIPv6},
        {"udp-hold", TestNetwork::serverIPv4, kSocketProtocolUDP, TestNetwork::clientIPv4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        source->stop();
        std::vector<std::unique_ptr<Client>> clients;
        for (const auto& h : held) {
            clients.push_back(std::make_unique<Client>(*cgroup, network->clientNamespace(),
                                                       std::vector<std::string>{h.mode, h.address, std::to_string(echoPort), "300"}));
            ASSERT_EQ(clients.back()->readLine(), "ready");
        }
        auto recorder = std::make_shared<FlowRecorder>();
        auto started = KernelFlowSource::make({cgroup->path(), std::chrono::milliseconds(100)});
        if (c.blockedBeforeStart) started->applyKernelPolicy(blockClient());
        ASSERT_FALSE(started->applySettings(NEFilterSettings::everyFlowToProvider()));
        started->start(recorder);
        for (std::size_t i = 0; i < clients.size(); ++i) {
            SCOPED_TRACE(std::string(held[i].mode) + " to " + held[i].address);
            const auto flows = recorder->flowsOf(clients[i]->pid());
            ASSERT_EQ(flows.size(), 1u) << "the open connection is listed";
            const auto& flow = *flows.front();
            EXPECT_EQ(flow.sourceProcess().executablePath, program());
            EXPECT_NE(flow.sourceProcess().startTime, 0u);
            EXPECT_EQ(flow.socketProtocol(), held[i].protocol);
            ASSERT_TRUE(flow.remoteEndpoint());
            EXPECT_EQ(flow.remoteEndpoint()->hostname, held[i].address);
            EXPECT_EQ(flow.remoteEndpoint()->port, std::to_string(echoPort));
            ASSERT_TRUE(flow.localEndpoint());
            EXPECT_EQ(flow.localEndpoint()->hostname, held[i].local);
            if (c.end) c.end(*started, flows.front());
            EXPECT_EQ(clients[i]->wait(), ECONNABORTED);
            // TCP keeps the stack's own counts of what moved before the start (UDP has none).
            if (held[i].protocol == kSocketProtocolTCP) {
                const auto closed = recorder->closeReport(flow);
                ASSERT_TRUE(closed) << "no close report";
                EXPECT_EQ(closed->out, 300u);
                EXPECT_EQ(closed->in, 300u);
            }
        }
        started->stop();
    }
}

// A connection found open at the start is listed with what it moved so far,
// not a statistics round later (here an hour away): it is never shown empty. Its
// last activity is when it last moved, as the stack knows it, not the start.
TEST_F(KernelFlowSourceTest, AConnectionOpenBeforeTheStartIsListedWithItsCountsAtOnce) {
    source->stop();
    const Date launched = Clock::currentNow();
    Client client(*cgroup, network->clientNamespace(), {"tcp-hold", TestNetwork::serverIPv4, std::to_string(echoPort), "300"});
    ASSERT_EQ(client.readLine(), "ready");
    // Idle for a while before the filter starts: its exchange ended before "ready".
    constexpr double idleSeconds = 2;
    ::usleep(static_cast<useconds_t>(idleSeconds * 1e6));
    auto recorder = std::make_shared<FlowRecorder>();
    source = KernelFlowSource::make({cgroup->path(), std::chrono::hours(1)});
    const Date started = Clock::currentNow();
    ASSERT_FALSE(source->applySettings(NEFilterSettings::everyFlowToProvider()));
    source->start(recorder);
    const auto flows = recorder->flowsOf(client.pid());
    ASSERT_EQ(flows.size(), 1u);
    const auto counts = recorder->statisticsReport(flows.front()->socketCookie());
    ASSERT_TRUE(counts) << "no counts before the first round";
    EXPECT_EQ(counts->in, 300u);
    EXPECT_EQ(counts->out, 300u);
    ASSERT_TRUE(counts->lastActivity) << "the stack's last activity is not told";
    // The stack keeps its times in ticks of a few ms; the slack is for those.
    constexpr double slack = 0.25;
    EXPECT_LE(*counts->lastActivity, started - (idleSeconds - slack)) << "not the moment the filter started";
    EXPECT_GE(*counts->lastActivity, launched - slack) << "not before the connection was made";
}

// One unconnected UDP socket sends to two hosts of the server (its IPv4 address
// through the dual-stack socket, and its IPv6 address).
TEST_F(KernelFlowSourceTest, EachDestinationOfAnUnconnectedUdpSocketIsAFlowOfItsOwn) {
    constexpr const char* hostA = "10.77.0.2";
    constexpr const char* hostB = "fd77::2";
    const std::string both = std::string("::ffff:") + hostA + "," + hostB;
    struct Case {
        const char* name;
        bool dropB;
    };
    for (const Case c : {Case{"both allowed", false}, Case{"the second host's flow dropped", true}}) {
        SCOPED_TRACE(c.name);
        provider->answer = [drop = c.dropB](const std::shared_ptr<NEFilterFlow>& flow) {
            const auto socket = std::dynamic_pointer_cast<NEFilterSocketFlow>(flow);
            auto verdict = drop && socket->remoteEndpoint()->hostname == hostB ? NEFilterNewFlowVerdict::dropVerdict()
                                                                                  : NEFilterNewFlowVerdict::allowVerdict();
            verdict.setShouldReport(true);
            return verdict;
        };
        Client client(*cgroup, network->clientNamespace(), {"udp-two", both, std::to_string(echoPort), "500"});
        const auto summary = client.readLine();
        ASSERT_EQ(client.wait(), 0) << summary;
        int a = -1, b = -1, error = -1;
        ASSERT_EQ(std::sscanf(summary.c_str(), "a=%d b=%d b-error=%d", &a, &b, &error), 3) << summary;
        EXPECT_EQ(a, 12) << "the first host is reached every time";

        const auto flows = provider->flowsOf(client.pid(), 2);
        ASSERT_EQ(flows.size(), 2u) << "one flow per destination";
        EXPECT_EQ(flows[0]->socketCookie(), flows[1]->socketCookie());
        EXPECT_NE(flows[0]->identifier(), flows[1]->identifier());
        std::map<std::string, std::shared_ptr<NEFilterSocketFlow>> byHost;
        for (const auto& flow : flows) byHost[flow->remoteEndpoint()->hostname] = flow;
        ASSERT_EQ(byHost.count(hostA), 1u);
        ASSERT_EQ(byHost.count(hostB), 1u);
        EXPECT_EQ(byHost[hostB]->destination(), 1u);

        const auto closedA = provider->closeReport(*byHost[hostA]);
        ASSERT_TRUE(closedA);
        EXPECT_EQ(closedA->out, 12u * 500u) << "each datagram is counted on its own destination's flow";
        EXPECT_EQ(closedA->in, 12u * 500u);
        const auto closedB = provider->closeReport(*byHost[hostB]);
        ASSERT_TRUE(closedB) << "the second destination's flow ends too";
        if (!c.dropB) {
            EXPECT_EQ(b, 12);
            EXPECT_EQ(error, 0);
            EXPECT_EQ(closedB->out, 12u * 500u);
            EXPECT_EQ(closedB->in, 12u * 500u);
        } else {
            EXPECT_GE(b, 1) << "datagrams before the verdict pass";
            EXPECT_LT(b, 12) << "the verdict stops the datagrams to the second host";
            EXPECT_EQ(error, EPERM);
        }
    }
}

// A UDP socket connected to a second host: that destination's flow is its own, and
// dropping it ends the socket, which is connected to that host now.
TEST_F(KernelFlowSourceTest, DroppingTheFlowOfAHostAUdpSocketReconnectedToEndsTheSocket) {
    provider->answer = [](const std::shared_ptr<NEFilterFlow>& flow) {
        const auto socket = std::dynamic_pointer_cast<NEFilterSocketFlow>(flow);
        return socket->remoteEndpoint()->hostname == TestNetwork::serverIPv4 ? NEFilterNewFlowVerdict::dropVerdict()
                                                                             : NEFilterNewFlowVerdict::allowVerdict();
    };
    // (An IPv6 socket connected to an IPv4-mapped address cannot connect to an IPv6 one again.)
    const std::string both = std::string(TestNetwork::serverIPv6) + ",::ffff:" + TestNetwork::serverIPv4;
    Client client(*cgroup, network->clientNamespace(), {"udp-reconnect", both, std::to_string(echoPort), "50"});
    const auto line = client.readLine();
    const auto flows = provider->flowsOf(client.pid(), 2);
    ASSERT_EQ(flows.size(), 2u) << "one flow per host";
    EXPECT_EQ(flows[1]->destination(), 1u);
    EXPECT_EQ(flows[1]->remoteEndpoint()->hostname, TestNetwork::serverIPv4);
    const int status = client.wait();
    // The drop may land before or after the exchange with the second host.
    EXPECT_TRUE(status == ECONNABORTED || (line.empty() && status != 0)) << "status " << status << " line " << line;
}

// Sockets that are no outbound flows are left out: a listener and the connection it accepted.
TEST_F(KernelFlowSourceTest, ListenersAndAcceptedConnectionsFoundOpenAreNoFlows) {
    source->stop();
    // A listener, the connection it accepted and the peer that made that connection, all in the
    // cgroup (the peer in the other namespace): only the peer's side is a flow.
    Client listener(*cgroup, network->clientNamespace(), {"tcp-listen", TestNetwork::clientIPv4, "7790", "10"});
    ASSERT_EQ(listener.readLine(), "listening");
    Client peer(*cgroup, network->serverNamespace(), {"tcp-hold", TestNetwork::clientIPv4, "7790", "0"});
    ASSERT_EQ(peer.readLine(), "ready");
    ASSERT_EQ(listener.readLine(), "accepted");
    auto recorder = std::make_shared<FlowRecorder>();
    auto started = KernelFlowSource::make({cgroup->path(), std::chrono::milliseconds(100)});
    ASSERT_FALSE(started->applySettings(NEFilterSettings::everyFlowToProvider()));
    started->start(recorder);
    started->flush();  // the open sockets are looked at before anything else
    EXPECT_EQ(recorder->flowsOf(peer.pid()).size(), 1u) << "the peer's own connection is one";
    for (const auto& flow : recorder->flows())
        EXPECT_NE(flow->sourceProcess().pid, listener.pid()) << flow->description();
    started->stop();
}

TEST_F(KernelFlowSourceTest, ADropAnswerToTheNewFlowEndsIt) {
    provider->answer = [](const auto&) { return NEFilterNewFlowVerdict::dropVerdict(); };
    Client client(*cgroup, network->clientNamespace(), {"tcp-hold", TestNetwork::serverIPv4, std::to_string(echoPort), "100"});
    // The connection may be ended before or after the first exchange.
    const auto line = client.readLine();
    const int status = client.wait();
    EXPECT_TRUE(status == ECONNABORTED || (line.empty() && status != 0)) << "status " << status << " line " << line;
}

// A look that found nothing leaves the ring to the kernel: a quiet source stops
// looking (only its rounds, here far apart, would wake it), and its next event
// wakes it at once rather than at its next look; after that event it goes quiet again.
TEST_F(KernelFlowSourceTest, AQuietSourceWaitsForTheKernelAndHearsTheNextEventAtOnce) {
    ASSERT_NO_FATAL_FAILURE(restartWithLatency(std::chrono::seconds(2)));
    const auto& quiet = source;
    const auto looksAfterQuiet = [&] {
        // Its first look, two seconds in, finds nothing; later ones would come every two seconds.
        for (int i = 0; i < 100 && quiet->counters().looks == 0; ++i) ::usleep(50000);
        const auto looks = quiet->counters().looks;
        ::usleep(2'500'000);
        return quiet->counters().looks - looks;
    };
    for (const char* round : {"first", "second"}) {
        EXPECT_EQ(looksAfterQuiet(), 0u) << "a quiet source still looks at its ring (" << round << " quiet time)";
        const auto sent = std::chrono::steady_clock::now();
        const auto client = run({"udp-once", TestNetwork::serverIPv4, std::to_string(echoPort), "32"});
        ASSERT_EQ(client.status, 0);
        ASSERT_EQ(provider->flowsOf(client.pid).size(), 1u);
        // Not woken, it would wait for its next round, a minute away; the client's own run
        // takes a second or more on a loaded machine.
        const auto waited = std::chrono::steady_clock::now() - sent;
        EXPECT_LT(waited, std::chrono::seconds(5)) << "the " << round << " event waited for a look";
        ASSERT_TRUE(provider->closeReport(provider->flowsOf(client.pid).front()->socketCookie()));
        // A look after the one that handled its close finds nothing: quiet again from then on.
        ::usleep(4'500'000);
    }
}

// The first flow of an executable the source does not know yet wakes it at once:
// the policy cannot refuse that executable before the provider has heard of it. A
// flow of a known one does not; it waits for the source's next look. The kernel
// counts the wake-ups it asks for by cause: a quiet source (its last look found
// nothing, here at its start or after the first client's close) is woken by any
// event, which is told apart from a wake-up for a new executable. A hook has run
// by the time its client exited, so the counts after a run are final.
TEST_F(KernelFlowSourceTest, TheFirstFlowOfAnExecutableNotKnownYetIsHandedOverAtOnce) {
    // Looks a minute apart: a flow handed over within the provider's wait was woken for.
    ASSERT_NO_FATAL_FAILURE(restartWithLatency(std::chrono::seconds(60)));
    const std::string port = std::to_string(echoPort);
    const auto first = run({"udp-once", TestNetwork::serverIPv4, port, "32"});
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(source->counters().newExecutableWakeUps, 1u) << "the first flow of a new executable";
    ASSERT_EQ(provider->flowsOf(first.pid).size(), 1u);

    const auto second = run({"udp-once", TestNetwork::serverIPv4, port, "32"});
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ(source->counters().newExecutableWakeUps, 1u) << "a flow of a known executable woke the source";

    // Another file is another executable: it wakes the source, and the look hands over
    // the known one's flow that waited for it.
    const auto other = sandbox.home() / "other-client";
    std::filesystem::copy_file(clientProgram(), other);
    std::filesystem::permissions(other, std::filesystem::perms::owner_all);
    Client third(*cgroup, network->clientNamespace(), other, {"udp-once", TestNetwork::serverIPv4, port, "32"});
    ASSERT_EQ(third.wait(), 0);
    EXPECT_EQ(source->counters().newExecutableWakeUps, 2u) << "another executable's first flow";
    EXPECT_EQ(provider->flowsOf(third.pid()).size(), 1u);
    EXPECT_EQ(provider->flowsOf(second.pid).size(), 1u) << "the known executable's flow, at the look";
}

// A provider that holds its first new flow until the test lets it go (and lets
// it go however the test ends): the source's thread is busy meanwhile.
class HeldProvider {
public:
    explicit HeldProvider(FlowRecorder& recorder) {
        auto released = released_.get_future().share();
        recorder.answer = [released](const auto&) {
            released.wait();
            return NEFilterNewFlowVerdict::allowVerdict();
        };
    }
    ~HeldProvider() { release(); }
    void release() {
        if (!done_) released_.set_value();
        done_ = true;
    }

private:
    std::promise<void> released_;
    bool done_ = false;
};

// The flows of a process the provider heard of, once there are `wanted` (waits up to 30 s).
std::size_t burstFlowsOf(FlowRecorder& recorder, pid_t pid, std::size_t wanted) {
    std::size_t count = 0;
    for (int i = 0; i < 600 && count < wanted; ++i) {
        ::usleep(50000);
        const auto flows = recorder.flows();
        count = static_cast<std::size_t>(std::count_if(
            flows.begin(), flows.end(), [&](const auto& flow) { return flow->sourceProcess().pid == pid; }));
    }
    return count;
}

std::string socketEntriesOf(const std::filesystem::path& cgroup);
std::string udpSocketsIn(int netns);

// Bursts far beyond what the kernel's ring holds (some 9,000 one-datagram flows)
// while the provider is busy: the source reads the ring on a thread of its own.
TEST_F(KernelFlowSourceTest, ABurstWaitsForABusyProviderWithoutLosingAFlow) {
    constexpr std::size_t burst = 20000;
    HeldProvider held(*provider);
    Client client(*cgroup, network->clientNamespace(),
                  {"udp-burst", TestNetwork::serverIPv4, std::to_string(echoPort), std::to_string(burst)});
    ASSERT_EQ(client.readLine(), "sent " + std::to_string(burst));
    held.release();
    EXPECT_EQ(burstFlowsOf(*provider, client.pid(), burst), burst);
    EXPECT_EQ(source->counters().droppedEvents, 0u);
    for (int i = 0; i < 200 && source->counters().liveFlows > 0; ++i) ::usleep(50000);
    // Sockets the kernel still holds tell a close it never sent from one the source missed.
    EXPECT_EQ(source->counters().liveFlows, 0u) << "every closed flow is let go; the client was process "
                                                << client.pid() << "; sockets the kernel holds:\n"
                                                << socketEntriesOf(cgroup->path()) << "UDP sockets of its namespace:\n"
                                                << udpSocketsIn(network->clientNamespace());
}

// Past the backlog's bound events are lost: the loss is counted, and flows whose
// close was lost end in the round that reads every flow.
TEST_F(KernelFlowSourceTest, EventsLostPastTheBacklogAreCountedAndTheirFlowsEnded) {
    source->stop();
    KernelFlowSource::Options options{cgroup->path(), std::chrono::milliseconds(100)};
    options.eventBacklogBytes = 256 * 1024;
    auto small = KernelFlowSource::make(options);
    ASSERT_FALSE(small->applySettings(NEFilterSettings::everyFlowToProvider()));
    auto recorder = std::make_shared<FlowRecorder>();
    small->start(recorder);
    constexpr std::size_t burst = 20000;
    {
        HeldProvider held(*recorder);
        Client client(*cgroup, network->clientNamespace(),
                      {"udp-burst", TestNetwork::serverIPv4, std::to_string(echoPort), std::to_string(burst)});
        ASSERT_EQ(client.readLine(), "sent " + std::to_string(burst));
    }
    std::uint64_t live = 1;
    for (int i = 0; i < 200 && live > 0; ++i) {
        ::usleep(50000);
        live = small->counters().liveFlows;
    }
    EXPECT_GT(small->counters().droppedEvents, 0u);
    EXPECT_LT(recorder->flows().size(), burst);
    EXPECT_EQ(live, 0u) << "flows whose close was lost end all the same";
    small->stop();
}

int attachedPrograms(const std::filesystem::path& cgroup, bpf_attach_type type) {
    const int fd = ::open(cgroup.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    __u32 count = 0;
    bpf_prog_query(fd, type, 0, nullptr, nullptr, &count);
    ::close(fd);
    return static_cast<int>(count);
}

// The maps a program uses, by id.
std::set<__u32> mapsOfProgram(__u32 programId) {
    std::set<__u32> maps;
    const int fd = bpf_prog_get_fd_by_id(programId);
    if (fd < 0) return maps;
    bpf_prog_info info{};
    __u32 length = sizeof(info);
    if (bpf_obj_get_info_by_fd(fd, &info, &length) == 0 && info.nr_map_ids > 0) {
        std::vector<__u32> ids(info.nr_map_ids);
        const __u32 wanted = info.nr_map_ids;
        info = {};
        info.nr_map_ids = wanted;
        info.map_ids = reinterpret_cast<__u64>(ids.data());
        length = sizeof(info);
        if (bpf_obj_get_info_by_fd(fd, &info, &length) == 0) maps.insert(ids.begin(), ids.begin() + std::min(wanted, info.nr_map_ids));
    }
    ::close(fd);
    return maps;
}

// The maps of the program attached to the cgroup at that hook.
std::set<__u32> mapsOfAttached(const std::filesystem::path& cgroup, bpf_attach_type type) {
    const int fd = ::open(cgroup.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    __u32 ids[4] = {};
    __u32 count = 4;
    bpf_prog_query(fd, type, 0, nullptr, ids, &count);
    ::close(fd);
    return count == 1 ? mapsOfProgram(ids[0]) : std::set<__u32>{};
}

// The UDP sockets of a network namespace as ss lists them: cookie ("sk:"), inode and holders.
std::string udpSocketsIn(int netns) {
    const std::string command = "nsenter --net=/proc/" + std::to_string(::getpid()) + "/fd/" +
                                std::to_string(netns) + " ss -uanpe 2>&1";
    std::string lines;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[1024];
        while (std::fgets(buffer, sizeof buffer, pipe)) lines += buffer;
        ::pclose(pipe);
    }
    return lines;
}

// Whether a process runs, and the sockets it holds open.
std::string processState(pid_t pid) {
    const std::filesystem::path folder = "/proc/" + std::to_string(pid);
    std::ifstream status(folder / "status");
    std::string line, state = "gone";
    while (std::getline(status, line))
        if (line.rfind("State:", 0) == 0) state = line.substr(7);
    std::error_code error;
    int sockets = 0;
    for (const auto& fd : std::filesystem::directory_iterator(folder / "fd", error))
        if (std::filesystem::read_symlink(fd.path(), error).string().rfind("socket:", 0) == 0) ++sockets;
    return state + ", " + std::to_string(sockets) + " socket(s) open";
}

// The entries of the sockets map of the programs attached to the cgroup, one line each.
std::string socketEntriesOf(const std::filesystem::path& cgroup) {
    std::string lines;
    for (const __u32 id : mapsOfAttached(cgroup, BPF_CGROUP_INET_SOCK_CREATE)) {
        const int fd = bpf_map_get_fd_by_id(id);
        if (fd < 0) continue;
        bpf_map_info info{};
        __u32 length = sizeof(info);
        if (bpf_obj_get_info_by_fd(fd, &info, &length) == 0 && std::string(info.name) == "sockets") {
            __u64 key = 0, next = 0;
            for (const __u64* previous = nullptr; bpf_map_get_next_key(fd, previous, &next) == 0;
                 previous = &key) {
                key = next;
                kv_socket socket{};
                if (bpf_map_lookup_elem(fd, &key, &socket) != 0) continue;
                char hex[32];
                std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(key));
                lines += "cookie " + std::to_string(key) + " (sk:" + hex + ") process " +
                         std::to_string(socket.owner.tgid) + " (" +
                         processState(static_cast<pid_t>(socket.owner.tgid)) + ")" + " reported " +
                         std::to_string(socket.owner.reported) + " protocol " +
                         std::to_string(socket.bytes.protocol) + " tcp state " +
                         std::to_string(socket.bytes.tcp_state) + " local port " +
                         std::to_string(socket.bytes.local_port) + "\n";
            }
        }
        ::close(fd);
    }
    return lines.empty() ? "none\n" : lines;
}

// Tracepoint, tracing and iterator links (anywhere on the machine) whose program shares a map with these.
int tracersSharing(const std::set<__u32>& maps) {
    int found = 0;
    for (__u32 id = 0; bpf_link_get_next_id(id, &id) == 0;) {
        const int fd = bpf_link_get_fd_by_id(id);
        if (fd < 0) continue;
        bpf_link_info info{};
        __u32 length = sizeof(info);
        const bool tracing = bpf_obj_get_info_by_fd(fd, &info, &length) == 0 &&
                             (info.type == BPF_LINK_TYPE_RAW_TRACEPOINT || info.type == BPF_LINK_TYPE_TRACING ||
                              info.type == BPF_LINK_TYPE_ITER);
        ::close(fd);
        if (!tracing) continue;
        for (const auto map : mapsOfProgram(info.prog_id))
            if (maps.count(map)) {
                ++found;
                break;
            }
    }
    return found;
}

// Takes the cgroup's link at that hook off, as if the kernel had skipped the
// hook: the source keeps its link, detached.
void detachLinkOf(const TestCgroup& cgroup, bpf_attach_type type) {
    for (__u32 id = 0; bpf_link_get_next_id(id, &id) == 0;) {
        const int fd = bpf_link_get_fd_by_id(id);
        if (fd < 0) continue;
        bpf_link_info info{};
        __u32 length = sizeof(info);
        if (bpf_obj_get_info_by_fd(fd, &info, &length) == 0 && info.type == BPF_LINK_TYPE_CGROUP &&
            info.cgroup.cgroup_id == cgroup.id() && info.cgroup.attach_type == type)
            bpf_link_detach(fd);
        ::close(fd);
    }
}

// The kernel does not always run a socket's release hook (here it is taken off the
// cgroup). The flows of such sockets end all the same, with their counts, once no
// process holds the socket any more; one still held stays live, however idle.
TEST_F(KernelFlowSourceTest, AFlowWhoseSocketClosedWithoutItsReleaseHookEndsOnceNoProcessHoldsIt) {
    detachLinkOf(*cgroup, BPF_CGROUP_INET_SOCK_RELEASE);
    ASSERT_EQ(attachedPrograms(cgroup->path(), BPF_CGROUP_INET_SOCK_RELEASE), 0);
    auto holder = std::make_unique<Client>(
        *cgroup, network->clientNamespace(),
        std::vector<std::string>{"udp-hold", TestNetwork::serverIPv4, std::to_string(echoPort), "300"});
    ASSERT_EQ(holder->readLine(), "ready");
    const auto done = run({"udp", TestNetwork::serverIPv4, std::to_string(echoPort), "200"});
    ASSERT_EQ(done.status, 0);
    const auto flows = provider->flowsOf(done.pid);
    ASSERT_EQ(flows.size(), 1u);
    const auto closed = provider->closeReport(*flows[0]);
    ASSERT_TRUE(closed) << "the flow of a socket nobody holds ends";
    EXPECT_EQ(closed->out, 200u);
    EXPECT_EQ(closed->in, 200u);
    EXPECT_EQ(source->counters().sweptSockets, 1u);

    // Every sweep that found the first gone looked at the held one too.
    const auto held = provider->flowsOf(holder->pid());
    ASSERT_EQ(held.size(), 1u);
    for (const auto& report : provider->reports(held[0]->socketCookie()))
        EXPECT_NE(report.event, NEFilterReportEvent::flowClosed) << "a socket still held is live";
    holder.reset();  // killed: its socket closes, without the hook
    const auto ended = provider->closeReport(*held[0]);
    ASSERT_TRUE(ended) << "it ends once its process let it go";
    EXPECT_EQ(ended->out, 300u);
    EXPECT_EQ(source->counters().sweptSockets, 2u);
    for (int i = 0; i < 200 && source->counters().liveFlows > 0; ++i) ::usleep(50000);
    EXPECT_EQ(source->counters().liveFlows, 0u);
    EXPECT_EQ(socketEntriesOf(cgroup->path()), "none\n");
}

TEST_F(KernelFlowSourceTest, StopDetachesEveryProgram) {
    const bpf_attach_type types[] = {BPF_CGROUP_INET_SOCK_CREATE, BPF_CGROUP_INET4_CONNECT, BPF_CGROUP_INET6_CONNECT,
                                     BPF_CGROUP_UDP4_SENDMSG,     BPF_CGROUP_UDP6_SENDMSG,  BPF_CGROUP_INET_EGRESS,
                                     BPF_CGROUP_INET_INGRESS,     BPF_CGROUP_INET_SOCK_RELEASE};
    for (auto type : types) {
        EXPECT_EQ(attachedPrograms(cgroup->path(), type), 1) << type;
    }
    // TCP state changes come from a tracepoint: no sockops program makes the stack call out for every TCP socket.
    EXPECT_EQ(attachedPrograms(cgroup->path(), BPF_CGROUP_SOCK_OPS), 0);
    const auto maps = mapsOfAttached(cgroup->path(), BPF_CGROUP_INET_SOCK_RELEASE);
    ASSERT_FALSE(maps.empty());
    EXPECT_EQ(tracersSharing(maps), 3)
        << "the TCP state tracer, the held sockets' iterator and the refused processes' exit tracer of this source";
    source->stop();
    EXPECT_FALSE(source->attached());
    for (auto type : types) {
        EXPECT_EQ(attachedPrograms(cgroup->path(), type), 0) << type;
    }
    EXPECT_EQ(tracersSharing(maps), 0) << "the tracers are detached too";
    // Nothing refuses any more, and nothing is seen.
    source->applyKernelPolicy({{}, {}, true, {}, {}});
    EXPECT_EQ(run({"tcp", TestNetwork::serverIPv4, std::to_string(echoPort), "10"}).status, 0);
}

TEST(KernelFlowSourceSetupTest, AMissingCgroupIsRefusedWithItsNameAndLeavesNothingAttached) {
    if (::geteuid() != 0) GTEST_SKIP() << "The kernel flow source needs root (eBPF programs, cgroups)";
    const auto missing = std::filesystem::path("/nonexistent-kestovar") / std::to_string(::getpid());
    auto source = KernelFlowSource::make({missing, std::chrono::milliseconds(100)});
    const auto refusal = source->applySettings(NEFilterSettings::everyFlowToProvider());
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find(missing.string()), std::string::npos) << *refusal;
    EXPECT_FALSE(source->attached());
    source->start(std::make_shared<FlowRecorder>());  // logged, no thread
    source->stop();
}

}  // namespace
}  // namespace kestovar::testing
