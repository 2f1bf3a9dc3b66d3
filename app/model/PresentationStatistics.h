#pragma once
// The application's traffic counters of a flow, process or bundle: the shared
// counters plus the damped rates and the deltas still to be turned into rates.
#include <cstdint>

#include "platform/coding/UUID.h"
#include "shared/model/Statistics.h"

namespace kestovar {

class PresentationStatistics : public Statistics {
public:
    static constexpr double kDefaultRateDampening = 0.25;

    // The initial state: a new identifier, counters, rates and deltas zero.
    PresentationStatistics() = default;
    explicit PresentationStatistics(const StatisticsStruct& counters) : Statistics(counters) {}
    // Decoded counters; the application's own fields start in their initial state.
    explicit PresentationStatistics(Decoder& decoder) : Statistics(decoder) {}

    // Adds the four counters of `delta` to the totals and to the pending deltas,
    // and moves the last activity to the delta's time when that is later.
    void add(const StatisticsDelta& delta);

    UUID id = UUID::random();
    double rateDampening = kDefaultRateDampening;
    std::int64_t inputRate = 0;
    std::int64_t outputRate = 0;
    std::int64_t inputDelta = 0;
    std::int64_t outputDelta = 0;
};

}  // namespace kestovar
