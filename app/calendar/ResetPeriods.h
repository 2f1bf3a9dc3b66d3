#pragma once
// Boundaries of a profile's traffic-limit periods: daily, weekly on a
// weekday, monthly on a day of the month. Every boundary is a local
// midnight of the calendar given.
#include <cstdint>
#include <optional>

#include "app/calendar/Calendar.h"

namespace kestovar {

enum class ResetType : int { never = 0, daily = 1, weekly = 2, monthly = 3 };
std::optional<ResetType> resetTypeFromRaw(int raw);

// The first reset moment strictly after the date's day; none for `never`.
// `day` is a weekday 1...7 (1 = Sunday; above 7 means Saturday, below 1 the
// calendar's first weekday) for weekly resets and a day of the month for
// monthly ones (beyond a month's length: its last day).
std::optional<Date> nextReset(const Calendar& calendar, Date date, ResetType type, int day);
// The latest reset moment at or before the date; none for `never`.
std::optional<Date> lastReset(const Calendar& calendar, Date date, ResetType type, int day);

// A date as an absolute wall-clock deadline: whole seconds since 1970 and
// nanoseconds, both floored, so that the nanoseconds stay in 0...999,999,999
// for dates before 1970 too. The date must be finite.
struct WallTimespec {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    bool operator==(const WallTimespec&) const = default;
};
WallTimespec dispatchWallTime(Date date);

}  // namespace kestovar
