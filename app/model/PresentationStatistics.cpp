/*
 * Books traffic increments and turns them into damped byte rates. An increment goes two ways in
 * operator+=: into the lasting counters and into the pending deltas of its direction. updateRates
 * consumes those deltas, so a byte enters a measured rate once, while the counters keep it.
 * truncatedRate brings the floating-point result back to 64 bits.
 */
#include "app/model/PresentationStatistics.h"

#include <cmath>
#include <limits>

#include "app/model/PresentationDomain.h"
#include "platform/log/Log.h"

namespace kestovar {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();


// Truncates toward zero; beyond 64 bits (only with a tiny interval) the rate stays at the limit.
std::int64_t truncatedRate(double value) {
    // As a double, kMax would round up to 2^63, which no longer fits, so the bound is 2^63 itself
    // and is compared with >=. NaN goes first because it fails both comparisons and must not reach
    // the cast.
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (std::isnan(value)) return PresentationStatistics::kUndefinedRate;
    if (value >= limit) return kMax;
    if (value <= -limit) return kMin;
    return static_cast<std::int64_t>(value);
}

}  // namespace

PresentationStatistics& PresentationStatistics::operator+=(const StatisticsDelta& delta) {
    const StatisticsStruct& d = delta.value;
    inputDelta = saturatingSum(inputDelta, saturatingSum(d.input, d.inputFiltered));
    outputDelta = saturatingSum(outputDelta, saturatingSum(d.output, d.outputFiltered));
    value.input = saturatingSum(value.input, d.input);
    value.output = saturatingSum(value.output, d.output);
    value.inputFiltered = saturatingSum(value.inputFiltered, d.inputFiltered);
    value.outputFiltered = saturatingSum(value.outputFiltered, d.outputFiltered);
    // A time that is not a number tells nothing; a stored one that is not a number is replaced.
    if (!std::isnan(d.lastActivity) && !(value.lastActivity > d.lastActivity)) value.lastActivity = d.lastActivity;
    return *this;
}

void PresentationStatistics::updateRates(double interval) {
    if (!(interval > 0)) {
        plainLog("Negative time interval, undefined rates");
        inputRate = kUndefinedRate;
        outputRate = kUndefinedRate;
        return;
    }
    const double kept = rateDampening;
    const double measured = 1 - rateDampening;
    // With a dampening of 0.25, a previous rate of 400 and 1000 pending bytes over 2 seconds give
    // 400 * 0.25 + 1000 * 0.75 / 2 = 475. Without new traffic, truncation lets a rate of 100 fall
    // to 25, 6, 1 and then 0.
    inputRate = truncatedRate(static_cast<double>(inputRate) * kept + static_cast<double>(inputDelta) * measured / interval);
    // Cleared once measured, or the next update would count the same bytes again.
    inputDelta = 0;
    outputRate =
        truncatedRate(static_cast<double>(outputRate) * kept + static_cast<double>(outputDelta) * measured / interval);
    outputDelta = 0;
}

void PresentationStatistics::resetRates() {
    inputRate = 0;
    outputRate = 0;
    inputDelta = 0;
    outputDelta = 0;
}

}  // namespace kestovar
