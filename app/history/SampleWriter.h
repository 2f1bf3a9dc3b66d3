#pragma once
// Writes the traffic of sample sets into one level-0 bucket: one upsert per
// application, domain and session that adds into an existing row.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <optional>
#include <string>
#include <vector>

#include "app/history/HistoryIdCaches.h"
#include "app/history/SampleSet.h"
#include "app/history/SampleUpsert.h"

namespace kestovar {

class SampleWriter {
public:
    // The most one counter of one sample may hold (1 TiB in a minute, far
    // beyond any link). Counters come from the filter program; clamping them
    // keeps every sum the history makes over a year within 64 bits.
    static constexpr std::int64_t maxCounter = std::int64_t{1} << 40;
    // A counter as it may be stored: negative ones are 0, huge ones maxCounter.
    static std::int64_t clampedCounter(std::int64_t value);

    SampleWriter(SQLite::Database& db, HistoryIdCaches& caches);

    // Writes every delta of the set whose counters sum to at least 1; the
    // domain rows are created also for the others.
    void write(const SampleSet& set, std::int64_t bucketId);

private:
    struct Row {
        std::int64_t appId;
        std::int64_t domainId;
        SampleCounters counters;
    };
    std::int64_t domainId(const std::optional<std::string>& name, bool remote);
    void collectSide(const DomainTraffic& traffic, bool remote, std::int64_t appId);

    SQLite::Database& db_;
    HistoryIdCaches& caches_;
    SampleUpsert upsert_;
    std::vector<SampleRow> samples_;
    std::vector<Row> rows_;
};

}  // namespace kestovar
