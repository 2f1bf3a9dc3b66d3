#pragma once
// One (name, remote) pair seen in traffic. The two nameless rows, one local
// and one remote, stand for all other domains.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/history/IdCache.h"

namespace kestovar {

struct Domain {
    std::optional<std::int64_t> id;
    std::optional<std::string> name;
    std::optional<std::string> base;
    bool remote = false;

    // A domain's identity: its name and side; the base takes no part.
    struct HashKey {
        std::optional<std::string> name;
        bool remote = false;
        bool operator==(const HashKey&) const = default;
    };
    struct HashKeyHash {
        size_t operator()(const HashKey& k) const;
    };
    using IdCacheType = IdCache<HashKey, HashKeyHash>;
    static constexpr size_t cacheCapacity = 5000;

    static constexpr const char* tableName = "domain";
    struct Columns {
        static constexpr const char* id = "id";
        static constexpr const char* name = "name";
        static constexpr const char* base = "base";
        static constexpr const char* remote = "remote";
    };

    static Domain fromRow(SQLite::Statement& row);
    static void createTable(SQLite::Database& db);
    static std::int64_t findOrInsert(const std::optional<std::string>& name, const std::optional<std::string>& base,
                                     bool remote, SQLite::Database& db, IdCacheType& cache);
    // Removes up to `limit` named domains that no sample references; returns how many.
    static int deleteUnused(std::int64_t limit, SQLite::Database& db, IdCacheType& cache);
};

}  // namespace kestovar
