/*
 * Does the work of foreign keys between the two sample tables and the four tables they name,
 * driven by one array of table, column and deletion rule. Sample::insert calls check before it
 * writes; deletions and id changes of named rows meet the triggers from createTriggers; checkAll
 * scans the rows already stored. Both checks throw with SQLite's foreign key error code, while the
 * triggers abort with its message.
 */
#include "app/history/SampleReferences.h"

#include <SQLiteCpp/Exception.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <string_view>

#include "app/history/AppEntry.h"
#include "app/history/Bucket.h"
#include "app/history/Domain.h"
#include "app/history/Sample.h"
#include "app/history/Session.h"

namespace kestovar {
namespace {

struct ReferencedTable {
    const char* table;   // the row named
    const char* column;  // the sample's column naming it
    bool cascades;       // deleting the row deletes its samples; otherwise it is refused
};

// In the order of `SampleReferences::found_`.
constexpr ReferencedTable referencedTables[] = {
    {AppEntry::tableName, Sample::Columns::appId, true},
    {Bucket::tableName, Sample::Columns::bucketId, true},
    {Domain::tableName, Sample::Columns::domainId, false},
    {Session::tableName, Sample::Columns::sessionId, false},
};

constexpr const char* sampleTables[] = {Sample::tableName, Sample::unkeyedTableName};

// The words SQLite uses for a foreign key, so that a refusal reads the same as before.
constexpr const char* refusal = "FOREIGN KEY constraint failed";

// The result is two conditions joined by OR, so a caller that adds an AND must put it in
// parentheses. `row` is the trigger's name for the row, such as old.
std::string namedBy(const ReferencedTable& referenced, const char* row) {
    return fmt::format("EXISTS (SELECT 1 FROM {1} WHERE {0} = {3}.id) OR EXISTS (SELECT 1 FROM {2} WHERE {0} = {3}.id)",
                       referenced.column, Sample::tableName, Sample::unkeyedTableName, row);
}

}  // namespace

SampleReferences::SampleReferences(SQLite::Database& db) : db_(db) {}

SampleReferences::~SampleReferences() = default;

void SampleReferences::check(const SampleKey& key) {
    const std::optional<std::int64_t> ids[referenced] = {key.appId, key.bucketId, key.domainId, key.sessionId};
    // The position i means the same reference in ids, found_, lookups_ and referencedTables, so
    // all four must keep one order.
    for (size_t i = 0; i < referenced; ++i) {
        // An absent reference names nothing, as with a NULL foreign key.
        if (!ids[i] || found_[i].count(*ids[i]) != 0) continue;
        auto& lookup = lookups_[i];
        if (!lookup) lookup.emplace(db_, fmt::format("SELECT 1 FROM {} WHERE id = ?", referencedTables[i].table));
        lookup->reset();
        lookup->bind(1, *ids[i]);
        const bool exists = lookup->executeStep();
        // Ends the read at once, so that no cursor stays open on the table between checks.
        lookup->reset();
        if (!exists) throw SQLite::Exception(refusal, SQLITE_CONSTRAINT_FOREIGNKEY);
        // Only ids that exist are remembered; a missing one is looked up again next time.
        found_[i].insert(*ids[i]);
    }
}

// Fails if a trigger of the same name exists. SQLite drops triggers with their table, so a table
// made anew needs its own again, which `onlyOn` allows.
void SampleReferences::createTriggers(SQLite::Database& db, const char* onlyOn) {
    for (const auto& referenced : referencedTables) {
        if (onlyOn && std::string_view(onlyOn) != referenced.table) continue;
        if (referenced.cascades) {
            std::string deletions;
            // For bucketId the body becomes "DELETE FROM sample WHERE bucketId = old.id; DELETE
            // FROM sampleUnkeyed WHERE bucketId = old.id; ".
            for (const char* table : sampleTables) {
                deletions += fmt::format("DELETE FROM {} WHERE {} = old.id; ", table, referenced.column);
            }
            db.exec(fmt::format("CREATE TRIGGER {0}_deleted_with_samples AFTER DELETE ON {0} BEGIN {1}END",
                                referenced.table, deletions));
        } else {
            db.exec(fmt::format("CREATE TRIGGER {0}_deleted_while_sampled BEFORE DELETE ON {0} WHEN {1} BEGIN "
                                "SELECT RAISE(ABORT, '{2}'); END",
                                referenced.table, namedBy(referenced, "old"), refusal));
        }
        // UPDATE OF id fires whenever a statement sets id, even to its present value; the
        // comparison lets those updates pass.
        db.exec(fmt::format("CREATE TRIGGER {0}_renumbered_while_sampled BEFORE UPDATE OF id ON {0} WHEN new.id IS NOT "
                            "old.id AND ({1}) BEGIN SELECT RAISE(ABORT, '{2}'); END",
                            referenced.table, namedBy(referenced, "old"), refusal));
    }
}

void SampleReferences::checkAll(SQLite::Database& db) {
    for (const char* table : sampleTables) {
        std::string missing;
        for (const auto& referenced : referencedTables) {
            if (!missing.empty()) missing += " OR ";
            // Absent references pass; one dangling reference of the four is enough to report the
            // row.
            missing += fmt::format("({0} IS NOT NULL AND NOT EXISTS (SELECT 1 FROM {1} WHERE {1}.id = {2}.{0}))",
                                   referenced.column, referenced.table, table);
        }
        SQLite::Statement orphan(db, fmt::format("SELECT {} FROM {} WHERE {} LIMIT 1", Sample::Columns::id, table,
                                                 missing));
        if (orphan.executeStep()) {
            throw SQLite::Exception(fmt::format("Foreign key violation in table {} (row {})", table,
                                                orphan.getColumn(0).getInt64()),
                                    SQLITE_CONSTRAINT_FOREIGNKEY);
        }
    }
}

}  // namespace kestovar
