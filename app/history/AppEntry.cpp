/*
 * Maps an application key and an optional user id to one row id in the appEntry table. A lookup
 * tries the caller's cache, then the table, then an insert, and an id that came from the database
 * is cached on the way out. The table must exist before the first lookup that misses the cache.
 */
#include "app/history/AppEntry.h"

#include <fmt/format.h>

#include "app/history/SqlValues.h"

namespace kestovar {

size_t AppEntry::HashKeyHash::operator()(const HashKey& k) const {
    size_t h = std::hash<std::string>{}(k.key);
    // No user adds 0 while a present id adds an odd number, so a missing user and user 0
    // contribute differently.
    h = h * 31 + (k.userId ? std::hash<std::int64_t>{}(*k.userId) * 2 + 1 : 0);
    return h;
}

AppEntry AppEntry::fromRow(SQLite::Statement& row) {
    // Columns are read by position: the query must select id, key and userId in this order.
    AppEntry entry;
    entry.id = optionalInt64(row.getColumn(0));
    entry.key = requiredText(row.getColumn(1));
    entry.userId = optionalInt64(row.getColumn(2));
    return entry;
}

void AppEntry::createTable(SQLite::Database& db) {
    if (tableExists(db, tableName)) return;
    db.exec(fmt::format("CREATE TABLE {} ({} INTEGER PRIMARY KEY AUTOINCREMENT, {} TEXT, {} INTEGER)", tableName,
                        idColumn, keyColumn, userIdColumn));
    db.exec(fmt::format("CREATE INDEX IF NOT EXISTS {0}_on_{1} ON {0}({1})", tableName, keyColumn));
}

std::int64_t AppEntry::findOrInsert(const std::string& key, std::optional<std::int64_t> userId, SQLite::Database& db,
                                    IdCacheType& cache) {
    const HashKey hashKey{key, userId};
    if (auto cached = cache.get(hashKey)) return *cached;
    // In SQL `= NULL` matches nothing, so a missing user needs IS NULL, and the statement then has
    // one placeholder instead of two.
    SQLite::Statement query(db, fmt::format("SELECT {}, {}, {} FROM {} WHERE {} = ? AND {} LIMIT 1", idColumn,
                                            keyColumn, userIdColumn, tableName, keyColumn,
                                            userId ? fmt::format("{} = ?", userIdColumn)
                                                   : fmt::format("{} IS NULL", userIdColumn)));
    query.bind(1, key);
    if (userId) query.bind(2, *userId);
    std::int64_t rowId = 0;
    if (query.executeStep()) {
        rowId = query.getColumn(0).getInt64();
    } else {
        SQLite::Statement insert(db, fmt::format("INSERT INTO {} ({}, {}) VALUES (?, ?)", tableName, keyColumn,
                                                 userIdColumn));
        insert.bind(1, key);
        bindOptional(insert, 2, userId);
        insert.exec();
        rowId = db.getLastInsertRowid();
    }
    cache.put(hashKey, rowId);
    return rowId;
}

}  // namespace kestovar
