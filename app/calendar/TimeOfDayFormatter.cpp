/*
 * Turns seconds after midnight into the locale's short time text by arithmetic on the seconds
 * alone, so no calendar or clock change enters the result.
 */
#include "app/calendar/TimeOfDayFormatter.h"

#include <QRegularExpression>
#include <QTime>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/calendar/Calendar.h"

namespace kestovar {

const TimeOfDayFormatter& TimeOfDayFormatter::shared() {
    static const TimeOfDayFormatter formatter(
        sharedCalendar()->startOfDay(Date::fromSystemTime(std::chrono::system_clock::now())));
    return formatter;
}

std::string TimeOfDayFormatter::text(double secondsAfterMidnight, const QLocale& locale) const {
    double seconds = std::isfinite(secondsAfterMidnight) ? secondsAfterMidnight : 0;
    // Negative input becomes 0, and a day or more wraps: 90000 reads as 01:00.
    seconds = std::fmod(std::max(seconds, 0.0), 86400.0);
    // Rounding can reach a full day: 86399.9996 gives 86400000 ms, which the remainder turns into
    // 0, as QTime has no such time.
    const QTime time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(std::llround(seconds * 1000)) % 86400000);
    // Some short formats (the C locale's among them) carry seconds, which the quarter-hour grid never has.
    QString format = locale.timeFormat(QLocale::ShortFormat);
    static const QRegularExpression secondsField(QStringLiteral("[:.]?s+"));
    format.remove(secondsField);
    return locale.toString(time, format).toStdString();
}

}  // namespace kestovar
