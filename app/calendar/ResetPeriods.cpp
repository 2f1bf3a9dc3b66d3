/*
 * Finds the resets before and after a date for daily, weekly and monthly periods. Both searches
 * cut the date to the start of its day, then move by whole days through one helper, and reach
 * other months by stepping from a month's first day. A reset on the date's own day counts as the
 * last one, not as the next.
 */
#include "app/calendar/ResetPeriods.h"

#include <algorithm>
#include <cmath>

namespace kestovar {
namespace {

constexpr double day = 86400;

// Midnight `days` days after the midnight `dayStart`. Aiming at noon keeps
// the arithmetic on the right day across daylight-saving switches.
Date shiftedDays(const Calendar& calendar, Date dayStart, int days) {
    // After a 25-hour day, 24 hours past midnight is still 23:00 of that day; the added 12 hours
    // reach 11:00 of the next, whose start is returned.
    return calendar.startOfDay(dayStart + days * day + day / 2);
}

struct Month {
    Date first;  // midnight of its first day
    int year;
    int month;
    int length() const { return Calendar::daysInMonth(year, month); }
};

Month monthOf(const Calendar& calendar, Date dayStart) {
    const auto c = calendar.components(dayStart);
    return Month{shiftedDays(calendar, dayStart, 1 - c.day), c.year, c.month};
}

Month nextMonth(const Calendar& calendar, const Month& m) {
    return monthOf(calendar, shiftedDays(calendar, m.first, m.length()));
}

Month previousMonth(const Calendar& calendar, const Month& m) {
    // The day before the first lies in the previous month whatever its length; monthOf then goes
    // back to that month's first day.
    return monthOf(calendar, shiftedDays(calendar, m.first, -1));
}

Date dayOfMonth(const Calendar& calendar, const Month& m, int wanted) {
    const int dayNumber = std::min(std::max(wanted, 1), m.length());
    return shiftedDays(calendar, m.first, dayNumber - 1);
}

int resetWeekday(const Calendar& calendar, int wanted) {
    if (wanted > 7) return 7;
    if (wanted < 1) return calendar.firstWeekday();
    return wanted;
}

}  // namespace

std::optional<ResetType> resetTypeFromRaw(int raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<ResetType>(raw);
}

std::optional<Date> nextReset(const Calendar& calendar, Date date, ResetType type, int resetDay) {
    const Date dayStart = calendar.startOfDay(date);
    switch (type) {
        case ResetType::never:
            return std::nullopt;
        case ResetType::daily:
            return shiftedDays(calendar, dayStart, 1);
        case ResetType::weekly: {
            const int w = resetWeekday(calendar, resetDay);
            const int c = calendar.components(dayStart).weekday;
            const Date d = shiftedDays(calendar, dayStart, w - c);
            // For Monday (2) seen from Wednesday (4), d is two days back, so a week is added; on a
            // Monday, d is today and also moves on a week.
            return c < w ? d : shiftedDays(calendar, d, 7);
        }
        case ResetType::monthly: {
            const Month m = monthOf(calendar, dayStart);
            const int today = calendar.components(dayStart).day;
            const int clamped = std::clamp(resetDay, 1, m.length());
            // The reset day is cut again for the month chosen: with 31 on 30 April, 30 is not
            // below 30, so the result is 31 May.
            return dayOfMonth(calendar, today < clamped ? m : nextMonth(calendar, m), resetDay);
        }
    }
    return std::nullopt;
}

std::optional<Date> lastReset(const Calendar& calendar, Date date, ResetType type, int resetDay) {
    const Date dayStart = calendar.startOfDay(date);
    switch (type) {
        case ResetType::never:
            return std::nullopt;
        case ResetType::daily:
            return dayStart;
        case ResetType::weekly: {
            const int w = resetWeekday(calendar, resetDay);
            const int c = calendar.components(dayStart).weekday;
            if (c == w) return dayStart;
            const Date d = shiftedDays(calendar, dayStart, w - c);
            return w < c ? d : shiftedDays(calendar, d, -7);
        }
        case ResetType::monthly: {
            const Month m = monthOf(calendar, dayStart);
            const int today = calendar.components(dayStart).day;
            const int clamped = std::clamp(resetDay, 1, m.length());
            // With 31, 30 April gives itself, but 29 April goes back to 31 March.
            return dayOfMonth(calendar, today >= clamped ? m : previousMonth(calendar, m), resetDay);
        }
    }
    return std::nullopt;
}

WallTimespec dispatchWallTime(Date date) {
    const double s = date.timeIntervalSince1970();
    // Rounding down keeps the nanoseconds from going negative: -0.25 gives -1 second and 750000000
    // nanoseconds.
    const double whole = std::floor(s);
    return WallTimespec{static_cast<std::int64_t>(whole),
                        static_cast<std::int64_t>(std::floor((s - whole) * 1'000'000'000.0))};
}

}  // namespace kestovar
