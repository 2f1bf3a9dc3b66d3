// The one way samples go into the store: adding into a row by its key, new
// rows with ids from the one counter, rows lacking a key part on their own.
#include "HistoryTestSupport.h"
#include "app/history/HistoryMigrations.h"
#include "app/history/Sample.h"
#include "app/history/SampleUpsert.h"

namespace kestovar::testing {
namespace {

class SampleUpsertTest : public ::testing::Test {
protected:
    SQLite::Database db{":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};

    void SetUp() override {
        db.exec("PRAGMA foreign_keys = ON");
        HistoryMigrations::run(db);
        db.exec("INSERT INTO appEntry (id, key) VALUES (1, 'app.one'), (2, 'app.two')");
        db.exec("INSERT INTO bucket (id, startTime, endTime, level) VALUES (1, 0, 60, 0), (2, 60, 120, 0)");
        db.exec("INSERT INTO domain (id, name, remote) VALUES (3, 'a.example', 1), (4, 'b.example', 1)");
        db.exec("INSERT INTO session (id, uuid, type, profileId) VALUES (5, X'01', 1, 1)");
    }

    std::int64_t count(const std::string& sql) { return countRows(db, sql); }
};

TEST_F(SampleUpsertTest, AddsIntoTheRowOfItsKeyAndGivesNewRowsNewIds) {
    db.exec("BEGIN");
    {
        SampleUpsert upsert(db);
        upsert.add(SampleKey{1, 1, 3, 5}, SampleCounters{10, 1, 0, 0});
        upsert.add(SampleKey{1, 1, 4, 5}, SampleCounters{20, 2, 0, 0});
        upsert.add(SampleKey{1, 1, 3, 5}, SampleCounters{5, 1, 3, 4});
        // A second writer in the same transaction takes ids after the first one's.
        SampleUpsert other(db);
        other.add(SampleKey{2, 2, 3, 5}, SampleCounters{1, 0, 0, 0});
    }
    db.exec("COMMIT");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sample"), 3);
    EXPECT_EQ(count("SELECT input * 1000000 + output * 10000 + inputFiltered * 100 + outputFiltered FROM sample WHERE "
                    "appId = 1 AND domainId = 3"),
              15020304);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT id) FROM sample WHERE id IS NOT NULL"), 3);
    const std::int64_t first = count("SELECT id FROM sample WHERE appId = 1 AND domainId = 3");
    EXPECT_LT(first, count("SELECT id FROM sample WHERE appId = 1 AND domainId = 4"));
    EXPECT_LT(count("SELECT id FROM sample WHERE appId = 1 AND domainId = 4"),
              count("SELECT id FROM sample WHERE appId = 2"));
    // The ids a writer took and did not use went back: the counter stands at the last id used.
    EXPECT_EQ(count("SELECT seq FROM sqlite_sequence WHERE name = 'sampleUnkeyed'"),
              count("SELECT MAX(id) FROM sample"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sampleUnkeyed"), 0);
}

TEST_F(SampleUpsertTest, AKeyLackingAPartMakesARowOfItsOwnEachTime) {
    const std::vector<std::pair<const char*, SampleKey>> keys{
        {"no application", SampleKey{std::nullopt, 1, 3, 5}},
        {"no bucket", SampleKey{1, std::nullopt, 3, 5}},
        {"no domain", SampleKey{1, 1, std::nullopt, 5}},
        {"no session", SampleKey{1, 1, 3, std::nullopt}},
        {"nothing", SampleKey{}},
    };
    for (const auto& [name, key] : keys) {
        SCOPED_TRACE(name);
        db.exec("BEGIN");
        {
            SampleUpsert upsert(db);
            upsert.add(key, SampleCounters{7, 0, 0, 0});
            upsert.add(key, SampleCounters{8, 0, 0, 0});
        }
        db.exec("COMMIT");
        SQLite::Statement rows(db, "SELECT id, input, appId, bucketId, domainId, sessionId FROM sampleAll ORDER BY id");
        std::vector<std::int64_t> ids, inputs;
        while (rows.executeStep()) {
            ids.push_back(rows.getColumn(0).getInt64());
            inputs.push_back(rows.getColumn(1).getInt64());
            EXPECT_EQ(rows.getColumn(2).isNull(), !key.appId);
            EXPECT_EQ(rows.getColumn(3).isNull(), !key.bucketId);
            EXPECT_EQ(rows.getColumn(4).isNull(), !key.domainId);
            EXPECT_EQ(rows.getColumn(5).isNull(), !key.sessionId);
        }
        EXPECT_EQ(inputs, (std::vector<std::int64_t>{7, 8}));
        ASSERT_EQ(ids.size(), 2u);
        EXPECT_LT(ids[0], ids[1]);
        db.exec("DELETE FROM sampleUnkeyed");
    }
}

// Ids handed out are never handed out again: after rows went, after an id
// given by a record, across the two tables.
TEST_F(SampleUpsertTest, IdsAreNeverHandedOutTwice) {
    db.exec("BEGIN");
    Sample given;
    given.id = 500;
    given.input = 1;
    given.appId = 1;
    given.bucketId = 1;
    given.domainId = 3;
    given.sessionId = 5;
    given.insert(db);
    Sample unkeyed;
    unkeyed.input = 2;
    unkeyed.appId = 1;
    unkeyed.insert(db);
    EXPECT_EQ(unkeyed.id, 501);
    {
        SampleUpsert upsert(db);
        upsert.add(SampleKey{1, 2, 3, 5}, SampleCounters{3, 0, 0, 0});
    }
    EXPECT_EQ(count("SELECT id FROM sample WHERE bucketId = 2"), 502);
    db.exec("DELETE FROM bucket WHERE id = 2");
    db.exec("COMMIT");
    Sample next;
    next.input = 4;
    next.appId = 2;
    next.bucketId = 1;
    next.domainId = 4;
    next.sessionId = 5;
    next.insert(db);
    EXPECT_EQ(next.id, 503);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sampleAll WHERE id = 503"), 1);
    // Without its row (a file someone edited), the counter starts again after every id in use.
    db.exec("DELETE FROM sqlite_sequence WHERE name = 'sampleUnkeyed'");
    db.exec("BEGIN");
    {
        SampleUpsert upsert(db);
        upsert.add(SampleKey{2, 1, 3, 5}, SampleCounters{5, 0, 0, 0});
    }
    db.exec("COMMIT");
    EXPECT_EQ(count("SELECT id FROM sample WHERE appId = 2 AND domainId = 3"), 504);
}

// A rolled-back write takes its ids back with its rows; the next one starts where the last commit left off.
TEST_F(SampleUpsertTest, ARolledBackWriteLeavesTheCounterAsItWas) {
    const std::int64_t before = count("SELECT seq FROM sqlite_sequence WHERE name = 'sampleUnkeyed'");
    db.exec("BEGIN");
    {
        SampleUpsert upsert(db);
        for (std::int64_t domain : {3, 4}) upsert.add(SampleKey{1, 1, domain, 5}, SampleCounters{1, 0, 0, 0});
        db.exec("ROLLBACK");
    }
    EXPECT_EQ(count("SELECT seq FROM sqlite_sequence WHERE name = 'sampleUnkeyed'"), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sample"), 0);
    db.exec("BEGIN");
    {
        SampleUpsert upsert(db);
        upsert.add(SampleKey{1, 1, 3, 5}, SampleCounters{1, 0, 0, 0});
    }
    db.exec("COMMIT");
    EXPECT_EQ(count("SELECT id FROM sample"), before + 1);
}

// Rows handed over together go in as they would one by one: the same rows,
// sums and ids, across runs of many keyed rows, keys repeated within a run
// and rows lacking a key part between them; a row naming a missing row fails
// with the rows before it written, as one by one.
TEST_F(SampleUpsertTest, RowsAddedTogetherMatchRowsAddedOneByOne) {
    std::vector<SampleRow> rows;
    for (std::int64_t i = 0; i < 150; ++i) {
        // Eight keys over and over: most rows add into one written earlier, often in the same statement.
        const std::int64_t slot = i % 40;
        rows.push_back({SampleKey{1 + slot % 2, 1 + slot / 20, 3 + (slot / 2) % 2, 5}, SampleCounters{i, 1, 2, 3}});
        if (i == 70 || i == 71 || i == 149) rows.push_back({SampleKey{1, 1, std::nullopt, 5}, SampleCounters{i, 0, 0, 0}});
    }
    const auto contents = [](SQLite::Database& store) {
        return rowsWithStorageClasses(store, "SELECT id, input, output, inputFiltered, outputFiltered, appId, "
                                             "bucketId, domainId, sessionId FROM sampleAll ORDER BY id");
    };
    const struct {
        const char* name;
        std::optional<size_t> missingAt;  // a row naming a missing bucket
    } cases[] = {{"every row present", std::nullopt}, {"a missing bucket in the first statement", 5},
                 {"a missing bucket after a long run", 140}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto written = rows;
        if (c.missingAt) written[*c.missingAt].key.bucketId = 99;
        std::vector<std::vector<std::string>> results;
        for (const bool together : {true, false}) {
            SQLite::Database store(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            store.exec("PRAGMA foreign_keys = ON");
            HistoryMigrations::run(store);
            store.exec("INSERT INTO appEntry (id, key) VALUES (1, 'app.one'), (2, 'app.two')");
            store.exec("INSERT INTO bucket (id, startTime, endTime, level) VALUES (1, 0, 60, 0), (2, 60, 120, 0)");
            store.exec("INSERT INTO domain (id, name, remote) VALUES (3, 'a.example', 1), (4, 'b.example', 1)");
            store.exec("INSERT INTO session (id, uuid, type, profileId) VALUES (5, X'01', 1, 1)");
            store.exec("BEGIN");
            bool failed = false;
            try {
                SampleUpsert upsert(store);
                if (together) {
                    upsert.add(written);
                } else {
                    for (const auto& row : written) upsert.add(row.key, row.counters);
                }
            } catch (const SQLite::Exception&) {
                failed = true;
            }
            store.exec("COMMIT");
            EXPECT_EQ(failed, c.missingAt.has_value());
            auto result = contents(store);
            result.push_back(fmt::format(
                "counter {}", countRows(store, "SELECT seq FROM sqlite_sequence WHERE name = 'sampleUnkeyed'")));
            results.push_back(std::move(result));
        }
        EXPECT_EQ(results[0], results[1]);
        if (!c.missingAt) {
            EXPECT_EQ(results[0].size(), 8u + 3u + 1u);
        }
    }
}

}  // namespace
}  // namespace kestovar::testing
