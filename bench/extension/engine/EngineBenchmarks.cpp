// New flows through the filter engine as the provider hands them over: the
// tree attributes each to its (known) process and bundle, the rules of its
// bundle chain decide it, and its changes are encoded for the application.
// Attribution answers from tables, as a warm process cache would. Reports
// flows per second and the median time of one new flow ("median_ns").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "bench/messaging/coder/AllocationCounter.h"
#include "extension/engine/FilterEngine.h"
#include "platform/netext/FlowSource.h"
#include "tests/extension/model/AttributionFakes.h"

namespace kestovar {
namespace {

// Flow n belongs to process n % 64. With eight helpers to an application, the 64 processes cover
// eight applications evenly.
constexpr int kProcesses = 64;
// Flows made ahead of the timed code in one go. In BM_NewFlow it is also the most flows open at
// once, since the last batch is closed before the next is made.
constexpr std::size_t kBatch = 4096;

// Completes both requests at once, so nothing waits on the provider. The benchmarks make the flows
// themselves and hand them straight to the engine.
class BenchProvider : public NEFilterDataProvider {
  public:
    void startFilter(StartCompletion completion) override { completion(std::nullopt); }
    void stopFilter(NEProviderStopReason, std::function<void()> completion) override { completion(); }
};

// Only the remote ports and the remote network can narrow such a rule; the other criteria are
// passed as any or left empty.
std::shared_ptr<Rule> rule(int id, RuleVerdict verdict, std::optional<PortRange> remotePorts,
                           std::optional<IPAddress> remoteNetwork, std::int64_t priority) {
    return std::make_shared<Rule>(test::uuid(id), verdict, std::nullopt, std::nullopt, std::move(remoteNetwork),
                                  remotePorts, FlowProto::any, FlowDirection::any, FlowTrafficClass::any,
                                  std::nullopt, priority);
}

// The engine's send callback captures this object, so a Setup has to stay where it was built for
// as long as its engine runs.
struct Setup {
    Setup() {
        for (int i = 0; i < kProcesses; ++i) {
            const ProcessId pid = 1000 + i;
            // Helpers of a few applications: a chain of two bundles.
            const std::string app = "/usr/lib/app" + std::to_string(i % 8);
            // For i = 10: pid 1010 runs /usr/lib/app2/helper10, and its chain is
            // org.example.helper10, then org.example.app2. The rules below name only the
            // application, so they reach a flow through the second bundle of the chain.
            const std::string path = app + "/helper" + std::to_string(i);
            fakes.processes->table[pid] = test::FakeProcess{path};
            fakes.coalescing->byIdentifier["org.example.helper" + std::to_string(i)] = {
                {"org.example.helper" + std::to_string(i), path, nullptr}, {"org.example.app" + std::to_string(i % 8), app, nullptr}};
        }
        // No DNS names: the fake's table look-up formats every address, which a real cache does not.
        auto sources = fakes.sources();
        sources.names = nullptr;
        engine = FilterEngine::make(provider, sources, [this](EncodedUpdates batch, bool) {
            for (const auto& update : batch) sentBytes += update.encoded.size();
        });
        engine->enabled = true;
        // A few rules on every application: ports and networks that most flows miss, one allow.
        for (int a = 0; a < 8; ++a) {
            std::vector<RuleTransport> rules;
            // The flows go to 93.184.216.x on port 443 or 80, so they miss both block rules
            // despite their higher priorities. Those to 443 meet the allow rule, and those to 80
            // meet none of the three.
            rules.emplace_back(std::nullopt, rule(a * 10 + 1, RuleVerdict::block, PortRange{25, 25}, std::nullopt, 9));
            rules.emplace_back(std::nullopt,
                               rule(a * 10 + 2, RuleVerdict::block, std::nullopt, IPAddress::fromString("10.0.0.0"), 5));
            rules.emplace_back(std::nullopt, rule(a * 10 + 3, RuleVerdict::allow, PortRange{443, 443}, std::nullopt, 1));
            engine->modelQueue()->sync([&] { engine->applyRuleSet({{"org.example.app" + std::to_string(a), rules}}); });
        }
        // Warm: every process and bundle exists.
        for (int i = 0; i < kProcesses; ++i) {
            // The values 0 to 63 reach each pid exactly once. Closing each flow straight away
            // keeps the warm-up from adding open flows to the measured tree.
            auto flow = makeFlow(i);
            engine->handle(FilterEngine::Event::newFlow, flow, std::nullopt, 0, std::nullopt, std::nullopt);
            engine->handle(FilterEngine::Event::flowClosed, flow, std::nullopt, 0, 0, 0);
        }
    }
    ~Setup() { engine->stop(); }

    // The flows of the last batch close and leave the tree.
    void closeAll(std::vector<std::shared_ptr<NEFilterSocketFlow>>& batch) {
        // process() and the flush run on the model queue, here in a single hop for the whole
        // batch. Flushing before returning keeps the changes of these closes out of the next timed
        // stretch. With an empty batch, as on the first call, only the flush is left.
        engine->modelQueue()->sync([&] {
            for (const auto& flow : batch) engine->process(FilterEngine::Event::flowClosed, flow, std::nullopt, 100, 100);
            engine->flushPendingUpdates();
        });
        batch.clear();
    }

    std::shared_ptr<NEFilterSocketFlow> makeFlow(std::uint64_t n) {
        NEFilterSocketFlow::Properties properties;
        properties.socketCookie = ++cookie;
        const int i = static_cast<int>(n % kProcesses);
        properties.sourceProcess.pid = 1000 + i;
        properties.sourceProcess.startTime = 1;
        properties.sourceProcess.appIdentifier = "org.example.helper" + std::to_string(i);
        properties.localEndpoint = NWHostEndpoint{"192.168.1.20", std::to_string(40000 + n % 20000)};
        properties.remoteEndpoint = NWHostEndpoint{"93.184.216." + std::to_string(n % 250), n % 4 ? "443" : "80"};
        return NEFilterSocketFlow::make(std::move(properties));
    }

    test::AttributionFakes fakes;
    std::shared_ptr<BenchProvider> provider = std::make_shared<BenchProvider>();
    std::shared_ptr<FilterEngine> engine;
    std::uint64_t cookie = 0;
    std::size_t sentBytes = 0;
};

void BM_NewFlow(benchmark::State& state) {
    Setup setup;
    std::vector<std::shared_ptr<NEFilterSocketFlow>> batch;
    std::vector<double> latencies;
    // Room for 1,048,576 samples up front, so that storing one never reallocates inside the timed
    // loop. Once full, further flows still count for the rate but no longer for the median.
    latencies.reserve(1 << 20);
    // Starting at the end of a batch makes the first iteration fill one.
    std::size_t next = kBatch;
    std::uint64_t n = 0;
    for (auto _ : state) {
        if (next == kBatch) {
            // Closing the old flows and making the new ones stays out of the measured time, and so
            // out of flows_per_s.
            state.PauseTiming();
            setup.closeAll(batch);
            for (std::size_t i = 0; i < kBatch; ++i) batch.push_back(setup.makeFlow(n++));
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
    // Puts just the middle element in its place, without a full sort. With an even count it is the
    // upper of the two middle ones: index 2 of 4 samples.
    std::nth_element(latencies.begin(), latencies.begin() + latencies.size() / 2, latencies.end());
    state.counters["median_ns"] = latencies.empty() ? 0 : latencies[latencies.size() / 2];
    state.counters["flows_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["sent_bytes_per_flow"] =
        static_cast<double>(setup.sentBytes) / static_cast<double>(std::max<std::uint64_t>(n, 1));
}
BENCHMARK(BM_NewFlow)->UseRealTime()->MinTime(2.0);

// The same work without the queue hop and the batched send: process() on the model queue.
void BM_ProcessNewFlowOnTheModelQueue(benchmark::State& state) {
    Setup setup;
    std::vector<std::shared_ptr<NEFilterSocketFlow>> batch;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        // One iteration is a whole batch here, so the pause happens once per 4096 flows.
        state.PauseTiming();
        setup.closeAll(batch);
        for (std::size_t i = 0; i < kBatch; ++i) batch.push_back(setup.makeFlow(i));
        state.ResumeTiming();
        setup.engine->modelQueue()->sync([&] {
            // Counted inside the queue's block, so that neither making the flows nor the hop adds
            // to the allocations.
            const auto before = bench::allocationCount();
            for (const auto& flow : batch) {
                benchmark::DoNotOptimize(
                    setup.engine->process(FilterEngine::Event::newFlow, flow, std::nullopt, std::nullopt, std::nullopt));
                // Flushed after every flow, so each one bears the cost of its own changes and none
                // pile up over the batch.
                setup.engine->flushPendingUpdates();
            }
            allocations += bench::allocationCount() - before;
        });
    }
    state.counters["allocs_per_flow"] =
        static_cast<double>(allocations) / static_cast<double>(std::max<std::int64_t>(state.iterations() * kBatch, 1));
    state.counters["flows_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * kBatch),
                                                      benchmark::Counter::kIsRate);
}
// The time shown is per batch: 4.096 ms means 1 µs per flow.
BENCHMARK(BM_ProcessNewFlowOnTheModelQueue)->UseRealTime()->Unit(benchmark::kMillisecond);

// The envelopes every new flow queues (the flow, its rule match, the flow with
// its verdict), encoded as the tree queues them: the model-sync encoding's
// share of one new flow, apart from attribution and evaluation.
void BM_EncodeNewFlowEnvelopes(benchmark::State& state) {
    Setup setup;
    std::shared_ptr<BackendFlow> flow;
    std::shared_ptr<RuleMatch> match;
    // Puts one real flow through the engine to get the objects to encode. The shared pointers keep
    // the flow and its match usable after the block ends, and at() throws if the engine did not
    // record the flow.
    setup.engine->modelQueue()->sync([&] {
        const auto platformFlow = setup.makeFlow(0);
        setup.engine->process(FilterEngine::Event::newFlow, platformFlow, std::nullopt, std::nullopt, std::nullopt);
        setup.engine->flushPendingUpdates();
        flow = setup.engine->model().flowMap.at(platformFlow->identifier());
        match = std::make_shared<RuleMatch>(setup.engine->evaluate(flow));
    });
    const std::int32_t pid = flow->process() ? flow->process()->pid() : -1;
    // The reference is taken here, but the queue of updates is touched only inside sync() below.
    auto& model = setup.engine->model();
    std::uint64_t allocations = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        setup.engine->modelQueue()->sync([&] {
            const auto before = bench::allocationCount();
            for (std::size_t i = 0; i < kBatch; ++i) {
                model.queueUpdate(SerializedUpdate::UpdateType::new_, XPCPayload::flow(pid, flow));
                model.queueUpdate(SerializedUpdate::UpdateType::new_, XPCPayload::match(match));
                model.queueUpdate(SerializedUpdate::UpdateType::update, XPCPayload::flow(pid, flow));
                // Adds up the encoded sizes, then empties the list, so every round starts afresh
                // and these envelopes are not left for a later flush to send.
                for (const auto& update : model.pendingUpdates) bytes += update.encoded.size();
                model.pendingUpdates.clear();
            }
            allocations += bench::allocationCount() - before;
        });
    }
    // At least 1, so the divisions below hold even without iterations.
    const double flows = static_cast<double>(std::max<std::int64_t>(state.iterations() * kBatch, 1));
    state.counters["allocs_per_flow"] = static_cast<double>(allocations) / flows;
    state.counters["bytes_per_flow"] = static_cast<double>(bytes) / flows;
    state.counters["flows_per_s"] = benchmark::Counter(flows, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeNewFlowEnvelopes)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestovar

// Expands to main(), so this file has to be linked as a program of its own.
BENCHMARK_MAIN();
