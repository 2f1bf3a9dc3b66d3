/*
 * Keeps time buckets of several levels as a tree in one table, each row pointing to its coarser
 * parent through parentId. Buckets are looked up or created by their exact time span. Expiry only
 * marks rows as deleted and cuts them from the tree, while the parent that outlives them is
 * flagged as the lowest level still available. The schema steps build on each other: createTable,
 * addDeletedColumn, dropParentForeignKey, then createParentTriggers, which takes over what the
 * dropped foreign key enforced.
 */
#include "app/history/Bucket.h"

#include <SQLiteCpp/Exception.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <vector>

#include "app/calendar/DateInterval.h"
#include "app/history/HistoryError.h"
#include "app/history/SqlValues.h"
#include "platform/coding/Coding.h"
#include "platform/log/Log.h"

namespace kestovar {
namespace {

const Logger& bucketLog() {
    static const Logger log("Bucket");
    return log;
}

// Bucket times are whole seconds counted from the reference date, not from the Unix epoch.
std::string dateText(std::int64_t seconds) { return describeDate(Date::sinceReferenceDate(static_cast<double>(seconds))); }

std::string joined(const std::vector<std::int64_t>& ids) { return fmt::format("{}", fmt::join(ids, ",")); }

// Marks a bucket subtree deleted: the bucket's descendants (:parentId form)
// or the bucket and its descendants (:bucketId form).
std::string deletionStatement(bool ofChildren) {
    using C = Bucket::Columns;
    // The prefix is needed because the recursive half joins `child`, whose columns have the same
    // names; bare names would be ambiguous there.
    const std::string cols = fmt::format("b.{}, b.{}, b.{}, b.{}, b.{}, b.{}", C::id, C::startTime, C::endTime,
                                         C::level, C::lowest, C::parentId);
    return fmt::format(
        "WITH RECURSIVE child({0}, {1}, {2}, {3}, {4}, {5}) AS (\n"
        "   SELECT {6}\n"
        "   FROM {7} b\n"
        "{8}\n"
        "\n"
        "   UNION ALL\n"
        "\n"
        "   SELECT {6}\n"
        "   FROM {7} b\n"
        "   JOIN child c ON c.{0} = b.{5}\n"
        ")\n"
        "\n"
        "UPDATE {7}\n"
        "SET {5} = NULL, {9} = 1\n"
        "WHERE {7}.{0} IN (SELECT {0} FROM child)",
        C::id, C::startTime, C::endTime, C::level, C::lowest, C::parentId, cols, Bucket::tableName,
        ofChildren ? fmt::format("   WHERE b.{} = :parentId", C::parentId) : fmt::format("   WHERE b.{} = :bucketId", C::id),
        C::deleted);
}

// The query must select Bucket::selection(), as fromRow reads by position. The statement is left
// standing on its row, so one that is used again has to be reset first.
std::optional<Bucket> fetchOne(SQLite::Statement& query) {
    if (!query.executeStep()) return std::nullopt;
    return Bucket::fromRow(query);
}

std::optional<Bucket> latestQuery(const HistoryLevel& level, bool parentlessOnly,
                                  std::optional<std::int64_t> endingAtOrBefore, SQLite::Database& db) {
    using C = Bucket::Columns;
    std::string sql = fmt::format("SELECT {} FROM {} WHERE {} = 0 AND {} = ?", Bucket::selection(), Bucket::tableName,
                                  C::deleted, C::level);
    if (parentlessOnly) sql += fmt::format(" AND {} IS NULL", C::parentId);
    // The second placeholder exists only under this condition, which the second bind below has to
    // repeat.
    if (endingAtOrBefore) sql += fmt::format(" AND {} <= ?", C::endTime);
    sql += fmt::format(" ORDER BY {} DESC LIMIT 1", C::endTime);
    SQLite::Statement query(db, sql);
    query.bind(1, level.index);
    if (endingAtOrBefore) query.bind(2, *endingAtOrBefore);
    return fetchOne(query);
}

std::vector<std::int64_t> fetchIds(SQLite::Statement& query) {
    std::vector<std::int64_t> ids;
    while (query.executeStep()) ids.push_back(query.getColumn(0).getInt64());
    return ids;
}

}  // namespace

Bucket::Bucket(Decoder& decoder) {
    auto c = decoder.container();
    id = c.decodeIfPresent<std::int64_t>(Columns::id);
    startTime = c.decode<std::int64_t>(Columns::startTime);
    endTime = c.decode<std::int64_t>(Columns::endTime);
    level = c.decode<std::int64_t>(Columns::level);
    parentId = c.decodeIfPresent<std::int64_t>(Columns::parentId);
    lowest = c.decode<bool>(Columns::lowest);
    deleted = c.decode<bool>(Columns::deleted);
}

// The two optional fields are written only when set, and the decoding constructor reads the same
// two with decodeIfPresent. A field that changes between optional and required must change in both
// places.
void Bucket::encode(Encoder& encoder) const {
    auto c = encoder.container();
    c.encodeIfPresent(id, Columns::id);
    c.encode(startTime, Columns::startTime);
    c.encode(endTime, Columns::endTime);
    c.encode(level, Columns::level);
    c.encodeIfPresent(parentId, Columns::parentId);
    c.encode(lowest, Columns::lowest);
    c.encode(deleted, Columns::deleted);
}

// This order is a contract with fromRow, which reads columns 0 to 6 by number. Note that lowest
// comes before parentId here, while insert lists them the other way round with its own bindings.
const std::string& Bucket::selection() {
    static const std::string columns = fmt::format("{}, {}, {}, {}, {}, {}, {}", Columns::id, Columns::startTime,
                                                   Columns::endTime, Columns::level, Columns::lowest,
                                                   Columns::parentId, Columns::deleted);
    return columns;
}

Bucket Bucket::fromRow(SQLite::Statement& row) {
    Bucket bucket;
    bucket.id = optionalInt64(row.getColumn(0));
    bucket.startTime = requiredInt64(row.getColumn(1));
    bucket.endTime = requiredInt64(row.getColumn(2));
    bucket.level = requiredInt64(row.getColumn(3));
    bucket.lowest = requiredInt64(row.getColumn(4)) != 0;
    bucket.parentId = optionalInt64(row.getColumn(5));
    bucket.deleted = requiredInt64(row.getColumn(6)) != 0;
    return bucket;
}

// Without an id SQLite assigns the next one; a preset id is stored as it is. Either way the object
// holds its row's id afterwards, so inserting the same object twice fails on the primary key.
void Bucket::insert(SQLite::Database& db) {
    SQLite::Statement statement(
        db, fmt::format("INSERT INTO {} ({}, {}, {}, {}, {}, {}, {}) VALUES (?, ?, ?, ?, ?, ?, ?)", tableName,
                        Columns::id, Columns::startTime, Columns::endTime, Columns::level, Columns::parentId,
                        Columns::lowest, Columns::deleted));
    bindOptional(statement, 1, id);
    statement.bind(2, startTime);
    statement.bind(3, endTime);
    statement.bind(4, level);
    bindOptional(statement, 5, parentId);
    statement.bind(6, lowest ? 1 : 0);
    statement.bind(7, deleted ? 1 : 0);
    statement.exec();
    id = db.getLastInsertRowid();
}

// False when the bucket was never stored or its row is already gone. The count covers this row
// alone, not the descendants that a trigger removes along with it.
bool Bucket::deleteRow(SQLite::Database& db) const {
    if (!id) return false;
    SQLite::Statement statement(db, fmt::format("DELETE FROM {} WHERE {} = ?", tableName, Columns::id));
    statement.bind(1, *id);
    return statement.exec() > 0;
}

std::string Bucket::description() const {
    return fmt::format("Bucket {} Level {} {} to {}", id.value_or(0), level, dateText(startTime), dateText(endTime));
}

// Creates the table in its first form, without the deleted column. The queries and inserts here
// name that column, so addDeletedColumn has to follow before buckets are used.
void Bucket::createTable(SQLite::Database& db) {
    if (tableExists(db, tableName)) return;
    db.exec(fmt::format("CREATE TABLE IF NOT EXISTS {0} ("
                        "{1} INTEGER PRIMARY KEY AUTOINCREMENT, "
                        "{2} INTEGER NOT NULL, "
                        "{3} INTEGER NOT NULL, "
                        "{4} INTEGER NOT NULL, "
                        "{5} BOOLEAN DEFAULT 0, "
                        "{6} INTEGER REFERENCES {0}({1}) ON DELETE CASCADE)",
                        tableName, Columns::id, Columns::startTime, Columns::endTime, Columns::level, Columns::lowest,
                        Columns::parentId));
    for (const char* column : {Columns::startTime, Columns::endTime, Columns::level}) {
        db.exec(fmt::format("CREATE INDEX IF NOT EXISTS {0}_on_{1} ON {0}({1})", tableName, column));
    }
}

// The default makes rows that are already there count as live. Running this on a table that has
// the column fails, so it is a one-time step.
void Bucket::addDeletedColumn(SQLite::Database& db) {
    db.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} BOOLEAN DEFAULT 0", tableName, Columns::deleted));
}

// SQLite cannot drop a foreign key in place, so the rows are copied into a table without it, which
// then takes over the name. No transaction is opened here: only one held by the caller can undo a
// failure halfway. The deleted column must exist already, since it is copied too.
void Bucket::dropParentForeignKey(SQLite::Database& db) {
    const std::string rebuilt = std::string(tableName) + "_new";
    // The highest id ever given out is carried over, because dropping the table forgets it. With
    // seq 120 and 90 as the highest surviving id, the copy alone would leave the counter at 90 and
    // hand out 91 again; restored, the next id is 121.
    std::optional<std::int64_t> sequence;
    {
        SQLite::Statement query(db, "SELECT seq FROM sqlite_sequence WHERE name = ?");
        query.bind(1, tableName);
        if (query.executeStep()) sequence = query.getColumn(0).getInt64();
    }
    std::vector<std::string> indexes;
    {
        // Indexes that SQLite makes by itself have no SQL text and cannot be created by hand,
        // hence the NOT NULL test.
        SQLite::Statement query(db, "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS "
                                    "NOT NULL ORDER BY name");
        query.bind(1, tableName);
        while (query.executeStep()) indexes.push_back(query.getColumn(0).getString());
    }
    // The columns as the steps before made them, in their order and with their types.
    // Not "IF NOT EXISTS": a leftover of some other run fails the step, which leaves the file as it was.
    db.exec(fmt::format("CREATE TABLE {0} ({1} INTEGER PRIMARY KEY AUTOINCREMENT, {2} INTEGER NOT NULL, {3} INTEGER "
                        "NOT NULL, {4} INTEGER NOT NULL, {5} BOOLEAN DEFAULT 0, {6} INTEGER, {7} BOOLEAN DEFAULT 0)",
                        rebuilt, Columns::id, Columns::startTime, Columns::endTime, Columns::level, Columns::lowest,
                        Columns::parentId, Columns::deleted));
    const std::string columns = fmt::format("{}, {}, {}, {}, {}, {}, {}", Columns::id, Columns::startTime,
                                            Columns::endTime, Columns::level, Columns::lowest, Columns::parentId,
                                            Columns::deleted);
    // Ids are copied unchanged, so every parentId still points to the same bucket.
    db.exec(fmt::format("INSERT INTO {0} ({1}) SELECT {1} FROM {2} ORDER BY {3}", rebuilt, columns, tableName,
                        Columns::id));
    // Its indexes and triggers go with it.
    db.exec(fmt::format("DROP TABLE {}", tableName));
    db.exec(fmt::format("ALTER TABLE {} RENAME TO {}", rebuilt, tableName));
    // Only now are the old index names free and does the table name in their saved SQL refer to
    // the rebuilt table.
    for (const auto& index : indexes) db.exec(index);
    if (sequence) {
        SQLite::Statement keep(db, "UPDATE sqlite_sequence SET seq = MAX(seq, ?) WHERE name = ?");
        keep.bind(1, *sequence);
        keep.bind(2, tableName);
        // No row updated means the rebuilt table has no counter entry yet, so one is added.
        if (keep.exec() == 0) {
            SQLite::Statement add(db, "INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)");
            add.bind(1, tableName);
            add.bind(2, *sequence);
            add.exec();
        }
    }
}

// Replaces the foreign key with triggers: deleting a bucket takes its descendants along, and
// writes that would leave a parentId without its row are aborted. It must come after
// dropParentForeignKey, as dropping the table would remove the triggers, and it can run only once
// per table. UNION skips ids already found, so the walk ends even if damaged links form a loop.
void Bucket::createParentTriggers(SQLite::Database& db) {
    using C = Columns;
    // Every descendant at once: the trigger does not fire again for the rows it deletes.
    db.exec(fmt::format("CREATE TRIGGER {0}_deleted_with_children AFTER DELETE ON {0} BEGIN DELETE FROM {0} WHERE {1} "
                        "IN (WITH RECURSIVE descendant({1}) AS (SELECT {1} FROM {0} WHERE {2} = old.{1} UNION SELECT "
                        "child.{1} FROM {0} AS child JOIN descendant ON child.{2} = descendant.{1}) SELECT {1} FROM "
                        "descendant); END",
                        tableName, C::id, C::parentId));
    // A null parent passes. The test runs before the write, so a new row that names itself as its
    // parent is refused, because it is not in the table yet.
    const std::string missingParent =
        fmt::format("new.{0} IS NOT NULL AND NOT EXISTS (SELECT 1 FROM {1} WHERE {2} = new.{0})", C::parentId,
                    tableName, C::id);
    db.exec(fmt::format("CREATE TRIGGER {0}_inserted_without_parent BEFORE INSERT ON {0} WHEN {1} BEGIN SELECT "
                        "RAISE(ABORT, 'FOREIGN KEY constraint failed'); END",
                        tableName, missingParent));
    db.exec(fmt::format("CREATE TRIGGER {0}_linked_without_parent BEFORE UPDATE OF {1} ON {0} WHEN {2} BEGIN SELECT "
                        "RAISE(ABORT, 'FOREIGN KEY constraint failed'); END",
                        tableName, C::parentId, missingParent));
    // Only a real change of id on a bucket with children is stopped, since their parentId would
    // point to nothing. Childless buckets may be renumbered.
    db.exec(fmt::format("CREATE TRIGGER {0}_renumbered_while_parent BEFORE UPDATE OF {1} ON {0} WHEN new.{1} IS NOT "
                        "old.{1} AND EXISTS (SELECT 1 FROM {0} WHERE {2} = old.{1}) BEGIN SELECT RAISE(ABORT, "
                        "'FOREIGN KEY constraint failed'); END",
                        tableName, C::id, C::parentId));
}

// The triggers check only writes made once they exist; this looks through the rows already stored.
// It throws at the first bucket whose parent row is missing. A parent that is merely marked
// deleted still counts as present.
void Bucket::checkParents(SQLite::Database& db) {
    SQLite::Statement orphan(db, fmt::format("SELECT {0} FROM {1} WHERE {2} IS NOT NULL AND NOT EXISTS (SELECT 1 FROM "
                                             "{1} AS parent WHERE parent.{0} = {1}.{2}) LIMIT 1",
                                             Columns::id, tableName, Columns::parentId));
    if (orphan.executeStep()) {
        throw SQLite::Exception(
            fmt::format("Foreign key violation in table {} (row {})", tableName, orphan.getColumn(0).getInt64()),
            SQLITE_CONSTRAINT_FOREIGNKEY);
    }
}

// Both statements are compiled once and reused for each bucket, which pays off when many are made
// in a row. They belong to `db`, so a Maker must not outlive it.
Bucket::Maker::Maker(SQLite::Database& db)
    : db_(db),
      find_(db, fmt::format("SELECT {} FROM {} WHERE {} = ? AND {} = ? AND {} = 0 LIMIT 1", selection(), tableName,
                            Columns::startTime, Columns::endTime, Columns::deleted)),
      insert_(db, fmt::format("INSERT INTO {} ({}, {}, {}, {}, {}, {}, {}) VALUES (NULL, ?, ?, ?, NULL, ?, 0)",
                              tableName, Columns::id, Columns::startTime, Columns::endTime, Columns::level,
                              Columns::parentId, Columns::lowest, Columns::deleted)) {}

// A live bucket is identified by its time span alone. An existing one comes back with its stored
// level and lowest flag, even where these differ from the arguments. Buckets marked deleted are
// ignored, so a new row can take over their span.
Bucket Bucket::Maker::findOrCreate(std::int64_t startTime, std::int64_t endTime, std::int64_t level, bool lowest,
                                   bool failIfExists) {
    // SQLite refuses new bindings while a statement is in the middle of its rows, which an
    // exception in an earlier call could have left it in.
    find_.reset();
    find_.bind(1, startTime);
    find_.bind(2, endTime);
    auto existing = fetchOne(find_);
    // The bucket is already copied out; resetting ends the read so that it does not stay open
    // between calls.
    find_.reset();
    if (existing) {
        if (failIfExists) throw HistoryException(HistoryError::bucketAlreadyExists);
        return *existing;
    }
    Bucket bucket;
    bucket.startTime = startTime;
    bucket.endTime = endTime;
    bucket.level = level;
    bucket.lowest = lowest;
    // As insert() writes a new record: no id, parent or deletion yet.
    insert_.reset();
    insert_.bind(1, startTime);
    insert_.bind(2, endTime);
    insert_.bind(3, level);
    insert_.bind(4, lowest ? 1 : 0);
    insert_.exec();
    bucket.id = db_.getLastInsertRowid();
    return bucket;
}

// Compiles both statements for a single bucket; loops are better served by one Maker.
Bucket Bucket::findOrCreate(std::int64_t startTime, std::int64_t endTime, std::int64_t level, bool lowest,
                            bool failIfExists, SQLite::Database& db) {
    return Maker(db).findOrCreate(startTime, endTime, level, lowest, failIfExists);
}

// Lists the parents from nearest to topmost, without the bucket itself. If the bucket's parent is
// 8, the parent of 8 is 20 and 20 has none, the result is 8, 20. The first link comes from the
// object passed in, not from the table, so a stale object gives a stale chain.
std::vector<std::int64_t> Bucket::ancestorIds(const Bucket& bucket, SQLite::Database& db) {
    std::vector<std::int64_t> ids;
    SQLite::Statement parentOf(db, fmt::format("SELECT {} FROM {} WHERE {} = ?", Columns::parentId, tableName,
                                               Columns::id));
    // A bucket's parent is of a coarser level, so the chain ends; the bound guards against a damaged file.
    for (auto parent = bucket.parentId; parent && ids.size() < 16;) {
        ids.push_back(*parent);
        parentOf.reset();
        parentOf.bind(1, *parent);
        // An id without a row ends the chain, but has been listed by then.
        parent = parentOf.executeStep() ? optionalInt64(parentOf.getColumn(0)) : std::nullopt;
    }
    return ids;
}

// Earliest goes by start time, whereas the latest queries go by end time.
std::optional<Bucket> Bucket::earliest(const HistoryLevel& level, bool parentlessOnly, SQLite::Database& db) {
    std::string sql = fmt::format("SELECT {} FROM {} WHERE {} = 0 AND {} = ?", selection(), tableName,
                                  Columns::deleted, Columns::level);
    if (parentlessOnly) sql += fmt::format(" AND {} IS NULL", Columns::parentId);
    sql += fmt::format(" ORDER BY {} ASC LIMIT 1", Columns::startTime);
    SQLite::Statement query(db, sql);
    query.bind(1, level.index);
    return fetchOne(query);
}

std::optional<Bucket> Bucket::latest(const HistoryLevel& level, bool parentlessOnly, SQLite::Database& db) {
    return latestQuery(level, parentlessOnly, std::nullopt, db);
}

// The time limit is inclusive: a bucket that ends exactly then qualifies.
std::optional<Bucket> Bucket::latest(const HistoryLevel& level, bool parentlessOnly, std::int64_t endingAtOrBefore,
                                     SQLite::Database& db) {
    return latestQuery(level, parentlessOnly, endingAtOrBefore, db);
}

// Here `level` is the level of the parents, which stay alive: everything below them is marked and
// they become the lowest available. A parent flagged this way no longer matches `lowest = 0`, so
// repeated calls move on to the next oldest ones until 0 is returned. The result counts parents,
// not the buckets marked.
int Bucket::markChildrenForDeletion(const HistoryLevel& level, std::int64_t before, std::int64_t limit,
                                    SQLite::Database& db) {
    SQLite::Statement mark(db, deletionStatement(true));
    const std::string candidates =
        fmt::format("SELECT DISTINCT {0} FROM {1} WHERE {2} = ? AND {3} <= ? AND {4} = 0 ORDER BY {3} ASC, {0} ASC LIMIT ?",
                    Columns::id, tableName, Columns::level, Columns::endTime, Columns::lowest);
    SQLite::Statement query(db, candidates);
    query.bind(1, level.index);
    query.bind(2, before);
    query.bind(3, limit);
    // The ids are read in full before anything is written, because the loops below change the flag
    // this query filters on.
    const auto parents = fetchIds(query);
    if (parents.empty()) {
        bucketLog().debug("No candidates for deletion found, skipping…");
        return 0;
    }
    bucketLog().debug("Will delete child buckets of {} level {} parent(s) before {} \n{}", parents.size(), level.index,
                      dateText(before), joined(parents));
    for (auto parent : parents) {
        mark.reset();
        mark.bind(":parentId", parent);
        mark.exec();
    }
    SQLite::Statement flag(db, fmt::format("UPDATE {} SET {} = 1 WHERE {} = ?", tableName, Columns::lowest, Columns::id));
    for (auto parent : parents) {
        flag.reset();
        flag.bind(1, parent);
        flag.exec();
    }
    bucketLog().debug("Marked child buckets for deletion, Updated {} parent buckets as the lowest available",
                      parents.size());
    return static_cast<int>(parents.size());
}

// Leaves the former parent's lowest flag alone, unlike markForDeletion.
void Bucket::markSubtreeDeleted(std::int64_t bucketId, SQLite::Database& db) {
    SQLite::Statement mark(db, deletionStatement(false));
    mark.bind(":bucketId", bucketId);
    mark.exec();
}

// Marks buckets of `level` itself, with all their descendants, and flags their parents as the
// lowest available. Markings count against `limit` even when they are repeats, while the result
// counts only new ones, so a caller can tell progress from rows that still await removal.
Bucket::Marking Bucket::markForDeletion(std::int64_t before, const HistoryLevel& level, std::int64_t limit,
                                        SQLite::Database& db) {
    SQLite::Statement mark(db, deletionStatement(false));
    // The level's oldest `limit` buckets ending by the time (marked ones
    // included); their parents are taken from exactly these rows, so that no
    // parent of a bucket left alive becomes the lowest.
    std::vector<std::int64_t> doomed;
    // Collected together with the ids, because marking clears parentId and the parents could not
    // be found afterwards.
    std::vector<std::int64_t> parents;
    Marking marking;
    {
        // Below the top level, a live bucket that was never rolled up holds
        // the only copy of its traffic: it waits for the aggregation instead.
        const bool top = level.index >= HistoryLevel::all().back().index;
        // Marked rows have lost their parentId, so the deleted test is what keeps them among the
        // candidates below the top level.
        SQLite::Statement query(
            db, fmt::format("SELECT {0}, {1}, {6} FROM {2} WHERE {3} = ? AND {4} <= ? {5} ORDER BY {4} ASC, {0} ASC "
                            "LIMIT ?",
                            Columns::id, Columns::parentId, tableName, Columns::level, Columns::endTime,
                            top ? "" : fmt::format("AND ({} IS NOT NULL OR {} = 1)", Columns::parentId,
                                                   Columns::deleted),
                            Columns::deleted));
        query.bind(1, level.index);
        query.bind(2, before);
        query.bind(3, limit);
        // With a limit of 3, one row marked earlier and two live rows under parent 40 give three
        // doomed ids, marked = 2 and the single parent 40.
        while (query.executeStep()) {
            doomed.push_back(query.getColumn(0).getInt64());
            // Marked by an earlier run and not purged yet: marking it again is no progress.
            if (query.getColumn(2).getInt64() == 0) ++marking.marked;
            // Siblings share a parent, which is kept once so that it is updated and counted once.
            if (auto parent = optionalInt64(query.getColumn(1));
                parent && std::find(parents.begin(), parents.end(), *parent) == parents.end()) {
                parents.push_back(*parent);
            }
        }
    }
    bucketLog().debug("Marking level {} buckets for deletion before {}, {} unique parent bucket(s)", level.index,
                      dateText(before), parents.size());
    // Descendants marked along the way are not added to marking.marked, which covers this level
    // only.
    for (auto bucketId : doomed) {
        mark.reset();
        mark.bind(":bucketId", bucketId);
        mark.exec();
    }
    int& updated = marking.parentsFlagged;
    if (!parents.empty()) {
        SQLite::Statement flag(db, fmt::format("UPDATE {} SET {} = 1 WHERE {} = ?", tableName, Columns::lowest,
                                               Columns::id));
        for (auto parent : parents) {
            flag.reset();
            flag.bind(1, parent);
            // SQLite counts a matched row even if the flag was 1 before, so this is the number of
            // parents found, not of flags changed.
            updated += flag.exec();
        }
    }
    bucketLog().debug("Parent buckets updated: {}", joined(parents));
    return marking;
}

}  // namespace kestovar
