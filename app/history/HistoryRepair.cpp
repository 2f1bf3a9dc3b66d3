/*
 * Closes sessions whose end was never stored, then puts right a flag on the aggregated buckets,
 * using the open database it is handed. The rows without an end are collected first. Each then
 * gets the end of its latest minute bucket with traffic, or else the end of its latest bucket of
 * any level, or else is deleted. A session that starts after the end of its latest minute is
 * deleted together with its samples. The bucket update comes last and covers the whole table, even
 * when no session was unfinished.
 */
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <vector>

#include "app/history/Bucket.h"
#include "app/history/HistoryCleanup.h"
#include "app/history/HistoryError.h"
#include "app/history/HistoryLog.h"
#include "app/history/Sample.h"
#include "app/history/Session.h"
#include "app/history/SqlValues.h"

namespace kestovar {
namespace {

// Targets the session row alone. run() comes here when it has found no bucket with traffic of the
// session, or after it has deleted the session's samples.
void deleteSession(SQLite::Database& db, std::int64_t id) {
    SQLite::Statement remove(db, fmt::format("DELETE FROM {} WHERE {} = ?", Session::tableName, Session::idColumn));
    remove.bind(1, id);
    remove.exec();
}

void setEndTime(SQLite::Database& db, std::int64_t id, std::int64_t end) {
    SQLite::Statement update(db, fmt::format("UPDATE {} SET {} = ? WHERE {} = ?", Session::tableName,
                                             Session::endTimeColumn, Session::idColumn));
    // The placeholders count from 1 in the order of the SQL text, so the end is bound before the
    // id. Both are integers: swapped, they would update the wrong row without an error.
    update.bind(1, end);
    update.bind(2, id);
    update.exec();
}

// The end of the latest bucket of any level that holds traffic of the session.
std::optional<std::int64_t> lastEndAtAnyLevel(SQLite::Database& db, std::int64_t sessionId) {
    SQLite::Statement query(db, fmt::format("SELECT MAX({bucket}.{end}) FROM {sample} JOIN {bucket} ON {bkt} = "
                                            "{bucket}.{id} WHERE {ses} = ?",
                                            fmt::arg("bucket", Bucket::tableName), fmt::arg("end", Bucket::Columns::endTime),
                                            fmt::arg("sample", Sample::allRowsName), fmt::arg("bkt", Sample::Columns::bucketId),
                                            fmt::arg("id", Bucket::Columns::id), fmt::arg("ses", Sample::Columns::sessionId)));
    query.bind(1, sessionId);
    // MAX without GROUP BY answers one row even when nothing matches, with NULL in it. A session
    // without traffic therefore shows up as a NULL column, not as a missing row.
    if (!query.executeStep()) return std::nullopt;
    return optionalInt64(query.getColumn(0));
}

// The session's start lies after its last traffic: its interval cannot be made consistent.
void checkInterval(const Session& session, std::int64_t end) {
    // Equal times pass, and so does a session without a start. With an end of 100, a start of 100
    // is accepted and a start of 101 throws.
    if (session.startTime && *session.startTime > end) {
        sessionLog().error("Inconsistent TimeInterval ({}, {})", *session.startTime, end);
        throw HistoryException(HistoryError::inconsistentTimeInterval);
    }
}

}  // namespace

void HistoryRepair::run(SQLite::Database& db) {
    historyLog().info("Checking database for any unfinished session");
    std::vector<Session> unfinished;
    {
        // The rows are copied out and the statement ends with this block, before the loop below
        // changes or deletes the very rows it selects.
        SQLite::Statement query(db, fmt::format("SELECT {} FROM {} WHERE {} IS NULL", Session::selection(),
                                                Session::tableName, Session::endTimeColumn));
        while (query.executeStep()) unfinished.push_back(Session::fromRow(query));
    }
    // The session's latest minute by its time, not by the highest bucket id:
    // after the clock was set back the newest bucket is not the latest one.
    // From the latest minute back, each looked up by its key: the samples
    // have no index by session, and the session's last minute is near the end.
    SQLite::Statement lastBucket(
        db, fmt::format("SELECT {end}, {level}, {end} FROM {bucket} WHERE {level} = 0 AND EXISTS (SELECT 1 FROM "
                        "{sample} WHERE {bkt} = {bucket}.{id} AND {ses} = :sessionId) ORDER BY {end} DESC LIMIT 1",
                        fmt::arg("bkt", Sample::Columns::bucketId), fmt::arg("bucket", Bucket::tableName),
                        fmt::arg("level", Bucket::Columns::level), fmt::arg("end", Bucket::Columns::endTime),
                        fmt::arg("sample", Sample::allRowsName), fmt::arg("id", Bucket::Columns::id),
                        fmt::arg("ses", Sample::Columns::sessionId)));
    if (!unfinished.empty()) historyLog().info("Unfinished sessions: {}", unfinished.size());
    for (const auto& session : unfinished) {
        const std::int64_t id = *session.id;
        // SQLite refuses to bind to a statement that has been stepped and not reset, and this one
        // is prepared once and used again for each session.
        lastBucket.reset();
        lastBucket.bind(1, id);
        std::optional<std::int64_t> end;
        // LIMIT 1 leaves at most one row, so one step is enough. Column 2 is the second of the two
        // end times selected.
        if (lastBucket.executeStep()) end = optionalInt64(lastBucket.getColumn(2));
        if (!end) {
            // Traffic that was already rolled up into coarser buckets still
            // references the session: close it there rather than fail to delete it.
            if (auto coarseEnd = lastEndAtAnyLevel(db, id)) {
                historyLog().info("Closing session {} at the end of its aggregated traffic {}",
                                  session.uuid.uuidString(), *coarseEnd);
                // This end belongs to a coarser bucket and may lie after the real last traffic: if
                // the last minute ended at 6000 and its coarser bucket ends at 7200, the session
                // is closed at 7200.
                setEndTime(db, id, *coarseEnd);
                continue;
            }
            historyLog().info("Unable to fetch any bucket for session {}, will delete", session.uuid.uuidString());
            deleteSession(db, id);
            continue;
        }
        historyLog().info("Last endTime found for session {} = {}", session.uuid.uuidString(), *end);
        try {
            checkInterval(session, *end);
            Session repaired = session;
            repaired.setEndTime(*end);
            setEndTime(db, id, *repaired.endTime);
        } catch (const HistoryException& e) {
            // Only the inconsistent interval is settled here. Another error leaves run(), so the
            // sessions after this one and the bucket flags are not reached.
            if (e.error() != HistoryError::inconsistentTimeInterval) throw;
            historyLog().error(
                "Session time interval is inconsistent, we can't do anything apart from deleting it with associated "
                "samples");
            int deleted = 0;
            // Samples live in two tables, so both are emptied of this session before its own row
            // goes. exec() returns the number of rows changed, which adds up to the logged total.
            for (const char* table : {Sample::tableName, Sample::unkeyedTableName}) {
                SQLite::Statement samples(db, fmt::format("DELETE FROM {} WHERE {} = ?", table,
                                                          Sample::Columns::sessionId));
                samples.bind(1, id);
                deleted += samples.exec();
            }
            historyLog().info("Deleted {} samples associated with session", deleted);
            deleteSession(db, id);
        }
    }
    historyLog().info("Fixing aggregated buckets info");
    const auto started = std::chrono::steady_clock::now();
    // Sets the lowest flag on buckets that lack it although no bucket names them as parent. If 7
    // and 8 both have 0 and only 8 is some bucket's parent, 7 becomes 1 and 8 stays 0. No parent
    // link changes, so one pass is enough.
    db.exec(fmt::format(
        "WITH candidates AS (SELECT {id} FROM {bucket} WHERE {bucket}.{lowest} = 0), nonexistent AS (SELECT * FROM "
        "candidates AS IDS WHERE NOT EXISTS (SELECT * FROM {bucket} WHERE IDS.{id} = {bucket}.{parent})) UPDATE "
        "{bucket} SET {lowest} = 1 WHERE {bucket}.{id} IN nonexistent",
        fmt::arg("id", Bucket::Columns::id), fmt::arg("bucket", Bucket::tableName),
        fmt::arg("lowest", Bucket::Columns::lowest), fmt::arg("parent", Bucket::Columns::parentId)));
    historyLog().info("Fixing aggregated buckets info took {:f} s",
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace kestovar
