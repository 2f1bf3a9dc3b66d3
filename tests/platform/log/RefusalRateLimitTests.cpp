#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "platform/log/RefusalRateLimit.h"

namespace kestovar {
namespace {

RefusalRateLimit::Duration secondsOfUptime(double s) {
    return std::chrono::duration_cast<RefusalRateLimit::Duration>(std::chrono::duration<double>(s));
}

TEST(RefusalRateLimit, LogsTheFirstRefusalOfEachIntervalWithTheCountOfTheOthers) {
    struct Step {
        double at;                              // seconds of uptime
        std::optional<std::uint64_t> expected;  // logged with this many unlogged before it
    };
    const std::vector<Step> steps{
        {10.0, 0},             // the first is logged
        {10.0, std::nullopt},  // the same instant: counted
        {12.0, std::nullopt},
        {14.9, std::nullopt},
        {15.0, 3},             // an interval later: logged with the three in between
        {15.1, std::nullopt},
        {60.0, 1},             // long after: still told of the one
        {70.0, 0},             // nothing in between
        {3.0, 0},              // a clock that went back starts anew rather than going quiet
        {3.5, std::nullopt},
    };
    RefusalRateLimit limit(secondsOfUptime(5));
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at);
        EXPECT_EQ(limit.refusedAt(secondsOfUptime(step.at)), step.expected);
    }
}

}  // namespace
}  // namespace kestovar
