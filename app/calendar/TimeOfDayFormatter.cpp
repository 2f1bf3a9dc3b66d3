#include "app/calendar/TimeOfDayFormatter.h"

#include <QDateTime>
#include <QLocale>
#include <cmath>

#include "app/calendar/Calendar.h"
#include <chrono>

namespace kestovar {

const TimeOfDayFormatter& TimeOfDayFormatter::shared() {
    static const TimeOfDayFormatter formatter(sharedCalendar()->startOfDay(Date::fromSystemTime(std::chrono::system_clock::now())));
    return formatter;
}

std::string TimeOfDayFormatter::text(double secondsAfterMidnight) const {
    const Date moment = midnight_ + secondsAfterMidnight;
    const auto ms = static_cast<qint64>(std::floor(moment.timeIntervalSince1970() * 1000.0));
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
    return QLocale::system().toString(local.time(), QLocale::ShortFormat).toStdString();
}

}  // namespace kestovar
