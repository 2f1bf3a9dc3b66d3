/*
 * Converts weekdays by modular arithmetic, between two numberings and between weekday and column.
 */
#include "app/ui/schedule/layout/ScheduleWeekdays.h"

#include <algorithm>

namespace kestovar::ui {

int scheduleWeekday(Qt::DayOfWeek day) { return static_cast<int>(day) % 7 + 1; }

Qt::DayOfWeek qtDayOfWeek(int weekday) {
    const int clamped = std::clamp(weekday, 1, 7);
    // Sunday 1 becomes 7; Saturday 7 becomes 6.
    return static_cast<Qt::DayOfWeek>(clamped == 1 ? 7 : clamped - 1);
}

int firstWeekday(const QLocale& locale) { return scheduleWeekday(locale.firstDayOfWeek()); }

int columnOfWeekday(int weekday, int firstWeekday) {
    // The +7 keeps the remainder from going negative: Sunday in a week from Monday gives (1 - 2 +
    // 7) % 7 = 6.
    return (std::clamp(weekday, 1, 7) - std::clamp(firstWeekday, 1, 7) + 7) % 7;
}

int weekdayOfColumn(int column, int firstWeekday) {
    // Undoes columnOfWeekday: column 6 from Monday gives (6 + 2 - 1) % 7 + 1 = 1, Sunday.
    return (std::clamp(column, 0, 6) + std::clamp(firstWeekday, 1, 7) - 1) % 7 + 1;
}

std::array<QString, 7> weekHeaderTitles(const QLocale& locale, QLocale::FormatType format) {
    std::array<QString, 7> titles;
    const int first = firstWeekday(locale);
    for (int column = 0; column < 7; ++column)
        titles[column] = locale.standaloneDayName(qtDayOfWeek(weekdayOfColumn(column, first)), format);
    return titles;
}

}  // namespace kestovar::ui
