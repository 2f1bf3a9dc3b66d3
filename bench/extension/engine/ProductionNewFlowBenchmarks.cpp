// New flows through the filter engine on the sources the filter program uses:
// the process cache over this machine's /proc (pidfds), the coalescing
// repository and the DNS answer cache, with N distinct live processes making
// the flows (children of this benchmark). Reports flows per second and the
// median time of one new flow ("median_ns") at each N, as BM_NewFlow does on
// table fakes. Closing a batch is not timed, as there.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>

#include "extension/attribution/ProductionAttributionSources.h"
#include "extension/engine/FilterEngine.h"
#include "platform/process/ProcessIdentity.h"

extern char** environ;

namespace kestovar {
namespace {

constexpr std::size_t kProductionBatch = 4096;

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
        for (pid_t pid : pids_) {
            const auto key = Pid::system().identity(pid);
            starts_.push_back(key ? key->startTicks : 0);
        }
    }
    ~SleepingChildren() {
        for (pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    std::size_t size() const { return pids_.size(); }
    pid_t pid(std::size_t i) const { return pids_[i]; }
    std::uint64_t start(std::size_t i) const { return starts_[i]; }

  private:
    std::vector<pid_t> pids_;
    std::vector<std::uint64_t> starts_;
};

struct ProductionSetup {
    explicit ProductionSetup(int processes) : children(processes) {
        engine = FilterEngine::make(provider, attribution::makeAttributionSources({}), [this](EncodedUpdates batch) {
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

    void closeAll(std::vector<std::shared_ptr<NEFilterSocketFlow>>& batch) {
        engine->modelQueue()->sync([&] {
            for (const auto& flow : batch) engine->process(FilterEngine::Event::flowClosed, flow, std::nullopt, 100, 100);
            engine->flushPendingUpdates();
        });
        batch.clear();
    }

    std::shared_ptr<NEFilterSocketFlow> makeFlow(std::uint64_t n) {
        NEFilterSocketFlow::Properties properties;
        properties.socketCookie = ++cookie;
        const std::size_t i = n % children.size();
        properties.sourceProcess.pid = children.pid(i);
        properties.sourceProcess.startTime = children.start(i);
        properties.localEndpoint = NWHostEndpoint{"192.168.1.20", std::to_string(40000 + n % 20000)};
        properties.remoteEndpoint = NWHostEndpoint{"93.184.216." + std::to_string(n % 250), n % 4 ? "443" : "80"};
        return NEFilterSocketFlow::make(std::move(properties));
    }

    SleepingChildren children;
    std::shared_ptr<ProductionBenchProvider> provider = std::make_shared<ProductionBenchProvider>();
    std::shared_ptr<FilterEngine> engine;
    std::uint64_t cookie = 0;
    std::size_t sentBytes = 0;
};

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
    std::vector<std::shared_ptr<NEFilterSocketFlow>> batch;
    std::vector<double> latencies;
    latencies.reserve(1 << 20);
    std::size_t next = kProductionBatch;
    std::uint64_t n = 0;
    for (auto _ : state) {
        if (next == kProductionBatch) {
            state.PauseTiming();
            setup.closeAll(batch);
            for (std::size_t i = 0; i < kProductionBatch; ++i) batch.push_back(setup.makeFlow(n++));
            next = 0;
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(setup.engine->handle(FilterEngine::Event::newFlow, batch[next++], std::nullopt, 0,
                                                      std::nullopt, std::nullopt));
        if (latencies.size() < latencies.capacity())
            latencies.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    }
    setup.engine->modelQueue()->flush();
    std::nth_element(latencies.begin(), latencies.begin() + latencies.size() / 2, latencies.end());
    state.counters["median_ns"] = latencies.empty() ? 0 : latencies[latencies.size() / 2];
    std::nth_element(latencies.begin(), latencies.begin() + latencies.size() * 99 / 100, latencies.end());
    state.counters["p99_ns"] = latencies.empty() ? 0 : latencies[latencies.size() * 99 / 100];
    state.counters["flows_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// One run per size: starting ten thousand processes is not repeated to estimate an iteration count.
BENCHMARK(BM_NewFlowOnTheProductionSources)->Arg(64)->Arg(300)->Arg(1000)->Arg(10000)->UseRealTime()->Iterations(200000);

}  // namespace
}  // namespace kestovar

BENCHMARK_MAIN();
