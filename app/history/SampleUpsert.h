#pragma once
// Adds byte counters into the sample of one application, bucket, domain and
// session, or inserts it: the one way every writer of the sample table (a
// minute's save, the rollup, the erasure of a domain) puts rows into it, so
// that the table's layout and how its rows get their ids stay in one place.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <array>
#include <cstdint>
#include <optional>

namespace kestovar {

struct SampleKey {
    std::optional<std::int64_t> appId;
    std::optional<std::int64_t> bucketId;
    std::optional<std::int64_t> domainId;
    std::optional<std::int64_t> sessionId;
};

// input, output, inputFiltered, outputFiltered
using SampleCounters = std::array<std::int64_t, 4>;

class SampleUpsert {
public:
    explicit SampleUpsert(SQLite::Database& db);

    void add(const SampleKey& key, const SampleCounters& counters);

private:
    SQLite::Statement upsert_;
};

}  // namespace kestovar
