// The rules between a sample and the rows it names, the same whether the
// sample tables declare foreign keys (the "v7" layout) or triggers and the
// writers keep them (the current one): deletions of buckets and applications
// take their samples along, a named domain or session cannot go, no named id
// changes, and a writer refuses a sample that names a missing row.
#include "HistoryTestSupport.h"
#include "app/history/Bucket.h"
#include "app/history/HistoryLevel.h"
#include "app/history/HistoryMigrations.h"
#include "app/history/Sample.h"
#include "app/history/SampleReferences.h"
#include "app/history/SampleUpsert.h"

namespace kestovar::testing {
namespace {

// Two of each referenced row: samples in both tables name the first ones
// (and the keyed one also the second application and bucket); domain 4 and
// session 6 are named by no sample.
void addReferencedRows(SQLite::Database& db) {
    db.exec("INSERT INTO appEntry (id, key) VALUES (1, 'app.one'), (2, 'app.two'), (7, 'app.seven')");
    db.exec("INSERT INTO bucket (id, startTime, endTime, level) VALUES (1, 0, 60, 0), (2, 60, 120, 0), "
            "(8, 120, 180, 0)");
    db.exec("INSERT INTO domain (id, name, remote) VALUES (3, 'a.example', 1), (4, 'b.example', 1)");
    db.exec("INSERT INTO session (id, uuid, type, profileId) VALUES (5, X'05', 1, 1), (6, X'06', 1, 1)");
    db.exec("BEGIN");
    {
        SampleUpsert upsert(db);
        upsert.add(SampleKey{1, 1, 3, 5}, SampleCounters{10, 1, 0, 0});
        upsert.add(SampleKey{2, 2, 3, 5}, SampleCounters{20, 2, 0, 0});
        upsert.add(SampleKey{7, 8, std::nullopt, 5}, SampleCounters{30, 3, 0, 0});
        upsert.add(SampleKey{7, 8, 3, std::nullopt}, SampleCounters{40, 4, 0, 0});
    }
    db.exec("COMMIT");
}

// Runs `statement` under a savepoint, checks it is refused as a foreign key
// would refuse it (or runs), and returns the ids or inputs `listing` reads
// then (space-separated), before rolling the attempt back.
std::string attemptAndList(SQLite::Database& db, const char* statement, bool refused, const char* listing) {
    db.exec("SAVEPOINT attempt");
    if (refused) {
        try {
            db.exec(statement);
            ADD_FAILURE() << "not refused";
        } catch (const SQLite::Exception& error) {
            EXPECT_EQ(error.getErrorCode(), SQLITE_CONSTRAINT);
            EXPECT_STREQ(error.what(), "FOREIGN KEY constraint failed");
        }
    } else {
        EXPECT_NO_THROW(db.exec(statement));
    }
    std::string left;
    SQLite::Statement rows(db, listing);
    while (rows.executeStep()) left += (left.empty() ? "" : " ") + rows.getColumn(0).getString();
    rows.reset();
    return left;
}

void rollBackAttempt(SQLite::Database& db) {
    db.exec("ROLLBACK TO attempt");
    db.exec("RELEASE attempt");
}

class SampleReferencesTest : public ::testing::TestWithParam<std::string> {
protected:
    SQLite::Database db{":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};

    void SetUp() override {
        db.exec("PRAGMA foreign_keys = ON");
        HistoryMigrations::run(db, GetParam());
        addReferencedRows(db);
    }

    std::int64_t samples() { return countRows(db, "SELECT COUNT(*) FROM sampleAll"); }
};

TEST_P(SampleReferencesTest, DeletionsAndRenumberingsKeepTheRulesOfTheSamples) {
    const struct {
        const char* statement;
        bool refused;
        const char* samplesLeft;  // which samples the statement leaves, by input
    } cases[] = {
        // A bucket takes its samples along, from either table.
        {"DELETE FROM bucket WHERE id = 1", false, "20 30 40"},
        {"DELETE FROM bucket WHERE id = 8", false, "10 20"},
        // So does an application.
        {"DELETE FROM appEntry WHERE id = 7", false, "10 20"},
        {"DELETE FROM appEntry WHERE id IN (1, 2)", false, "30 40"},
        // A named domain or session stays, whichever table names it.
        {"DELETE FROM domain WHERE id = 3", true, "10 20 30 40"},
        {"DELETE FROM session WHERE id = 5", true, "10 20 30 40"},
        {"DELETE FROM domain WHERE id IN (3, 4)", true, "10 20 30 40"},
        // One named by no sample goes.
        {"DELETE FROM domain WHERE id = 4", false, "10 20 30 40"},
        {"DELETE FROM session WHERE id = 6", false, "10 20 30 40"},
        // A named id does not change; one named by nothing does.
        {"UPDATE appEntry SET id = 70 WHERE id = 7", true, "10 20 30 40"},
        {"UPDATE bucket SET id = 80 WHERE id = 8", true, "10 20 30 40"},
        {"UPDATE domain SET id = 30 WHERE id = 3", true, "10 20 30 40"},
        {"UPDATE session SET id = 50 WHERE id = 5", true, "10 20 30 40"},
        {"UPDATE domain SET id = 40 WHERE id = 4", false, "10 20 30 40"},
        {"UPDATE session SET id = 60 WHERE id = 6", false, "10 20 30 40"},
        // Other columns change freely.
        {"UPDATE bucket SET parentId = 2 WHERE id = 1", false, "10 20 30 40"},
        {"UPDATE domain SET name = 'c.example' WHERE id = 3", false, "10 20 30 40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        EXPECT_EQ(attemptAndList(db, c.statement, c.refused, "SELECT input FROM sampleAll ORDER BY input"),
                  c.samplesLeft);
        rollBackAttempt(db);
    }
}

TEST_P(SampleReferencesTest, AWriterRefusesASampleNamingAMissingRow) {
    const struct {
        const char* name;
        SampleKey key;
    } cases[] = {
        {"missing application", SampleKey{9, 1, 3, 5}},
        {"missing bucket", SampleKey{1, 9, 3, 5}},
        {"missing domain", SampleKey{1, 1, 9, 5}},
        {"missing session", SampleKey{1, 1, 3, 9}},
        {"missing domain, no session", SampleKey{1, 1, 9, std::nullopt}},
        {"missing session, no application", SampleKey{std::nullopt, 1, 3, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db.exec("BEGIN");
        {
            SampleUpsert upsert(db);
            // Named ids found once are not looked up again; a missing one is still refused.
            upsert.add(SampleKey{1, 1, 3, 5}, SampleCounters{1, 0, 0, 0});
            EXPECT_THROW(upsert.add(c.key, SampleCounters{50, 0, 0, 0}), SQLite::Exception);
        }
        Sample record;
        record.input = 60;
        record.appId = c.key.appId;
        record.bucketId = c.key.bucketId;
        record.domainId = c.key.domainId;
        record.sessionId = c.key.sessionId;
        EXPECT_THROW(record.insert(db), SQLite::Exception);
        db.exec("COMMIT");
        EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM sampleAll WHERE input IN (50, 60)"), 0);
    }
    // Absent references name nothing and pass.
    Sample record;
    record.input = 70;
    record.bucketId = 2;
    EXPECT_NO_THROW(record.insert(db));
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM sampleUnkeyed WHERE input = 70"), 1);
}

// A day, its hour and the hour's minutes 1 and 2, under the same rules.
TEST_P(SampleReferencesTest, ABucketsParentFollowsTheRulesOfAForeignKey) {
    db.exec("INSERT INTO bucket (id, startTime, endTime, level) VALUES (20, 0, 86400, 2), (10, 0, 3600, 1)");
    db.exec("UPDATE bucket SET parentId = 20 WHERE id = 10");
    db.exec("UPDATE bucket SET parentId = 10 WHERE id IN (1, 2)");
    const struct {
        const char* statement;
        bool refused;
        const char* bucketsLeft;
    } cases[] = {
        // A bucket takes its descendants along, and their samples.
        {"DELETE FROM bucket WHERE id = 20", false, "8"},
        {"DELETE FROM bucket WHERE id = 10", false, "8 20"},
        {"DELETE FROM bucket WHERE id IN (10, 1)", false, "8 20"},
        {"DELETE FROM bucket WHERE id = 1", false, "2 8 10 20"},
        // A parent must exist, at insertion and at linking.
        {"INSERT INTO bucket (startTime, endTime, level, parentId) VALUES (0, 60, 0, 424242)", true, "1 2 8 10 20"},
        {"UPDATE bucket SET parentId = 424242 WHERE id = 8", true, "1 2 8 10 20"},
        {"UPDATE bucket SET parentId = 10 WHERE id = 8", false, "1 2 8 10 20"},
        {"UPDATE bucket SET parentId = NULL WHERE id = 1", false, "1 2 8 10 20"},
        // A parent keeps its id; a childless bucket named by no sample may change it.
        {"UPDATE bucket SET id = 11 WHERE id = 10", true, "1 2 8 10 20"},
        {"UPDATE bucket SET id = 21 WHERE id = 20", true, "1 2 8 10 20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        EXPECT_EQ(attemptAndList(db, c.statement, c.refused, "SELECT id FROM bucket ORDER BY id"), c.bucketsLeft);
        EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM sampleAll WHERE bucketId NOT IN (SELECT id FROM bucket)"), 0);
        rollBackAttempt(db);
    }
    // Samples of a deleted day's minutes went with them.
    db.exec("DELETE FROM bucket WHERE id = 20");
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM sampleAll WHERE bucketId IN (1, 2)"), 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SampleReferencesTest, ::testing::Values("v7", "v8", "v9"));

// The step to the current layout on a store that today's code wrote in the
// one before: every row stays, the id counter too, and the rules hold after.
TEST(SampleReferencesMigration, TheStepKeepsEveryRowAndTheIdCounter) {
    StoreHarness harness;
    SQLite::Database db(harness.file().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    configureWriterConnection(db, false);
    HistoryMigrations::run(db, "v7");
    addReferencedRows(db);
    db.exec("BEGIN");
    {
        SampleUpsert upsert(db);
        for (std::int64_t k = 0; k < 500; ++k) {
            upsert.add(SampleKey{1 + k % 2, 1 + k % 2, 3, 5}, SampleCounters{k, 2 * k, k % 3, 0});
            upsert.add(SampleKey{7, 8, 3, 5}, SampleCounters{k, 1, 0, k});
        }
    }
    // Ids of deleted rows stay handed out.
    db.exec("DELETE FROM sampleUnkeyed WHERE input = 40");
    db.exec("UPDATE sample SET allowedConnections = 3 WHERE appId = 7");
    db.exec("COMMIT");
    const auto rows = [&db] {
        std::vector<std::string> all;
        for (const char* table : {"sample", "sampleUnkeyed", "appEntry", "bucket", "domain", "session"}) {
            for (auto& row : rowsWithStorageClasses(db, fmt::format("SELECT * FROM {} ORDER BY id", table))) {
                all.push_back(fmt::format("{}: {}", table, row));
            }
        }
        return all;
    };
    const auto before = rows();
    const std::int64_t counter = countRows(db, "SELECT seq FROM sqlite_sequence WHERE name = 'sampleUnkeyed'");
    // A deleted bucket's id stays handed out.
    db.exec("INSERT INTO bucket (id, startTime, endTime, level) VALUES (30, 900, 960, 0)");
    db.exec("DELETE FROM bucket WHERE id = 30");
    const std::int64_t bucketCounter = countRows(db, "SELECT seq FROM sqlite_sequence WHERE name = 'bucket'");
    ASSERT_EQ(bucketCounter, 30);
    const auto indexes = [&db] {
        return rowsWithStorageClasses(db, "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' AND sql "
                                          "IS NOT NULL ORDER BY name");
    };
    const auto indexesBefore = indexes();
    ASSERT_GT(counter, countRows(db, "SELECT MAX(id) FROM sampleAll"));

    HistoryMigrations::run(db);

    EXPECT_EQ(HistoryMigrations::applied(db).back(), HistoryMigrations::all().back().identifier);
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(countRows(db, "SELECT seq FROM sqlite_sequence WHERE name = 'sampleUnkeyed'"), counter);
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM pragma_integrity_check WHERE integrity_check != 'ok'"), 0);
    for (const char* table : {"sample", "sampleUnkeyed", "bucket"}) {
        EXPECT_EQ(countRows(db, fmt::format("SELECT COUNT(*) FROM pragma_foreign_key_list('{}')", table)), 0);
    }
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'sampleUnkeyed_on_bucketId'"), 1);
    // The bucket table kept its indexes and its id counter.
    EXPECT_EQ(indexes(), indexesBefore);
    EXPECT_EQ(countRows(db, "SELECT seq FROM sqlite_sequence WHERE name = 'bucket'"), bucketCounter);
    // New rows take ids after the counter, and the rules hold on the new tables.
    db.exec("BEGIN");
    {
        SampleUpsert upsert(db);
        upsert.add(SampleKey{2, 8, 3, 5}, SampleCounters{1, 0, 0, 0});
        EXPECT_THROW(upsert.add(SampleKey{2, 8, 9, 5}, SampleCounters{1, 0, 0, 0}), SQLite::Exception);
    }
    db.exec("COMMIT");
    EXPECT_EQ(countRows(db, "SELECT id FROM sample WHERE appId = 2 AND bucketId = 8"), counter + 1);
    EXPECT_THROW(db.exec("DELETE FROM domain WHERE id = 3"), SQLite::Exception);
    db.exec("DELETE FROM bucket WHERE id = 8");
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM sampleAll WHERE bucketId = 8"), 0);
}

// With the foreign keys gone, a row naming a missing row (a file written with
// the keys switched off) fails the step that drops them, as the foreign-key
// check did; the file stays at the step before with its schema.
TEST(SampleReferencesMigration, ARowNamingAMissingRowFailsTheStep) {
    const struct {
        const char* table;
        const char* from;  // the step before the one that drops the table's key
        const char* orphan;
    } cases[] = {
        {"sample", "v7", "UPDATE sample SET domainId = 99 WHERE appId = 2"},
        {"sampleUnkeyed", "v7", "UPDATE sampleUnkeyed SET appId = 99 WHERE input = 30"},
        {"bucket", "v8", "UPDATE bucket SET parentId = 99 WHERE id = 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        StoreHarness harness;
        SQLite::Database db(harness.file().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        configureWriterConnection(db, false);
        HistoryMigrations::run(db, c.from);
        addReferencedRows(db);
        const auto schema = rowsWithStorageClasses(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
        db.exec("PRAGMA foreign_keys = OFF");
        db.exec(c.orphan);
        try {
            HistoryMigrations::run(db);
            ADD_FAILURE() << "the step went through";
        } catch (const SQLite::Exception& error) {
            EXPECT_EQ(std::string(error.what()).rfind(fmt::format("Foreign key violation in table {} (row ", c.table), 0),
                      0u)
                << error.what();
        }
        EXPECT_EQ(HistoryMigrations::applied(db).back(), c.from);
        EXPECT_EQ(rowsWithStorageClasses(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name"), schema);
        EXPECT_GT(countRows(db, fmt::format("SELECT COUNT(*) FROM pragma_foreign_key_list('{}')", c.table)), 0);
    }
}

}  // namespace
}  // namespace kestovar::testing
