// A store written in the layout of the steps up to "v5", by that layout's own
// write paths (saves, rollups, cleanup), moves to the current layout in place:
// every row of every table stays as it was, and every query answers as before.
#include "HistoryTestSupport.h"
#include "app/history/Bucket.h"
#include "app/history/HistoryAggregation.h"
#include "app/history/HistoryCleanup.h"
#include "app/history/HistoryDatabase.h"
#include "app/history/HistoryMigrations.h"
#include "app/history/HistoryQueries.h"
#include "app/history/SampleWriter.h"
#include "platform/log/Log.h"

namespace kestovar::testing {
namespace {

constexpr const char* earlierLayoutStep = "v5";

// Every table's rows in rowid order, each value with its storage class, so
// that an integer turned text or a NULL turned 0 shows.
std::map<std::string, std::vector<std::string>> layoutSnapshot(SQLite::Database& db) {
    std::vector<std::string> tables;
    {
        SQLite::Statement query(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT IN (?, "
                                    "'sqlite_stat1', 'sqlite_stat4') ORDER BY name");
        query.bind(1, HistoryMigrations::ledgerTable);
        while (query.executeStep()) tables.push_back(query.getColumn(0).getString());
    }
    std::map<std::string, std::vector<std::string>> snapshot;
    for (const auto& table : tables) {
        // SQLite's own counters table is keyed by name (a rebuilt table's row gets a new rowid there).
        SQLite::Statement rows(db, table == "sqlite_sequence"
                                       ? std::string("SELECT name, seq FROM sqlite_sequence ORDER BY name")
                                       : fmt::format("SELECT rowid, * FROM \"{}\" ORDER BY rowid", table));
        auto& lines = snapshot[table];
        while (rows.executeStep()) {
            std::string line;
            for (int i = 0; i < rows.getColumnCount(); ++i) {
                const auto column = rows.getColumn(i);
                line += fmt::format("{}:{}|", column.getType(), column.isNull() ? "" : column.getString());
            }
            lines.push_back(std::move(line));
        }
    }
    return snapshot;
}

std::string renderTraffic(const TrafficByApp& traffic) {
    std::string text;
    for (const auto& [app, sides] : traffic) {
        for (const auto* side : {&sides.local, &sides.remote}) {
            for (const auto& [domain, delta] : *side) {
                const auto& v = delta.value;
                text += fmt::format("{} {} {} {} {} {} {} {}\n", app, side == &sides.remote ? "remote" : "local",
                                    domain.value_or("(others)"), v.input, v.output, v.inputFiltered, v.outputFiltered,
                                    v.lastActivity);
            }
        }
    }
    return text;
}

// What every report answers over the store: traffic per application and domain
// over several intervals at both resolutions and for each session type, and
// the profiles' totals.
std::vector<std::string> layoutAnswers(SQLite::Database& db, std::int64_t first, std::int64_t last) {
    std::vector<std::string> answers;
    db.exec("BEGIN");
    const std::vector<std::pair<std::int64_t, std::int64_t>> intervals{
        {first - 86400, last + 86400}, {last - 86400, last}, {last - 3 * 86400 + 1800, last - 3 * 86400 + 12600},
        {first, first + 30 * 60}};
    for (const auto& [from, to] : intervals) {
        for (const bool high : {false, true}) {
            for (const auto type :
                 {Session::SessionType::both, Session::SessionType::filtering, Session::SessionType::monitoring}) {
                answers.push_back(fmt::format("{}..{} high={} type={}\n{}", from, to, high, rawValue(type),
                                              renderTraffic(HistoryQueries::trafficByAppAndDomain(db, from, to, type,
                                                                                                  high))));
            }
        }
    }
    for (const std::int64_t profile : {1, 2}) {
        for (const std::int64_t since : {first, last - 2 * 86400}) {
            const auto totals = HistoryQueries::profileTotals(db, profile, Session::SessionType::both, since);
            for (const auto* side : {&totals.local, &totals.remote}) {
                answers.push_back(fmt::format("profile {} since {}: {} {} {} {} {}", profile, since, side->input,
                                              side->output, side->inputFiltered, side->outputFiltered,
                                              side->lastActivity));
            }
        }
    }
    db.exec("COMMIT");
    return answers;
}

struct EarlierLayoutStore {
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// Ten days of traffic saved the way the store saves it, in two sessions of two
// profiles (one of them closed), rolled up into hours and days, with a week of
// minutes aged out: some buckets purged, some only marked, some hours lowest.
EarlierLayoutStore writeEarlierLayoutStore(const std::filesystem::path& file, const Calendar& calendar,
                                           const std::shared_ptr<ManualClock>& clock) {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    configureWriterConnection(db, false);
    HistoryMigrations::run(db, earlierLayoutStep);
    HistoryIdCaches caches;
    EarlierLayoutStore written;
    written.first = wholeSeconds(referenceNow()) - 10 * 86400;
    const UUID filtering = UUID::random();
    const UUID monitoring = UUID::random();
    db.exec("BEGIN");
    for (std::int64_t minute = 0; minute < 10 * 1440; minute += 13) {
        const std::int64_t s = written.first + minute * 60;
        SampleSet set;
        set.interval = DateInterval{Date::sinceReferenceDate(static_cast<double>(s)),
                                    Date::sinceReferenceDate(static_cast<double>(s + 60))};
        const bool filter = (minute / 1440) % 3 != 1;
        set.sessionId = filter ? filtering : monitoring;
        set.sessionType = filter ? Session::SessionType::filtering : Session::SessionType::monitoring;
        set.profileId = filter ? 1 : 2;
        for (int app = 0; app < 3; ++app) {
            auto& entry = set.entries[fmt::format("app.layout{}", app)];
            DomainTraffic remote;
            for (int d = 0; d < 4 + app * 8; ++d) {
                remote[fmt::format("d{}.site{}.example", (minute + d) % 60, d % 5)] =
                    delta(1000 + d * 7 + minute % 13, 100 + app, d % 4 == 0 ? 50 : 0, minute % 2);
            }
            entry.remote = std::move(remote);
            if (app == 1) entry.local = DomainTraffic{{std::nullopt, delta(5, 6)}, {"printer.local", delta(70, 8)}};
        }
        SampleWriter writer(db, caches);
        writer.write(set, *Bucket::findOrCreate(s, s + 60, HistoryLevel::minute().index, true, false, db).id);
        written.last = s + 60;
    }
    Session::close(written.first + 4 * 86400, monitoring, db);
    db.exec("COMMIT");
    const TimeBudget budget(clock, 1e9);
    db.exec("BEGIN");
    HistoryAggregation(db, calendar, caches.domains, budget, written.last).run();
    for (int round = 0; round < 6; ++round) HistoryCleanup::markLevels(db, written.last, budget);
    HistoryCleanup::purge(db, caches.domains, budget);  // 50 of them: the rest stay marked
    // The newest rows can go too (the repair deletes a session's samples): their ids stay used.
    db.exec("DELETE FROM sample WHERE id > (SELECT MAX(id) - 3 FROM sample)");
    db.exec("COMMIT");
    return written;
}

TEST(HistoryLayoutMigration, AStoreOfTheEarlierLayoutKeepsEveryRowAndEveryAnswer) {
    Log::setMinimumLevel(LogLevel::error);
    StoreHarness harness;
    const auto written = writeEarlierLayoutStore(harness.file(), *harness.calendar, harness.clock);
    SQLite::Database db(harness.file().string(), SQLite::OPEN_READWRITE);
    configureWriterConnection(db, false);
    // The store is what the test means it to be: rolled up, partly aged out.
    ASSERT_GT(countRows(db, "SELECT COUNT(*) FROM bucket WHERE level = 2"), 9);
    ASSERT_GT(countRows(db, "SELECT COUNT(*) FROM bucket WHERE deleted = 1"), 0);
    ASSERT_GT(countRows(db, "SELECT COUNT(*) FROM bucket WHERE level = 1 AND lowest = 1"), 0);
    ASSERT_GT(countRows(db, "SELECT COUNT(*) FROM sample WHERE allowedConnections IS NULL"), 0);
    const auto rowsBefore = layoutSnapshot(db);
    const auto answersBefore = layoutAnswers(db, written.first, written.last);
    ASSERT_GT(rowsBefore.at("sample").size(), 10000u);

    HistoryMigrations::run(db);

    EXPECT_EQ(HistoryMigrations::applied(db).back(), "v6");
    const auto rowsAfter = layoutSnapshot(db);
    ASSERT_EQ(rowsAfter.size(), rowsBefore.size());
    for (const auto& [table, rows] : rowsBefore) {
        SCOPED_TRACE(table);
        EXPECT_TRUE(rowsAfter.at(table) == rows) << rowsAfter.at(table).size() << " rows against " << rows.size();
    }
    const auto answersAfter = layoutAnswers(db, written.first, written.last);
    ASSERT_EQ(answersAfter.size(), answersBefore.size());
    for (size_t i = 0; i < answersBefore.size(); ++i) {
        EXPECT_TRUE(answersAfter[i] == answersBefore[i]) << "answer " << i << " differs:\n"
                                                         << answersAfter[i].substr(0, 2000);
    }
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM pragma_integrity_check WHERE integrity_check != 'ok'"), 0);
    // The new table keeps the rules of the old one: one row per key, cascades, domains in use kept.
    EXPECT_THROW(db.exec("INSERT INTO sample (input, output, inputFiltered, outputFiltered, appId, bucketId, domainId, "
                         "sessionId) SELECT 1, 1, 0, 0, appId, bucketId, domainId, sessionId FROM sample WHERE "
                         "domainId IS NOT NULL LIMIT 1"),
                 SQLite::Exception);
    EXPECT_THROW(db.exec("DELETE FROM domain WHERE id = (SELECT domainId FROM sample WHERE domainId IS NOT NULL "
                         "LIMIT 1)"),
                 SQLite::Exception);
    const std::int64_t hour = countRows(db, "SELECT MIN(id) FROM bucket WHERE level = 1 AND deleted = 0");
    db.exec(fmt::format("DELETE FROM bucket WHERE id = {}", hour));
    EXPECT_EQ(countRows(db, fmt::format("SELECT COUNT(*) FROM sample WHERE bucketId = {}", hour)), 0);
    // A new sample takes an id after every id handed out before, also those of purged rows.
    const std::int64_t sequence = countRows(db, "SELECT seq FROM sqlite_sequence WHERE name = 'sample'");
    db.exec("INSERT INTO sample (input, appId, bucketId, domainId, sessionId) SELECT 1, MIN(appId), MAX(bucketId), "
            "NULL, MIN(sessionId) FROM sample");
    EXPECT_EQ(countRows(db, "SELECT MAX(id) FROM sample"), sequence + 1);
}

// The step is one transaction: when it fails half-way, the file stays at the
// earlier layout with every row, and nothing of the new one is left.
TEST(HistoryLayoutMigration, AFailingStepLeavesTheEarlierLayoutAsItWas) {
    Log::setMinimumLevel(LogLevel::error);
    StoreHarness harness;
    writeEarlierLayoutStore(harness.file(), *harness.calendar, harness.clock);
    SQLite::Database db(harness.file().string(), SQLite::OPEN_READWRITE);
    // A leftover of an interrupted rebuild whose columns do not match.
    db.exec("CREATE TABLE sample_new (id INTEGER PRIMARY KEY, input INTEGER)");
    const auto before = layoutSnapshot(db);
    EXPECT_THROW(HistoryMigrations::run(db), SQLite::Exception);
    EXPECT_EQ(HistoryMigrations::applied(db).back(), earlierLayoutStep);
    EXPECT_TRUE(layoutSnapshot(db) == before);
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'sample_on_bucketId'"), 1);
}

}  // namespace
}  // namespace kestovar::testing
