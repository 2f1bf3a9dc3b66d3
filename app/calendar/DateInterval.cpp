/*
 * Decides which dates are usable and turns those into UTC text or whole seconds.
 */
#include "app/calendar/DateInterval.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace kestovar {

bool isUsableDate(Date date) {
    return date.isFinite() && date >= Date::distantPast() && date <= Date::distantFuture();
}

std::string describeDate(Date date) {
    if (!isUsableDate(date)) return "invalid date";
    // Rounding down keeps a moment before 1970 in its own second: -0.5 becomes -1, which reads
    // 23:59:59 of 31 December 1969.
    const auto t = static_cast<std::time_t>(std::floor(date.timeIntervalSince1970()));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d +0000", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string DateInterval::description() const { return describeDate(start) + " to " + describeDate(end); }

std::int64_t wholeSeconds(Date date) {
    // Checked before the cast, because converting a NaN or too large a double to an integer is
    // undefined.
    if (!isUsableDate(date)) throw std::out_of_range("Date out of range");
    return static_cast<std::int64_t>(std::trunc(date.timeIntervalSinceReferenceDate()));
}

}  // namespace kestovar
