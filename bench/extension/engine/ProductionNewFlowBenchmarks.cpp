// New flows through the filter engine on the sources the filter program uses:
// the process cache over this machine's /proc (pidfds), the coalescing
// repository and the DNS answer cache holding the names of the remote
// addresses, with N distinct live processes making the flows (children of this
// benchmark). The flows are made as the kernel flow source makes them (the
// maker's pid, start time, executable and parent recorded), a look's worth at a
// time just before the engine sees them, and each look's events are one batch
// whose changes are sent together at its end. Every flow also closes, as every flow
// of the program does: each iteration opens one flow and closes the one opened
// a window of flows before, both timed. Reports flows opened and closed per
// second, and the median and 99th percentile of one new flow ("median_ns",
// "p99_ns") and of one close ("close_median_ns").
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>

#include "extension/attribution/ProductionAttributionSources.h"
#include "extension/dns/DnsCache.h"
#include "extension/engine/FilterEngine.h"
#include "platform/process/ProcessIdentity.h"

extern char** environ;

namespace kestovar {
namespace {

// Flows open at once: each new flow closes the one opened this many flows before.
constexpr std::size_t kProductionLiveFlows = 4096;
// Flows made together before they are handed over: what one look of the kernel
// flow source reads from its ring at a high rate.
constexpr std::size_t kProductionLookFlows = 256;
// Remote addresses the flows go to, each named in the DNS cache.
constexpr int kProductionRemotes = 250;

class ProductionBenchProvider : public NEFilterDataProvider {
  public:
    void startFilter(StartCompletion completion) override { completion(std::nullopt); }
    void stopFilter(NEProviderStopReason, std::function<void()> completion) override { completion(); }
};

// N sleeping children and their identities; all are ended when it goes.
class SleepingChildren {
  public:
    explicit SleepingChildren(int count) {
        char program[] = "/bin/sleep";
        char seconds[] = "3600";
        char* argv[] = {program, seconds, nullptr};
        for (int i = 0; i < count; ++i) {
            pid_t pid = 0;
            if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) break;
            pids_.push_back(pid);
        }
        std::error_code error;
        const auto executable = std::filesystem::canonical(program, error);
        path_ = error ? std::string(program) : executable.string();
        for (pid_t pid : pids_) {
            const auto key = Pid::system().identity(pid);
            starts_.push_back(key ? key->startTicks : 0);
        }
        const auto self = Pid::system().identity(::getpid());
        selfStart_ = self ? self->startTicks : 0;
    }
    ~SleepingChildren() {
        for (pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    std::size_t size() const { return pids_.size(); }
    pid_t pid(std::size_t i) const { return pids_[i]; }
    std::uint64_t start(std::size_t i) const { return starts_[i]; }
    const std::string& path() const { return path_; }
    std::uint64_t parentStart() const { return selfStart_; }

  private:
    std::vector<pid_t> pids_;
    std::vector<std::uint64_t> starts_;
    std::string path_;
    std::uint64_t selfStart_ = 0;
};

struct ProductionSetup {
    explicit ProductionSetup(int processes) : children(processes) {
        for (int i = 0; i < kProductionRemotes; ++i)
            names.store("host" + std::to_string(i) + ".example.org", *IPAddress::fromString(remoteAddress(i)));
        engine = FilterEngine::make(provider, attribution::makeAttributionSources({.names = &names}),
                                    [this](EncodedUpdates batch, bool) {
                                        for (const auto& update : batch) sentBytes += update.encoded.size();
                                    });
        engine->enabled = true;
        // Warm: every process and its bundle exist, as on a machine that runs for a while.
        for (std::size_t i = 0; i < children.size(); ++i) {
            auto flow = makeFlow(i);
            engine->handle(FilterEngine::Event::newFlow, flow, std::nullopt, 0, std::nullopt, std::nullopt);
            engine->handle(FilterEngine::Event::flowClosed, flow, std::nullopt, 0, 0, 0);
        }
        engine->modelQueue()->flush();
    }
    ~ProductionSetup() { engine->stop(); }

    static std::string remoteAddress(std::uint64_t n) { return "93.184.216." + std::to_string(n % kProductionRemotes); }

    std::shared_ptr<NEFilterSocketFlow> makeFlow(std::uint64_t n) {
        NEFilterSocketFlow::Properties properties;
        properties.socketCookie = ++cookie;
        const std::size_t i = n % children.size();
        properties.sourceProcess.pid = children.pid(i);
        properties.sourceProcess.startTime = children.start(i);
        properties.sourceProcess.executablePath = children.path();
        properties.sourceProcess.parentPid = ::getpid();
        properties.sourceProcess.parentStartTime = children.parentStart();
        properties.localEndpoint = NWHostEndpoint{"192.168.1.20", std::to_string(40000 + n % 20000)};
        properties.remoteEndpoint = NWHostEndpoint{remoteAddress(n), n % 4 ? "443" : "80"};
        return NEFilterSocketFlow::make(std::move(properties));
    }

    SleepingChildren children;
    DnsCache names;
    std::shared_ptr<ProductionBenchProvider> provider = std::make_shared<ProductionBenchProvider>();
    std::shared_ptr<FilterEngine> engine;
    std::uint64_t cookie = 0;
    std::size_t sentBytes = 0;
};

double percentile(std::vector<double>& values, std::size_t perCent) {
    if (values.empty()) return 0;
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(values.size() * perCent / 100);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

void BM_NewFlowOnTheProductionSources(benchmark::State& state) {
    // A pidfd per cached process: the filter program raises its limit at start, so does this.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ProductionSetup setup(static_cast<int>(state.range(0)));
    if (setup.children.size() != static_cast<std::size_t>(state.range(0))) {
        state.SkipWithError("could not start the processes");
        return;
    }
    // The flows are made a look at a time, untimed, as the kernel flow source makes the
    // flows of the events one look read and then hands each over: a flow the engine sees
    // was made moments before, never long enough before to have left the caches.
    std::vector<std::shared_ptr<NEFilterSocketFlow>> made;
    made.reserve(kProductionLookFlows);
    std::uint64_t madeCount = 0;
    std::deque<std::shared_ptr<NEFilterSocketFlow>> live;
    std::vector<double> opens;
    std::vector<double> closes;
    opens.reserve(static_cast<std::size_t>(state.max_iterations));
    closes.reserve(static_cast<std::size_t>(state.max_iterations));
    std::size_t next = 0;
    for (auto _ : state) {
        if (next == made.size()) {
            // The look's changes leave together, as the source's event batch sends them.
            if (madeCount > 0) setup.engine->endBatch();
            state.PauseTiming();
            made.clear();
            for (std::size_t i = 0; i < kProductionLookFlows; ++i) made.push_back(setup.makeFlow(madeCount++));
            next = 0;
            state.ResumeTiming();
            setup.engine->beginBatch();
        }
        auto& flow = made[next++];
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(
            setup.engine->handle(FilterEngine::Event::newFlow, flow, std::nullopt, 0, std::nullopt, std::nullopt));
        auto end = std::chrono::steady_clock::now();
        opens.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        live.push_back(std::move(flow));
        if (live.size() > kProductionLiveFlows) {
            start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(
                setup.engine->handle(FilterEngine::Event::flowClosed, live.front(), std::nullopt, 0, 1200, 64000));
            end = std::chrono::steady_clock::now();
            closes.push_back(std::chrono::duration<double, std::nano>(end - start).count());
            live.pop_front();
        }
    }
    setup.engine->endBatch();
    setup.engine->modelQueue()->flush();
    state.counters["median_ns"] = percentile(opens, 50);
    state.counters["p99_ns"] = percentile(opens, 99);
    state.counters["close_median_ns"] = percentile(closes, 50);
    state.counters["flows_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// One run per size: starting ten thousand processes is not repeated to estimate an iteration count.
BENCHMARK(BM_NewFlowOnTheProductionSources)->Arg(64)->Arg(300)->Arg(1000)->Arg(10000)->UseRealTime()->Iterations(200000);

}  // namespace
}  // namespace kestovar

BENCHMARK_MAIN();
