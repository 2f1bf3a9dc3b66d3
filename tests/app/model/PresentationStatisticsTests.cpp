/*
 * Pins down the arithmetic of traffic counters and of the intervals their rates are measured over.
 * A booked delta goes two ways: into running totals and into pending bytes for each direction.
 * updateRates blends the pending bytes into the previous rate and clears them, provided the
 * interval is positive. RateInterval supplies the seconds since its last reading, and a manual
 * clock makes those seconds exact in the tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/model/PresentationStatistics.h"
#include "app/model/RateInterval.h"
#include "platform/log/Log.h"

namespace kestovar {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

StatisticsDelta delta(std::int64_t in, std::int64_t out, std::int64_t inF, std::int64_t outF, double last = 0) {
    return StatisticsDelta(StatisticsStruct{in, out, inF, outF, last});
}

TEST(PresentationStatisticsTest, NewCountersStartAtZeroWithTheirOwnIdentity) {
    PresentationStatistics a, b;
    EXPECT_EQ(a.value, StatisticsStruct{});
    EXPECT_EQ(a.rateDampening, 0.25);
    EXPECT_EQ(a.inputRate, 0);
    EXPECT_EQ(a.outputRate, 0);
    EXPECT_EQ(a.inputDelta, 0);
    EXPECT_EQ(a.outputDelta, 0);
    // Equal values, different objects: identity is the id.
    EXPECT_NE(a, b);
    EXPECT_NE(a.hash(), b.hash());
    // A copy keeps the id of its source, so it stays equal even after its counters move apart.
    // Tests that care about the numbers must compare value instead.
    PresentationStatistics copy = a;
    copy += delta(1, 2, 3, 4);
    EXPECT_EQ(copy, a);
    EXPECT_EQ(std::hash<PresentationStatistics>{}(copy), std::hash<PresentationStatistics>{}(a));
}

TEST(PresentationStatisticsTest, BookingAddsCountersAndBothDirectionsOfPendingBytes) {
    PresentationStatistics s;
    // Pending bytes join plain and filtered traffic: 100 + 5 = 105 in and 10 + 0 = 10 out. The
    // second booking adds 1 + 3 and 2 + 4, giving 109 and 16. The last field is a time, so 60
    // replaces 50 and is not added to it.
    s += delta(100, 10, 5, 0, 50);
    EXPECT_EQ(s.inputDelta, 105);
    EXPECT_EQ(s.outputDelta, 10);
    EXPECT_EQ(s.value, (StatisticsStruct{100, 10, 5, 0, 50}));
    s.add(delta(1, 2, 3, 4, 60));
    EXPECT_EQ(s.inputDelta, 109);
    EXPECT_EQ(s.outputDelta, 16);
    EXPECT_EQ(s.value, (StatisticsStruct{101, 12, 8, 4, 60}));
}

TEST(PresentationStatisticsTest, LastActivityOnlyMovesForward) {
    struct Case {
        // Every ordered comparison with NaN is false, so a plain "later than" test would never
        // replace a stored NaN; the last row covers that.
        double stored, booked, expected;
    } cases[] = {
        {100, 50, 100},             // older: kept
        {100, 100, 100},            // same
        {100, 150, 150},            // later: taken
        {100, std::nan(""), 100},   // no time at all: kept
        {std::nan(""), 20, 20},     // a stored time that is not a number is replaced
    };
    for (const auto& c : cases) {
        PresentationStatistics s(StatisticsStruct{0, 0, 0, 0, c.stored});
        s += delta(1, 0, 0, 0, c.booked);
        EXPECT_EQ(s.value.lastActivity, c.expected) << c.stored << " + " << c.booked;
        // The bytes are counted even when the booked time is rejected.
        EXPECT_EQ(s.value.input, 1);
    }
}

TEST(PresentationStatisticsTest, CountersAndPendingBytesSaturateInsteadOfWrapping) {
    // The counters start next to the limits: kMax - 1 plus 10 stops at kMax, and kMin + 1 minus 10
    // stops at kMin. Signed overflow is undefined in C++, so the sums must be guarded before they
    // are made.
    PresentationStatistics s(StatisticsStruct{kMax - 1, 5, kMin + 1, 0, 0});
    s += delta(10, kMax, -10, kMax);
    EXPECT_EQ(s.value.input, kMax);
    EXPECT_EQ(s.value.output, kMax);
    EXPECT_EQ(s.value.inputFiltered, kMin);
    EXPECT_EQ(s.value.outputFiltered, kMax);
    // output + outputFiltered of one delta already exceeds 64 bits.
    EXPECT_EQ(s.outputDelta, kMax);
    // 10 and -10 cancel out, so pending input is 0 although the totals hit their limits.
    EXPECT_EQ(s.inputDelta, 0);

    s += delta(kMax, 0, 0, 0);
    s += delta(kMax, 0, 0, 0);
    EXPECT_EQ(s.inputDelta, kMax);
    EXPECT_EQ(s.value.input, kMax);
    // Pending input stands at kMax here, so these bookings cross the whole range before it stops
    // at kMin.
    s += delta(kMin, 0, kMin, 0);
    s += delta(kMin, 0, kMin, 0);
    EXPECT_EQ(s.inputDelta, kMin);
}

TEST(PresentationStatisticsTest, RatesAreDampedMeansTruncatedTowardZero) {
    // The expected rate is 0.25 * rate + 0.75 * pending / interval. In the first row that is 250 +
    // 0.75 * 2000 / 0.5 = 3250. An infinite interval brings the pending share to 0, and results
    // too large for 64 bits are held at the limit before conversion, which would otherwise be
    // undefined.
    struct Case {
        std::int64_t rate, pending;
        double interval;
        std::int64_t expected;
    } cases[] = {
        {1000, 2000, 0.5, 3250},  // 250 + 3000
        {0, 1, 1.0, 0},           // 0.75 truncated
        {0, 0, 1.0, 0},
        {-1, 0, 1.0, 0},          // -0.25 truncated toward zero
        {-1, 4, 1.0, 2},          // -0.25 + 3
        {400, 0, 2.0, 100},       // quiet interval: the rate decays
        {0, 1000, HUGE_VAL, 0},
        {0, kMax, 1e-300, kMax},  // beyond 64 bits: stays at the limit
        {0, kMin, 1e-300, kMin},
        {kMax, kMax, 0.75, kMax},
    };
    for (const auto& c : cases) {
        PresentationStatistics s;
        s.inputRate = c.rate;
        s.inputDelta = c.pending;
        s.outputRate = c.rate;
        s.outputDelta = c.pending;
        s.updateRates(c.interval);
        EXPECT_EQ(s.inputRate, c.expected) << c.rate << " " << c.pending << " " << c.interval;
        EXPECT_EQ(s.outputRate, c.expected) << c.rate << " " << c.pending << " " << c.interval;
        // A measured interval uses up its bytes; left in place they would be counted again in the
        // next one.
        EXPECT_EQ(s.inputDelta, 0);
        EXPECT_EQ(s.outputDelta, 0);
    }
}

TEST(PresentationStatisticsTest, DirectionsHaveTheirOwnRates) {
    PresentationStatistics s;
    s += delta(100, 40, 20, 0);
    // Input pends 100 + 20 = 120 bytes and both old rates are 0, so only the pending share
    // remains.
    s.updateRates(2);
    EXPECT_EQ(s.inputRate, 45);   // 120 * 0.75 / 2
    EXPECT_EQ(s.outputRate, 15);  // 40 * 0.75 / 2
}

TEST(PresentationStatisticsTest, AnIntervalThatIsNotPositiveLeavesRatesUndefinedAndKeepsTheBytes) {
    // NaN belongs here because it is not greater than zero, and negative zero because it equals
    // zero.
    for (double interval : {0.0, -0.0, -1.0, -HUGE_VAL, std::nan("")}) {
        // Created anew for each interval, so the expected count of one message does not include
        // earlier rounds.
        LogCapture logs;
        PresentationStatistics s;
        s.inputRate = 500;
        s.outputRate = 70;
        s += delta(8, 4, 0, 0);
        s.updateRates(interval);
        EXPECT_EQ(s.inputRate, PresentationStatistics::kUndefinedRate) << interval;
        EXPECT_EQ(s.outputRate, -1) << interval;
        EXPECT_EQ(s.inputDelta, 8) << interval;
        EXPECT_EQ(s.outputDelta, 4) << interval;
        EXPECT_EQ(logs.count("Negative time interval, undefined rates"), 1u) << interval;

        // The next positive interval measures the kept bytes.
        s.updateRates(1);
        // The undefined rate of -1 enters the next mean like any other old rate: -0.25 + 0.75 * 8
        // = 5.75, truncated to 5. Output gives -0.25 + 3 = 2.75, truncated to 2.
        EXPECT_EQ(s.inputRate, 5);   // -0.25 + 6
        EXPECT_EQ(s.outputRate, 2);  // -0.25 + 3
        EXPECT_EQ(s.inputDelta, 0);
    }
}

TEST(PresentationStatisticsTest, ResetRatesKeepsTheCounters) {
    PresentationStatistics s;
    s += delta(100, 10, 5, 1, 42);
    s.updateRates(1);
    s += delta(1, 1, 0, 0, 43);
    // The byte booked in each direction after updateRates is still pending here. The reset
    // discards it for the rates, but it stays in the totals of 101 and 11.
    s.resetRates();
    EXPECT_EQ(s.inputRate, 0);
    EXPECT_EQ(s.outputRate, 0);
    EXPECT_EQ(s.inputDelta, 0);
    EXPECT_EQ(s.outputDelta, 0);
    EXPECT_EQ(s.value, (StatisticsStruct{101, 11, 5, 1, 43}));
}

TEST(RateIntervalTest, RatesFollowTheInjectedClock) {
    ScopedManualClock clock;
    // The interval starts counting at construction, so the clock has to exist first and is
    // advanced afterwards.
    RateInterval interval(clock.get());
    PresentationStatistics s;

    s += delta(1000, 0, 0, 0);
    clock->advance(0.5);
    s.updateRates(interval.next());
    // No old rate yet: 0.75 * 1000 / 0.5 = 1500.
    EXPECT_EQ(s.inputRate, 1500);

    // Updates paused for 10 s: what was booked meanwhile spreads over the pause.
    s += delta(4000, 0, 0, 0);
    clock->advance(10);
    s.updateRates(interval.next());
    // A quarter of 1500 is 375, and 0.75 * 4000 / 10 is 300.
    EXPECT_EQ(s.inputRate, 375 + 300);

    // Two updates at the same instant: no time to measure over.
    LogCapture logs;
    // The clock has not moved since the last reading, so next() gives 0 and the rate becomes
    // undefined.
    s.updateRates(interval.next());
    EXPECT_EQ(s.inputRate, -1);
    EXPECT_TRUE(logs.contains("Negative time interval, undefined rates"));
}

TEST(RateIntervalTest, TheTimeOfDayDoesNotBendTheInterval) {
    ScopedManualClock clock;
    RateInterval interval(clock.get());
    clock->advance(2);
    // Sets the time of day to another value without advancing the clock; the interval must still
    // be the 2 seconds advanced.
    clock->setNow(Date::sinceReferenceDate(-3600));
    EXPECT_DOUBLE_EQ(interval.next(), 2.0);
    clock->advance(0.25);
    // Each reading restarts the measurement, so this gives 0.25 and not 2.25, and a further
    // reading at once gives 0.
    EXPECT_DOUBLE_EQ(interval.next(), 0.25);
    EXPECT_DOUBLE_EQ(interval.next(), 0.0);
}

TEST(RateIntervalTest, UsesTheProcessClockByDefault) {
    ScopedManualClock clock;
    // Without an argument the interval reads the process clock, which the scoped manual clock
    // replaces while it lives; it must therefore be declared first.
    RateInterval interval;
    clock->advance(1.5);
    EXPECT_DOUBLE_EQ(interval.next(), 1.5);
}

}  // namespace
}  // namespace kestovar
