// One minute's sample of 200 applications x 50 domains, taken from the live
// presentation tree and handed to a history file: the time the sample holds
// the main queue (the benchmark's time) and the time from there until it is
// written (counter write_ms: building the sample set on the sample queue and
// the write on the history's writer), which the main queue does not wait for.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "app/history/HistorySettings.h"
#include "app/model/PresentationBundle.h"
#include "app/sessions/SessionController.h"
#include "app/sessions/TreeSessionPresentation.h"
#include "shared/model/SerializedUpdate.h"

namespace kestovar {
namespace {

constexpr int applications = 200;
constexpr int domainsPerApplication = 50;

std::filesystem::path scratch() {
    auto dir = std::filesystem::temp_directory_path() / "kestovar-bench-sessions";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "config");
    return dir;
}

void BM_MinuteSampleFromTheTree(benchmark::State& state) {
    const auto dir = scratch();
    // The controller reads settings: they live in the scratch folder, not the user's.
    ::setenv("KESTOVAR_CONFIG_DIR", (dir / "config").c_str(), 1);

    auto clock = std::make_shared<ManualClock>(Date::sinceUnixEpoch(1710936000));
    auto queue = DispatchQueue::make("bench.sessions.main");
    queue->setClock(clock);
    HistoryStore::Environment env;
    env.settings = std::make_shared<FixedHistorySettings>();
    env.clock = clock;
    env.calendar = Calendar::fixed("UTC");
    env.callbackQueue = queue;
    env.timerQueue = DispatchQueue::make("bench.sessions.history-timer");
    auto store = HistoryStore::openFile(dir / "history.sqlite3", env).value();
    store->waitForPendingWork();

    auto model = std::make_shared<PresentationAppTreeModel>(queue, std::make_shared<PresentationRootBundle>());
    std::vector<std::shared_ptr<PresentationBundle>> bundles;
    for (int a = 0; a < applications; ++a) {
        const std::string key = fmt::format("app{}", a);
        auto bundle = std::make_shared<PresentationBundle>("id." + key, key, key, "/apps/" + key, "", true, false);
        model->apply(std::make_shared<const SerializedUpdate>(SerializedUpdate::UpdateType::new_,
                                                              XPCPayload::appBundle("__RootBundle", bundle)));
    }
    queue->flush();
    queue->sync([&] {
        for (int a = 0; a < applications; ++a) bundles.push_back(model->bundleMap.at(fmt::format("app{}", a)));
    });
    std::vector<std::string> domains;
    for (int d = 0; d < domainsPerApplication; ++d) domains.push_back(fmt::format("host{}.example{}.com", d, d % 7));

    SessionController::Environment controllerEnv;
    controllerEnv.queue = queue;
    controllerEnv.calendar = env.calendar;
    controllerEnv.systemLastSleep = [] { return std::optional<Date>(); };
    std::shared_ptr<SessionController> controller;
    ActivationStatus status;
    status.globalFilter = true;
    status.profileId = 1;
    queue->sync([&] {
        controller = SessionController::make(std::make_shared<TreeSessionPresentation>(model), store,
                                             std::move(controllerEnv));
        controller->activationStatusChanged(status);
    });
    store->waitForPendingWork();
    queue->flush();

    double writeSeconds = 0;
    for (auto _ : state) {
        // The next minute: the timer takes what little is pending, then the minute's traffic is booked.
        clock->advance(60);
        queue->flush();
        controller->waitForPendingSamples();
        store->waitForPendingWork();
        queue->sync([&] {
            for (auto& bundle : bundles)
                for (const auto& domain : domains)
                    bundle->addStatisticsDelta(domain, FlowTrafficClass::remote,
                                               StatisticsDelta(StatisticsStruct{1500, 300, 0, 0, 0}), true);
        });
        double mainQueueSeconds = 0;
        queue->sync([&] {
            const auto begin = std::chrono::steady_clock::now();
            controller->recordSample();
            mainQueueSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        });
        const auto begin = std::chrono::steady_clock::now();
        controller->waitForPendingSamples();
        store->waitForPendingWork();
        writeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.SetIterationTime(mainQueueSeconds);
    }
    state.counters["write_ms"] = benchmark::Counter(writeSeconds * 1000, benchmark::Counter::kAvgIterations);
    state.counters["rows"] = applications * domainsPerApplication;

    queue->sync([&] { controller.reset(); });
    store->waitForPendingWork();
    queue->flush();
    store.reset();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MinuteSampleFromTheTree)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace kestovar

BENCHMARK_MAIN();
