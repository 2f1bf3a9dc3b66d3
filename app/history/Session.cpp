/*
 * Keeps the session table: rows are looked up by UUID, inserted when missing, and given their end
 * time on closing. findOrInsert asks the cache, then the table, and inserts last; close works on
 * the table alone, which leaves the cache valid because it maps a UUID only to a row id. The UUID
 * column is indexed but not unique, so the code allows for duplicates: a lookup takes one row,
 * while closing updates all of them. Reading a row depends on the column order set by selection().
 */
#include "app/history/Session.h"

#include <fmt/format.h>

#include <cstring>
#include <stdexcept>

#include "app/history/SqlValues.h"
#include "platform/log/Log.h"
#include "app/history/HistoryLog.h"

namespace kestovar {
std::optional<Session::SessionType> sessionTypeFromRawValue(std::int64_t value) {
    // The bounds mirror the enum's values 0 to 2 and must grow with it; a new case would otherwise
    // be turned away here.
    if (value < 0 || value > 2) return std::nullopt;
    return static_cast<Session::SessionType>(value);
}

const char* text(Session::SessionType type) {
    switch (type) {
        case Session::SessionType::monitoring: return "monitoring";
        case Session::SessionType::filtering: return "filtering";
        case Session::SessionType::both: return "both";
    }
    // Reached only by a value cast from a number outside the enum.
    return "";
}

void bindUuid(SQLite::Statement& statement, int index, const UUID& uuid) {
    statement.bind(index, uuid.bytes().data(), static_cast<int>(uuid.bytes().size()));
}

UUID readUuid(const SQLite::Column& column) {
    // The length is checked before the copy, which reads a full 16 bytes whatever the column
    // holds. A BLOB of another length ends in the exception below, as do NULL and text that does
    // not parse.
    if (column.isBlob() && column.getBytes() == 16) {
        UUID::Bytes bytes;
        std::memcpy(bytes.data(), column.getBlob(), bytes.size());
        return UUID(bytes);
    }
    if (column.isText()) {
        if (auto parsed = UUID::fromString(column.getString())) return *parsed;
    }
    throw std::runtime_error("Invalid session UUID");
}

const std::string& Session::selection() {
    // Built once, on the first call. fromRow reads these columns by position, so a change of order
    // here has to be made there too.
    static const std::string columns = fmt::format("{}, {}, {}, {}, {}, {}", idColumn, startTimeColumn, endTimeColumn,
                                                   uuidColumn, typeColumn, profileIdColumn);
    return columns;
}

Session Session::fromRow(SQLite::Statement& row) {
    Session session;
    session.id = optionalInt64(row.getColumn(0));
    session.startTime = optionalInt64(row.getColumn(1));
    session.endTime = optionalInt64(row.getColumn(2));
    session.uuid = readUuid(row.getColumn(3));
    // The table lets type and profileId be NULL, but reading such a row throws. The type stays a
    // raw number and is not checked against the enum here.
    session.type = requiredInt64(row.getColumn(4));
    session.profileId = requiredInt64(row.getColumn(5));
    return session;
}

void Session::createTable(SQLite::Database& db) {
    if (tableExists(db, tableName)) return;
    // AUTOINCREMENT keeps SQLite from giving a deleted row's id to a later session, so an old
    // reference cannot come to mean a new one.
    db.exec(fmt::format("CREATE TABLE {} ({} INTEGER PRIMARY KEY AUTOINCREMENT, {} INTEGER, {} INTEGER, {} NOT NULL, "
                        "{} INTEGER, {} INTEGER)",
                        tableName, idColumn, startTimeColumn, endTimeColumn, uuidColumn, typeColumn,
                        profileIdColumn));
    db.exec(fmt::format("CREATE INDEX IF NOT EXISTS {0}_on_{1} ON {0}({1})", tableName, uuidColumn));
}

std::int64_t Session::findOrInsert(std::optional<std::int64_t> startTime, std::optional<std::int64_t> endTime,
                                   SessionType type, const UUID& uuid, std::int64_t profileId,
                                   SQLite::Database& db, IdCacheType& cache) {
    // On a hit here, or on a row found below, the times, type and profile passed in are ignored;
    // they serve only a new row.
    if (auto cached = cache.get(uuid)) return *cached;
    SQLite::Statement query(db, fmt::format("SELECT {} FROM {} WHERE {} = ? LIMIT 1", idColumn, tableName, uuidColumn));
    bindUuid(query, 1, uuid);
    std::int64_t rowId = 0;
    if (query.executeStep()) {
        rowId = query.getColumn(0).getInt64();
    } else {
        SQLite::Statement insert(db, fmt::format("INSERT INTO {} ({}, {}, {}, {}, {}) VALUES (?, ?, ?, ?, ?)",
                                                 tableName, startTimeColumn, endTimeColumn, uuidColumn, typeColumn,
                                                 profileIdColumn));
        bindOptional(insert, 1, startTime);
        bindOptional(insert, 2, endTime);
        bindUuid(insert, 3, uuid);
        insert.bind(4, rawValue(type));
        insert.bind(5, profileId);
        insert.exec();
        // Has to be read before anything else inserts through this connection, as the value is
        // that of the latest insert.
        rowId = db.getLastInsertRowid();
    }
    cache.put(uuid, rowId);
    return rowId;
}

void Session::close(std::int64_t endTime, const UUID& uuid, SQLite::Database& db) {
    SQLite::Statement query(db, fmt::format("SELECT {} FROM {} WHERE {} = ?", selection(), tableName, uuidColumn));
    bindUuid(query, 1, uuid);
    // The rows are read only for the checks and log lines; the update below selects by UUID again.
    std::vector<Session> rows;
    while (query.executeStep()) rows.push_back(fromRow(query));
    if (rows.empty()) return;
    if (rows.size() > 1) sessionLog().error("Consistency error, more than one session with UUID {}", uuid.uuidString());
    for (const auto& row : rows) {
        // A session inserted without a start time has no length to report, but still gets its end
        // time.
        if (!row.startTime) continue;
        const std::int64_t length = endTime - *row.startTime;
        // Only logged: with start 100 and end 90 the length is -10, and 90 is written all the
        // same.
        if (length < 0) {
            sessionLog().error("Session length is negative, incorrect end time.");
        } else {
            sessionLog().info("Closing session, length = {}", length);
        }
    }
    SQLite::Statement update(db, fmt::format("UPDATE {} SET {} = ? WHERE {} = ?", tableName, endTimeColumn, uuidColumn));
    update.bind(1, endTime);
    bindUuid(update, 2, uuid);
    update.exec();
}

}  // namespace kestovar
