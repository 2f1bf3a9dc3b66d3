/*
 * Moves interval ends onto minute, hour or day boundaries and cuts the result into slices.
 * slicesAlignment aligns first, then takes one of two paths: days step from midnight to midnight
 * through the calendar, while minutes and hours step by a fixed number of seconds.
 * clampedToOneMinute stands apart and shortens a single interval without moving its start. Time
 * zone rules come only from the calendar passed in, so one call must use the same calendar
 * throughout.
 */
#include "app/history/TimeAlignment.h"

#include <algorithm>
#include <cmath>

#include "platform/log/Log.h"

namespace kestovar {
namespace {

Date startOfUnit(Date date, TimeAlignment alignment, const Calendar& calendar) {
    switch (alignment) {
        case TimeAlignment::minute: return calendar.startOfMinute(date);
        case TimeAlignment::hour: return calendar.startOfHour(date);
        case TimeAlignment::day: return calendar.startOfDay(date);
    }
    return date;
}

double rounded(double value, Rounding rounding) {
    switch (rounding) {
        case Rounding::toNearestOrAwayFromZero: return std::round(value);
        // nearbyint follows the current floating-point rounding mode, which by default takes
        // halves to even: 2.5 gives 2, where std::round above gives 3.
        case Rounding::toNearestOrEven: return std::nearbyint(value);
        case Rounding::up: return std::ceil(value);
        case Rounding::down: return std::floor(value);
        case Rounding::towardZero: return std::trunc(value);
        case Rounding::awayFromZero: return value < 0 ? std::floor(value) : std::ceil(value);
    }
    return value;
}

std::string decimal(double value) {
    std::string text = fmt::format("{}", value);
    // Marks a whole number as a decimal in the log, so that "90" reads "90.0".
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::optional<TimeAlignment> timeAlignmentFromRawValue(int seconds) {
    switch (seconds) {
        case 60: return TimeAlignment::minute;
        case 3600: return TimeAlignment::hour;
        case 86400: return TimeAlignment::day;
        default: return std::nullopt;
    }
}

const char* caseName(TimeAlignment alignment) {
    switch (alignment) {
        case TimeAlignment::minute: return "minute";
        case TimeAlignment::hour: return "hour";
        case TimeAlignment::day: return "day";
    }
    return "";
}

std::optional<DateInterval> aligned(const DateInterval& interval, TimeAlignment alignment, const Calendar& calendar) {
    const Date start = startOfUnit(interval.start, alignment, calendar);
    const Date end = startOfUnit(interval.end, alignment, calendar);
    // Equal ends are kept: 10:00:20 to 10:00:50 aligned to minutes is the empty interval 10:00 to
    // 10:00, which then yields no slices.
    if (end < start) return std::nullopt;
    return DateInterval{start, end};
}

std::vector<DateInterval> slicesAlignment(const DateInterval& interval, TimeAlignment alignment, Rounding rounding,
                                          const Calendar& calendar) {
    std::vector<DateInterval> slices;
    const auto alignedInterval = aligned(interval, alignment, calendar);
    if (!alignedInterval) {
        plainLog("[history] slicesAlignment impossible due to non existing interval");
        return slices;
    }
    plainLogf("[history] Interval {}, align {} = {}", interval.description(), caseName(alignment),
              alignedInterval->description());
    if (alignment == TimeAlignment::day) {
        // Days are sliced at the local midnights: a day is 23 or 25 hours long
        // when the clocks change, and a fixed step of 24 hours would put the
        // next day's first hour into the day before.
        for (Date day = alignedInterval->start; day < alignedInterval->end;) {
            const Date next = calendar.startOfTomorrow(day);
            // Without a step forward from the calendar this loop would never end.
            if (next <= day) break;
            slices.push_back(DateInterval{day, std::min(next, alignedInterval->end)});
            day = next;
        }
        return slices;
    }
    const double unit = rawValue(alignment);
    // The count need not be whole: if a clock change leaves aligned hours 5400 seconds apart, 5400
    // / 3600 = 1.5, which is 2 rounded up and 1 rounded down. A count of 0 gives no slices, even
    // if some time remains.
    const double count = std::max(0.0, rounded(alignedInterval->duration() / unit, rounding));
    const auto n = static_cast<std::int64_t>(count);
    // Bounds are computed from the base in whole seconds instead of being added up, so each slice
    // begins exactly where the one before it ends.
    const std::int64_t base = wholeSeconds(alignedInterval->start);
    const auto step = static_cast<std::int64_t>(rawValue(alignment));
    for (std::int64_t i = 0; i < n; ++i) {
        Date start = Date::sinceReferenceDate(static_cast<double>(base + i * step));
        Date end = Date::sinceReferenceDate(static_cast<double>(base + (i + 1) * step));
        // In the 5400-second case, rounding up cuts the second slice from 7200 back to 5400, and
        // rounding down stretches the only slice from 3600 to 5400.
        if (i == n - 1 && end != alignedInterval->end) {
            plainLogf("Last interval differs from alignment by {}", decimal(alignedInterval->end - end));
            end = alignedInterval->end;
        }
        // Only the last slice can be reversed, since the others end one full step after their
        // start.
        if (end < start) {
            plainLog("[history] Generated a reversed interval, ignoring");
            continue;
        }
        slices.push_back(DateInterval{start, end});
    }
    return slices;
}

std::optional<DateInterval> clampedToOneMinute(const DateInterval& interval, const Calendar& calendar) {
    const Date start = interval.start;
    Date end = interval.end;
    const double duration = end - start;
    // The cap must come before the minute comparison below. That one looks at the minute number
    // alone, so 10:05 to 11:05 would seem to lie within one minute; after the cap, the end is at
    // most in the next minute.
    if (duration > 60.0) {
        plainLogf("Clamping interval duration to 1 minute (was {}s", decimal(duration));
        end = start + 60.0;
    }
    const auto startParts = calendar.components(start);
    const auto endParts = calendar.components(end);
    // An end exactly on the boundary stays. From 10:00:20 to 10:01:50 the cap gives 10:01:20, and
    // this step moves it to 10:01:00, leaving 40 seconds.
    if (startParts.minute != endParts.minute && endParts.second > 0) {
        end = calendar.startOfMinute(end);
        plainLog("Interval was clamped due to crossing minute boundaries");
    }
    // Turns away an interval that came in reversed; one whose ends are equal is returned with zero
    // length.
    if (end < start) return std::nullopt;
    return DateInterval{start, end};
}

}  // namespace kestovar
