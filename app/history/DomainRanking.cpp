/*
 * Ranks summed traffic by domain and turns the ranking into rows for a destination bucket. The
 * constructor sorts and ranks once; rows() only reads the result, so one ranking can serve several
 * destinations with different cutoffs. Both steps walk neighbouring entries and rely on the sort
 * having put each group in one unbroken stretch.
 */
#include "app/history/DomainRanking.h"

#include <algorithm>
#include <tuple>

namespace kestovar {
namespace {

// Points into the sums, so sorting moves small entries rather than whole keys. The constructor
// copies what it keeps, so the ranking does not depend on the sums afterwards.
struct RankingEntry {
    const RollupKey* key;
    const RollupTotal* total;
    std::int64_t sum;
};

bool sameRankingGroup(const RollupKey& a, const std::optional<std::int64_t>& sideA, const RollupKey& b,
                      const std::optional<std::int64_t>& sideB) {
    return a.appId == b.appId && a.sessionId == b.sessionId && sideA == sideB;
}

}  // namespace

DomainRanking::DomainRanking(const RollupSums& sums) {
    std::vector<RankingEntry> entries;
    entries.reserve(sums.totals().size());
    for (const auto& [key, total] : sums.totals()) entries.push_back({&key, &total, rollupTotal(total.counters)});
    // Missing ids and sides sort first, like SQL's NULLs; the domain breaks
    // ties only to make the order the same on every run.
    std::sort(entries.begin(), entries.end(), [](const RankingEntry& a, const RankingEntry& b) {
        // The sums are swapped between the two sides, which sorts them in descending order while
        // the other fields ascend.
        return std::tie(a.key->appId, a.key->sessionId, a.total->remote, b.sum, a.key->domainId) <
               std::tie(b.key->appId, b.key->sessionId, b.total->remote, a.sum, b.key->domainId);
    });
    ranked_.reserve(entries.size());
    std::int64_t previousSum = 0;
    for (const auto& entry : entries) {
        std::int64_t rank = 1;
        if (!ranked_.empty()) {
            const auto& last = ranked_.back();
            if (sameRankingGroup(last.key, last.remote, *entry.key, entry.total->remote)) {
                // Totals of 90, 90 and 40 get ranks 1, 1 and 2. With a cutoff of 1 both domains of
                // 90 are kept and the one of 40 is folded.
                rank = entry.sum == previousSum ? last.rank : last.rank + 1;
            }
        }
        ranked_.push_back({*entry.key, entry.total->remote, entry.total->counters, rank});
        previousSum = entry.sum;
    }
}

std::vector<RollupRow> DomainRanking::rows(std::int64_t cutoffRank, std::int64_t localOthersId,
                                           std::int64_t remoteOthersId) const {
    std::vector<RollupRow> out;
    out.reserve(ranked_.size());
    for (size_t i = 0; i < ranked_.size();) {
        const auto& first = ranked_[i];
        std::optional<SampleCounters> folded;
        size_t j = i;
        // Stops at the first entry of the next group, where the outer loop goes on. The first
        // entry matches itself, so each pass advances.
        for (; j < ranked_.size() && sameRankingGroup(ranked_[j].key, ranked_[j].remote, first.key, first.remote);
             ++j) {
            const auto& entry = ranked_[j];
            if (entry.rank <= cutoffRank) {
                out.push_back({entry.key, entry.counters});
            } else if (folded) {
                addCounters(*folded, entry.counters);
            } else {
                folded = entry.counters;
            }
        }
        if (folded) {
            std::optional<std::int64_t> othersId;
            if (first.remote == 1) othersId = remoteOthersId;
            if (first.remote == 0) othersId = localOthersId;
            out.push_back({{first.key.appId, othersId, first.key.sessionId}, *folded});
        }
        i = j;
    }
    // The rows were collected by session before domain, while the sample key has the domain first.
    // HistoryAggregation::addInto counts distinct keys by comparing neighbours, so equal keys must
    // end up adjacent.
    std::sort(out.begin(), out.end(), [](const RollupRow& a, const RollupRow& b) {
        return std::tie(a.key.appId, a.key.domainId, a.key.sessionId) <
               std::tie(b.key.appId, b.key.domainId, b.key.sessionId);
    });
    return out;
}

}  // namespace kestovar
