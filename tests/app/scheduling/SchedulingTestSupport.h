#pragma once
// Shared pieces of the schedule tests: instants written in UTC and periods
// written in local hours.
#include <ctime>
#include <optional>

#include "app/profiles/ActivationPeriod.h"
#include "platform/core/Date.h"

namespace kestovar::testing {

enum Weekday { sunday = 1, monday, tuesday, wednesday, thursday, friday, saturday };

inline Date utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return Date::sinceUnixEpoch(static_cast<double>(timegm(&tm)));
}

// Wednesday 2024-03-20 12:00 UTC, the week the tests plan around.
inline const Date wednesday13 = utc(2024, 3, 20, 12);

inline constexpr int forceOn = 0;
inline constexpr int forceOff = 1;

// A period of `hours` from `startHour` (hours after the day's start).
inline ActivationPeriod period(std::int64_t rowId, int day, double startHour, double hours, int type = forceOn,
                               std::optional<std::int64_t> profileRowId = std::nullopt) {
    ActivationPeriod p;
    p.rowId = rowId;
    p.dayOfWeek = day;
    p.startTime = startHour * 3600;
    p.duration = hours * 3600;
    p.activationType = type;
    p.profileRowId = profileRowId;
    return p;
}

}  // namespace kestovar::testing
