// Speed of the history: saving one minute's sample set (200 and 2,000
// applications x 50 domains), rolling a year of minutes up into hours and
// days in one pass, the rollup of normal running, the running file after a
// year with cleanup, and the usage views' queries over that year.
//
// The save in a layout takes the storage layout as its argument: 0 is the
// layout of the schema steps up to "v5" (the one earlier releases wrote), 1
// that of "v6", 2 the current one, so that all are measured in one run; the
// earlier ones are written the way the code of their time wrote them. The
// year's running and the views need today's code on its own layout: they
// run in the current one, from the earlier layout's year migrated in place;
// the earlier layouts' figures come from a build of that time's code.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <tuple>
#include <vector>

#include "app/history/AppEntry.h"
#include "app/history/Bucket.h"
#include "app/history/Domain.h"
#include "app/history/HistoryAggregation.h"
#include "app/history/HistoryCleanup.h"
#include "app/history/HistoryQueries.h"
#include "app/history/SampleWriter.h"
#include "app/history/HistoryDatabase.h"
#include "app/history/HistoryIdCaches.h"
#include "app/history/HistoryLevel.h"
#include "app/history/HistoryMigrations.h"
#include "app/history/HistoryStore.h"
#include "platform/log/Log.h"
#include "shared/model/DomainList.h"

namespace kestovar {
namespace {

constexpr int applications = 200;
constexpr int domainsPerApplication = 50;
// The last schema step of each earlier layout.
constexpr const char* earlierLayoutSteps[] = {"v5", "v6"};
constexpr std::int64_t currentLayout = 2;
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

// The schema of a layout: 0 and 1 the earlier ones, 2 the current one.
void createLayout(SQLite::Database& db, std::int64_t layout) {
    HistoryMigrations::run(db, layout < currentLayout ? std::optional<std::string>(earlierLayoutSteps[layout])
                                                      : std::nullopt);
}

const char* layoutLabel(std::int64_t layout) {
    return layout == 0 ? "layout v5" : layout == 1 ? "layout v6" : "current layout";
}

// A minute's write as the code of the earlier layouts did it: the same look-ups
// and order, one upsert per application and domain that names no id (the rowid was it).
void saveInEarlierLayout(SQLite::Database& db, HistoryIdCaches& caches, const SampleSet& set, std::int64_t bucketId) {
    const std::int64_t sessionId = Session::findOrInsert(std::nullopt, std::nullopt, set.sessionType, set.sessionId,
                                                         set.profileId, db, caches.sessions);
    struct Row {
        std::int64_t appId, domainId;
        StatisticsStruct counters;
    };
    std::vector<Row> rows;
    for (const auto& [key, entry] : set.entries) {
        const std::int64_t appId = AppEntry::findOrInsert(key, std::nullopt, db, caches.apps);
        for (const bool remote : {false, true}) {
            const auto& side = remote ? entry.remote : entry.local;
            if (!side) continue;
            for (const auto& [name, delta] : *side) {
                auto domainId = caches.domains.get(Domain::HashKey{name, remote});
                if (!domainId) {
                    domainId = Domain::findOrInsert(name, DomainName::baseDomain(name), remote, db, caches.domains);
                }
                rows.push_back(Row{appId, *domainId, delta.value});
            }
        }
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return std::tie(a.appId, a.domainId) < std::tie(b.appId, b.domainId);
    });
    SQLite::Statement upsert(
        db,
        "INSERT INTO sample (input, output, inputFiltered, outputFiltered, appId, bucketId, domainId, sessionId)\n"
        "   VALUES (:input, :output, :inputFiltered, :outputFiltered, :appId, :bucketId, :domainId, :sessionId)\n"
        "   ON CONFLICT(appId, bucketId, domainId, sessionId) DO UPDATE SET input=input+excluded.input, "
        "output=output+excluded.output, inputFiltered=inputFiltered+excluded.inputFiltered, "
        "outputFiltered=outputFiltered+excluded.outputFiltered");
    for (const auto& row : rows) {
        upsert.reset();
        upsert.bind(1, row.counters.input);
        upsert.bind(2, row.counters.output);
        upsert.bind(3, row.counters.inputFiltered);
        upsert.bind(4, row.counters.outputFiltered);
        upsert.bind(5, row.appId);
        upsert.bind(6, bucketId);
        upsert.bind(7, row.domainId);
        upsert.bind(8, sessionId);
        upsert.exec();
    }
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU time of this thread: on a shared machine it varies far less than the wall clock.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

SampleSet minuteSet(Date minute, const UUID& session, int appCount = applications) {
    SampleSet set;
    set.interval = DateInterval{minute, minute + 60.0};
    set.sessionId = session;
    set.sessionType = Session::SessionType::filtering;
    set.profileId = 1;
    for (int a = 0; a < appCount; ++a) {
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
    store.reset();
    scratch("save.sqlite3");
}
BENCHMARK(BM_SaveMinuteSampleSet)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The store's write of one minute (its bucket, then one upsert per
// application and domain, in one transaction) on a connection of the layout
// chosen by the first argument; the second is the number of applications.
void BM_SaveMinuteInLayout(benchmark::State& state) {
    Log::setMinimumLevel(LogLevel::error);
    const std::int64_t layout = state.range(0);
    const int appCount = static_cast<int>(state.range(1));
    const auto file = scratch(fmt::format("save-layout{}.sqlite3", layout));
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX);
    configureWriterConnection(db, false);
    createLayout(db, layout);
    HistoryIdCaches caches;
    const UUID session = UUID::random();
    Date minute = start;
    // Made and dropped while the clock is paused: the store's save does neither.
    SampleSet set;
    for (auto _ : state) {
        state.PauseTiming();
        db.exec("PRAGMA wal_checkpoint(PASSIVE)");
        set = minuteSet(minute, session, appCount);
        const std::int64_t s = wholeSeconds(minute);
        minute = minute + 60.0;
        state.ResumeTiming();
        db.exec("BEGIN IMMEDIATE");
        const Bucket bucket = Bucket::findOrCreate(s, s + 60, HistoryLevel::minute().index, true, false, db);
        if (layout < currentLayout) {
            saveInEarlierLayout(db, caches, set, *bucket.id);
        } else {
            SampleWriter(db, caches).write(set, *bucket.id);
        }
        db.exec("COMMIT");
    }
    state.SetLabel(layoutLabel(layout));
    state.counters["samples/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * appCount * domainsPerApplication, benchmark::Counter::kIsRate);
    scratch(fmt::format("save-layout{}.sqlite3", layout));
}
BENCHMARK(BM_SaveMinuteInLayout)
    ->ArgsProduct({{0, 1, 2}, {200, 2000}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

// A year of minutes at a steady load: 20 applications and 30 domains active
// in every minute (each application with one domain, half of them with a
// second), domains drawn with a skew from 40 per application, one session a
// day. Built once with bulk SQL in one transaction and kept between runs.
constexpr int yearApplications = 20;
constexpr int domainsPerYearApplication = 40;
constexpr int activePerMinute = 30;
constexpr std::int64_t yearMinutes = 365 * 1440;

// `minutes` minute buckets from the start at the fixture's load, with the
// applications, domains and daily sessions they use, in the current transaction.
void fillMinutes(SQLite::Database& db, std::int64_t minutes) {
    const std::int64_t first = wholeSeconds(start);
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
                        first, minutes - 1));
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
}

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
        createLayout(db, 0);  // as earlier releases wrote it
        db.exec("BEGIN");
        fillMinutes(db, yearMinutes);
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

const std::int64_t firstSecond = wholeSeconds(start);
const std::int64_t yearEnd = firstSecond + yearMinutes * 60;

// Five more minutes at the fixture's load, as the store saves them: 30 pairs
// of the fixture's applications and domains, in the session of the day.
void saveFiveMinutes(SQLite::Database& db, HistoryIdCaches& caches, std::int64_t from, const UUID& session) {
    for (int m = 0; m < 5; ++m) {
        SampleSet set;
        const std::int64_t s = from + m * 60;
        set.interval = DateInterval{Date::sinceReferenceDate(static_cast<double>(s)),
                                    Date::sinceReferenceDate(static_cast<double>(s + 60))};
        set.sessionId = session;
        set.sessionType = Session::SessionType::filtering;
        set.profileId = 1;
        for (int slot = 0; slot < activePerMinute; ++slot) {
            const int app = slot % yearApplications;
            const int domain = app * domainsPerYearApplication + (slot / yearApplications) *
                                   (domainsPerYearApplication / 2) + (m + slot) % (domainsPerYearApplication / 2);
            auto& remote = set.entries[fmt::format("app.number{}", app)].remote;
            if (!remote) remote.emplace();
            (*remote)[fmt::format("host{}.example.com", domain)] =
                StatisticsDelta(StatisticsStruct{5000 + slot, 700, 0, 0, 0});
        }
        db.exec("BEGIN IMMEDIATE");
        SampleWriter writer(db, caches);
        const Bucket bucket = Bucket::findOrCreate(s, s + 60, HistoryLevel::minute().index, true, false, db);
        writer.write(set, *bucket.id);
        db.exec("COMMIT");
    }
}

struct ViewTimes {
    std::vector<double> lastThirtyDays, monthOfOneApplication, today, sessions;
};

// The usage views' reads over the year: "last 30 days per application",
// "this month per domain of one application", "today per application" and
// the session list, each in a read transaction of its own.
void readViews(SQLite::Database& db, std::int64_t now, ViewTimes& times) {
    const auto calendar = Calendar::fixed("UTC");
    const Date nowDate = Date::sinceReferenceDate(static_cast<double>(now));
    const std::int64_t dayStart = wholeSeconds(calendar->startOfDay(nowDate));
    const std::int64_t monthStart = wholeSeconds(calendar->startOfMonthlyPeriod(nowDate, 1));
    const auto timed = [&db](std::vector<double>& into, const auto& read) {
        const auto began = std::chrono::steady_clock::now();
        db.exec("BEGIN");
        read();
        db.exec("COMMIT");
        into.push_back(secondsSince(began) * 1e3);
    };
    std::size_t seen = 0;
    timed(times.lastThirtyDays, [&] {
        seen += HistoryQueries::trafficByAppAndDomain(db, now - 30 * 86400, now, Session::SessionType::both, false)
                    .size();
    });
    timed(times.monthOfOneApplication, [&] {
        const auto all =
            HistoryQueries::trafficByAppAndDomain(db, monthStart, now, Session::SessionType::both, false);
        if (auto app = all.find("app.number7"); app != all.end()) seen += app->second.remote.size();
    });
    timed(times.today, [&] {
        seen += HistoryQueries::trafficByAppAndDomain(db, dayStart, now, Session::SessionType::both, true).size();
    });
    timed(times.sessions, [&] {
        SQLite::Statement list(db, fmt::format("SELECT {} FROM {} ORDER BY {} DESC", Session::selection(),
                                               Session::tableName, Session::startTimeColumn));
        while (list.executeStep()) seen += Session::fromRow(list).startTime.has_value();
    });
    benchmark::DoNotOptimize(seen);
}

std::uintmax_t storeFileBytes(const std::filesystem::path& file) {
    std::uintmax_t bytes = std::filesystem::file_size(file);
    const std::filesystem::path log = file.string() + "-wal";
    if (std::filesystem::exists(log)) bytes += std::filesystem::file_size(log);
    return bytes;
}

// A year of running in the layout chosen by the argument, on a copy of the
// year's minutes (written in the earlier layout, migrated in place for the
// current one): the year's rollup in one pass (the benchmark's time), then an
// hour of normal running (a save of five minutes and a rollup, twelve times),
// then the cleanup run to its end as the periodic tasks run it, the store's
// own file (its free pages and log included), the views' queries, the weekly
// vacuum, and a week of normal running after it (the file just before the
// next vacuum, the rollups of that week, the views again).
void BM_YearOfHistory(benchmark::State& state) {
    Log::setMinimumLevel(LogLevel::error);
    const std::int64_t layout = state.range(0);
    const auto& templateFile = yearOfMinutes();
    const auto calendar = Calendar::fixed("UTC");
    auto clock = std::make_shared<ManualClock>(start);
    double migration = 0, cleanup = 0, vacuum = 0, rollupCpu = 0;
    std::int64_t hours = 0, days = 0, freePages = 0, pageSize = 0;
    std::uintmax_t fileAfterCleanup = 0, fileAfterVacuum = 0;
    std::vector<double> fiveMinuteRollups, weekRollups;
    ViewTimes views, weekViews;
    double week = 0;
    std::uintmax_t fileAfterWeek = 0;
    std::int64_t weekFreePages = 0;
    for (auto _ : state) {
        const auto file = scratch(fmt::format("year-layout{}.sqlite3", layout));
        std::filesystem::copy_file(templateFile, file);
        SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_NOMUTEX);
        configureWriterConnection(db, false);
        HistoryIdCaches caches;
        const TimeBudget budget(clock, 1e9);  // no budget: the whole year in one pass
        auto began = std::chrono::steady_clock::now();
        if (layout != 0) HistoryMigrations::run(db);
        migration = secondsSince(began);

        began = std::chrono::steady_clock::now();
        const double cpuBegan = threadCpuSeconds();
        db.exec("BEGIN IMMEDIATE");
        HistoryAggregation(db, *calendar, caches.domains, budget, yearEnd).run();
        db.exec("COMMIT");
        state.SetIterationTime(secondsSince(began));
        rollupCpu = threadCpuSeconds() - cpuBegan;

        const UUID session = UUID::random();
        std::int64_t now = yearEnd;
        for (int run = 0; run < 12; ++run) {
            saveFiveMinutes(db, caches, now, session);
            now += 300;
            began = std::chrono::steady_clock::now();
            db.exec("BEGIN IMMEDIATE");
            HistoryAggregation(db, *calendar, caches.domains, budget, now).run();
            db.exec("COMMIT");
            fiveMinuteRollups.push_back(secondsSince(began) * 1e3);
        }
        hours = countOf(db, "SELECT COUNT(*) FROM bucket WHERE level = 1");
        days = countOf(db, "SELECT COUNT(*) FROM bucket WHERE level = 2");

        began = std::chrono::steady_clock::now();
        for (bool more = true; more;) {
            db.exec("BEGIN IMMEDIATE");
            const int marked = HistoryCleanup::markLevels(db, now, budget);
            int purged = 0;
            for (int step = 0; step < 1000; ++step) {
                const int batch = HistoryCleanup::purge(db, caches.domains, budget);
                if (batch == 0) break;
                purged += batch;
            }
            db.exec("COMMIT");
            more = marked > 0 || purged > 0;
        }
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        cleanup = secondsSince(began);
        fileAfterCleanup = storeFileBytes(file);
        freePages = countOf(db, "PRAGMA freelist_count");
        pageSize = countOf(db, "PRAGMA page_size");

        for (int round = 0; round < 5; ++round) readViews(db, now, views);

        began = std::chrono::steady_clock::now();
        db.exec("VACUUM");
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        vacuum = secondsSince(began);
        fileAfterVacuum = storeFileBytes(file);

        // A week of normal running after that vacuum, as the periodic tasks run
        // every five minutes (rollup, one cleanup step, one purge step, a
        // checkpoint): the file as it stands just before the next weekly vacuum.
        began = std::chrono::steady_clock::now();
        for (int run = 0; run < 7 * 288; ++run) {
            saveFiveMinutes(db, caches, now, session);
            now += 300;
            const auto rollupBegan = std::chrono::steady_clock::now();
            db.exec("BEGIN IMMEDIATE");
            HistoryAggregation(db, *calendar, caches.domains, budget, now).run();
            db.exec("COMMIT");
            weekRollups.push_back(secondsSince(rollupBegan) * 1e3);
            db.exec("BEGIN IMMEDIATE");
            HistoryCleanup::markLevels(db, now, budget);
            db.exec("COMMIT");
            db.exec("BEGIN IMMEDIATE");
            HistoryCleanup::purge(db, caches.domains, budget);
            db.exec("COMMIT");
            db.exec("PRAGMA wal_checkpoint(PASSIVE)");
        }
        week = secondsSince(began);
        fileAfterWeek = storeFileBytes(file);
        weekFreePages = countOf(db, "PRAGMA freelist_count");
        for (int round = 0; round < 5; ++round) readViews(db, now, weekViews);
    }
    scratch(fmt::format("year-layout{}.sqlite3", layout));
    state.SetLabel(layoutLabel(layout));
    state.counters["samples"] = static_cast<double>(yearMinutes * activePerMinute);
    state.counters["hour buckets"] = static_cast<double>(hours);
    state.counters["day buckets"] = static_cast<double>(days);
    state.counters["migration s"] = migration;
    state.counters["rollup CPU s"] = rollupCpu;
    state.counters["5-min rollup ms (median)"] = median(fiveMinuteRollups);
    state.counters["5-min rollup ms (max)"] =
        fiveMinuteRollups.empty() ? 0 : *std::max_element(fiveMinuteRollups.begin(), fiveMinuteRollups.end());
    state.counters["cleanup s"] = cleanup;
    state.counters["MB running file after cleanup"] = static_cast<double>(fileAfterCleanup) / 1e6;
    state.counters["MB free pages in it"] = static_cast<double>(freePages * pageSize) / 1e6;
    state.counters["vacuum s"] = vacuum;
    state.counters["MB after the weekly vacuum"] = static_cast<double>(fileAfterVacuum) / 1e6;
    state.counters["ms last 30 days per app"] = median(views.lastThirtyDays);
    state.counters["ms this month per domain of one app"] = median(views.monthOfOneApplication);
    state.counters["ms today per app"] = median(views.today);
    state.counters["ms session list"] = median(views.sessions);
    state.counters["week of running s"] = week;
    state.counters["week: 5-min rollup ms (median)"] = median(weekRollups);
    state.counters["week: 5-min rollup ms (max)"] =
        weekRollups.empty() ? 0 : *std::max_element(weekRollups.begin(), weekRollups.end());
    state.counters["week: MB running file before the next vacuum"] = static_cast<double>(fileAfterWeek) / 1e6;
    state.counters["week: MB free pages in it"] = static_cast<double>(weekFreePages * pageSize) / 1e6;
    state.counters["week: ms last 30 days per app"] = median(weekViews.lastThirtyDays);
    state.counters["week: ms this month per domain of one app"] = median(weekViews.monthOfOneApplication);
    state.counters["week: ms today per app"] = median(weekViews.today);
    state.counters["week: ms session list"] = median(weekViews.sessions);
}
BENCHMARK(BM_YearOfHistory)->Arg(currentLayout)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

void syncFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The year's minutes in the current layout: migrated once and kept under the
// name of the last schema step (a new step makes a new copy). Today's rollup
// reads the current layout only, so the year as first written is never rolled
// up as it is.
std::filesystem::path yearOfMinutesMigrated() {
    const auto& written = yearOfMinutes();
    const auto path = written.parent_path() /
                      fmt::format("year-of-minutes-v1-{}.sqlite3", HistoryMigrations::all().back().identifier);
    if (std::filesystem::exists(path)) {
        SQLite::Database db(path.string(), SQLite::OPEN_READONLY);
        if (db.tableExists("migrationComplete")) return path;
    }
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
    // The copy of an earlier step, when there is one, saves migrating the year from the start.
    std::filesystem::path from = written;
    const auto& steps = HistoryMigrations::all();
    for (auto step = steps.rbegin() + 1; step != steps.rend(); ++step) {
        const auto earlier = written.parent_path() / fmt::format("year-of-minutes-v1-{}.sqlite3", step->identifier);
        if (!std::filesystem::exists(earlier)) continue;
        SQLite::Database db(earlier.string(), SQLite::OPEN_READONLY);
        if (!db.tableExists("migrationComplete")) continue;
        from = earlier;
        break;
    }
    std::filesystem::copy_file(from, path);
    SQLite::Database db(path.string(), SQLite::OPEN_READWRITE);
    configureWriterConnection(db, false);
    if (from != written) db.exec("DROP TABLE migrationComplete");
    HistoryMigrations::run(db);
    db.exec("CREATE TABLE migrationComplete (done INTEGER)");
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return path;
}

// The year's rollup in one pass alone, on a copy of the year's minutes migrated
// to the current layout, then a day of normal running after it (five minutes
// saved and rolled up, 288 times): the figures of the year's benchmark without
// its migration, cleanup and week of running around them.
void BM_RollupYear(benchmark::State& state) {
    Log::setMinimumLevel(LogLevel::error);
    const auto templateFile = yearOfMinutesMigrated();
    const auto calendar = Calendar::fixed("UTC");
    auto clock = std::make_shared<ManualClock>(start);
    std::vector<double> fiveMinuteRollups;
    for (auto _ : state) {
        const auto file = scratch("rollup-year.sqlite3");
        std::filesystem::copy_file(templateFile, file);
        // On disk before the clock starts: the kernel writing the copy back
        // would otherwise hold up the rollup's own writes.
        syncFile(file);
        SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_NOMUTEX);
        configureWriterConnection(db, false);
        HistoryIdCaches caches;
        const TimeBudget budget(clock, 1e9);
        auto began = std::chrono::steady_clock::now();
        const double cpuBegan = threadCpuSeconds();
        db.exec("BEGIN IMMEDIATE");
        HistoryAggregation(db, *calendar, caches.domains, budget, yearEnd).run();
        db.exec("COMMIT");
        state.SetIterationTime(secondsSince(began));
        state.counters["rollup CPU s"] = threadCpuSeconds() - cpuBegan;
        // The log holds every page the one transaction wrote, also those it
        // had to write out early when they no longer fitted in the cache.
        state.counters["rollup MB written to the log"] =
            static_cast<double>(std::filesystem::file_size(file.string() + "-wal")) / 1e6;
        state.counters["hour buckets"] = static_cast<double>(countOf(db, "SELECT COUNT(*) FROM bucket WHERE level = 1"));
        const UUID session = UUID::random();
        std::int64_t now = yearEnd;
        for (int run = 0; run < 288; ++run) {
            saveFiveMinutes(db, caches, now, session);
            now += 300;
            began = std::chrono::steady_clock::now();
            db.exec("BEGIN IMMEDIATE");
            HistoryAggregation(db, *calendar, caches.domains, budget, now).run();
            db.exec("COMMIT");
            fiveMinuteRollups.push_back(secondsSince(began) * 1e3);
            db.exec("PRAGMA wal_checkpoint(PASSIVE)");
        }
    }
    scratch("rollup-year.sqlite3");
    state.SetLabel(layoutLabel(currentLayout));
    state.counters["day: 5-min rollup ms (median)"] = median(fiveMinuteRollups);
    state.counters["day: 5-min rollup ms (max)"] =
        fiveMinuteRollups.empty() ? 0 : *std::max_element(fiveMinuteRollups.begin(), fiveMinuteRollups.end());
}
BENCHMARK(BM_RollupYear)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

// Ten days of minutes at the year's load rolled up in one pass, the store made
// in the current layout (3) or made in "v5" and migrated (2): a quicker look at
// what the year's figure is made of. Today's rollup reads the current layout
// only, so a store left in an earlier one is not rolled up as it is.
void BM_RollupTenDays(benchmark::State& state) {
    Log::setMinimumLevel(LogLevel::error);
    const std::int64_t layout = state.range(0);
    const auto calendar = Calendar::fixed("UTC");
    auto clock = std::make_shared<ManualClock>(start);
    const std::int64_t minutes = 10 * 1440;
    for (auto _ : state) {
        const auto file = scratch(fmt::format("ten-days-layout{}.sqlite3", layout));
        SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX);
        configureWriterConnection(db, false);
        createLayout(db, layout == 2 ? 0 : layout == 3 ? currentLayout : layout);
        db.exec("BEGIN");
        fillMinutes(db, minutes);
        db.exec("COMMIT");
        if (layout == 2) HistoryMigrations::run(db);
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        HistoryIdCaches caches;
        const TimeBudget budget(clock, 1e9);
        const auto began = std::chrono::steady_clock::now();
        const double cpuBegan = threadCpuSeconds();
        db.exec("BEGIN IMMEDIATE");
        HistoryAggregation(db, *calendar, caches.domains, budget, firstSecond + minutes * 60).run();
        db.exec("COMMIT");
        state.SetIterationTime(secondsSince(began));
        state.counters["rollup CPU s"] = threadCpuSeconds() - cpuBegan;
    }
    scratch(fmt::format("ten-days-layout{}.sqlite3", layout));
    state.SetLabel(layout == 2 ? "layout v5, migrated" : layoutLabel(layout == 3 ? currentLayout : layout));
}
BENCHMARK(BM_RollupTenDays)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace
}  // namespace kestovar

BENCHMARK_MAIN();
