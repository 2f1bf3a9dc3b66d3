#pragma once
// What a slice's sums leave in a destination bucket: within each
// application, session and side, the domains ranked by total traffic with
// dense ranks (equal totals share a rank, so ties may keep more domains than
// the cutoff), those within the cutoff under their own domain, and one row
// per side folding the rest into the nameless local or remote domain.
#include <cstdint>
#include <optional>
#include <vector>

#include "app/history/RollupSums.h"

namespace kestovar {

struct RollupRow {
    RollupKey key;
    SampleCounters counters{};
    bool operator==(const RollupRow&) const = default;
};

class DomainRanking {
public:
    explicit DomainRanking(const RollupSums& sums);

    // The rows for one destination, in the order of the sample key. A folded
    // row is one of its own even when a kept row has the same key (the
    // nameless domain ranked among the kept ones): the upsert adds both.
    // A side other than local or remote folds into no domain (NULL), as a
    // sample whose domain row is missing does.
    std::vector<RollupRow> rows(std::int64_t cutoffRank, std::int64_t localOthersId,
                                std::int64_t remoteOthersId) const;

    bool empty() const { return ranked_.empty(); }

private:
    struct Ranked {
        RollupKey key;
        std::optional<std::int64_t> remote;
        SampleCounters counters{};
        std::int64_t rank = 0;
    };
    // Grouped by application, session and side, highest total first.
    std::vector<Ranked> ranked_;
};

}  // namespace kestovar
