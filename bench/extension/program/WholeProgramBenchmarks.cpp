// The whole filter program in system mode, measured from outside: the built
// program runs as its own process on the kernel flow source, watching a test
// cgroup, with the application's model-sync client attached (this process,
// mirroring the model). Load comes from child processes in that cgroup. Its CPU
// (utime + stime) and resident memory are read from /proc/<pid>. Needs root.
//
// Counters: cpu_percent_of_core over the measured window (ran_percent_of_core:
// the same from the threads' run times, to the nanosecond); rss_mb before and
// after; for idle flows the number reached and the memory per live flow; for
// connects the overhead against the same loop in a sibling cgroup that no
// program watches. The long UDP-heavy run is opt-in:
// KESTOVAR_BENCH_RSS_MINUTES=<minutes>. KESTOVAR_BENCH_PROGRAM_BUNDLE=<extension bundle>
// measures another build of the program.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app/model/ApplicationModelTypes.h"
#include "app/model/PresentationAppTreeModel.h"
#include "bench/extension/program/ChildrenOfAnApplication.h"
#include "bench/extension/program/FilterProgramProcess.h"
#include "bench/extension/program/FlowLoad.h"
#include "bench/platform/netext/kernel/ProgramRunCosts.h"
#include "messaging/client/ContentFilterClient.h"
#include "messaging/modelsync/ModelSyncClient.h"
#include "messaging/status/MachServiceName.h"
#include "platform/bundle/Bundle.h"
#include "platform/dispatch/DispatchQueue.h"
#include "shared/model/Rule.h"
#include "shared/model/RuleTransport.h"
#include "shared/model/SerializedUpdate.h"
#include "shared/model/XPCPayload.h"
#include "shared/settings/Keys.h"

namespace kestovar::bench {
namespace {

constexpr double kClientPatience = 20.0;

// Pumps the main queue (the client's and the mirror's) until the reply came.
template <class T>
std::optional<T> awaitReply(std::future<T>& future) {
    RunLoop::runUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                      kClientPatience);
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
    return future.get();
}

// Pumps the main queue for `seconds`, or until `done`.
void pumpFor(double seconds, const std::function<bool()>& done = [] { return false; }) {
    RunLoop::runUntil(done, seconds);
}

// The application's side: filtering switched on, the model mirrored over the model-sync channel.
class AttachedApplication {
public:
    AttachedApplication()
        : client_(ContentFilterClient::makeWithoutOptions(
              {[service = machServiceName(Bundle(FilterProgramProcess::programBundle()))] { return service; }, 0,
               DispatchQueue::main()})) {}

    // "" once attached; what failed otherwise.
    std::string attach() {
        // Filtering on, as the application runs it, without locking everything down.
        if (!keys::fullLockdown().write(false)) return "the lockdown setting cannot be written";
        std::promise<bool> filtering;
        client_->setFilter(true, [&](const ContentFilterClient::Result<bool>& result) {
            filtering.set_value(std::holds_alternative<bool>(result) && std::get<bool>(result));
        });
        auto switched = filtering.get_future();
        if (awaitReply(switched) != std::optional<bool>(true)) return "filtering was not switched on";
        std::promise<std::shared_ptr<LLXPCListenerEndpoint>> granted;
        client_->getModelSyncConnectionEndpoint([&](const auto& result) {
            auto* endpoint = std::get_if<std::shared_ptr<LLXPCListenerEndpoint>>(&result);
            granted.set_value(endpoint ? *endpoint : nullptr);
        });
        auto endpoint = granted.get_future();
        auto received = awaitReply(endpoint);
        if (!received || !*received) return "the model-sync endpoint was not granted";
        modelSync_->setModel(mirror_);
        modelSync_->connect(**received);
        for (int attempt = 0; attempt < 20 && !mirror_->modelReadySubject.value(); ++attempt) {
            client_->requestFullModelRefresh();
            pumpFor(1.0, [&] { return mirror_->modelReadySubject.value(); });
        }
        return mirror_->modelReadySubject.value() ? "" : "the model never arrived";
    }

    bool knowsProcess(pid_t pid) const { return mirror_->processMap.count(pid) > 0; }
    // The flows the program's own tree holds (its dump's flow lines); -1 without an answer.
    long programFlows() {
        std::promise<std::string> dumped;
        client_->getModelDump([&](const ContentFilterClient::Result<std::string>& result) {
            auto* text = std::get_if<std::string>(&result);
            dumped.set_value(text ? *text : std::string());
        });
        auto future = dumped.get_future();
        const auto dump = awaitReply(future);
        if (!dump || dump->empty()) return -1;
        long flows = 0;
        for (std::size_t at = dump->find("<->"); at != std::string::npos; at = dump->find("<->", at + 3)) ++flows;
        return flows;
    }
    std::size_t flows() const { return mirror_->flowMap.size(); }
    // The application's rule set, whole, as the list sends it.
    void sendRules(const XPCPayload::RuleSet& rules) {
        modelSync_->connection()->sendEncoded(
            SerializedUpdate(SerializedUpdate::UpdateType::update, XPCPayload::bundleRuleSet(rules)));
    }

private:
    std::shared_ptr<ContentFilterClient> client_;
    std::shared_ptr<PresentationAppTreeModel> mirror_ = PresentationAppTreeModel::makeForApplication();
    std::shared_ptr<ModelSyncClient> modelSync_ = ModelSyncClient::make(DispatchQueue::main());
};

// The program started, the application attached, and its kernel programs seeing the cgroup.
struct RunningProgram {
    FilterProgramProcess program;
    AttachedApplication application;

    RunningProgram()
        : program(BenchSurroundings::get().stateRoot() / "state", BenchSurroundings::get().watched()) {}

    // "" when it runs and sees the cgroup's flows; what failed otherwise.
    std::string start(const LoopbackServer& server) {
        if (auto why = program.start(); !why.empty()) return why;
        if (auto why = application.attach(); !why.empty()) return why;
        // The kernel programs attach after the service listens: a datagram a second until one shows in the model.
        for (int attempt = 0; attempt < 30; ++attempt) {
            const pid_t pid = probeProcess(server);
            if (pid > 0 && RunLoop::runUntil([&] { return application.knowsProcess(pid); }, 1.0)) return "";
        }
        return "no flow of the cgroup reached the model";
    }

    // A process in the cgroup that sends one datagram and ends.
    static pid_t probeProcess(const LoopbackServer& server) {
        const pid_t child = ::fork();
        if (child == 0) {
            enterCgroup(BenchSurroundings::get().watched());
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ::sendto(fd, "probe", 5, 0, reinterpret_cast<const sockaddr*>(&server.udp()), sizeof(sockaddr_in));
            ::close(fd);
            ::_exit(0);
        }
        if (child > 0) ::waitpid(child, nullptr, 0);
        return child;
    }
};

bool skipWithoutSurroundings(benchmark::State& state) {
    installApplicationModelFactory();
    auto& surroundings = BenchSurroundings::get();
    if (surroundings.ready()) return false;
    state.SkipWithError(surroundings.why().c_str());
    return true;
}

// The program's CPU and memory while the cgroup makes flows at a rate (TCP and UDP
// half and half, from four processes). Arguments: flows a minute (0: idle), seconds.
void BM_WholeProgramAtFlowRate(benchmark::State& state) {
    if (skipWithoutSurroundings(state)) return;
    const long perMinute = state.range(0);
    const double seconds = static_cast<double>(state.range(1));
    LoopbackServer server(1, false);
    RunningProgram running;
    if (auto why = running.start(server); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    pumpFor(2.0);  // the start's own work settles
    for (auto _ : state) {
        const double rssBefore = running.program.residentMegabytes();
        const double cpuBefore = running.program.cpuSeconds();
        const auto ranBefore = running.program.threadRunSeconds();
        const auto begin = std::chrono::steady_clock::now();
        long planned = 0;
        {
            FlowMakers makers(BenchSurroundings::get().watched(), server, perMinute, seconds, 0.5, 4);
            planned = makers.planned();
            pumpFor(seconds + 30.0, [&] { return !makers.running(); });
            // An idle run, or one that ended early, still measures the whole window.
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            if (elapsed < seconds) pumpFor(seconds - elapsed);
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.counters["cpu_percent_of_core"] = 100.0 * (running.program.cpuSeconds() - cpuBefore) / elapsed;
        state.counters["ran_percent_of_core"] = 100.0 * ranBetween(ranBefore, running.program.threadRunSeconds()) / elapsed;
        state.counters["rss_mb_before"] = rssBefore;
        state.counters["rss_mb_after"] = running.program.residentMegabytes();
        state.counters["rss_mb_peak"] = running.program.peakResidentMegabytes();
        state.counters["flows_made"] = static_cast<double>(planned);
        state.counters["seconds"] = elapsed;
    }
}
BENCHMARK(BM_WholeProgramAtFlowRate)
    ->ArgNames({"flows_per_min", "seconds"})
    ->Args({0, 20})
    ->Args({10'000, 60})
    ->Args({100'000, 60})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Idle long-lived TCP flows: as many as the machine opens (aim: the argument),
// then the program's CPU over a quiet window and its memory per live flow.
// Arguments: flows wanted, seconds measured, flows opened a second. Opened
// faster than the program hands them over, they wait in its backlog: a burst
// whose flows do not all reach the model lost some (flows_in_mirror).
void BM_WholeProgramIdleFlows(benchmark::State& state) {
    if (skipWithoutSurroundings(state)) return;
    const long wanted = state.range(0);
    const double seconds = static_cast<double>(state.range(1));
    const long perSecond = state.range(2);
    LoopbackServer server(8, true);
    RunningProgram running;
    if (auto why = running.start(server); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    pumpFor(2.0);
    for (auto _ : state) {
        const double rssBefore = running.program.residentMegabytes();
        const auto opening = std::chrono::steady_clock::now();
        IdleConnections idle(BenchSurroundings::get().watched(), server, wanted, 16, perSecond);
        const double openSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - opening).count();
        // Until the model holds them all, or has not grown for five seconds.
        std::size_t last = 0;
        for (int quiet = 0, i = 0; i < 3000 && quiet < 50; ++i) {
            pumpFor(0.1);
            const std::size_t now = running.application.flows();
            if (now >= static_cast<std::size_t>(idle.opened())) break;
            quiet = now == last ? quiet + 1 : 0;
            last = now;
        }
        // From the first connect until the application's model held them (or gave up).
        const double handedOverSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - opening).count();
        pumpFor(3.0);  // the last reports and the first rounds after them
        const double rssWith = running.program.residentMegabytes();
        const double cpuBefore = running.program.cpuSeconds();
        const auto begin = std::chrono::steady_clock::now();
        pumpFor(seconds);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.counters["cpu_percent_of_core"] = 100.0 * (running.program.cpuSeconds() - cpuBefore) / elapsed;
        state.counters["flows_opened"] = static_cast<double>(idle.opened());
        state.counters["flows_opened_per_s"] = static_cast<double>(perSecond);
        state.counters["rss_mb_peak"] = running.program.peakResidentMegabytes();
        state.counters["flows_in_mirror"] = static_cast<double>(running.application.flows());
        // Asked last: the dump itself costs the program memory.
        state.counters["flows_in_program"] = static_cast<double>(running.application.programFlows());
        state.counters["open_seconds"] = openSeconds;
        state.counters["seconds_until_in_mirror"] = handedOverSeconds;
        state.counters["rss_mb_before"] = rssBefore;
        state.counters["rss_mb_with_flows"] = rssWith;
        state.counters["bytes_per_live_flow"] =
            idle.opened() > 0 ? (rssWith - rssBefore) * 1024.0 * 1024.0 / static_cast<double>(idle.opened()) : 0.0;
    }
}
BENCHMARK(BM_WholeProgramIdleFlows)
    ->ArgNames({"flows", "seconds", "per_s"})
    ->Args({10'000, 20, 5'000})
    ->Args({100'000, 30, 5'000})
    // A burst: 25,000 new flows a second for four seconds.
    ->Args({100'000, 10, 25'000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Connect latency with the program running and attached, against the same loop
// in a sibling cgroup no program watches, rounds alternating. Counters: medians
// of the rounds' mean connect time and the overhead in percent and microseconds;
// the load average and how many of the other cores were busy meanwhile; with
// KESTOVAR_BENCH_BPF_STATS=1, each of the filter's programs' mean run time and
// runs per watched connect, and their sum per watched connect. Argument: what the
// user side does meanwhile: 0 as the application runs it (the model mirrored as
// it comes), 1 the application reads nothing until the rounds end, 2 the filter
// program stopped (SIGSTOP) for the rounds, so that nothing reads the kernel's
// events (past 256 KB unread, each event asks for a wake-up of the stopped reader
// until the ring is full; then events are dropped).
void BM_WholeProgramConnectOverhead(benchmark::State& state) {
    if (skipWithoutSurroundings(state)) return;
    const long mode = state.range(0);
    static const int statistics = enableProgramStatisticsWhenAsked();
    LoopbackServer server(1, false);
    RunningProgram running;
    if (auto why = running.start(server); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    pumpFor(2.0);
    constexpr int rounds = 101, connectsPerRound = 300;
    for (auto _ : state) {
        const auto runsBefore = filterProgramRuns();
        const auto coresBefore = CoreTimes::now();
        if (mode == 2) ::kill(running.program.pid(), SIGSTOP);
        auto times = std::async(std::launch::async, [&] {
            return connectSideBySide(BenchSurroundings::get().watched(), BenchSurroundings::get().plain(),
                                     server.tcp().front(), rounds, connectsPerRound);
        });
        // The model-sync messages of the watched rounds reach the application meanwhile.
        if (mode == 0)
            pumpFor(600.0, [&] { return times.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        const ConnectTimes measured = times.get();
        const auto runs = runsBetween(runsBefore, filterProgramRuns());
        const double otherBusy = otherCoresBusy(coresBefore, CoreTimes::now());
        if (mode == 2) ::kill(running.program.pid(), SIGCONT);
        if (mode != 0) pumpFor(5.0);  // what waited reaches the application before the next run
        state.counters["plain_us"] = measured.plainMicroseconds;
        state.counters["watched_us"] = measured.watchedMicroseconds;
        state.counters["overhead_us"] = measured.watchedMicroseconds - measured.plainMicroseconds;
        state.counters["overhead_percent"] =
            measured.plainMicroseconds > 0
                ? 100.0 * (measured.watchedMicroseconds - measured.plainMicroseconds) / measured.plainMicroseconds
                : 0.0;
        state.counters["load_1min"] = loadAverage();
        state.counters["other_cores_busy"] = otherBusy;
        if (statistics >= 0 || programStatisticsOn()) {
            const double watchedConnects = static_cast<double>(rounds) * connectsPerRound;
            double total = 0;
            for (const auto& [name, ran] : runs) {
                state.counters[name + "_ns"] = static_cast<double>(ran.nanoseconds) / static_cast<double>(ran.runs);
                state.counters[name + "_runs_per_connect"] = static_cast<double>(ran.runs) / watchedConnects;
                total += static_cast<double>(ran.nanoseconds);
            }
            state.counters["hooks_us_per_connect"] = total / watchedConnects / 1000.0;
        }
    }
}
BENCHMARK(BM_WholeProgramConnectOverhead)
    ->ArgName("user_side")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Waits until the program has done with what came before: a half second in which
// its threads ran little more than it runs idle (`idleRate`, seconds a second),
// or thirty seconds.
void settle(const FilterProgramProcess& program, double idleRate) {
    for (int i = 0; i < 60; ++i) {
        const auto before = program.threadRunSeconds();
        pumpFor(0.5);
        if (ranBetween(before, program.threadRunSeconds()) < 0.002 + idleRate * 0.5) return;
    }
}

// A child cgroup of the watched one, named as a desktop launcher names an
// application's unit; removed when it goes (its processes have ended by then).
struct UnitCgroup {
    explicit UnitCgroup(std::filesystem::path at) : path(std::move(at)) { std::filesystem::create_directory(path); }
    ~UnitCgroup() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    UnitCgroup(const UnitCgroup&) = delete;
    UnitCgroup& operator=(const UnitCgroup&) = delete;
    std::filesystem::path path;
};

struct ChildrenCost {
    double ranSecondsPerChild = 0;  // the program's threads' run time, its idle run time taken off
    double cpuSecondsPerChild = 0;  // utime + stime (clock ticks), the same
    double idlePercentOfCore = 0;   // with the live processes up, before the children
    long refused = -1;              // the children's connects that failed; -1: the application did not finish
};

// What the program spends on each of `children` short children of `application`
// (a fresh launch of it, holding `live` processes meanwhile, after `earlier` ended
// ones), from "go" until the program is quiet again.
ChildrenCost costPerChild(RunningProgram& running, const std::filesystem::path& application,
                          const std::filesystem::path& cgroup, int port, long children, long live, long earlier) {
    ChildrenCost cost;
    ChildrenOfAnApplication app(application, cgroup, port, children, live, earlier);
    auto ready = std::async(std::launch::async, [&] { return app.ready(); });
    pumpFor(300.0, [&] { return ready.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    if (!ready.get()) return cost;
    auto& program = running.program;
    settle(program, 0.0);
    const auto idleBefore = program.threadRunSeconds();
    const auto idleBegin = std::chrono::steady_clock::now();
    pumpFor(2.0);
    const double idleRate = ranBetween(idleBefore, program.threadRunSeconds()) /
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - idleBegin).count();
    cost.idlePercentOfCore = 100.0 * idleRate;
    const auto ranBefore = program.threadRunSeconds();
    const double cpuBefore = program.cpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    // The model-sync messages reach the application meanwhile, as they do when it runs.
    auto refused = std::async(std::launch::async, [&] { return app.runChildren(); });
    pumpFor(900.0, [&] { return refused.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    cost.refused = refused.get();
    settle(program, idleRate);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double idle = idleRate * elapsed;
    const double perChild = 1.0 / static_cast<double>(children);
    cost.ranSecondsPerChild = (ranBetween(ranBefore, program.threadRunSeconds()) - idle) * perChild;
    cost.cpuSecondsPerChild = (program.cpuSeconds() - cpuBefore - idle) * perChild;
    return cost;
}

// What a new process of a blocked application costs the program against an
// allowed one's: two copies of bash, one blocked by its file, each launched
// anew to start short children one after another that each connect once (the
// blocked one's refused). The allowed application runs first, then the blocked
// one, under the same rules. Arguments: the processes each has had before
// (ended, each connected once), the live ones each holds meanwhile (the same,
// then asleep), the children measured, and 1 to name the applications by their
// units (each launched in a cgroup named as a desktop launcher names it, the
// rule on the blocked one's id) rather than by their files. Counters: the program's run time per
// child in microseconds (threads' schedstat; cpu_: utime + stime, coarse) with
// its idle run time taken off, their ratio, the refusals, the idle program's
// share of a core with the live processes up.
void BM_WholeProgramNewProcessOfABlockedApplication(benchmark::State& state) {
    if (skipWithoutSurroundings(state)) return;
    const long earlier = state.range(0);
    const long live = state.range(1);
    const long children = state.range(2);
    const bool byUnit = state.range(3) != 0;
    const auto blocked = BenchSurroundings::get().stateRoot() / "blocked-application";
    const auto allowed = BenchSurroundings::get().stateRoot() / "allowed-application";
    if (!copyShell(blocked) || !copyShell(allowed)) {
        state.SkipWithError("cannot copy /bin/bash");
        return;
    }
    LoopbackServer server(1, false);
    const int port = ntohs(server.tcp().front().sin_port);
    RunningProgram running;
    if (auto why = running.start(server); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    const auto block = std::make_shared<Rule>(UUID::random(), RuleVerdict::block, std::nullopt, std::nullopt,
                                              std::nullopt, std::nullopt, FlowProto::any, FlowDirection::any,
                                              FlowTrafficClass::any, std::nullopt, 0);
    const auto& watched = BenchSurroundings::get().watched();
    const std::optional<UnitCgroup> blockedUnit =
        byUnit ? std::optional<UnitCgroup>(std::in_place, watched / "app-org.example.BenchBlocked-1.scope") : std::nullopt;
    const std::optional<UnitCgroup> allowedUnit =
        byUnit ? std::optional<UnitCgroup>(std::in_place, watched / "app-org.example.BenchAllowed-2.scope") : std::nullopt;
    const auto blockedCgroup = byUnit ? blockedUnit->path : watched;
    const auto allowedCgroup = byUnit ? allowedUnit->path : watched;
    const std::string key = byUnit ? std::string("org.example.BenchBlocked") : blocked.string();
    const XPCPayload::RuleSet rules{{key, {RuleTransport(std::nullopt, block)}}};
    // Sent until a connect of the blocked application is refused: then the kernel has them.
    bool arrived = false;
    for (int attempt = 0; attempt < 40 && !arrived; ++attempt) {
        running.application.sendRules(rules);
        pumpFor(0.5);
        ChildrenOfAnApplication probe(blocked, blockedCgroup, port, 1, 0, 0);
        arrived = probe.ready() && probe.runChildren() == 1;
    }
    if (!arrived) {
        state.SkipWithError("the block rule never reached the kernel");
        return;
    }
    for (auto _ : state) {
        const ChildrenCost allowedCost = costPerChild(running, allowed, allowedCgroup, port, children, live, earlier);
        const ChildrenCost blockedCost = costPerChild(running, blocked, blockedCgroup, port, children, live, earlier);
        if (allowedCost.refused < 0 || blockedCost.refused < 0) {
            state.SkipWithError("an application did not finish its children");
            return;
        }
        state.counters["allowed_us_per_child"] = 1e6 * allowedCost.ranSecondsPerChild;
        state.counters["blocked_us_per_child"] = 1e6 * blockedCost.ranSecondsPerChild;
        state.counters["blocked_to_allowed"] =
            allowedCost.ranSecondsPerChild > 0 ? blockedCost.ranSecondsPerChild / allowedCost.ranSecondsPerChild : 0.0;
        state.counters["cpu_allowed_us_per_child"] = 1e6 * allowedCost.cpuSecondsPerChild;
        state.counters["cpu_blocked_us_per_child"] = 1e6 * blockedCost.cpuSecondsPerChild;
        state.counters["allowed_refused"] = static_cast<double>(allowedCost.refused);
        state.counters["blocked_refused"] = static_cast<double>(blockedCost.refused);
        state.counters["idle_percent_allowed_live"] = allowedCost.idlePercentOfCore;
        state.counters["idle_percent_blocked_live"] = blockedCost.idlePercentOfCore;
        state.counters["load_1min"] = loadAverage();
    }
}
BENCHMARK(BM_WholeProgramNewProcessOfABlockedApplication)
    ->ArgNames({"ended", "live", "children", "by_unit"})
    ->Args({200, 0, 300, 0})
    ->Args({2'000, 0, 300, 0})
    ->Args({200, 1'000, 300, 0})
    ->Args({200, 0, 300, 1})
    ->Args({2'000, 0, 300, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Resident memory over a long UDP-heavy run (four datagrams in five flows,
// 20,000 flows a minute): after its first minute and at its end. Opt-in, by the
// run's length in minutes in KESTOVAR_BENCH_RSS_MINUTES.
void BM_WholeProgramRssOverTime(benchmark::State& state) {
    const char* minutesText = std::getenv("KESTOVAR_BENCH_RSS_MINUTES");
    if (!minutesText || std::atof(minutesText) <= 1.0) {
        state.SkipWithError("opt-in: KESTOVAR_BENCH_RSS_MINUTES=<minutes, more than 1> runs it");
        return;
    }
    if (skipWithoutSurroundings(state)) return;
    const double minutes = std::atof(minutesText);
    LoopbackServer server(1, false);
    RunningProgram running;
    if (auto why = running.start(server); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    pumpFor(2.0);
    for (auto _ : state) {
        const double rssStart = running.program.residentMegabytes();
        const double cpuBefore = running.program.cpuSeconds();
        const auto begin = std::chrono::steady_clock::now();
        FlowMakers makers(BenchSurroundings::get().watched(), server, 20'000, minutes * 60.0, 0.8, 4);
        pumpFor(60.0, [&] { return !makers.running(); });
        const double rssFirstMinute = running.program.residentMegabytes();
        pumpFor(minutes * 60.0, [&] { return !makers.running(); });
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        const double rssEnd = running.program.residentMegabytes();
        state.counters["rss_mb_start"] = rssStart;
        state.counters["rss_mb_after_first_minute"] = rssFirstMinute;
        state.counters["rss_mb_end"] = rssEnd;
        state.counters["rss_growth_percent"] = 100.0 * (rssEnd - rssFirstMinute) / rssFirstMinute;
        state.counters["cpu_percent_of_core"] = 100.0 * (running.program.cpuSeconds() - cpuBefore) / elapsed;
        state.counters["minutes"] = elapsed / 60.0;
    }
}
BENCHMARK(BM_WholeProgramRssOverTime)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace kestovar::bench

BENCHMARK_MAIN();
