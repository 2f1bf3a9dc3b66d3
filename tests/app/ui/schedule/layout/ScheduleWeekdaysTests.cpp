/*
 * Checks the conversions between the three ways a day is counted here: Qt's day of the week, the
 * app's weekday number from 1 (Sunday) to 7 (Saturday), and the column 0 to 6 in a week view. The
 * week's first day comes from the locale, and the column and the header titles both depend on it.
 */
#include "app/ui/schedule/layout/ScheduleWeekdays.h"

#include <gtest/gtest.h>

namespace kestovar::ui {
namespace {

// Qt counts Monday as 1 and Sunday as 7, so Sunday is the day that wraps: it becomes 1 while
// Monday moves up to 2.
TEST(ScheduleWeekdays, QtDaysBecomeSundayFirstWeekdaysAndBack) {
    const struct {
        Qt::DayOfWeek qt;
        int weekday;
    } cases[] = {{Qt::Sunday, 1}, {Qt::Monday, 2}, {Qt::Tuesday, 3}, {Qt::Wednesday, 4},
                 {Qt::Thursday, 5}, {Qt::Friday, 6}, {Qt::Saturday, 7}};
    for (const auto& c : cases) {
        EXPECT_EQ(scheduleWeekday(c.qt), c.weekday) << c.qt;
        EXPECT_EQ(qtDayOfWeek(c.weekday), c.qt) << c.weekday;
    }
}

// Sunday in a Monday-first week sits at (1 - 2 + 7) % 7 = 6. Stray days are clamped before that,
// not wrapped: day 9 counts as 7 and lands in column 5, where wrapping would make it Monday in
// column 0.
TEST(ScheduleWeekdays, ColumnsFollowTheFirstWeekdayAndClampStrayDays) {
    const struct {
        const char* name;
        int weekday, firstWeekday, column;
    } cases[] = {
        {"Monday first: Monday left", 2, 2, 0},   {"Monday first: Sunday right", 1, 2, 6},
        {"Sunday first: Sunday left", 1, 1, 0},   {"Sunday first: Saturday right", 7, 1, 6},
        {"Saturday first: Saturday left", 7, 7, 0}, {"Saturday first: Friday right", 6, 7, 6},
        {"day 0 counts as Sunday", 0, 2, 6},      {"day 9 counts as Saturday", 9, 2, 5},
        {"day -3 counts as Sunday", -3, 1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(columnOfWeekday(c.weekday, c.firstWeekday), c.column) << c.name;
        // A clamped day cannot be got back from its column: day 9 gives column 5, which reads as
        // 7.
        if (c.weekday >= 1 && c.weekday <= 7) {
            EXPECT_EQ(weekdayOfColumn(c.column, c.firstWeekday), c.weekday) << c.name;
        }
    }
}

TEST(ScheduleWeekdays, HeaderNamesTheDaysInTheLocalesOrderAndLanguage) {
    const QLocale german(QLocale::German, QLocale::Germany);
    // The locale data itself is checked first, so that a different first day there is not mistaken
    // for a wrong conversion.
    ASSERT_EQ(german.firstDayOfWeek(), Qt::Monday);
    EXPECT_EQ(firstWeekday(german), 2);
    const auto de = weekHeaderTitles(german);
    EXPECT_EQ(de[0], QStringLiteral("Montag"));
    EXPECT_EQ(de[5], QStringLiteral("Samstag"));
    EXPECT_EQ(de[6], QStringLiteral("Sonntag"));

    const QLocale american(QLocale::English, QLocale::UnitedStates);
    ASSERT_EQ(american.firstDayOfWeek(), Qt::Sunday);
    EXPECT_EQ(firstWeekday(american), 1);
    const auto us = weekHeaderTitles(american);
    EXPECT_EQ(us[0], QStringLiteral("Sunday"));
    EXPECT_EQ(us[1], QStringLiteral("Monday"));
    EXPECT_EQ(us[6], QStringLiteral("Saturday"));
}

}  // namespace
}  // namespace kestovar::ui
