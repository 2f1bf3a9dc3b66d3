#pragma once
// The application's traffic counters of a flow, process or bundle: the shared
// counters plus the damped rates and the deltas still to be turned into rates.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/coding/UUID.h"
#include "shared/model/Statistics.h"

namespace kestovar {

class PresentationStatistics : public Statistics {
public:
    static constexpr double kDefaultRateDampening = 0.25;
    // The rate of an update that had no positive time to measure over.
    static constexpr std::int64_t kUndefinedRate = -1;

    // The initial state: a new identifier, counters, rates and deltas zero.
    PresentationStatistics() = default;
    explicit PresentationStatistics(const StatisticsStruct& counters) : Statistics(counters) {}
    // Decoded counters; the application's own fields start in their initial state.
    explicit PresentationStatistics(Decoder& decoder) : Statistics(decoder) {}

    // Books one increment: the four counters grow, the pending deltas grow by
    // the plain and the filtered bytes of each direction (blocked bytes count
    // in the rates too), and the last activity moves to the delta's time when
    // that is not earlier. Every sum stays at the 64-bit limit instead of
    // wrapping: the counters come from another program.
    PresentationStatistics& operator+=(const StatisticsDelta& delta);
    void add(const StatisticsDelta& delta) { *this += delta; }

    // Turns the pending deltas into rates over `interval` seconds: a quarter of
    // the previous rate plus three quarters of the measured one, truncated
    // toward zero and kept within 64 bits. An interval that is not positive
    // (NaN included) makes both rates undefined (-1) and keeps the deltas.
    void updateRates(double interval);
    // Rates and pending deltas back to 0; the counters stay.
    void resetRates();

    // Identity is the counter object, not its values.
    bool operator==(const PresentationStatistics& other) const { return id == other.id; }
    std::size_t hash() const { return std::hash<UUID>{}(id); }

    UUID id = UUID::random();
    double rateDampening = kDefaultRateDampening;
    std::int64_t inputRate = 0;
    std::int64_t outputRate = 0;
    std::int64_t inputDelta = 0;
    std::int64_t outputDelta = 0;
};

}  // namespace kestovar

template <>
struct std::hash<kestovar::PresentationStatistics> {
    std::size_t operator()(const kestovar::PresentationStatistics& s) const noexcept { return s.hash(); }
};
