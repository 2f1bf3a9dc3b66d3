/*
 * Checks that daily, weekly and monthly reset periods begin at local midnights, also across month
 * ends, year ends and clock changes. A table gives a moment and the calendar days of the resets
 * around it; localTime and localMidnight turn these into instants through Qt, without going
 * through Calendar. Separate tests cover day length, the rule without resets, time conversion
 * before 1970 and time-of-day text.
 */
#include "app/calendar/ResetPeriods.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include "app/calendar/Calendar.h"
#include "app/calendar/DateInterval.h"
#include "app/calendar/TimeOfDayFormatter.h"

namespace kestovar {
namespace {

struct Day {
    int year, month, day;
};

Date localTime(const std::string& zone, Day d, int hour = 0, int minute = 0) {
    const QDateTime dt(QDate(d.year, d.month, d.day), QTime(hour, minute), QTimeZone(QByteArray::fromStdString(zone)));
    return Date::sinceUnixEpoch(static_cast<double>(dt.toMSecsSinceEpoch()) / 1000.0);
}

// startOfDay returns the first moment the day has, which need not be 00:00. On 4 November 2018 in
// São Paulo, building the instant from QTime(0, 0) would name a time that does not exist.
Date localMidnight(const std::string& zone, Day d) {
    const QTimeZone z(QByteArray::fromStdString(zone));
    return Date::sinceUnixEpoch(static_cast<double>(QDate(d.year, d.month, d.day).startOfDay(z).toMSecsSinceEpoch()) /
                                1000.0);
}

struct ResetCase {
    const char* name;
    const char* zone;
    Day at;
    int hour;
    ResetType type;
    // Weekly rules count from Sunday as 1 to Saturday as 7; below 1 means the calendar's first
    // weekday, and 9 is taken as 7. Monthly rules take the day of the month, raised to at least 1
    // and cut to the month's length. Daily rows pass -1, which has no bearing on the result.
    int day;
    Day last;
    Day next;
};

// Monthly 31 shows why a reset follows from the rule and not from the reset before it: from 15
// April 2024 the next one is 30 April, yet from 30 April it is 31 May, not 30 May.
const ResetCase resetCases[] = {
    {"daily", "Europe/Berlin", {2024, 5, 10}, 15, ResetType::daily, -1, {2024, 5, 10}, {2024, 5, 11}},
    {"weekly Monday on a Wednesday", "Europe/Berlin", {2024, 5, 15}, 9, ResetType::weekly, 2, {2024, 5, 13}, {2024, 5, 20}},
    {"weekly Monday on a Monday", "Europe/Berlin", {2024, 5, 13}, 10, ResetType::weekly, 2, {2024, 5, 13}, {2024, 5, 20}},
    {"weekly Friday on a Wednesday", "Europe/Berlin", {2024, 5, 15}, 9, ResetType::weekly, 6, {2024, 5, 10}, {2024, 5, 17}},
    {"weekly day 0 is the first weekday", "Europe/Berlin", {2024, 5, 15}, 9, ResetType::weekly, 0, {2024, 5, 13}, {2024, 5, 20}},
    {"weekly negative day is the first weekday", "Europe/Berlin", {2024, 5, 15}, 9, ResetType::weekly, -3, {2024, 5, 13}, {2024, 5, 20}},
    {"weekly day 9 is Saturday", "Europe/Berlin", {2024, 5, 15}, 9, ResetType::weekly, 9, {2024, 5, 11}, {2024, 5, 18}},
    {"weekly across a year end", "UTC", {2024, 12, 31}, 9, ResetType::weekly, 5, {2024, 12, 26}, {2025, 1, 2}},
    {"monthly 31 in April", "Europe/Berlin", {2024, 4, 15}, 12, ResetType::monthly, 31, {2024, 3, 31}, {2024, 4, 30}},
    {"monthly 31 on 30 April", "Europe/Berlin", {2024, 4, 30}, 12, ResetType::monthly, 31, {2024, 4, 30}, {2024, 5, 31}},
    {"monthly 31 in a leap February", "Europe/Berlin", {2024, 2, 10}, 12, ResetType::monthly, 31, {2024, 1, 31}, {2024, 2, 29}},
    {"monthly 31 in a common February", "Europe/Berlin", {2023, 2, 10}, 12, ResetType::monthly, 31, {2023, 1, 31}, {2023, 2, 28}},
    {"monthly 30 on 29 February", "Europe/Berlin", {2024, 2, 29}, 12, ResetType::monthly, 30, {2024, 2, 29}, {2024, 3, 30}},
    {"monthly 29 on 1 March of a common year", "UTC", {2023, 3, 1}, 12, ResetType::monthly, 29, {2023, 2, 28}, {2023, 3, 29}},
    {"monthly 1", "Europe/Berlin", {2024, 5, 15}, 12, ResetType::monthly, 1, {2024, 5, 1}, {2024, 6, 1}},
    {"monthly below 1", "Europe/Berlin", {2024, 5, 15}, 12, ResetType::monthly, 0, {2024, 5, 1}, {2024, 6, 1}},
    {"monthly across a year end", "Europe/Berlin", {2025, 1, 15}, 12, ResetType::monthly, 31, {2024, 12, 31}, {2025, 1, 31}},
    {"monthly on the reset day itself", "Europe/Berlin", {2024, 12, 31}, 23, ResetType::monthly, 31, {2024, 12, 31}, {2025, 1, 31}},
    {"daily on the spring-forward day", "Europe/Berlin", {2024, 3, 31}, 12, ResetType::daily, -1, {2024, 3, 31}, {2024, 4, 1}},
    {"daily on the fall-back day", "Europe/Berlin", {2024, 10, 27}, 12, ResetType::daily, -1, {2024, 10, 27}, {2024, 10, 28}},
    {"weekly Sunday after spring forward", "Europe/Berlin", {2024, 4, 1}, 12, ResetType::weekly, 1, {2024, 3, 31}, {2024, 4, 7}},
    {"monthly across spring forward", "America/New_York", {2024, 3, 20}, 12, ResetType::monthly, 5, {2024, 3, 5}, {2024, 4, 5}},
    {"daily where the clocks jump at midnight", "America/Sao_Paulo", {2018, 11, 4}, 12, ResetType::daily, -1, {2018, 11, 4}, {2018, 11, 5}},
    {"weekly across a day without midnight", "America/Sao_Paulo", {2018, 11, 6}, 12, ResetType::weekly, 1, {2018, 11, 4}, {2018, 11, 11}},
};

TEST(ResetPeriods, BoundariesAreTheLocalMidnightsOfTheRule) {
    for (const auto& c : resetCases) {
        SCOPED_TRACE(c.name);
        // The 2 makes Monday the first weekday. The rows with day 0 and -3 rely on it: both expect
        // Monday 13 May.
        const auto calendar = Calendar::fixed(c.zone, 2);
        const Date at = localTime(c.zone, c.at, c.hour);
        const auto last = lastReset(*calendar, at, c.type, c.day);
        const auto next = nextReset(*calendar, at, c.type, c.day);
        ASSERT_TRUE(last && next);
        EXPECT_EQ(describeDate(*last), describeDate(localMidnight(c.zone, c.last)));
        EXPECT_EQ(describeDate(*next), describeDate(localMidnight(c.zone, c.next)));
        // A period holds its start but not its end: on Monday 13 May at 10:00, the last Monday
        // reset is that day's own midnight and the next is a week later.
        EXPECT_LE(*last, at);
        EXPECT_GT(*next, at);
        // Consecutive reset moments: the period after `last` ends at `next`.
        EXPECT_EQ(nextReset(*calendar, *last, c.type, c.day), next);
    }
}

TEST(ResetPeriods, DaysAcrossSwitchesAreOfTheirLocalLength) {
    const auto berlin = Calendar::fixed("Europe/Berlin", 2);
    const Date spring = localTime("Europe/Berlin", {2024, 3, 31}, 12);
    // The clocks skip from 02:00 to 03:00, so midnight to midnight is 82800 s. A flat 86400 s
    // would end the period at 01:00 on 1 April.
    EXPECT_EQ(*nextReset(*berlin, spring, ResetType::daily, 0) - *lastReset(*berlin, spring, ResetType::daily, 0),
              23 * 3600);
    const Date autumn = localTime("Europe/Berlin", {2024, 10, 27}, 12);
    // The hour from 02:00 to 03:00 comes twice, which makes 90000 s. A flat 86400 s would end at
    // 23:00 on the same day.
    EXPECT_EQ(*nextReset(*berlin, autumn, ResetType::daily, 0) - *lastReset(*berlin, autumn, ResetType::daily, 0),
              25 * 3600);
    // The first moment of 4 November 2018 in São Paulo was 01:00 (03:00 UTC).
    const auto saoPaulo = Calendar::fixed("America/Sao_Paulo", 2);
    EXPECT_EQ(describeDate(*lastReset(*saoPaulo, localTime("America/Sao_Paulo", {2018, 11, 4}, 12), ResetType::daily, 0)),
              "2018-11-04 03:00:00 +0000");
}

TEST(ResetPeriods, NeverHasNoBoundaries) {
    const auto calendar = Calendar::fixed("UTC");
    EXPECT_FALSE(lastReset(*calendar, Date::sinceUnixEpoch(1e9), ResetType::never, 1));
    EXPECT_FALSE(nextReset(*calendar, Date::sinceUnixEpoch(1e9), ResetType::never, 1));
    // 3 is the highest raw value; 4 and -1 give an empty optional.
    EXPECT_EQ(resetTypeFromRaw(3), ResetType::monthly);
    EXPECT_FALSE(resetTypeFromRaw(4));
    EXPECT_FALSE(resetTypeFromRaw(-1));
}

TEST(ResetPeriods, WallTimeFloorsBeforeNineteenSeventy) {
    // The nanoseconds must not be negative, so the seconds round down: -1.25 is -2 + 0.75.
    // Truncating towards zero would leave -1 and a remainder of -0.25 s.
    EXPECT_EQ(dispatchWallTime(Date::sinceUnixEpoch(-1.25)), (WallTimespec{-2, 750'000'000}));
    EXPECT_EQ(dispatchWallTime(Date::sinceUnixEpoch(1.5)), (WallTimespec{1, 500'000'000}));
    EXPECT_EQ(dispatchWallTime(Date::sinceUnixEpoch(0)), (WallTimespec{0, 0}));
}

// The week's times read as the wall clock shows them, in the locale's short format without seconds, whatever
// day the formatter was made on (here the day the clocks go forward in Berlin).
TEST(TimeOfDayFormatter, ShowsWallClockTimesInTheShortFormatWithoutSeconds) {
    // 1711846800 is 01:00 UTC on 31 March 2024, the moment Berlin goes from 02:00 to 03:00. Adding
    // elapsed seconds to that day's midnight would show 3 * 3600 as 04:00, and 02:30 does not
    // exist on that day at all, yet both must read as on an ordinary day.
    const TimeOfDayFormatter formatter(Calendar::fixed("Europe/Berlin", 2)->startOfDay(Date::sinceUnixEpoch(1711846800)));
    const QLocale german(QLocale::German, QLocale::Germany);
    const struct {
        double seconds;
        QLocale locale;
        const char* text;
    } cases[] = {
        {0, german, "00:00"},          {2.5 * 3600, german, "02:30"}, {3 * 3600, german, "03:00"},
        {23.75 * 3600, german, "23:45"}, {86400, german, "00:00"},    {7 * 3600, QLocale::c(), "07:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatter.text(c.seconds, c.locale), c.text) << c.seconds;
    // The shared one reads the same.
    EXPECT_EQ(TimeOfDayFormatter::shared().text(9 * 3600, german), "09:00");
}

}  // namespace
}  // namespace kestovar
