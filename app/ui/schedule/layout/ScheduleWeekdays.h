#pragma once
// Weekdays of the schedule. Periods, the calendar and the layout number them
// 1 (Sunday) to 7 (Saturday); Qt numbers them 1 (Monday) to 7 (Sunday). The
// conversion happens here and nowhere else.
#include <QLocale>
#include <QString>
#include <array>

namespace kestovar::ui {

// Qt's day (Monday 1 ... Sunday 7) as a schedule weekday (Sunday 1 ... Saturday 7).
int scheduleWeekday(Qt::DayOfWeek day);
// A schedule weekday as Qt's day; values outside 1...7 are clamped first.
Qt::DayOfWeek qtDayOfWeek(int weekday);

// The first weekday of the locale's week, as a schedule weekday.
int firstWeekday(const QLocale& locale);

// The column (0 = left) of a weekday in a week that starts on `firstWeekday`;
// weekdays outside 1...7 are clamped first (0 counts as Sunday, 9 as Saturday).
int columnOfWeekday(int weekday, int firstWeekday);
// The weekday shown in a column (0...6).
int weekdayOfColumn(int column, int firstWeekday);

// The stand-alone names of the week's days, left to right, in the locale's language.
std::array<QString, 7> weekHeaderTitles(const QLocale& locale, QLocale::FormatType format = QLocale::LongFormat);

}  // namespace kestovar::ui
