// Speed of the history's two heavy writes: saving one minute's sample set of
// 200 applications x 50 domains, and aggregating a year of minute buckets
// into hours and days.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <future>

#include "app/history/HistoryAggregation.h"
#include "app/history/HistoryDatabase.h"
#include "app/history/HistoryIdCaches.h"
#include "app/history/HistoryLevel.h"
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
        // The periodic tasks copy the log back into the file between saves.
        store->database()->syncWriteWithoutTransaction(
            [](SQLite::Database& db) { db.exec("PRAGMA wal_checkpoint(PASSIVE)"); });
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

// A year of minutes at a steady load: 20 applications and 30 domains active
// in every minute (each application with one domain, half of them with a
// second), domains drawn with a skew from 40 per application, one session a
// day. Built once with bulk SQL in one transaction and kept between runs.
constexpr int yearApplications = 20;
constexpr int domainsPerYearApplication = 40;
constexpr int activePerMinute = 30;
constexpr std::int64_t yearMinutes = 365 * 1440;

const std::filesystem::path& yearOfMinutes() {
    static const std::filesystem::path file = [] {
        auto dir = std::filesystem::temp_directory_path() / "kestovar-bench-history";
        std::filesystem::create_directories(dir);
        const auto path = dir / "year-of-minutes-v1.sqlite3";
        if (std::filesystem::exists(path)) {
            SQLite::Database db(path.string(), SQLite::OPEN_READONLY);
            if (db.tableExists("fixtureComplete")) return path;
        }
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
        SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("PRAGMA journal_mode = WAL");
        db.exec("PRAGMA cache_size = -262144");
        HistoryMigrations::run(db);
        const std::int64_t first = wholeSeconds(start);
        db.exec("BEGIN");
        db.exec("INSERT INTO domain (id, name, base, remote) VALUES (1, NULL, NULL, 1), (2, NULL, NULL, 0)");
        db.exec(fmt::format("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                            "INSERT INTO appEntry (id, key) SELECT i + 1, 'app.number' || i FROM n",
                            yearApplications - 1));
        db.exec(fmt::format("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                            "INSERT INTO domain (id, name, base, remote) SELECT i + 3, 'host' || i || '.example.com', "
                            "'example.com', 1 FROM n",
                            yearApplications * domainsPerYearApplication - 1));
        db.exec(fmt::format("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 364) "
                            "INSERT INTO session (id, startTime, endTime, uuid, type, profileId) SELECT i + 1, "
                            "{0} + i * 86400, {0} + i * 86400 + 86400, randomblob(16), 1, 1 FROM n",
                            first));
        db.exec(fmt::format("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {1}) "
                            "INSERT INTO bucket (id, startTime, endTime, level, lowest) SELECT i + 1, {0} + i * 60, "
                            "{0} + i * 60 + 60, 0, 1 FROM n",
                            first, yearMinutes - 1));
        // Slot k: application k % 20; the first 20 slots draw from the first
        // half of that application's domains, the others from the second half,
        // so that no two slots of a minute meet on the same row.
        db.exec(fmt::format(
            "WITH RECURSIVE k(slot) AS (SELECT 0 UNION ALL SELECT slot + 1 FROM k WHERE slot < {0}) "
            "INSERT INTO sample (input, output, inputFiltered, outputFiltered, appId, bucketId, domainId, sessionId) "
            "SELECT abs(random()) % 200000, abs(random()) % 20000, CASE WHEN abs(random()) % 8 = 0 THEN abs(random()) "
            "% 1000 ELSE 0 END, 0, slot % {1} + 1, bucket.id, 3 + (slot % {1}) * {2} + (slot / {1}) * ({2} / 2) + "
            "min(abs(random()) % ({2} / 2), abs(random()) % ({2} / 2)), (bucket.id - 1) / 1440 + 1 "
            "FROM bucket CROSS JOIN k ORDER BY bucket.id",
            activePerMinute - 1, yearApplications, domainsPerYearApplication));
        db.exec("CREATE TABLE fixtureComplete (done INTEGER)");
        db.exec("COMMIT");
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        return path;
    }();
    return file;
}

std::int64_t countOf(SQLite::Database& db, const std::string& sql) {
    SQLite::Statement query(db, sql);
    query.executeStep();
    return query.getColumn(0).getInt64();
}

// What a year of running leaves after the cleanup: the minutes of the last
// week, the hours of the last five weeks and every day (the children steps
// mark the rest; the purge deletes it). Copied into a new file to measure it.
std::uintmax_t retainedFileSize(SQLite::Database& aggregated) {
    const auto kept = scratch("year-retained.sqlite3");
    {
        SQLite::Database db(kept.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        configureWriterConnection(db, false);
        HistoryMigrations::run(db);
    }
    const std::int64_t lastHour = countOf(aggregated, "SELECT MAX(endTime) FROM bucket WHERE level = 1");
    const std::int64_t lastDay = countOf(aggregated, "SELECT MAX(endTime) FROM bucket WHERE level = 2");
    aggregated.exec(fmt::format("ATTACH DATABASE '{}' AS kept", kept.string()));
    aggregated.exec("BEGIN");
    aggregated.exec(fmt::format("CREATE TEMP TABLE keep AS SELECT id FROM bucket WHERE level = 2 OR (level = 1 AND "
                                "endTime > {}) OR (level = 0 AND endTime > {})",
                                lastDay - HistoryLevel::day().keepChildren,
                                lastHour - HistoryLevel::hour().keepChildren));
    for (const char* table : {"appEntry", "domain", "session"}) {
        aggregated.exec(fmt::format("INSERT INTO kept.{0} SELECT * FROM main.{0}", table));
    }
    aggregated.exec("INSERT INTO kept.bucket SELECT * FROM main.bucket WHERE id IN (SELECT id FROM keep)");
    aggregated.exec("UPDATE kept.bucket SET parentId = NULL WHERE parentId NOT IN (SELECT id FROM keep)");
    aggregated.exec("INSERT INTO kept.sample SELECT * FROM main.sample WHERE bucketId IN (SELECT id FROM keep)");
    aggregated.exec("COMMIT");
    aggregated.exec("DETACH DATABASE kept");
    {
        SQLite::Database db(kept.string(), SQLite::OPEN_READWRITE);
        db.exec("VACUUM");
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    return std::filesystem::file_size(kept);
}

void BM_AggregateYearOfHistory(benchmark::State& state) {
    Log::setMinimumLevel(LogLevel::error);
    const auto& templateFile = yearOfMinutes();
    const auto calendar = Calendar::fixed("UTC");
    auto clock = std::make_shared<ManualClock>(start);
    std::int64_t hours = 0;
    std::int64_t days = 0;
    std::uintmax_t retained = 0;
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
        hours = countOf(db, "SELECT COUNT(*) FROM bucket WHERE level = 1");
        days = countOf(db, "SELECT COUNT(*) FROM bucket WHERE level = 2");
        retained = retainedFileSize(db);
        // The template stays for the next run; the working copies go.
        for (const char* name : {"year.sqlite3", "year-retained.sqlite3"}) scratch(name);
        state.ResumeTiming();
    }
    state.counters["minute buckets"] = static_cast<double>(yearMinutes);
    state.counters["samples"] = static_cast<double>(yearMinutes * activePerMinute);
    state.counters["hour buckets"] = static_cast<double>(hours);
    state.counters["day buckets"] = static_cast<double>(days);
    state.counters["MB after a year with cleanup"] = static_cast<double>(retained) / 1e6;
}
BENCHMARK(BM_AggregateYearOfHistory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace kestovar

BENCHMARK_MAIN();
