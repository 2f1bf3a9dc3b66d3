/*
 * These tests check how date intervals are cut along calendar units, how the fixed list of history
 * levels is ordered, and how an interval is cut down to at most one minute. The fixture hands each
 * test a UTC calendar and a log capture. Results are compared with hand-computed dates, and the
 * captured log shows which path the code took. Daylight-saving cases use a Berlin calendar
 * instead, because days there can last 23 or 25 hours.
 */
#include <gtest/gtest.h>

#include "app/history/HistoryLevel.h"
#include "app/history/TimeAlignment.h"
#include "platform/log/Log.h"

namespace kestovar {
namespace {

// 2024-05-01 00:00:00 UTC
constexpr double mayFirst = 1714521600;

// The parts are summed as plain seconds, so utcAt(10, 1) is 1714521600 + 36000 + 60. Fractions are
// kept, which lets a test place a time just before a minute ends.
Date utcAt(double hour, double minute = 0, double second = 0) {
    return Date::sinceUnixEpoch(mayFirst + hour * 3600 + minute * 60 + second);
}

class TimeAlignmentTest : public ::testing::Test {
protected:
    std::shared_ptr<const Calendar> utc = Calendar::fixed("UTC");
    LogCapture log;
};

TEST_F(TimeAlignmentTest, RawValuesAndOrder) {
    EXPECT_EQ(timeAlignmentFromRawValue(3600), TimeAlignment::hour);
    // 120 is a whole number of minutes but matches no alignment, so the lookup gives nothing
    // instead of the nearest unit.
    EXPECT_EQ(timeAlignmentFromRawValue(120), std::nullopt);
    EXPECT_LT(TimeAlignment::minute, TimeAlignment::day);
    EXPECT_EQ(HistoryLevel::all().size(), 3u);
    for (size_t i = 0; i < HistoryLevel::all().size(); ++i) {
        EXPECT_EQ(HistoryLevel::all()[i].index, (std::int64_t)i);
    }
    EXPECT_EQ(HistoryLevel::hour().description(), "Level: 1 Align: hour");
}

TEST_F(TimeAlignmentTest, SlicingWholeHoursLogsNoRemainder) {
    // Rounding down moves 10:05:30 to 10:00 and 12:10 to 12:00, so the first slice starts before
    // the input does.
    const auto slices = slicesAlignment({utcAt(10, 5, 30), utcAt(12, 10)}, TimeAlignment::hour, Rounding::down, *utc);
    ASSERT_EQ(slices.size(), 2u);
    EXPECT_EQ(slices[0], (DateInterval{utcAt(10), utcAt(11)}));
    EXPECT_EQ(slices[1], (DateInterval{utcAt(11), utcAt(12)}));
    EXPECT_FALSE(log.contains("Last interval differs"));
    EXPECT_TRUE(log.contains("[history] Interval "));
}

TEST_F(TimeAlignmentTest, AlignmentWithinOneUnitIsEmpty) {
    // The input lasts 0.3 seconds but has 10:01 inside it. Each end is aligned by itself, giving
    // 10:00 and 10:01, so a whole minute comes out.
    const auto minute = aligned({utcAt(10, 0, 59.9), utcAt(10, 1, 0.2)}, TimeAlignment::minute, *utc);
    ASSERT_TRUE(minute);
    EXPECT_EQ(*minute, (DateInterval{utcAt(10), utcAt(10, 1)}));
    // Both ends fall back to 10:00, which leaves nothing to slice.
    EXPECT_TRUE(slicesAlignment({utcAt(10, 5), utcAt(10, 50)}, TimeAlignment::hour, Rounding::down, *utc).empty());
    EXPECT_TRUE(log.contains("[history] Interval "));
}

TEST_F(TimeAlignmentTest, DaySlicesRunFromLocalMidnightToLocalMidnightAcrossDaylightSaving) {
    const auto berlin = Calendar::fixed("Europe/Berlin");
    struct Case {
        const char* name;
        DateInterval interval;
        std::vector<double> hours;  // length of each slice
    };
    const Case cases[] = {
        // 30 March 12:00 CET to 2 April 12:00 CEST: three local days, the middle one 23 hours.
        {"spring forward", {Date::sinceUnixEpoch(1711796400), Date::sinceUnixEpoch(1712052000)}, {24, 23, 24}},
        // 26 October 12:00 CEST to 29 October 12:00 CET, with the 25-hour day.
        {"fall back", {Date::sinceUnixEpoch(1729936800), Date::sinceUnixEpoch(1730199600)}, {24, 25, 24}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first interval is 71 hours long, so dividing by 24 and rounding down would give 2
        // days. Three slices are expected in every mode, so days must be counted on the calendar.
        for (const auto rounding : {Rounding::down, Rounding::up, Rounding::toNearestOrEven}) {
            log.clear();
            const auto slices = slicesAlignment(c.interval, TimeAlignment::day, rounding, *berlin);
            ASSERT_EQ(slices.size(), c.hours.size());
            for (size_t i = 0; i < slices.size(); ++i) {
                EXPECT_EQ(slices[i].duration(), c.hours[i] * 3600.0) << i;
                // Length alone would accept a 24-hour slice starting at 01:00, so both edges are
                // also tied to local midnights.
                EXPECT_EQ(berlin->startOfDay(slices[i].start), slices[i].start) << i;
                EXPECT_EQ(berlin->startOfTomorrow(slices[i].start), slices[i].end) << i;
            }
            EXPECT_FALSE(log.contains("Last interval differs"));
        }
    }
    // Local midnight, not UTC midnight.
    EXPECT_EQ(describeDate(aligned(cases[1].interval, TimeAlignment::day, *berlin)->start), "2024-10-25 22:00:00 +0000");
}

TEST_F(TimeAlignmentTest, ClampingToOneMinute) {
    struct Case {
        DateInterval input;
        std::optional<DateInterval> expected;
        bool durationLine;
        bool boundaryLine;
    };
    // In the first case 75 seconds shrink to 60, ending at 12:01:30, which still crosses 12:01 and
    // is cut there, so both lines are logged. The third case lasts 40 seconds and only crosses the
    // boundary. In the last, ending exactly on 12:01 does not count as crossing.
    const Case cases[] = {
        {{utcAt(12, 0, 30), utcAt(12, 1, 45)}, DateInterval{utcAt(12, 0, 30), utcAt(12, 1)}, true, true},
        {{utcAt(12, 0, 10), utcAt(12, 0, 50)}, DateInterval{utcAt(12, 0, 10), utcAt(12, 0, 50)}, false, false},
        {{utcAt(12, 0, 40), utcAt(12, 1, 20)}, DateInterval{utcAt(12, 0, 40), utcAt(12, 1)}, false, true},
        {{utcAt(12, 0, 0), utcAt(12, 1, 0)}, DateInterval{utcAt(12, 0, 0), utcAt(12, 1, 0)}, false, false},
    };
    for (const auto& c : cases) {
        log.clear();
        EXPECT_EQ(clampedToOneMinute(c.input, *utc), c.expected) << c.input.description();
        EXPECT_EQ(log.contains("Clamping interval duration to 1 minute (was "), c.durationLine);
        EXPECT_EQ(log.contains("Interval was clamped due to crossing minute boundaries"), c.boundaryLine);
    }
    log.clear();
    clampedToOneMinute({utcAt(12, 0, 30), utcAt(12, 1, 45)}, *utc);
    EXPECT_TRUE(log.contains("Clamping interval duration to 1 minute (was 75.0s"));
}

}  // namespace
}  // namespace kestovar
