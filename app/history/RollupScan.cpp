#include "app/history/RollupScan.h"

#include <SQLiteCpp/Exception.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <unordered_set>

#include "app/history/Bucket.h"
#include "app/history/Domain.h"
#include "app/history/Sample.h"
#include "app/history/SqlValues.h"

namespace kestovar {
namespace {

// The unlinked, live buckets of a level that start inside a slice.
std::string rollupSourcesQuery() {
    using B = Bucket::Columns;
    return fmt::format("SELECT {0} FROM {1} WHERE {2} >= ? AND {2} < ? AND {3} = ? AND {4} IS NULL AND {5} = 0",
                       B::id, Bucket::tableName, B::startTime, B::level, B::parentId, B::deleted);
}

// The samples of a range of bucket ids in one of the two tables; the sample
// key leads with the bucket, so this walks one stretch of it, and the few
// rows lacking a key part are found by their table's bucket index. The walk
// of the keyed table has no end in SQL: its reader stops at the first bucket
// past the range, which saves SQLite comparing every row's key with the end.
std::string rollupSamplesQuery(const char* table, bool bounded) {
    using S = Sample::Columns;
    return fmt::format("SELECT {}, {}, {}, {}, {}, {}, {}, {} FROM {} WHERE {} >= ?1{}", S::bucketId, S::appId,
                       S::domainId, S::sessionId, S::input, S::output, S::inputFiltered, S::outputFiltered, table,
                       S::bucketId, bounded ? fmt::format(" AND {} <= ?2", S::bucketId) : "");
}

std::optional<std::int64_t> rollupColumn(sqlite3_stmt* row, int index) {
    if (sqlite3_column_type(row, index) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(row, index);
}

}  // namespace

// Millions of rows go through these statements in a year's rollup: they are
// read through SQLite's own calls, without a column object per value.
struct RollupScan::SampleRange {
    explicit SampleRange(SQLite::Database& db) : handle(db.getHandle()) {
        keyed = prepare(Sample::tableName, false);
        unkeyed = prepare(Sample::unkeyedTableName, true);
    }
    ~SampleRange() {
        sqlite3_finalize(keyed);
        sqlite3_finalize(unkeyed);
    }
    SampleRange(const SampleRange&) = delete;
    SampleRange& operator=(const SampleRange&) = delete;

    // Calls `onRow(row, complete, bucketId)` for every sample whose bucket id
    // lies in [first, last]: those of the keyed table first, whose references
    // are never NULL, then the others.
    template <typename OnRow>
    void forEach(std::int64_t first, std::int64_t last, OnRow&& onRow) {
        for (sqlite3_stmt* statement : {keyed, unkeyed}) {
            // Reset also when `onRow` throws or the walk stops early, so that no read stays open in the transaction.
            struct ResetOnExit {
                sqlite3_stmt* statement;
                ~ResetOnExit() { sqlite3_reset(statement); }
            } resetOnExit{statement};
            sqlite3_reset(statement);
            sqlite3_bind_int64(statement, 1, first);
            const bool complete = statement == keyed;
            if (!complete) sqlite3_bind_int64(statement, 2, last);
            int rc = SQLITE_ROW;
            while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
                const std::int64_t bucketId = sqlite3_column_int64(statement, 0);
                // The keyed walk is in key order: the first bucket past the range ends it.
                if (bucketId > last) {
                    rc = SQLITE_DONE;
                    break;
                }
                onRow(statement, complete, bucketId);
            }
            if (rc != SQLITE_DONE) throw SQLite::Exception(handle, rc);
        }
    }

    sqlite3_stmt* prepare(const char* table, bool bounded) {
        const auto sql = rollupSamplesQuery(table, bounded);
        sqlite3_stmt* prepared = nullptr;
        const int rc = sqlite3_prepare_v3(handle, sql.c_str(), static_cast<int>(sql.size()),
                                          SQLITE_PREPARE_PERSISTENT, &prepared, nullptr);
        if (rc != SQLITE_OK) {
            if (keyed) sqlite3_finalize(keyed);
            throw SQLite::Exception(handle, rc);
        }
        return prepared;
    }

    sqlite3* handle;
    sqlite3_stmt* keyed = nullptr;
    sqlite3_stmt* unkeyed = nullptr;
};

RollupScan::RollupScan(SQLite::Database& db)
    : sources_(db, rollupSourcesQuery()),
      side_(db, fmt::format("SELECT {} FROM {} WHERE {} = ?", Domain::Columns::remote, Domain::tableName,
                            Domain::Columns::id)),
      samples_(std::make_unique<SampleRange>(db)) {}

RollupScan::~RollupScan() = default;

std::optional<std::int64_t> RollupScan::sideOf(std::optional<std::int64_t> domainId) {
    if (!domainId) return std::nullopt;
    auto [entry, inserted] = sides_.try_emplace(*domainId);
    if (inserted) {
        side_.reset();
        side_.bind(1, *domainId);
        // A missing domain row has no side, as with SQL's LEFT JOIN.
        if (side_.executeStep()) entry->second = optionalInt64(side_.getColumn(0));
    }
    return entry->second;
}

std::vector<SliceSources> RollupScan::read(const std::vector<RollupSlice>& slices, const HistoryLevel& fromLevel) {
    std::vector<SliceSources> result(slices.size());
    // Every source bucket with the slice it goes into, by id.
    std::vector<std::pair<std::int64_t, size_t>> owners;
    std::unordered_set<std::int64_t> taken;
    for (size_t k = 0; k < slices.size(); ++k) {
        sources_.reset();
        sources_.bind(1, slices[k].start);
        sources_.bind(2, slices[k].end);
        sources_.bind(3, fromLevel.index);
        while (sources_.executeStep()) {
            const std::int64_t id = sources_.getColumn(0).getInt64();
            if (!taken.insert(id).second) continue;
            owners.emplace_back(id, k);
            result[k].bucketIds.push_back(id);
        }
        std::sort(result[k].bucketIds.begin(), result[k].bucketIds.end());
    }
    std::sort(owners.begin(), owners.end());

    // One range read per stretch of consecutive ids (the minutes of a day
    // were made one after the other, so they form few stretches).
    const auto sliceOfBucket = [&owners](std::int64_t bucketId, size_t& hint) -> std::optional<size_t> {
        // Rows come bucket after bucket: the same one as before, or the next.
        if (hint < owners.size() && owners[hint].first == bucketId) return owners[hint].second;
        if (hint + 1 < owners.size() && owners[hint + 1].first == bucketId) return owners[++hint].second;
        const auto found = std::lower_bound(owners.begin(), owners.end(), std::make_pair(bucketId, size_t{0}));
        if (found == owners.end() || found->first != bucketId) return std::nullopt;
        hint = static_cast<size_t>(found - owners.begin());
        return found->second;
    };
    const auto side = [this](std::optional<std::int64_t> domainId) { return sideOf(domainId); };
    size_t hint = 0;
    for (size_t runStart = 0; runStart < owners.size();) {
        size_t runEnd = runStart + 1;
        while (runEnd < owners.size() && owners[runEnd].first == owners[runEnd - 1].first + 1) ++runEnd;
        samples_->forEach(owners[runStart].first, owners[runEnd - 1].first,
                          [&](sqlite3_stmt* row, bool complete, std::int64_t bucketId) {
            const auto slice = sliceOfBucket(bucketId, hint);
            if (!slice) return;
            const RollupKey key = complete ? RollupKey{sqlite3_column_int64(row, 1), sqlite3_column_int64(row, 2),
                                                       sqlite3_column_int64(row, 3)}
                                           : RollupKey{rollupColumn(row, 1), rollupColumn(row, 2), rollupColumn(row, 3)};
            // The history's writers never store a NULL counter; one reads as 0.
            const SampleCounters counters{sqlite3_column_int64(row, 4), sqlite3_column_int64(row, 5),
                                          sqlite3_column_int64(row, 6), sqlite3_column_int64(row, 7)};
            result[*slice].sums.add(key, counters, side);
        });
        runStart = runEnd;
    }
    return result;
}

}  // namespace kestovar
