#pragma once
// Adds byte counters into the sample of one application, bucket, domain and
// session, or inserts it: the one way every writer of the sample table (a
// minute's save, the rollup, the erasure of a domain) puts rows into it, so
// that the table's layout and how its rows get their ids stay in one place.
//
// Lives inside one write transaction: it takes ids from the counter in blocks
// and gives the unused rest back when it goes.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace kestovar {

struct SampleKey {
    std::optional<std::int64_t> appId;
    std::optional<std::int64_t> bucketId;
    std::optional<std::int64_t> domainId;
    std::optional<std::int64_t> sessionId;
};

// input, output, inputFiltered, outputFiltered
using SampleCounters = std::array<std::int64_t, 4>;

struct SampleRow {
    SampleKey key;
    SampleCounters counters{};
};

class SampleReferences;

class SampleUpsert {
public:
    explicit SampleUpsert(SQLite::Database& db);
    ~SampleUpsert();
    SampleUpsert(const SampleUpsert&) = delete;
    SampleUpsert& operator=(const SampleUpsert&) = delete;

    // A key with an absent part never meets another row: it makes a row of its
    // own. A key naming a missing row is refused (see SampleReferences).
    void add(const SampleKey& key, const SampleCounters& counters);
    // The same as add() for each row in turn (the same rows, sums and ids),
    // the keyed rows written several to a statement: the rollup writes millions.
    void add(std::span<const SampleRow> rows);

private:
    // Statements of 1, 2, 4 … 64 rows; a run of keyed rows goes in the fewest.
    static constexpr size_t largestBatchShift = 6;
    std::int64_t nextId();
    void addChecked(const SampleKey& key, const SampleCounters& counters);
    void addKeyed(std::span<const SampleRow> rows);
    SQLite::Statement& batchOf(size_t shift);

    SQLite::Database& db_;
    std::unique_ptr<SampleReferences> references_;
    SQLite::Statement upsert_;
    std::optional<SQLite::Statement> unkeyed_;
    std::array<std::optional<SQLite::Statement>, largestBatchShift + 1> batches_;
    std::int64_t next_ = 0;      // the next id of the block taken
    std::int64_t reserved_ = 0;  // its last id; none taken while next_ > reserved_
    std::int64_t block_ = 0;     // the size of the next block
};

}  // namespace kestovar
