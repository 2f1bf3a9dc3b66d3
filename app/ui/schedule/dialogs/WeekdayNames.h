#pragma once
// Weekday numbers of the schedule (1 = Sunday … 7 = Saturday) and their
// names from the locale; the only place that converts to Qt's numbering.
#include <QLocale>
#include <QString>

namespace kestovar::ui {

// Qt counts Monday = 1 … Sunday = 7.
inline Qt::DayOfWeek qtDayOfWeek(int dayOfWeek) { return static_cast<Qt::DayOfWeek>((dayOfWeek + 5) % 7 + 1); }

inline QString standaloneWeekdayName(int dayOfWeek, const QLocale& locale = QLocale()) {
    return locale.standaloneDayName(qtDayOfWeek(dayOfWeek), QLocale::LongFormat);
}

// The weekday at a position (0 … 6) of a week that starts on `firstWeekday`.
inline int weekdayAtPosition(int position, int firstWeekday) { return (position + firstWeekday - 1) % 7 + 1; }

}  // namespace kestovar::ui
