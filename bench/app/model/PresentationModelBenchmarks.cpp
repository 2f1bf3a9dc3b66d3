// Flow byte reports through the presentation tree on the main queue, as the
// model-sync client hands them over: each envelope hops to the main queue and
// is booked on its flow, process, bundle and every ancestor.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/model/PresentationAppTreeModel.h"

namespace kestovar {
namespace {

using Op = SerializedUpdate::UpdateType;

struct Tree {
    std::shared_ptr<DispatchQueue> main = DispatchQueue::main();
    std::shared_ptr<PresentationAppTreeModel> model;
    std::vector<UUID> flows;

    // `bundles` top-level applications, each with a helper bundle below it; every
    // helper has `processes` processes with `flowsEach` remote flows.
    Tree(int bundles, int processes, int flowsEach) {
        main->drain();
        model = PresentationAppTreeModel::make(main, std::make_shared<PresentationRootBundle>());
        std::int32_t pid = 100;
        for (int b = 0; b < bundles; ++b) {
            const std::string key = "app" + std::to_string(b);
            enter(Op::new_, XPCPayload::appBundle("__RootBundle", bundle(key)));
            enter(Op::new_, XPCPayload::appBundle(key, bundle(key + ".helper")));
            for (int p = 0; p < processes; ++p, ++pid) {
                enter(Op::new_, XPCPayload::appProcess(key + ".helper",
                                                       std::make_shared<PresentationProcess>("/apps/" + key, pid)));
                for (int f = 0; f < flowsEach; ++f) {
                    auto flow = std::make_shared<PresentationFlow>(UUID::random());
                    const std::string host = "host" + std::to_string(f % 7) + ".site" + std::to_string(f % 13) + ".com";
                    flow->setRemoteEndpoint(
                        Endpoint(*IPAddress::fromString("93.184.216." + std::to_string(f % 250 + 1)), host, 443));
                    flow->updateDomain();
                    flows.push_back(flow->identifier());
                    enter(Op::new_, XPCPayload::flow(pid, flow));
                }
            }
        }
        main->drain();
    }
    ~Tree() {
        model.reset();
        main->drain();
    }
    void enter(Op op, XPCPayload payload) {
        model->apply(std::make_shared<const SerializedUpdate>(op, std::move(payload)));
    }
    static std::shared_ptr<PresentationBundle> bundle(const std::string& key) {
        return std::make_shared<PresentationBundle>("id." + key, key, key, "/apps/" + key, "", true, false);
    }
    // One decoded delta envelope per flow, round robin.
    std::vector<std::shared_ptr<const SerializedUpdate>> deltas(std::size_t count) const {
        std::vector<std::shared_ptr<const SerializedUpdate>> updates;
        updates.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            auto delta = std::make_shared<StatisticsDelta>(
                StatisticsStruct{100, 40, static_cast<std::int64_t>(i % 3), 0, 1000.0 + static_cast<double>(i)});
            updates.push_back(std::make_shared<const SerializedUpdate>(
                Op::update, XPCPayload::flowStatisticsDelta(flows[i % flows.size()], delta)));
        }
        return updates;
    }
};

// Envelopes per second: submitted through apply() and drained on the main queue.
void BM_FlowDeltaEnvelopesOnTheMainQueue(benchmark::State& state) {
    Tree tree(20, 5, static_cast<int>(state.range(0)));
    const auto updates = tree.deltas(4096);
    for (auto _ : state) {
        for (const auto& update : updates) tree.model->apply(update);
        tree.main->drain();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(updates.size()));
    state.counters["flows"] = static_cast<double>(tree.flows.size());
}
BENCHMARK(BM_FlowDeltaEnvelopesOnTheMainQueue)->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond);

// The same with a subscriber on the refresh requests, as while the window is shown.
void BM_FlowDeltaEnvelopesWithSyncSubscriber(benchmark::State& state) {
    Tree tree(20, 5, 20);
    std::size_t requests = 0;
    auto subscription = tree.model->syncSubject().sink([&](const auto&) { ++requests; });
    const auto updates = tree.deltas(4096);
    for (auto _ : state) {
        for (const auto& update : updates) tree.model->apply(update);
        tree.main->drain();
    }
    benchmark::DoNotOptimize(requests);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(updates.size()));
}
BENCHMARK(BM_FlowDeltaEnvelopesWithSyncSubscriber)->Unit(benchmark::kMillisecond);

// The hourly statistics cleanup with 2,000 applications and 50,000 flows that
// have each reported bytes: the longest time one turn of it holds the main
// queue (the benchmark's time), in slices or (Arg 0) in one go as before.
void BM_HourlyCleanupLongestTurn(benchmark::State& state) {
    const bool sliced = state.range(0) != 0;
    Tree tree(1000, 5, 10);  // 1,000 applications with a helper each, 5,000 processes, 50,000 flows
    for (const auto& update : tree.deltas(tree.flows.size())) tree.model->apply(update);
    tree.main->drain();
    std::size_t turns = 0;
    for (auto _ : state) {
        tree.main->async([&] {
            if (sliced) tree.model->startPeriodicCleanup();
            else tree.model->cleanUpStatistics();
        });
        double longest = 0;
        for (;;) {
            const auto begin = std::chrono::steady_clock::now();
            if (tree.main->drain() == 0) break;
            longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
            ++turns;
        }
        state.SetIterationTime(longest);
    }
    state.counters["turns"] = benchmark::Counter(static_cast<double>(turns), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HourlyCleanupLongestTurn)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace kestovar

// The settings the model reads live in a temporary folder, removed at the end.
int main(int argc, char** argv) {
    std::string folder = (std::filesystem::temp_directory_path() / "kestovar-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return 1;
    ::setenv("KESTOVAR_CONFIG_DIR", folder.c_str(), 1);
    ::setenv("KESTOVAR_LOG_QUIET", "1", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
