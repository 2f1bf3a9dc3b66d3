// Speed of the history's two heavy writes: saving one minute's sample set of
// 200 applications x 50 domains, and aggregating a year of minute buckets
// into hours and days.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <future>
#include <random>

#include "app/history/HistoryAggregation.h"
#include "app/history/HistoryDatabase.h"
#include "app/history/HistoryIdCaches.h"
#include "app/history/HistoryMigrations.h"
#include "app/history/HistoryStore.h"
#include "platform/log/Log.h"

namespace kestovar {
namespace {

constexpr int applications = 200;
constexpr int domainsPerApplication = 50;
const Date start = Date::sinceUnixEpoch(1704067200);  // 2024-01-01 00:00 UTC

std::filesystem::path scratch(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() / "kestovar-bench-history";
    std::filesystem::create_directories(dir);
    const auto file = dir / name;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
    return file;
}

HistoryStore::Environment environment(std::shared_ptr<ManualClock> clock) {
    HistoryStore::Environment env;
    env.settings = std::make_shared<FixedHistorySettings>();
    env.clock = std::move(clock);
    env.calendar = Calendar::fixed("UTC");
    env.callbackQueue = DispatchQueue::make("bench.callbacks");
    env.timerQueue = env.callbackQueue;
    return env;
}

SampleSet minuteSet(Date minute, const UUID& session) {
    SampleSet set;
    set.interval = DateInterval{minute, minute + 60.0};
    set.sessionId = session;
    set.sessionType = Session::SessionType::filtering;
    set.profileId = 1;
    for (int a = 0; a < applications; ++a) {
        DomainTraffic remote;
        for (int d = 0; d < domainsPerApplication; ++d) {
            // 50 of a pool of 2000 sites per application, as sites are shared between applications.
            remote[fmt::format("site{}.example.com", (a * 37 + d * 41) % 2000)] =
                StatisticsDelta(StatisticsStruct{1000 + d, 100 + a, 0, 0, 0});
        }
        set.entries[fmt::format("app.number{}", a)].remote = std::move(remote);
    }
    return set;
}

void BM_SaveMinuteSampleSet(benchmark::State& state) {
    Log::setMinimumLevel(LogLevel::error);
    auto clock = std::make_shared<ManualClock>(start);
    auto store = HistoryStore::openFile(scratch("save.sqlite3"), environment(clock)).value();
    store->waitForPendingWork();
    const UUID session = UUID::random();
    Date minute = start;
    for (auto _ : state) {
        state.PauseTiming();
        SampleSet set = minuteSet(minute, session);
        minute = minute + 60.0;
        state.ResumeTiming();
        std::promise<void> done;
        store->save(std::move(set), [&done] { done.set_value(); });
        done.get_future().get();
    }
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * applications * domainsPerApplication,
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SaveMinuteSampleSet)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// A year of traffic: one minute bucket every ten minutes, 5 applications x 4 domains each.
const std::filesystem::path& yearOfMinutes() {
    static const std::filesystem::path file = [] {
        const auto path = scratch("year-template.sqlite3");
        SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        HistoryMigrations::run(db);
        db.exec("BEGIN");
        db.exec("INSERT INTO session (id, startTime, uuid, type, profileId) VALUES (1, 0, X'00', 1, 1)");
        for (int a = 1; a <= 5; ++a) db.exec(fmt::format("INSERT INTO appEntry (id, key) VALUES ({0}, 'app{0}')", a));
        for (int d = 1; d <= 40; ++d) {
            db.exec(fmt::format("INSERT INTO domain (id, name, base, remote) VALUES ({0}, 'd{0}.example', "
                                "'d{0}.example', 1)",
                                d));
        }
        SQLite::Statement bucket(db, "INSERT INTO bucket (startTime, endTime, level, lowest) VALUES (?, ?, 0, 1)");
        SQLite::Statement sample(db, "INSERT INTO sample (input, output, inputFiltered, outputFiltered, appId, "
                                     "bucketId, domainId, sessionId) VALUES (?, ?, 0, 0, ?, ?, ?, 1)");
        std::mt19937 random(1);
        const std::int64_t first = wholeSeconds(start);
        for (std::int64_t t = first; t < first + 365 * 86400; t += 600) {
            bucket.reset();
            bucket.bind(1, t);
            bucket.bind(2, t + 60);
            bucket.exec();
            const auto bucketId = db.getLastInsertRowid();
            for (int a = 1; a <= 5; ++a) {
                for (int k = 0; k < 4; ++k) {
                    sample.reset();
                    sample.bind(1, static_cast<std::int64_t>(random() % 100000));
                    sample.bind(2, static_cast<std::int64_t>(random() % 10000));
                    sample.bind(3, a);
                    sample.bind(4, bucketId);
                    sample.bind(5, static_cast<int>((a * 7 + k * 11 + bucketId) % 40 + 1));
                    sample.exec();
                }
            }
        }
        db.exec("COMMIT");
        return path;
    }();
    return file;
}

void BM_AggregateYearOfHistory(benchmark::State& state) {
    Log::setMinimumLevel(LogLevel::error);
    const auto& templateFile = yearOfMinutes();
    const auto calendar = Calendar::fixed("UTC");
    auto clock = std::make_shared<ManualClock>(start);
    std::int64_t hours = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto file = scratch("year.sqlite3");
        std::filesystem::copy_file(templateFile, file);
        SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
        configureWriterConnection(db, false);
        HistoryIdCaches caches;
        // No budget: the whole year in one pass.
        const TimeBudget budget(clock, 1e9);
        state.ResumeTiming();
        db.exec("BEGIN IMMEDIATE");
        HistoryAggregation(db, *calendar, caches.domains, budget).run();
        db.exec("COMMIT");
        state.PauseTiming();
        SQLite::Statement count(db, "SELECT COUNT(*) FROM bucket WHERE level = 1");
        count.executeStep();
        hours = count.getColumn(0).getInt64();
        state.ResumeTiming();
    }
    state.counters["hour buckets"] = static_cast<double>(hours);
}
BENCHMARK(BM_AggregateYearOfHistory)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace kestovar

BENCHMARK_MAIN();
