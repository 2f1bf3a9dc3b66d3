#pragma once
// The traffic of one destination slice summed per application, domain and
// session, as the rollup gathers it from the slice's finer buckets, each
// domain with its side.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "app/history/SampleUpsert.h"

namespace kestovar {

// A missing id is a NULL column: it groups with other missing ones, as SQL's
// GROUP BY does.
struct RollupKey {
    std::optional<std::int64_t> appId;
    std::optional<std::int64_t> domainId;
    std::optional<std::int64_t> sessionId;
    bool operator==(const RollupKey&) const = default;
};

struct RollupKeyHash {
    size_t operator()(const RollupKey& key) const;
};

struct RollupTotal {
    SampleCounters counters{};
    // The domain row's remote flag; none when the sample names no domain row.
    std::optional<std::int64_t> remote;
};

// The sum of the four counters; throws like SQLite's SUM on a 64-bit overflow.
std::int64_t rollupTotal(const SampleCounters& counters);
// Adds `more` into `into`, counter by counter, with the same check.
void addCounters(SampleCounters& into, const SampleCounters& more);

class RollupSums {
public:
    using Entry = std::pair<RollupKey, RollupTotal>;

    // `sideOf(domainId)` is asked once per key, when the key is first seen.
    template <typename SideOf>
    void add(const RollupKey& key, const SampleCounters& counters, SideOf&& sideOf) {
        auto [entry, inserted] = findOrAdd(key);
        if (inserted) entry.second.remote = sideOf(key.domainId);
        addCounters(entry.second.counters, counters);
    }

    // Every key once, in the order first seen.
    const std::vector<Entry>& totals() const { return entries_; }
    bool empty() const { return entries_.empty(); }

private:
    // Millions of samples go through here in a year's rollup: the keys lie in
    // one array, found through an open-addressed table of their positions.
    std::pair<Entry&, bool> findOrAdd(const RollupKey& key);
    void grow();

    std::vector<Entry> entries_;
    std::vector<std::uint32_t> slots_;  // position + 1 in entries_, 0 when free
};

}  // namespace kestovar
