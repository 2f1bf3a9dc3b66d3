// Opening databases written by every earlier schema version, and damaged ones.
#include "HistoryTestSupport.h"
#include "app/history/HistoryMigrations.h"
#include "platform/log/Log.h"

namespace kestovar::testing {
namespace {

std::vector<std::string> columnsOf(SQLite::Database& db, const std::string& table) {
    SQLite::Statement query(db, "SELECT name FROM pragma_table_info(?)");
    query.bind(1, table);
    std::vector<std::string> names;
    while (query.executeStep()) names.push_back(query.getColumn(0).getString());
    return names;
}

// Leaves out the indexes SQLite makes by itself for unique and primary keys, whose names begin
// with sqlite_. The result is sorted by name, so an expected list has to be written in that order
// too.
std::vector<std::string> namedIndexes(SQLite::Database& db) {
    SQLite::Statement query(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' "
                                "ORDER BY name");
    std::vector<std::string> names;
    while (query.executeStep()) names.push_back(query.getColumn(0).getString());
    return names;
}

// Rows every schema version can hold: two buckets (a minute under an hour),
// two domains, a session, an application and two samples with fixed ids.
void insertRows(SQLite::Database& db) {
    // The hour goes in before the minute that names it as parent; where the schema enforces that
    // reference, the opposite order would be refused.
    db.exec("INSERT INTO bucket (id, startTime, endTime, level, lowest, parentId) VALUES (7, 3600, 7200, 1, 0, NULL)");
    db.exec("INSERT INTO bucket (id, startTime, endTime, level, lowest, parentId) VALUES (8, 3600, 3660, 0, 1, 7)");
    db.exec("INSERT INTO domain (id, name, base, remote) VALUES (3, 'a.example.com', 'example.com', 1)");
    db.exec("INSERT INTO domain (id, name, base, remote) VALUES (4, NULL, NULL, 0)");
    db.exec("INSERT INTO session (id, startTime, endTime, uuid, type, profileId) VALUES (5, 3600, 7200, "
            "X'00112233445566778899AABBCCDDEEFF', 1, 42)");
    db.exec("INSERT INTO appEntry (id, key, userId) VALUES (6, 'app.browser', NULL)");
    // The columns are spelled out so that the same statement fits every version it is run on.
    // Columns such as allowedConnections are left unset, and expectRowsKept later looks at what
    // they hold.
    db.exec("INSERT INTO sample (id, input, output, inputFiltered, outputFiltered, appId, bucketId, domainId, "
            "sessionId) VALUES (11, 100, 200, 3, 4, 6, 8, 3, 5)");
    db.exec("INSERT INTO sample (id, input, output, inputFiltered, outputFiltered, appId, bucketId, domainId, "
            "sessionId) VALUES (12, 10, 20, 0, 0, 6, 7, 4, 5)");
}

// The counterpart of insertRows, to be changed together with it. The rows are looked up by their
// fixed ids, since the references between them hold only if a migration that rebuilds a table
// carries the ids over.
void expectRowsKept(SQLite::Database& db) {
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM bucket WHERE deleted = 0"), 2);
    EXPECT_EQ(countRows(db, "SELECT parentId FROM bucket WHERE id = 8"), 7);
    // 100 + 200 + 3 + 4 = 307. A counter that became NULL on the way would turn the whole sum into
    // NULL, so it cannot pass unnoticed.
    EXPECT_EQ(countRows(db, "SELECT input + output + inputFiltered + outputFiltered FROM sample WHERE id = 11"), 307);
    // Sample 12 hangs directly on the hour and on the nameless domain, so its references differ
    // from those of sample 11. Connections that were not recorded stay NULL, which keeps "unknown"
    // apart from a count of zero.
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM sample WHERE id = 12 AND appId = 6 AND bucketId = 7 AND "
                            "domainId = 4 AND sessionId = 5 AND allowedConnections IS NULL"),
              1);
    EXPECT_EQ(countRows(db, "SELECT profileId FROM session WHERE id = 5"), 42);
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM domain WHERE name = 'a.example.com' AND base = 'example.com'"), 1);
}

// The order matters, as columnsOf returns the order of the table. insertRows sets all of these
// except "deleted", and expectRowsKept expects that one to be 0 after migrating.
const std::vector<std::string> currentBucketColumns{"id", "startTime", "endTime", "level", "lowest", "parentId",
                                                    "deleted"};
const std::vector<std::string> currentSampleColumns{
    "id",       "input",    "output",    "inputFiltered",      "outputFiltered",   "appId",
    "bucketId", "domainId", "sessionId", "allowedConnections", "deniedConnections"};

TEST(HistoryMigrations, AFreshDatabaseHasTheCurrentSchema) {
    StoreHarness harness;
    // Opening the store creates the schema; the second connection then sees what was really
    // written to the file.
    auto store = harness.open();
    ASSERT_TRUE(store);
    auto db = harness.connect();
    // The ledger is compared name by name and in order, so a new migration has to be added here as
    // well.
    EXPECT_EQ(HistoryMigrations::applied(db),
              (std::vector<std::string>{"v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9"}));
    EXPECT_EQ(columnsOf(db, "bucket"), currentBucketColumns);
    EXPECT_EQ(columnsOf(db, "sample"), currentSampleColumns);
    EXPECT_EQ(columnsOf(db, "sampleUnkeyed"), currentSampleColumns);
    EXPECT_EQ(columnsOf(db, "sampleAll"), currentSampleColumns);
    // The samples lie in the order of their key, with no rowid beside it.
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM pragma_index_list('sample') WHERE origin = 'pk'"), 1);
    // A table without a rowid has no such column to name, so the statement cannot even be
    // prepared, and the exception is the proof.
    EXPECT_THROW(countRows(db, "SELECT rowid FROM sample"), SQLite::Exception);
    // Their references, and the buckets' parents, are kept by triggers instead of foreign keys.
    for (const char* table : {"sample", "sampleUnkeyed", "bucket"}) {
        EXPECT_EQ(countRows(db, fmt::format("SELECT COUNT(*) FROM pragma_foreign_key_list('{}')", table)), 0);
    }
    // The expected names pass through the same helper as a VALUES query, so both sides have the
    // same form. VALUES keeps the written order while the first query sorts, so a new trigger must
    // be entered at its alphabetical place.
    EXPECT_EQ(rowsWithStorageClasses(db, "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
              rowsWithStorageClasses(db, "VALUES ('appEntry_deleted_with_samples'), "
                                         "('appEntry_renumbered_while_sampled'), ('bucket_deleted_with_children'), "
                                         "('bucket_deleted_with_samples'), ('bucket_inserted_without_parent'), "
                                         "('bucket_linked_without_parent'), ('bucket_renumbered_while_parent'), "
                                         "('bucket_renumbered_while_sampled'), ('domain_deleted_while_sampled'), "
                                         "('domain_renumbered_while_sampled'), ('session_deleted_while_sampled'), "
                                         "('session_renumbered_while_sampled')"));
    EXPECT_EQ(columnsOf(db, "session"),
              (std::vector<std::string>{"id", "startTime", "endTime", "uuid", "type", "profileId"}));
    // The list is complete: an index a migration adds, drops or renames shows up as a difference.
    // The table "sample" has no named index in it, while "sampleUnkeyed" has one by bucket.
    EXPECT_EQ(namedIndexes(db), (std::vector<std::string>{
                                    "appEntry_on_key", "bucket_on_deleted", "bucket_on_level_endTime",
                                    "bucket_on_parentId", "bucket_on_startTime", "bucket_unlinked_on_level_endTime",
                                    "bucket_unlinked_on_level_startTime", "bucket_unlinked_on_startTime",
                                    "domain_on_base", "domain_on_name", "sampleUnkeyed_on_bucketId",
                                    "session_on_uuid"}));
    // The two nameless rows exist; write-ahead logging is on.
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM domain WHERE name IS NULL"), 2);
    // Write-ahead logging is stored in the database file, so this separate connection reports the
    // mode the store has set.
    SQLite::Statement mode(db, "PRAGMA journal_mode");
    mode.executeStep();
    EXPECT_EQ(mode.getColumn(0).getString(), "wal");
}

TEST(HistoryMigrations, EveryOlderVersionMigratesKeepingItsRows) {
    // A database from before the ledger had the first table definitions only.
    const std::vector<std::optional<std::string>> versions{std::nullopt, "v1", "v2", "v3", "v4", "v5"};
    // Each round builds a file at one old version, fills it, lets the store migrate it, and then
    // checks the schema, the rows and the rules that guard them.
    for (const auto& version : versions) {
        SCOPED_TRACE(version.value_or("no ledger"));
        // Each version needs a database of its own, because the fixed ids of insertRows can go in
        // only once.
        StoreHarness harness;
        {
            // The inner scope closes this connection before the store opens the same file.
            SQLite::Database db(harness.file().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            // A file without a ledger is made by running "v1" and then dropping the ledger, which
            // leaves the tables but no record of how they came about.
            HistoryMigrations::run(db, version.value_or("v1"));
            if (!version) db.exec(std::string("DROP TABLE ") + HistoryMigrations::ledgerTable);
            insertRows(db);
        }
        // Capturing has to begin before the store is opened, as the migrations log while it opens.
        LogCapture log;
        auto store = harness.open();
        ASSERT_TRUE(store);
        auto db = harness.connect();
        EXPECT_EQ(HistoryMigrations::applied(db).size(), HistoryMigrations::all().size());
        EXPECT_EQ(columnsOf(db, "bucket"), currentBucketColumns);
        EXPECT_EQ(columnsOf(db, "sample"), currentSampleColumns);
        expectRowsKept(db);
        EXPECT_FALSE(log.contains("Table creation error"));
        // The rebuilt table still enforces the cascades and the unique key.
        EXPECT_THROW(db.exec("INSERT INTO sample (input, output, inputFiltered, outputFiltered, appId, bucketId, "
                             "domainId, sessionId) VALUES (1, 1, 0, 0, 6, 8, 3, 5)"),
                     SQLite::Exception);
        // Sample 11 still refers to domain 3, so the deletion is refused instead of taking the
        // sample along.
        EXPECT_THROW(db.exec("DELETE FROM domain WHERE id = 3"), SQLite::Exception);
        // Deleting the hour takes everything below it: bucket 8 as its child, sample 11 with
        // bucket 8, and sample 12, which lies in the hour itself. Hence both counts drop to 0.
        db.exec("DELETE FROM bucket WHERE id = 7");
        EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM bucket"), 0);
        EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM sample"), 0);
    }
}

// A migration that fails leaves the file at its last complete version; the
// store sets that file aside as it is and starts a new one.
HistoryRecovery expectSetAside(HistoryStore& store, const std::string& reason) {
    // Taking the notice also clears it, which is why the second call further down must come back
    // empty.
    auto notice = store.takeRecoveryNotice();
    EXPECT_TRUE(notice);
    // The function returns a value, so an ASSERT macro cannot be used to leave it. The early
    // return keeps the missing notice from being dereferenced.
    if (!notice) return {};
    EXPECT_EQ(notice->kind, HistoryRecovery::Kind::setAside);
    EXPECT_NE(notice->reason.find(reason), std::string::npos) << notice->reason;
    EXPECT_FALSE(store.takeRecoveryNotice()) << "told once";
    return *notice;
}

TEST(HistoryMigrations, AFailingStepKeepsTheLastCompleteVersionInTheFileSetAside) {
    StoreHarness harness;
    {
        SQLite::Database db(harness.file().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // Stopping at "v2" leaves "v3" as the first step the store has to run.
        HistoryMigrations::run(db, "v2");
        insertRows(db);
        // A leftover of an interrupted rebuild whose columns do not match.
        db.exec("CREATE TABLE sample_new (id INTEGER PRIMARY KEY, input INTEGER)");
    }
    LogCapture log;
    auto store = harness.open();
    ASSERT_TRUE(store);
    EXPECT_TRUE(log.contains("History", "Table creation error: "));
    // The reason carries the database's own message, recognised here by the name of the table in
    // the way.
    const auto notice = expectSetAside(*store, "sample_new");
    // Opened for reading only, so that looking at the file cannot change it.
    SQLite::Database aside(notice.setAsidePath.string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(HistoryMigrations::applied(aside), (std::vector<std::string>{"v1", "v2"}));
    EXPECT_EQ(countRows(aside, "SELECT COUNT(*) FROM sample"), 2);
    // The query succeeding shows that the leftover table is still there, and the zero that no rows
    // were copied into it.
    EXPECT_EQ(countRows(aside, "SELECT COUNT(*) FROM sample_new"), 0);
    // The new file is complete and empty.
    auto db = harness.connect();
    EXPECT_EQ(HistoryMigrations::applied(db).size(), HistoryMigrations::all().size());
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM sample"), 0);
}

TEST(HistoryMigrations, AForeignKeyViolationFailsTheStepBeforeItCommits) {
    StoreHarness harness;
    {
        SQLite::Database db(harness.file().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        HistoryMigrations::run(db, "v3");
        insertRows(db);
        // With enforcement on, the next update would be refused. The setting belongs to this
        // connection and is not stored in the file, so it does not carry over to the store.
        db.exec("PRAGMA foreign_keys = OFF");
        // No domain has the id 999, so sample 12 now points at nothing.
        db.exec("UPDATE sample SET domainId = 999 WHERE id = 12");
    }
    auto store = harness.open();
    ASSERT_TRUE(store);
    const auto notice = expectSetAside(*store, "Foreign key violation in table sample");
    SQLite::Database aside(notice.setAsidePath.string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(HistoryMigrations::applied(aside).size(), 3u);
    // Six is the current list of seven bucket columns less one, the width the table had at "v3".
    EXPECT_EQ(columnsOf(aside, "bucket").size(), 6u);  // "v4" did not stay half done
}

}  // namespace
}  // namespace kestovar::testing
