#pragma once
// Reads what a run of destination slices rolls up: the finer buckets not
// rolled up yet that start in each slice, and their samples summed per slice,
// in one scan along the sample key (which leads with the bucket).
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/history/HistoryLevel.h"
#include "app/history/RollupSums.h"

namespace kestovar {

struct RollupSlice {
    std::int64_t start = 0;  // seconds, inclusive
    std::int64_t end = 0;    // seconds, exclusive
};

struct SliceSources {
    std::vector<std::int64_t> bucketIds;  // ascending
    RollupSums sums;
};

class RollupScan {
public:
    explicit RollupScan(SQLite::Database& db);
    ~RollupScan();

    // One entry per slice, in the slices' order. A source bucket belongs to
    // the slice it starts in, even when it runs past the slice's end; one
    // that two slices would share belongs to the first.
    std::vector<SliceSources> read(const std::vector<RollupSlice>& slices, const HistoryLevel& fromLevel);

private:
    struct SampleRange;
    std::optional<std::int64_t> sideOf(std::optional<std::int64_t> domainId);

    SQLite::Statement sources_;
    SQLite::Statement side_;
    std::unique_ptr<SampleRange> samples_;
    // A domain's side never changes while the rollup holds the writer.
    std::unordered_map<std::int64_t, std::optional<std::int64_t>> sides_;
};

}  // namespace kestovar
