/*
 * Declares a row of the appEntry table and the cache key that lets repeated lookups of one key and
 * user skip the database.
 */
#pragma once
// One application identity that traffic was recorded for.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/history/IdCache.h"

namespace kestovar {

struct AppEntry {
    std::optional<std::int64_t> id;
    std::string key;
    std::optional<std::int64_t> userId;

    // Both fields take part in equality: the same key without a user and with user 0 are two
    // entries.
    struct HashKey {
        std::string key;
        std::optional<std::int64_t> userId;
        bool operator==(const HashKey&) const = default;
    };
    struct HashKeyHash {
        size_t operator()(const HashKey& k) const;
    };
    using IdCacheType = IdCache<HashKey, HashKeyHash>;
    static constexpr size_t cacheCapacity = 500;

    static constexpr const char* tableName = "appEntry";
    static constexpr const char* idColumn = "id";
    static constexpr const char* keyColumn = "key";
    static constexpr const char* userIdColumn = "userId";

    static AppEntry fromRow(SQLite::Statement& row);
    static void createTable(SQLite::Database& db);
    // A cache hit is returned without asking `db`, so a cache must be used with one database only.
    static std::int64_t findOrInsert(const std::string& key, std::optional<std::int64_t> userId, SQLite::Database& db,
                                     IdCacheType& cache);
};

}  // namespace kestovar
