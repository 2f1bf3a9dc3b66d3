#pragma once
// The three bucket levels of the history (minute, hour, day) with their
// sizes, lifetimes and retention, shared by the writer, the aggregation and
// the cleanup.
#include <cstdint>
#include <string>
#include <vector>

#include "app/history/TimeAlignment.h"

namespace kestovar {

struct HistoryLevel {
    std::int64_t index;
    TimeAlignment timeAlign;
    std::int64_t bucketSize;       // nominal length of one bucket, s
    std::int64_t totalLifetime;    // older than this before the level's last bucket: stale
    std::int64_t aggregationTime;  // the newest stretch left out of aggregation
    std::int64_t keepChildren;     // finer buckets kept this long under a bucket; -1 none
    std::int64_t keptTopDomains;   // domain ranks kept when filled by aggregation; -1 none
    std::int64_t deleteLimit;      // buckets one cleanup step selects at most

    static const HistoryLevel& minute();
    static const HistoryLevel& hour();
    static const HistoryLevel& day();
    static const std::vector<HistoryLevel>& all();

    bool operator==(const HistoryLevel& other) const { return index == other.index; }
    // "Level: 1 Align: hour"
    std::string description() const;
};

}  // namespace kestovar
