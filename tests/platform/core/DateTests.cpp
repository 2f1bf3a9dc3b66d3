/*
 * Checks Date's conversions between Unix time, seconds since 2001-01-01 UTC and text, along with
 * the UTC calendar fields. Many cases sit at edges: negative fractions, rounding, NaN, infinities
 * and years too large for the calendar. Values without a calendar form are expected to give a
 * descriptive text or an empty result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/core/Date.h"

using namespace kestovar;

TEST(Date, ReferenceDateConversions) {
    EXPECT_EQ(Date::sinceUnixEpoch(978307200.0).timeIntervalSinceReferenceDate(), 0.0);
    EXPECT_EQ(Date::sinceReferenceDate(0).iso8601(), "2001-01-01T00:00:00.000Z");
    // Half a second before the reference falls in the previous second, so it reads 23:59:59 plus
    // 500 ms and not a negative fraction.
    EXPECT_EQ(Date::sinceReferenceDate(-0.5).iso8601(), "2000-12-31T23:59:59.500Z");
    EXPECT_LT(Date::distantPast(), Date::sinceUnixEpoch(0));
    EXPECT_GT(Date::distantFuture(), Date::sinceUnixEpoch(4102444800.0));
}

// Dates come from peers and files: every double has a text, and none reaches
// the calendar conversion outside what it holds.
TEST(Date, EveryValueHasAnIsoText) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Years 2^31 - 1 and 2^31 + 5 (seconds since 1970, exact as doubles).
    constexpr double lastYearHeld = 67767976201996800.0;
    // tm_year counts from 1900, so this year would still fit its 32-bit int. The tests set the
    // limit lower, somewhere between these two years.
    constexpr double yearBeyond = 67767976391385600.0;
    // Milliseconds are rounded with a carry: 0.9996 s is 999.6 ms, which becomes 1000 ms and so
    // the next full second. The case 9223372036854775808 is 2^63, the first value past the signed
    // 64-bit range. The out-of-range texts count from 2001, even for dates made from Unix time.
    const struct {
        Date date;
        const char* text;
    } cases[] = {
        {Date::distantPast(), "0000-12-30T00:00:00.000Z"},  // proleptic Gregorian
        {Date::distantFuture(), "4001-01-01T00:00:00.000Z"},
        {Date::sinceReferenceDate(0.9996), "2001-01-01T00:00:01.000Z"},
        {Date::sinceUnixEpoch(lastYearHeld), "2147483647-01-01T00:00:00.000Z"},
        {Date::sinceReferenceDate(std::nan("")), "invalid date"},
        {Date::sinceReferenceDate(inf), "invalid date"},
        {Date::sinceReferenceDate(-inf), "invalid date"},
        {Date::sinceUnixEpoch(yearBeyond), "out-of-range date (6.7768e+16 s since 2001-01-01T00:00:00Z)"},
        {Date::sinceReferenceDate(1e300), "out-of-range date (1e+300 s since 2001-01-01T00:00:00Z)"},
        {Date::sinceReferenceDate(-1e300), "out-of-range date (-1e+300 s since 2001-01-01T00:00:00Z)"},
        {Date::sinceUnixEpoch(9223372036854775808.0), "out-of-range date (9.22337e+18 s since 2001-01-01T00:00:00Z)"},
        {Date::sinceReferenceDate(std::numeric_limits<double>::max()),
         "out-of-range date (1.79769e+308 s since 2001-01-01T00:00:00Z)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.date.iso8601(), c.text) << c.date.timeIntervalSinceReferenceDate();
}

TEST(Date, CalendarFieldsAreAbsentBeyondTheCalendar) {
    const auto epoch = utcCalendarFields(0.75);
    ASSERT_TRUE(epoch);
    EXPECT_EQ(epoch->tm_year, 70);
    EXPECT_EQ(epoch->tm_sec, 0);
    // Rounding down takes -0.25 to -1, which is 23:59:59 on the last day of 1969; cutting toward
    // zero would give 1970.
    const auto before = utcCalendarFields(-0.25);  // fractions go toward the past
    ASSERT_TRUE(before);
    EXPECT_EQ(before->tm_year, 69);
    EXPECT_EQ(before->tm_sec, 59);
    for (double outside : {std::nan(""), std::numeric_limits<double>::infinity(), 1e19, -1e19, 67767976391385600.0})
        EXPECT_FALSE(utcCalendarFields(outside)) << outside;
}

// A failing comparison names the dates, to the last fraction of a second.
TEST(Date, TestsPrintTheDateAndItsExactSeconds) {
    struct Printed {
        Date date;
        const char* text;
    };
    // The 0.0001 case shows why the seconds are printed too: its calendar text equals that of the
    // reference date itself.
    for (const auto& [date, text] : {
             Printed{Date::sinceReferenceDate(0), "2001-01-01T00:00:00.000Z (0 s since 2001-01-01)"},
             Printed{Date::sinceUnixEpoch(1'700'000'000.25), "2023-11-14T22:13:20.250Z (721692800.25 s since 2001-01-01)"},
             Printed{Date::sinceReferenceDate(0.0001), "2001-01-01T00:00:00.000Z (0.0001 s since 2001-01-01)"},
             Printed{Date::sinceReferenceDate(std::numeric_limits<double>::quiet_NaN()), "invalid date (nan s since 2001-01-01)"},
         }) {
        EXPECT_EQ(::testing::PrintToString(date), text);
    }
}
