// Counters and times that decode legally but sit at the edges of their types.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/dispatch/Clock.h"
#include "shared/model/Statistics.h"
#include "tests/shared/model/ModelTestSupport.h"

namespace kestovar {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The last activity is 0, so in the merge tests only the counters can change.
StatisticsStruct counters(std::int64_t value) { return StatisticsStruct{value, value, value, value, 0}; }

TEST(StatisticsBoundsTest, MergingSaturatesAtTheLimitsOfTheCounters) {
    // Sums that would pass a limit stop there, such as kMax + 1 giving kMax. The others check that
    // no clamp comes too early: kMax - 1 + 1 reaches the limit exactly, and kMax + kMin is -1.
    const struct {
        std::int64_t accumulated, increment, sum;
    } cases[] = {
        {kMax, 1, kMax},      {kMax - 1, 1, kMax}, {kMax, kMax, kMax}, {1, kMax, kMax},
        {kMin, -1, kMin},     {kMin, kMin, kMin},  {kMax, kMin, -1},   {kMin + 1, -1, kMin},
        {kMax - 5, 3, kMax - 2},
    };
    for (const auto& c : cases) {
        StatisticsDelta delta(counters(c.accumulated));
        delta += StatisticsDelta(counters(c.increment));
        EXPECT_EQ(delta.value, counters(c.sum)) << c.accumulated << " + " << c.increment;
    }
}

TEST(StatisticsBoundsTest, ACounterDecodedAtItsLimitMergesWithoutWrapping) {
    // What a peer may legally send: every counter at the top of its range.
    const XPCObject coded = test::encodeToXPC(StatisticsDelta(counters(kMax)));
    StatisticsDelta total(counters(1));
    // The first merge already passes the limit, 1 + kMax, and is held at kMax; the second adds
    // kMax to a counter that is already full.
    total += *test::decodeShared<StatisticsDelta>(coded);
    total += *test::decodeShared<StatisticsDelta>(coded);
    EXPECT_EQ(total.value, counters(kMax));
}

TEST(StatisticsBoundsTest, DebugTextsOfTimesOutsideTheCalendar) {
    ScopedManualClock clock(Date::sinceReferenceDate(1000));
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Year 2^31 + 5: the calendar holds it, but not as a year an int can print.
    constexpr double beyondYears = 67767976391385600.0 - Date::unixOffset;
    // Where no calendar date can be printed, the text falls back to the seconds since the
    // reference date as a plain number.
    const struct {
        double time;
        const char* description;
    } cases[] = {
        {inf, "input:1 output:2 inputFiltered:3 outputFiltered:4 lastAct:inf"},
        {-inf, "input:1 output:2 inputFiltered:3 outputFiltered:4 lastAct:-inf"},
        {std::nan(""), "input:1 output:2 inputFiltered:3 outputFiltered:4 lastAct:nan"},
        {1e300, "input:1 output:2 inputFiltered:3 outputFiltered:4 lastAct:1e+300"},
        {beyondYears, "input:1 output:2 inputFiltered:3 outputFiltered:4 lastAct:6.77679754130784e+16"},
    };
    for (const auto& c : cases)
        EXPECT_EQ((StatisticsStruct{1, 2, 3, 4, c.time}).description(), c.description) << c.time;
    // The age is the clock's time less the last activity, 1000 - inf, hence the minus sign.
    EXPECT_EQ(Statistics(StatisticsStruct{0, 0, 0, 0, inf}).description(),
              "0 bytes/0 bytes 0 bytes/0 bytes lastAct:-infs ago");
    // kMin is -2^63, about -9.22e18, and has no positive counterpart in 64 bits, so its size
    // cannot be had by simply negating it. The time is 0, which makes the age 1000 - 0 seconds.
    EXPECT_EQ(StatisticsDelta(counters(kMin)).description(),
              "-9.22 EB/-9.22 EB -9.22 EB/-9.22 EB lastAct:1000.00s ago");
}

}  // namespace
}  // namespace kestovar
