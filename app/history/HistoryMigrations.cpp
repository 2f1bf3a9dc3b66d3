#include "app/history/HistoryMigrations.h"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>
#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "app/history/AppEntry.h"
#include "app/history/Bucket.h"
#include "app/history/Domain.h"
#include "app/history/Sample.h"
#include "app/history/SampleReferences.h"
#include "app/history/Session.h"
#include "app/history/SqlValues.h"
#include "app/history/HistoryLog.h"

namespace kestovar {
namespace {

void createIndex(SQLite::Database& db, const char* table, const char* column) {
    db.exec(fmt::format("CREATE INDEX IF NOT EXISTS {0}_on_{1} ON {0}({1})", table, column));
}

void migrateV1(SQLite::Database& db) {
    historyLog().info("Database migration to v1");
    Bucket::createTable(db);
    Domain::createTable(db);
    Session::createTable(db);
    AppEntry::createTable(db);
    Sample::defineTable(db);
}

void migrateV2(SQLite::Database& db) {
    historyLog().info("Database migration to v2");
    Sample::addConnectionColumns(db);
}

void migrateV3(SQLite::Database& db) {
    historyLog().info("Database migration to v3");
    Sample::rebuildTable(db);
}

void migrateV4(SQLite::Database& db) {
    historyLog().info("Database migration to v4");
    Bucket::addDeletedColumn(db);
}

// Indexes for the foreign-key cascades and checks (children by parentId,
// samples by bucket, domain and session), the aggregation's and the
// cleanup's look-ups by level and time, and the purge. The partial ones
// hold only the rows those look-ups want, so that the planner never walks
// every live or every unlinked bucket through them.
void migrateV5(SQLite::Database& db) {
    historyLog().info("Database migration to v5");
    using B = Bucket::Columns;
    db.exec(fmt::format("CREATE INDEX IF NOT EXISTS {0}_on_{1} ON {0}({1}) WHERE {1} IS NOT NULL", Bucket::tableName,
                        B::parentId));
    db.exec(fmt::format("CREATE INDEX IF NOT EXISTS {0}_on_{1} ON {0}({1}) WHERE {1} = 1", Bucket::tableName,
                        B::deleted));
    for (const char* time : {B::startTime, B::endTime}) {
        db.exec(fmt::format("CREATE INDEX IF NOT EXISTS {0}_on_{1}_{2} ON {0}({1}, {2})", Bucket::tableName, B::level,
                            time));
    }
    createIndex(db, Sample::tableName, Sample::Columns::bucketId);
    createIndex(db, Sample::tableName, Sample::Columns::domainId);
    createIndex(db, Sample::tableName, Sample::Columns::sessionId);
}

// The layout for a year of minutes: the sample key leads with the bucket (a
// minute's save and an hour's rollup then touch one end of it, and it serves
// the look-ups by bucket, so their own index goes); the bucket indexes that
// others cover go. No statistics for the planner: taken from a new, empty
// file they make it walk the wrong index once the file has grown.
void migrateV6(SQLite::Database& db) {
    historyLog().info("Database migration to v6");
    Sample::rekeyByBucket(db);
    createIndex(db, Sample::tableName, Sample::Columns::domainId);
    createIndex(db, Sample::tableName, Sample::Columns::sessionId);
    // Covered by (level, endTime) and (startTime); the look-ups by level and
    // start are all of buckets not rolled up yet (below).
    db.exec(fmt::format("DROP INDEX IF EXISTS {}_on_{}", Bucket::tableName, Bucket::Columns::level));
    db.exec(fmt::format("DROP INDEX IF EXISTS {}_on_{}", Bucket::tableName, Bucket::Columns::endTime));
    db.exec(fmt::format("DROP INDEX IF EXISTS {}_on_{}_{}", Bucket::tableName, Bucket::Columns::level,
                        Bucket::Columns::startTime));
    // The buckets not rolled up yet, a day's worth or so among a year's: where
    // the rollup starts and ends, the slices it reads, and the reports at low
    // resolution find them without walking the rolled-up ones.
    using B = Bucket::Columns;
    const std::string unlinked = fmt::format("WHERE {} IS NULL AND {} = 0", B::parentId, B::deleted);
    db.exec(fmt::format("CREATE INDEX IF NOT EXISTS {0}_unlinked_on_{1}_{2} ON {0}({1}, {2}) {3}", Bucket::tableName,
                        B::level, B::startTime, unlinked));
    db.exec(fmt::format("CREATE INDEX IF NOT EXISTS {0}_unlinked_on_{1}_{2} ON {0}({1}, {2}) {3}", Bucket::tableName,
                        B::level, B::endTime, unlinked));
    db.exec(fmt::format("CREATE INDEX IF NOT EXISTS {0}_unlinked_on_{1} ON {0}({1}) {2}", Bucket::tableName,
                        B::startTime, unlinked));
}

// The layout for a minute's save: every complete sample in one table keyed
// by (bucket, application, domain, session) without a rowid, and no index
// that each saved row must also go into. The domain and session indexes went:
// what deletes a domain or a session finds its rows another way (see
// SampleDomainIndex); incomplete rows, which the history never writes, keep
// a small table of their own.
void migrateV7(SQLite::Database& db) {
    historyLog().info("Database migration to v7");
    Sample::splitByKey(db);
}

// The layout for the rollup: the sample tables without foreign keys, whose
// checks cost SQLite a cursor on each of the four tables a sample names for
// every row written; triggers on those tables and the writers keep the rules
// (see SampleReferences).
void migrateV8(SQLite::Database& db) {
    historyLog().info("Database migration to v8");
    Sample::dropForeignKeys(db);
    SampleReferences::createTriggers(db);
}

// The layout for linking: the bucket table without the foreign key of
// parentId. Under it, setting a bucket's parent rewrote every index of the
// row and went through a temporary table; a year's rollup links 525,600
// minutes. Triggers keep the key's rules.
void migrateV9(SQLite::Database& db) {
    historyLog().info("Database migration to v9");
    Bucket::dropParentForeignKey(db);
    // The table went with its triggers.
    SampleReferences::createTriggers(db, Bucket::tableName);
    Bucket::createParentTriggers(db);
}

void checkForeignKeys(SQLite::Database& db) {
    SQLite::Statement check(db, "PRAGMA foreign_key_check");
    if (check.executeStep()) {
        throw SQLite::Exception(fmt::format("Foreign key violation in table {} (row {})",
                                            check.getColumn(0).getString(), check.getColumn(1).getInt64()),
                                SQLITE_CONSTRAINT_FOREIGNKEY);
    }
    check.reset();
    // Sample tables without declared references are checked by walking them.
    const bool undeclared =
        db.tableExists(Sample::unkeyedTableName) &&
        db.execAndGet(fmt::format("SELECT COUNT(*) FROM pragma_foreign_key_list('{}')", Sample::tableName)).getInt64() == 0;
    if (undeclared) SampleReferences::checkAll(db);
    const bool bucketUndeclared =
        db.tableExists(Bucket::tableName) &&
        db.execAndGet(fmt::format("SELECT COUNT(*) FROM pragma_foreign_key_list('{}')", Bucket::tableName)).getInt64() == 0;
    if (bucketUndeclared) Bucket::checkParents(db);
}

}  // namespace

const std::vector<HistoryMigrations::Migration>& HistoryMigrations::all() {
    static const std::vector<Migration> migrations{
        {"v1", migrateV1}, {"v2", migrateV2}, {"v3", migrateV3}, {"v4", migrateV4}, {"v5", migrateV5},
        {"v6", migrateV6}, {"v7", migrateV7}, {"v8", migrateV8}, {"v9", migrateV9},
    };
    return migrations;
}

std::vector<std::string> HistoryMigrations::applied(SQLite::Database& db) {
    db.exec(fmt::format("CREATE TABLE IF NOT EXISTS {} (identifier TEXT NOT NULL PRIMARY KEY)", ledgerTable));
    SQLite::Statement query(db, fmt::format("SELECT identifier FROM {}", ledgerTable));
    std::vector<std::string> identifiers;
    while (query.executeStep()) identifiers.push_back(query.getColumn(0).getString());
    return identifiers;
}

void HistoryMigrations::run(SQLite::Database& db, const std::optional<std::string>& upTo) {
    const auto done = applied(db);
    for (const auto& migration : all()) {
        const bool alreadyApplied = std::find(done.begin(), done.end(), migration.identifier) != done.end();
        if (!alreadyApplied) {
            // Only takes effect outside a transaction.
            db.exec("PRAGMA foreign_keys = OFF");
            try {
                db.exec("BEGIN IMMEDIATE");
                migration.apply(db);
                checkForeignKeys(db);
                SQLite::Statement record(db, fmt::format("INSERT INTO {} (identifier) VALUES (?)", ledgerTable));
                record.bind(1, migration.identifier);
                record.exec();
                db.exec("COMMIT");
            } catch (...) {
                rollbackQuietly(db);
                db.exec("PRAGMA foreign_keys = ON");
                throw;
            }
            db.exec("PRAGMA foreign_keys = ON");
        }
        if (upTo && *upTo == migration.identifier) break;
    }
}

}  // namespace kestovar
