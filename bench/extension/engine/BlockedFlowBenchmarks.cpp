// Blocked against allowed new flows through the filter engine as system mode
// runs it: a kernel policy is attached (the feed reads real executables), half
// of the applications block every flow, and flows come from 64, 512 or 2,048
// known processes. A blocked flow costs its evaluation, its retirement and its
// log lines; it must not cost a walk of the tree or a look at the disk.
// Reports the median time of one flow ("median_ns").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>

#include "extension/engine/FilterEngine.h"
#include "platform/netext/FlowSource.h"
#include "tests/extension/model/AttributionFakes.h"
#include "tests/support/TempDir.h"

namespace kestovar {
namespace {

constexpr int kApplications = 8;
constexpr std::size_t kFlowBatch = 1024;

class PolicyBenchProvider : public NEFilterDataProvider {
  public:
    void startFilter(StartCompletion completion) override { completion(std::nullopt); }
    void stopFilter(NEProviderStopReason, std::function<void()> completion) override { completion(); }
};

// Takes the rules as the kernel source would, without a kernel.
class CountingKernelPolicy : public KernelPolicy {
  public:
    void applyKernelPolicy(const KernelPolicyRules&) override { applied.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<int> applied{0};
};

std::shared_ptr<Rule> everyFlow(int id, RuleVerdict verdict) {
    return std::make_shared<Rule>(test::uuid(id), verdict, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                  FlowProto::any, FlowDirection::any, FlowTrafficClass::any, std::nullopt, 0);
}

struct PolicySetup {
    explicit PolicySetup(int processes) : processes(processes) {
        for (int i = 0; i < processes; ++i) {
            const ProcessId pid = 1000 + i;
            // Each process a program file of its own, so that reading identities costs what it costs.
            const auto path = (programs.path() / ("helper" + std::to_string(i))).string();
            std::ofstream(path) << "#!/bin/sh\n";
            fakes.processes->table[pid] = test::FakeProcess{path};
            fakes.coalescing->byIdentifier["org.example.helper" + std::to_string(i)] = {
                {"org.example.helper" + std::to_string(i), path, nullptr},
                {"org.example.app" + std::to_string(i % kApplications), "org.example.app", nullptr}};
        }
        auto sources = fakes.sources();
        sources.names = nullptr;
        engine = FilterEngine::make(provider, sources, [](EncodedUpdates, bool) {});
        engine->enabled = true;
        engine->modelQueue()->sync([&] { engine->setKernelPolicy(policy); });
        // Even applications block every flow.
        for (int a = 0; a < kApplications; a += 2)
            engine->modelQueue()->sync([&] {
                engine->applyRuleSet({{"org.example.app" + std::to_string(a),
                                       {RuleTransport(std::nullopt, everyFlow(a + 1, RuleVerdict::block))}}});
            });
        // Warm: every process and bundle exists.
        for (int i = 0; i < processes; ++i) {
            auto flow = flowOf(i, static_cast<std::uint64_t>(i));
            engine->handle(FilterEngine::Event::newFlow, flow, std::nullopt, 0, std::nullopt, std::nullopt);
            engine->handle(FilterEngine::Event::flowClosed, flow, std::nullopt, 0, 0, 0);
        }
    }
    ~PolicySetup() { engine->stop(); }

    // A flow of the n-th process of the blocked (or allowed) applications.
    std::shared_ptr<NEFilterSocketFlow> makeFlow(std::uint64_t n, bool blocked) {
        return flowOf(static_cast<int>((2 * n + (blocked ? 0 : 1)) % static_cast<std::uint64_t>(processes)), n);
    }
    std::shared_ptr<NEFilterSocketFlow> flowOf(int i, std::uint64_t n) {
        NEFilterSocketFlow::Properties properties;
        properties.socketCookie = ++cookie;
        properties.sourceProcess.pid = 1000 + i;
        properties.sourceProcess.startTime = 1;
        properties.sourceProcess.appIdentifier = "org.example.helper" + std::to_string(i);
        properties.localEndpoint = NWHostEndpoint{"192.168.1.20", std::to_string(40000 + n % 20000)};
        properties.remoteEndpoint = NWHostEndpoint{"93.184.216." + std::to_string(n % 250), "443"};
        return NEFilterSocketFlow::make(std::move(properties));
    }
    void closeAll(std::vector<std::shared_ptr<NEFilterSocketFlow>>& batch) {
        engine->modelQueue()->sync([&] {
            for (const auto& flow : batch) engine->process(FilterEngine::Event::flowClosed, flow, std::nullopt, 100, 100);
            engine->flushPendingUpdates();
        });
        batch.clear();
    }

    int processes;
    testing::TempDir programs;
    test::AttributionFakes fakes;
    std::shared_ptr<PolicyBenchProvider> provider = std::make_shared<PolicyBenchProvider>();
    std::shared_ptr<CountingKernelPolicy> policy = std::make_shared<CountingKernelPolicy>();
    std::shared_ptr<FilterEngine> engine;
    std::uint64_t cookie = 0;
};

void newFlows(benchmark::State& state, bool blocked) {
    PolicySetup setup(static_cast<int>(state.range(0)));
    const int appliedBefore = setup.policy->applied.load();
    std::vector<std::shared_ptr<NEFilterSocketFlow>> batch;
    std::vector<double> latencies;
    latencies.reserve(1 << 20);
    std::size_t next = kFlowBatch;
    std::uint64_t n = 0;
    FlowVerdict verdict = FlowVerdict::allow;
    for (auto _ : state) {
        if (next == kFlowBatch) {
            state.PauseTiming();
            setup.closeAll(batch);
            for (std::size_t i = 0; i < kFlowBatch; ++i) batch.push_back(setup.makeFlow(n++, blocked));
            next = 0;
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        verdict = setup.engine->handle(FilterEngine::Event::newFlow, batch[next++], std::nullopt, 0, std::nullopt,
                                       std::nullopt);
        benchmark::DoNotOptimize(verdict);
        if (latencies.size() < latencies.capacity())
            latencies.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    }
    setup.engine->modelQueue()->flush();
    if (verdict != (blocked ? FlowVerdict::block : FlowVerdict::allow)) state.SkipWithError("unexpected verdict");
    std::nth_element(latencies.begin(), latencies.begin() + latencies.size() / 2, latencies.end());
    state.counters["median_ns"] = latencies.empty() ? 0 : latencies[latencies.size() / 2];
    state.counters["policy_updates"] = setup.policy->applied.load() - appliedBefore;
}

// Both kinds in turn on one engine, so that both see the same machine: the
// medians side by side and their ratio ("blocked_per_allowed", at most 2 wanted),
// and the time the set-up took ("setup_s").
void BM_BlockedAgainstAllowed(benchmark::State& state) {
    const auto setupBegin = std::chrono::steady_clock::now();
    PolicySetup setup(static_cast<int>(state.range(0)));
    setup.engine->modelQueue()->flush();
    // What it took to make every process known (each a program of its own): "setup_s".
    const double setupSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - setupBegin).count();
    std::vector<std::shared_ptr<NEFilterSocketFlow>> allowedBatch, blockedBatch;
    std::vector<double> allowed, blocked;
    allowed.reserve(1 << 19);
    blocked.reserve(1 << 19);
    std::size_t next = kFlowBatch;
    std::uint64_t n = 0;
    const auto timed = [&](const std::shared_ptr<NEFilterSocketFlow>& flow, std::vector<double>& into) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(
            setup.engine->handle(FilterEngine::Event::newFlow, flow, std::nullopt, 0, std::nullopt, std::nullopt));
        if (into.size() < into.capacity())
            into.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    };
    for (auto _ : state) {
        if (next == kFlowBatch) {
            state.PauseTiming();
            setup.closeAll(allowedBatch);
            blockedBatch.clear();
            for (std::size_t i = 0; i < kFlowBatch; ++i, ++n) {
                allowedBatch.push_back(setup.makeFlow(n, false));
                blockedBatch.push_back(setup.makeFlow(n, true));
            }
            next = 0;
            state.ResumeTiming();
        }
        timed(allowedBatch[next], allowed);
        timed(blockedBatch[next], blocked);
        ++next;
    }
    setup.engine->modelQueue()->flush();
    const auto median = [](std::vector<double>& values) {
        if (values.empty()) return 0.0;
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    };
    const double allowedMedian = median(allowed);
    const double blockedMedian = median(blocked);
    state.counters["allowed_median_ns"] = allowedMedian;
    state.counters["blocked_median_ns"] = blockedMedian;
    state.counters["blocked_per_allowed"] = allowedMedian > 0 ? blockedMedian / allowedMedian : 0;
    state.counters["setup_s"] = setupSeconds;
}
BENCHMARK(BM_BlockedAgainstAllowed)->Arg(64)->Arg(512)->Arg(2048)->UseRealTime()->MinTime(2.0);

void BM_AllowedFlow(benchmark::State& state) { newFlows(state, false); }
void BM_BlockedFlow(benchmark::State& state) { newFlows(state, true); }
BENCHMARK(BM_AllowedFlow)->Arg(64)->Arg(512)->Arg(2048)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BlockedFlow)->Arg(64)->Arg(512)->Arg(2048)->UseRealTime()->MinTime(1.0);

}  // namespace
}  // namespace kestovar

BENCHMARK_MAIN();
