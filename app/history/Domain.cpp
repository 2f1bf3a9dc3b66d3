/*
 * Keeps the table of domain rows and maps a name and side to a row id, with a cache in front of
 * the table. findOrInsert asks the cache, then the table, and inserts only when both miss.
 * deleteUnused goes the other way: it looks for named rows without samples and takes them out of
 * the cache and the table. Both must be given the same cache, or an id could outlive its row
 * there.
 */
#include "app/history/Domain.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "app/history/Sample.h"
#include "app/history/SampleDomainIndex.h"
#include "app/history/SqlValues.h"

namespace kestovar {

// Doubling frees the lowest bit for the side: a name hashing to 5 gives 10 for local and 11 for
// remote. A missing name takes a fixed value in place of its hash.
size_t Domain::HashKeyHash::operator()(const HashKey& k) const {
    size_t h = k.name ? std::hash<std::string>{}(*k.name) : 0x9e3779b9;
    return h * 2 + (k.remote ? 1 : 0);
}

// Reads by position, so every query passed here must select id, name, base and remote in that
// order.
Domain Domain::fromRow(SQLite::Statement& row) {
    Domain domain;
    domain.id = optionalInt64(row.getColumn(0));
    domain.name = optionalText(row.getColumn(1));
    domain.base = optionalText(row.getColumn(2));
    domain.remote = requiredInt64(row.getColumn(3)) != 0;
    return domain;
}

void Domain::createTable(SQLite::Database& db) {
    if (tableExists(db, tableName)) return;
    db.exec(fmt::format("CREATE TABLE {} ({} INTEGER PRIMARY KEY AUTOINCREMENT, {} TEXT, {} TEXT, {} BOOLEAN)",
                        tableName, Columns::id, Columns::name, Columns::base, Columns::remote));
    for (const char* column : {Columns::name, Columns::base}) {
        db.exec(fmt::format("CREATE INDEX IF NOT EXISTS {0}_on_{1} ON {0}({1})", tableName, column));
    }
}

// The base is stored only when a row is inserted. A row found by name and side keeps the base it
// has, even if another is passed.
std::int64_t Domain::findOrInsert(const std::optional<std::string>& name, const std::optional<std::string>& base,
                                  bool remote, SQLite::Database& db, IdCacheType& cache) {
    const HashKey key{name, remote};
    if (auto cached = cache.get(key)) return *cached;
    // In SQL "= NULL" matches nothing, so a missing name needs IS NULL, which takes no parameter.
    // The side is therefore parameter 2 with a name and parameter 1 without.
    SQLite::Statement query(
        db, fmt::format("SELECT {}, {}, {}, {} FROM {} WHERE {} AND {} = ? LIMIT 1", Columns::id, Columns::name,
                        Columns::base, Columns::remote, tableName,
                        name ? fmt::format("{} = ?", Columns::name) : fmt::format("{} IS NULL", Columns::name),
                        Columns::remote));
    int index = 1;
    if (name) query.bind(index++, *name);
    query.bind(index, remote ? 1 : 0);
    std::int64_t rowId = 0;
    if (query.executeStep()) {
        rowId = query.getColumn(0).getInt64();
    } else {
        SQLite::Statement insert(db, fmt::format("INSERT INTO {} ({}, {}, {}) VALUES (?, ?, ?)", tableName,
                                                 Columns::name, Columns::base, Columns::remote));
        bindOptional(insert, 1, name);
        bindOptional(insert, 2, base);
        insert.bind(3, remote ? 1 : 0);
        insert.exec();
        rowId = db.getLastInsertRowid();
    }
    cache.put(key, rowId);
    return rowId;
}

int Domain::deleteUnused(std::int64_t limit, SQLite::Database& db, IdCacheType& cache) {
    // The samples have no index by domain (a minute's save would pay for it):
    // one walk of them marks the domains in use, by id, without SQLite
    // sorting millions of ids for a DISTINCT.
    const std::int64_t highest =
        db.execAndGet(fmt::format("SELECT COALESCE(MAX({}), 0) FROM {}", Columns::id, tableName)).getInt64();
    // One flag per possible id, indexed by the id itself: a highest id of 7 needs 8 flags, 0 to 7.
    // An empty table still gets one.
    std::vector<bool> used(static_cast<size_t>(std::max<std::int64_t>(highest, 0)) + 1, false);
    for (const char* table : {Sample::tableName, Sample::unkeyedTableName}) {
        SQLite::Statement references(db, fmt::format("SELECT {0} FROM {1} WHERE {0} IS NOT NULL",
                                                     Sample::Columns::domainId, table));
        while (references.executeStep()) {
            const std::int64_t id = references.getColumn(0).getInt64();
            // A sample may name an id above the highest domain row; without the range check it
            // would write outside the vector.
            if (id >= 0 && id <= highest) used[static_cast<size_t>(id)] = true;
        }
    }
    std::vector<Domain> unused;
    {
        // Done with before the deletions: an open read would keep the index below from being dropped.
        SQLite::Statement named(db, fmt::format("SELECT {}, {}, {}, {} FROM {} WHERE {} NOT NULL ORDER BY {}",
                                                Columns::id, Columns::name, Columns::base, Columns::remote, tableName,
                                                Columns::name, Columns::id));
        // The limit is tested before stepping, so a limit of 0 reads no row. Lower ids go first.
        while (static_cast<std::int64_t>(unused.size()) < limit && named.executeStep()) {
            const std::int64_t id = named.getColumn(0).getInt64();
            if (id >= 0 && id <= highest && !used[static_cast<size_t>(id)]) unused.push_back(fromRow(named));
        }
    }
    if (unused.empty()) return 0;
    // A cached id left behind would make findOrInsert return a row that is gone.
    for (const auto& domain : unused) cache.remove(HashKey{domain.name, domain.remote});
    // Each deleted row is checked for samples still naming it: one walk of
    // the samples each, or one index built for all of them.
    std::optional<SampleDomainIndex> index;
    // Declared before the delete statement, so that statement is destroyed first and no longer
    // uses the table when the index object goes.
    if (unused.size() > 2) index.emplace(db);
    SQLite::Statement remove(db, fmt::format("DELETE FROM {} WHERE {} = ?", tableName, Columns::id));
    for (const auto& domain : unused) {
        // SQLite refuses new bindings on a statement that was stepped and not reset.
        remove.reset();
        remove.bind(1, *domain.id);
        remove.exec();
    }
    return static_cast<int>(unused.size());
}

}  // namespace kestovar
