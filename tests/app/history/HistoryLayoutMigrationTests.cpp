// A store written in an earlier layout ("v5", "v6"), the way the code of its
// time wrote it (saves, rollups, cleanup), moves to the current layout in
// place: every row of every table stays as it was, ids and the id counter
// included, and every query answers as before.
#include "HistoryTestSupport.h"
#include "app/history/AppEntry.h"
#include "app/history/Bucket.h"
#include "app/history/Domain.h"
#include "app/history/HistoryCleanup.h"
#include "app/history/HistoryDatabase.h"
#include "app/history/HistoryIdCaches.h"
#include "app/history/HistoryLevel.h"
#include "app/history/HistoryMigrations.h"
#include "app/history/HistoryQueries.h"
#include "app/history/Sample.h"
#include "app/history/SampleUpsert.h"
#include "platform/log/Log.h"
#include "shared/model/DomainList.h"

namespace kestovar::testing {
namespace {

// Every value of a query's rows with its storage class, so that an integer
// turned text or a NULL turned 0 shows.

// Every table's rows in rowid order; the samples, in whichever tables the
// layout keeps them, in id order; the samples' id counter under "samples".
std::map<std::string, std::vector<std::string>> layoutSnapshot(SQLite::Database& db) {
    const bool split = db.tableExists(Sample::unkeyedTableName);
    std::vector<std::string> tables;
    {
        SQLite::Statement query(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT IN (?, "
                                    "'sqlite_stat1', 'sqlite_stat4', 'sqlite_sequence', 'sample', 'sampleUnkeyed') "
                                    "ORDER BY name");
        query.bind(1, HistoryMigrations::ledgerTable);
        while (query.executeStep()) tables.push_back(query.getColumn(0).getString());
    }
    std::map<std::string, std::vector<std::string>> snapshot;
    for (const auto& table : tables) {
        snapshot[table] = rowsWithStorageClasses(db, fmt::format("SELECT rowid, * FROM \"{}\" ORDER BY rowid", table));
    }
    snapshot["samples"] =
        rowsWithStorageClasses(db, fmt::format("SELECT * FROM {} ORDER BY id", split ? Sample::allRowsName : Sample::tableName));
    snapshot["sample id counter"] =
        rowsWithStorageClasses(db, fmt::format("SELECT seq FROM sqlite_sequence WHERE name = '{}'",
                                   split ? Sample::unkeyedTableName : Sample::tableName));
    snapshot["other counters"] = rowsWithStorageClasses(
        db, "SELECT name, seq FROM sqlite_sequence WHERE name NOT IN ('sample', 'sampleUnkeyed') ORDER BY name");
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
    const bool split = db.tableExists(Sample::unkeyedTableName);
    // The earlier layout's one table holds every row: the reports read it with nothing beside it.
    if (!split) db.exec(fmt::format("CREATE TEMP VIEW {} AS SELECT * FROM main.{} WHERE 0", Sample::unkeyedTableName,
                                    Sample::tableName));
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
    if (!split) db.exec(fmt::format("DROP VIEW temp.{}", Sample::unkeyedTableName));
    return answers;
}

// The earlier layouts' writes, as their code made them: one upsert per
// application and domain naming no id (the rowid was it), the rollup's sums
// per application, domain and session added into the coarser bucket.
class EarlierLayoutWriter {
public:
    explicit EarlierLayoutWriter(SQLite::Database& db)
        : db_(db),
          upsert_(db, "INSERT INTO sample (input, output, inputFiltered, outputFiltered, appId, bucketId, domainId, "
                      "sessionId) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(appId, bucketId, domainId, sessionId) "
                      "DO UPDATE SET input=input+excluded.input, output=output+excluded.output, "
                      "inputFiltered=inputFiltered+excluded.inputFiltered, "
                      "outputFiltered=outputFiltered+excluded.outputFiltered"),
          rollup_(db, "INSERT INTO sample (input, output, inputFiltered, outputFiltered, appId, bucketId, domainId, "
                      "sessionId) SELECT SUM(input), SUM(output), SUM(inputFiltered), SUM(outputFiltered), appId, "
                      "?1, domainId, sessionId FROM sample JOIN bucket ON bucket.id = bucketId WHERE bucket.level = "
                      "?2 AND bucket.startTime >= ?3 AND bucket.startTime < ?4 AND bucket.parentId IS NULL GROUP BY "
                      "appId, domainId, sessionId ORDER BY appId, domainId, sessionId"),
          link_(db, "UPDATE bucket SET parentId = ?1 WHERE level = ?2 AND startTime >= ?3 AND startTime < ?4 AND "
                    "parentId IS NULL") {}

    void save(const SampleSet& set, std::int64_t bucketId) {
        const std::int64_t sessionId = Session::findOrInsert(std::nullopt, std::nullopt, set.sessionType,
                                                             set.sessionId, set.profileId, db_, caches_.sessions);
        for (const auto& [key, entry] : set.entries) {
            const std::int64_t appId = AppEntry::findOrInsert(key, std::nullopt, db_, caches_.apps);
            for (const bool remote : {false, true}) {
                const auto& side = remote ? entry.remote : entry.local;
                if (!side) continue;
                for (const auto& [name, delta] : *side) {
                    const auto domainId =
                        Domain::findOrInsert(name, DomainName::baseDomain(name), remote, db_, caches_.domains);
                    upsert_.reset();
                    upsert_.bind(1, delta.value.input);
                    upsert_.bind(2, delta.value.output);
                    upsert_.bind(3, delta.value.inputFiltered);
                    upsert_.bind(4, delta.value.outputFiltered);
                    upsert_.bind(5, appId);
                    upsert_.bind(6, bucketId);
                    upsert_.bind(7, domainId);
                    upsert_.bind(8, sessionId);
                    upsert_.exec();
                }
            }
        }
    }

    // Every whole slice of `level` + 1 between the two times, as the rollup of that time made it.
    void rollUp(const HistoryLevel& level, const HistoryLevel& into, std::int64_t from, std::int64_t to) {
        const std::int64_t size = into.bucketSize;
        for (std::int64_t s = from / size * size; s + size <= to; s += size) {
            const auto bucket = Bucket::findOrCreate(s, s + size, into.index, false, false, db_);
            for (auto* statement : {&rollup_, &link_}) {
                statement->reset();
                statement->bind(1, *bucket.id);
                statement->bind(2, level.index);
                statement->bind(3, s);
                statement->bind(4, s + size);
                statement->exec();
            }
        }
    }

    Domain::IdCacheType& domains() { return caches_.domains; }

private:
    SQLite::Database& db_;
    HistoryIdCaches caches_;
    SQLite::Statement upsert_;
    SQLite::Statement rollup_;
    SQLite::Statement link_;
};

struct EarlierLayoutStore {
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// Ten days of traffic saved the way the store saved it, in two sessions of two
// profiles (one of them closed), rolled up into hours and days, with a week of
// minutes aged out: some buckets purged, some only marked, some hours lowest.
// A few rows lack a domain or a session, as a record's own insertion could
// store them, and were rolled up with the rest.
EarlierLayoutStore writeEarlierLayoutStore(const std::filesystem::path& file, const std::string& step,
                                           const std::shared_ptr<ManualClock>& clock) {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    configureWriterConnection(db, false);
    HistoryMigrations::run(db, step);
    EarlierLayoutWriter writer(db);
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
        const auto bucket = Bucket::findOrCreate(s, s + 60, HistoryLevel::minute().index, true, false, db);
        writer.save(set, *bucket.id);
        if (minute % 997 == 0) {
            // One row without a domain, one without a session, beside the others.
            db.exec(fmt::format("INSERT INTO sample (input, output, inputFiltered, outputFiltered, appId, bucketId, "
                                "domainId, sessionId) SELECT 31, 7, 0, 1, MIN(appId), {0}, NULL, MIN(sessionId) FROM "
                                "sample WHERE bucketId = {0}",
                                *bucket.id));
            db.exec(fmt::format("INSERT INTO sample (input, output, inputFiltered, outputFiltered, appId, bucketId, "
                                "domainId, sessionId, allowedConnections) SELECT 17, 3, 2, 0, MAX(appId), {0}, "
                                "MAX(domainId), NULL, 4 FROM sample WHERE bucketId = {0}",
                                *bucket.id));
        }
        written.last = s + 60;
    }
    Session::close(written.first + 4 * 86400, monitoring, db);
    db.exec("COMMIT");
    const TimeBudget budget(clock, 1e9);
    db.exec("BEGIN");
    const auto& levels = HistoryLevel::all();
    writer.rollUp(levels[0], levels[1], written.first, written.last - 2 * 3600);
    writer.rollUp(levels[1], levels[2], written.first, written.last - 86400);
    db.exec("UPDATE bucket SET lowest = 1 WHERE level > 0 AND NOT EXISTS (SELECT 1 FROM bucket AS child WHERE "
            "child.parentId = bucket.id)");
    for (int round = 0; round < 6; ++round) HistoryCleanup::markLevels(db, written.last, budget);
    // The purge of that time: 50 of the marked buckets; the rest stay marked.
    db.exec("DELETE FROM bucket WHERE id IN (SELECT id FROM bucket WHERE deleted = 1 LIMIT 50)");
    // The newest rows can go too (the repair deletes a session's samples): their ids stay used.
    db.exec("DELETE FROM sample WHERE id > (SELECT MAX(id) - 3 FROM sample)");
    db.exec("COMMIT");
    return written;
}

class HistoryLayoutMigration : public ::testing::TestWithParam<std::string> {};

TEST_P(HistoryLayoutMigration, AStoreOfTheEarlierLayoutKeepsEveryRowAndEveryAnswer) {
    Log::setMinimumLevel(LogLevel::error);
    StoreHarness harness;
    const auto written = writeEarlierLayoutStore(harness.file(), GetParam(), harness.clock);
    SQLite::Database db(harness.file().string(), SQLite::OPEN_READWRITE);
    configureWriterConnection(db, false);
    // The store is what the test means it to be: rolled up, partly aged out,
    // with rows that lack a domain or a session.
    ASSERT_GT(countRows(db, "SELECT COUNT(*) FROM bucket WHERE level = 2"), 8);
    ASSERT_GT(countRows(db, "SELECT COUNT(*) FROM bucket WHERE deleted = 1"), 0);
    ASSERT_GT(countRows(db, "SELECT COUNT(*) FROM bucket WHERE level = 1 AND lowest = 1"), 0);
    ASSERT_GT(countRows(db, "SELECT COUNT(*) FROM sample WHERE allowedConnections IS NULL"), 0);
    ASSERT_GT(countRows(db, "SELECT COUNT(*) FROM sample JOIN bucket ON bucket.id = bucketId WHERE domainId IS NULL "
                            "AND level = 1"),
              0);
    ASSERT_GT(countRows(db, "SELECT COUNT(*) FROM sample WHERE sessionId IS NULL"), 0);
    const auto rowsBefore = layoutSnapshot(db);
    const auto answersBefore = layoutAnswers(db, written.first, written.last);
    ASSERT_GT(rowsBefore.at("samples").size(), 10000u);
    ASSERT_EQ(rowsBefore.at("sample id counter").size(), 1u);

    HistoryMigrations::run(db);

    EXPECT_EQ(HistoryMigrations::applied(db).back(), HistoryMigrations::all().back().identifier);
    const auto rowsAfter = layoutSnapshot(db);
    ASSERT_EQ(rowsAfter.size(), rowsBefore.size());
    for (const auto& [table, rows] : rowsBefore) {
        SCOPED_TRACE(table);
        EXPECT_TRUE(rowsAfter.at(table) == rows) << rowsAfter.at(table).size() << " rows against " << rows.size();
    }
    // Complete rows went into the keyed table, the others beside it.
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM sampleUnkeyed WHERE domainId IS NOT NULL AND sessionId IS NOT NULL"),
              0);
    EXPECT_GT(countRows(db, "SELECT COUNT(*) FROM sampleUnkeyed"), 0);
    const auto answersAfter = layoutAnswers(db, written.first, written.last);
    ASSERT_EQ(answersAfter.size(), answersBefore.size());
    for (size_t i = 0; i < answersBefore.size(); ++i) {
        EXPECT_TRUE(answersAfter[i] == answersBefore[i]) << "answer " << i << " differs:\n"
                                                         << answersAfter[i].substr(0, 2000);
    }
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM pragma_integrity_check WHERE integrity_check != 'ok'"), 0);
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);

    // The new tables keep the rules of the old one: one row per key, cascades, domains in use kept.
    EXPECT_THROW(db.exec("INSERT INTO sample (input, output, inputFiltered, outputFiltered, appId, bucketId, domainId, "
                         "sessionId) SELECT 1, 1, 0, 0, appId, bucketId, domainId, sessionId FROM sample LIMIT 1"),
                 SQLite::Exception);
    for (const char* table : {"sample", "sampleUnkeyed"}) {
        SCOPED_TRACE(table);
        EXPECT_THROW(db.exec(fmt::format("DELETE FROM domain WHERE id = (SELECT domainId FROM {} WHERE domainId IS "
                                         "NOT NULL ORDER BY id DESC LIMIT 1)",
                                         table)),
                     SQLite::Exception);
        const std::int64_t bucket =
            countRows(db, fmt::format("SELECT MIN(bucketId) FROM {} JOIN bucket ON bucket.id = bucketId WHERE "
                                      "deleted = 0",
                                      table));
        ASSERT_GT(bucket, 0);
        db.exec(fmt::format("DELETE FROM bucket WHERE id = {}", bucket));
        EXPECT_EQ(countRows(db, fmt::format("SELECT COUNT(*) FROM sampleAll WHERE bucketId = {}", bucket)), 0);
    }

    // New samples take ids after every id handed out before, also those of purged rows.
    const std::int64_t counter = std::stoll(rowsBefore.at("sample id counter").front().substr(2));
    ASSERT_GT(counter, countRows(db, "SELECT MAX(id) FROM sampleAll"));
    db.exec("BEGIN");
    {
        const std::int64_t minute =
            *Bucket::findOrCreate(written.last + 600, written.last + 660, HistoryLevel::minute().index, true, true, db)
                 .id;
        const std::int64_t app = countRows(db, "SELECT MIN(appId) FROM sample");
        const std::int64_t session = countRows(db, "SELECT MIN(sessionId) FROM sample");
        SampleUpsert upsert(db);
        upsert.add(SampleKey{app, minute, std::nullopt, session}, SampleCounters{1, 0, 0, 0});
        upsert.add(SampleKey{app, minute, countRows(db, "SELECT MIN(domainId) FROM sample"), session},
                   SampleCounters{2, 0, 0, 0});
    }
    db.exec("COMMIT");
    EXPECT_EQ(countRows(db, "SELECT id FROM sampleUnkeyed WHERE input = 1 AND output = 0"), counter + 1);
    EXPECT_EQ(countRows(db, fmt::format("SELECT COUNT(*) FROM sample WHERE id = {}", counter + 2)), 1);
    EXPECT_EQ(countRows(db, "SELECT seq FROM sqlite_sequence WHERE name = 'sampleUnkeyed'"), counter + 2);
}

// The step is one transaction: when it fails half-way, the file stays at the
// earlier layout with every row, and nothing of the new one is left.
TEST_P(HistoryLayoutMigration, AFailingStepLeavesTheEarlierLayoutAsItWas) {
    Log::setMinimumLevel(LogLevel::error);
    StoreHarness harness;
    writeEarlierLayoutStore(harness.file(), GetParam(), harness.clock);
    SQLite::Database db(harness.file().string(), SQLite::OPEN_READWRITE);
    // A leftover of an interrupted rebuild whose columns do not match.
    db.exec("CREATE TABLE sample_new (id INTEGER PRIMARY KEY, input INTEGER)");
    const auto before = layoutSnapshot(db);
    const auto indexes = rowsWithStorageClasses(db, "SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name");
    EXPECT_THROW(HistoryMigrations::run(db), SQLite::Exception);
    EXPECT_EQ(HistoryMigrations::applied(db).back(), GetParam());
    EXPECT_TRUE(layoutSnapshot(db) == before);
    EXPECT_EQ(rowsWithStorageClasses(db, "SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"), indexes);
    EXPECT_FALSE(db.tableExists(Sample::unkeyedTableName));
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'sampleAll'"), 0);
}

INSTANTIATE_TEST_SUITE_P(EarlierLayouts, HistoryLayoutMigration, ::testing::Values("v5", "v6"));

}  // namespace
}  // namespace kestovar::testing
