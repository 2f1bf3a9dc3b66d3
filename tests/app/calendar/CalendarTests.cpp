#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/calendar/Calendar.h"
#include "app/calendar/DateInterval.h"
#include "platform/log/Log.h"

namespace kestovar {
namespace {

// A local wall time in the calendar's zone, found by search (test helper only).
Date local(const Calendar& calendar, int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    // Start from the UTC reading and correct by the zone's offset at that instant, twice.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    const double asUtc = static_cast<double>(timegm(&tm));
    Date guess = Date::sinceUnixEpoch(asUtc);
    for (int i = 0; i < 3; ++i) {
        const auto c = calendar.components(guess);
        std::tm seen{};
        seen.tm_year = c.year - 1900;
        seen.tm_mon = c.month - 1;
        seen.tm_mday = c.day;
        seen.tm_hour = c.hour;
        seen.tm_min = c.minute;
        seen.tm_sec = c.second;
        guess = guess + (asUtc - static_cast<double>(timegm(&seen)));
    }
    return guess;
}

TEST(Calendar, DayStartsAreLocalMidnightsAndFollowDaylightSaving) {
    const auto berlin = Calendar::fixed("Europe/Berlin");
    const Date noon = local(*berlin, 2024, 3, 31, 12);
    const Date midnight = berlin->startOfDay(noon);
    EXPECT_EQ(describeDate(midnight), "2024-03-30 23:00:00 +0000");  // CET, UTC+1
    // The day of the switch to summer time lasts 23 hours, the day back 25.
    EXPECT_EQ(berlin->startOfTomorrow(noon) - midnight, 23 * 3600.0);
    const Date autumn = local(*berlin, 2024, 10, 27, 12);
    EXPECT_EQ(berlin->startOfTomorrow(autumn) - berlin->startOfDay(autumn), 25 * 3600.0);

    const auto utc = Calendar::fixed("UTC");
    EXPECT_EQ(describeDate(utc->startOfDay(noon)), "2024-03-31 00:00:00 +0000");
    EXPECT_EQ(Calendar::fixed("No/Such_Zone")->timeZoneId(), "UTC");
}

TEST(Calendar, MinuteAndHourStartsUseTheLocalClock) {
    // Kathmandu is UTC+5:45, so its hours begin at a quarter past the UTC hour.
    const auto kathmandu = Calendar::fixed("Asia/Kathmandu");
    const Date t = local(*kathmandu, 2024, 5, 1, 10, 5, 30);
    EXPECT_EQ(kathmandu->components(kathmandu->startOfHour(t)).hour, 10);
    EXPECT_EQ(kathmandu->components(kathmandu->startOfHour(t)).minute, 0);
    EXPECT_EQ(describeDate(kathmandu->startOfHour(t)), "2024-05-01 04:15:00 +0000");
    EXPECT_EQ(kathmandu->startOfMinute(t + 0.9) - t, -30.0);
}

TEST(Calendar, StartOfWeekIsTheLatestFirstWeekdayMidnightBeforeTheDate) {
    const auto monday = Calendar::fixed("Europe/Berlin", 2);
    const Date wednesday = local(*monday, 2024, 5, 15, 15);
    EXPECT_EQ(monday->startOfWeek(wednesday), local(*monday, 2024, 5, 13));
    // At Monday midnight itself the week before is meant.
    EXPECT_EQ(monday->startOfWeek(local(*monday, 2024, 5, 13)), local(*monday, 2024, 5, 6));
    EXPECT_EQ(monday->startOfWeek(local(*monday, 2024, 5, 13, 0, 0, 1)), local(*monday, 2024, 5, 13));

    const auto sunday = Calendar::fixed("America/New_York", 1);
    EXPECT_EQ(sunday->startOfWeek(local(*sunday, 2024, 5, 15, 15)), local(*sunday, 2024, 5, 12));
    EXPECT_EQ(sunday->components(local(*sunday, 2024, 5, 12)).weekday, 1);
}

TEST(Calendar, NextWeekdayIsTheFirstMatchingMidnightAfterTheDate) {
    const auto berlin = Calendar::fixed("Europe/Berlin");
    struct Case {
        int day, hour;   // May 2024 (the 12th is a Sunday)
        int weekday;
        int wantDay;     // May 2024, midnight
    };
    const Case cases[] = {
        {12, 10, 1, 19},  // a Sunday asking for Sunday gets the following one
        {12, 0, 1, 19},   // Sunday midnight exactly is not after itself
        {11, 23, 1, 12},  // Saturday night: the very next midnight
        {15, 15, 2, 20},  // Wednesday to Monday
        {15, 15, 5, 16},  // Wednesday to Thursday
        {15, 15, 4, 22},  // Wednesday to the next Wednesday
    };
    for (const auto& c : cases) {
        EXPECT_EQ(berlin->nextWeekday(local(*berlin, 2024, 5, c.day, c.hour), c.weekday), local(*berlin, 2024, 5, c.wantDay))
            << "weekday " << c.weekday << " from May " << c.day << " " << c.hour << ":00";
    }
    // A weekday outside 1...7 matches no day: the date comes back.
    const Date date = local(*berlin, 2024, 5, 15, 15);
    for (const int weekday : {0, 8, -1}) {
        EXPECT_EQ(berlin->nextWeekday(date, weekday), date) << weekday;
    }
    // Across the switch to summer time the Sunday midnight is still a local midnight.
    const Date sunday = berlin->nextWeekday(local(*berlin, 2024, 3, 30, 12), 1);
    EXPECT_EQ(describeDate(sunday), "2024-03-30 23:00:00 +0000");
    EXPECT_EQ(describeDate(berlin->nextWeekday(sunday, 2)), "2024-03-31 22:00:00 +0000");
}

TEST(Calendar, DayStartsWhereMidnightIsMissingRepeatedOrTheDayIsSkipped) {
    // Sao Paulo's summer time of 2018 began at midnight: 4 November started at 01:00 (UTC-2).
    const auto saoPaulo = Calendar::fixed("America/Sao_Paulo", 1);
    const Date saturday = local(*saoPaulo, 2018, 11, 3, 12);
    EXPECT_EQ(describeDate(saoPaulo->startOfTomorrow(saturday)), "2018-11-04 03:00:00 +0000");
    EXPECT_EQ(describeDate(saoPaulo->nextWeekday(saturday, 1)), "2018-11-04 03:00:00 +0000");
    EXPECT_EQ(saoPaulo->components(saoPaulo->startOfTomorrow(saturday)).hour, 1);
    EXPECT_EQ(describeDate(saoPaulo->startOfWeek(saturday + 2 * 86400)), "2018-11-04 03:00:00 +0000");
    const Date sunday = local(*saoPaulo, 2018, 11, 4, 12);
    EXPECT_EQ(saoPaulo->startOfTomorrow(sunday) - saoPaulo->startOfDay(sunday), 23 * 3600.0);

    // Havana left summer time at 01:00 on 3 November 2024, back to 00:00: the
    // midnight came twice (04:00 and 05:00 UTC) and the day began at the first.
    const auto havana = Calendar::fixed("America/Havana");
    const Date before = local(*havana, 2024, 11, 2, 12);
    EXPECT_EQ(describeDate(havana->startOfTomorrow(before)), "2024-11-03 04:00:00 +0000");
    EXPECT_EQ(describeDate(havana->nextWeekday(before, 1)), "2024-11-03 04:00:00 +0000");
    const Date secondMidnight = Date::sinceUnixEpoch(1730610000);  // 05:00 UTC
    EXPECT_EQ(describeDate(havana->startOfDay(secondMidnight)), "2024-11-03 04:00:00 +0000");
    EXPECT_EQ(havana->startOfTomorrow(secondMidnight) - havana->startOfDay(secondMidnight), 25 * 3600.0);

    // Samoa skipped 30 December 2011 altogether: the day after the 29th is the 31st.
    const auto apia = Calendar::fixed("Pacific/Apia", 6);  // weeks start on Friday, the missing weekday
    const Date thursday = local(*apia, 2011, 12, 29, 12);
    const Date saturdayMidnight = apia->startOfTomorrow(thursday);
    EXPECT_EQ(describeDate(saturdayMidnight), "2011-12-30 10:00:00 +0000");
    EXPECT_EQ(apia->components(saturdayMidnight).day, 31);
    EXPECT_EQ(apia->components(saturdayMidnight).hour, 0);
    // No Friday that week: the next Friday is a week later, the week's start a week earlier.
    EXPECT_EQ(apia->components(apia->nextWeekday(thursday, 6)).day, 6);
    EXPECT_EQ(apia->components(apia->startOfWeek(saturdayMidnight + 3600)).day, 23);
}

TEST(Calendar, WallClockReadingsSkipAndRepeatWhereTheClocksChange) {
    const auto berlin = Calendar::fixed("Europe/Berlin");
    // 2024-03-31 01:59:59 CET is followed by 03:00:00 CEST; 2024-10-27 02:59:59 CEST by 02:00:00 CET.
    const double springChange = 1711846800, autumnChange = 1729990800;
    const double springWallMidnight = 19813 * 86400.0, autumnWallMidnight = 20023 * 86400.0;
    const struct {
        const char* name;
        double unix;
        double wall;
    } cases[] = {
        {"spring, the last second before", springChange - 1, springWallMidnight + 2 * 3600 - 1},
        {"spring, the jump to 03:00", springChange, springWallMidnight + 3 * 3600},
        {"autumn, 02:59:59 summer time", autumnChange - 1, autumnWallMidnight + 3 * 3600 - 1},
        {"autumn, 02:00 again", autumnChange, autumnWallMidnight + 2 * 3600},
        {"autumn, a fraction of a second is kept", autumnChange + 0.25, autumnWallMidnight + 2 * 3600 + 0.25},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(berlin->wallClockSeconds(Date::sinceUnixEpoch(c.unix)), c.wall) << c.name;

    const auto changes = berlin->clockChanges(Date::sinceUnixEpoch(springChange - 86400),
                                              Date::sinceUnixEpoch(autumnChange + 86400));
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0], Date::sinceUnixEpoch(springChange));
    EXPECT_EQ(changes[1], Date::sinceUnixEpoch(autumnChange));
    // The range leaves its start out and takes its end in.
    EXPECT_TRUE(berlin->clockChanges(Date::sinceUnixEpoch(springChange), Date::sinceUnixEpoch(springChange + 60)).empty());
    EXPECT_EQ(berlin->clockChanges(Date::sinceUnixEpoch(springChange - 60), Date::sinceUnixEpoch(springChange)).size(),
              1u);
    EXPECT_TRUE(Calendar::fixed("UTC")->clockChanges(Date::sinceUnixEpoch(0), Date::sinceUnixEpoch(1e9)).empty());
}

TEST(Calendar, TomorrowBeyondTheCalendarFallsBackToTodayAndSaysSo) {
    const auto utc = Calendar::fixed("UTC");
    // The calendar ends with the first moment of its last day.
    const Date lastDay = Date::distantFuture();
    LogCapture capture;
    EXPECT_EQ(utc->startOfTomorrow(lastDay - 3600), lastDay);
    EXPECT_EQ(capture.count("Unable to compute tomorrow date"), 0u);
    EXPECT_EQ(utc->startOfTomorrow(lastDay), lastDay);
    EXPECT_EQ(capture.count("Unable to compute tomorrow date from " + describeDate(lastDay) + ", will use fallback."), 1u);
}

TEST(Calendar, NextMinuteCarriesIntoHoursDaysAndYears) {
    const auto utc = Calendar::fixed("UTC");
    EXPECT_EQ(utc->nextMinute(local(*utc, 2024, 1, 1, 12, 34, 56) + 0.7), local(*utc, 2024, 1, 1, 12, 35));
    EXPECT_EQ(utc->nextMinute(local(*utc, 2024, 1, 1, 12, 34)), local(*utc, 2024, 1, 1, 12, 35));
    EXPECT_EQ(utc->nextMinute(local(*utc, 2023, 12, 31, 23, 59, 59)), local(*utc, 2024, 1, 1));
    EXPECT_EQ(utc->nextMinute(local(*utc, 2024, 1, 1, 12, 59, 30)), local(*utc, 2024, 1, 1, 13));
}

TEST(Calendar, MonthlyPeriodsStartOnTheBillingDayOrTheMonthsLastDay) {
    const auto cal = Calendar::fixed("Europe/Berlin");
    struct Case {
        int startDay;
        int month, day;            // the date (2024, 15:00 local)
        int wantMonth, wantDay;    // the period's first day
    };
    const Case cases[] = {
        {1, 5, 19, 5, 1},   {15, 6, 10, 5, 15}, {15, 6, 15, 6, 15}, {31, 4, 30, 4, 30}, {31, 4, 29, 3, 31},
        {31, 3, 15, 2, 29}, {31, 3, 31, 3, 31}, {20, 5, 19, 4, 20}, {20, 5, 20, 5, 20}, {45, 3, 15, 2, 29},
        {0, 7, 3, 7, 1},
    };
    for (const auto& c : cases) {
        const Date date = local(*cal, 2024, c.month, c.day, 15);
        EXPECT_EQ(cal->startOfMonthlyPeriod(date, c.startDay), local(*cal, 2024, c.wantMonth, c.wantDay))
            << "start day " << c.startDay << " on " << c.month << "/" << c.day;
    }
    // January with a billing day of 31 in a non-leap year reaches back to December.
    EXPECT_EQ(cal->startOfMonthlyPeriod(local(*cal, 2023, 1, 10), 31), local(*cal, 2022, 12, 31));
}

TEST(Calendar, SharedCalendarFollowsTheSystemZone) {
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    const auto shared = sharedCalendar();
    EXPECT_EQ(shared->timeZoneId(), "Asia/Tokyo");
    const Date t = Date::sinceUnixEpoch(1714564800);  // 2024-05-01 12:00 UTC = 21:00 in Tokyo
    EXPECT_EQ(describeDate(shared->startOfDay(t)), "2024-04-30 15:00:00 +0000");
    EXPECT_GE(shared->firstWeekday(), 1);
    EXPECT_LE(shared->firstWeekday(), 7);
}

TEST(DateInterval, DescribesItsEndsInUtc) {
    const DateInterval interval{Date::sinceReferenceDate(0), Date::sinceReferenceDate(60)};
    EXPECT_EQ(interval.description(), "2001-01-01 00:00:00 +0000 to 2001-01-01 00:01:00 +0000");
    EXPECT_EQ(wholeSeconds(Date::sinceReferenceDate(-1.5)), -1);
    EXPECT_EQ(wholeSeconds(Date::sinceReferenceDate(59.99)), 59);
}

}  // namespace
}  // namespace kestovar
