#pragma once
// Putting intervals onto the history's granularities (minute, hour, day) in
// a calendar's time zone: alignment, slicing into units, and clamping of a
// sampling interval to one minute.
#include <optional>
#include <string>
#include <vector>

#include "app/calendar/Calendar.h"
#include "app/calendar/DateInterval.h"

namespace kestovar {

enum class TimeAlignment : int { minute = 60, hour = 3600, day = 86400 };

std::optional<TimeAlignment> timeAlignmentFromRawValue(int seconds);
inline int rawValue(TimeAlignment alignment) { return static_cast<int>(alignment); }
const char* caseName(TimeAlignment alignment);

enum class Rounding { toNearestOrAwayFromZero, toNearestOrEven, up, down, towardZero, awayFromZero };

// Both ends moved back to the start of their unit; none when the aligned end
// precedes the aligned start.
std::optional<DateInterval> aligned(const DateInterval& interval, TimeAlignment alignment, const Calendar& calendar);

// Consecutive slices one unit long from the aligned start; the last one ends
// at the aligned end (absorbing a remainder when rounding down).
std::vector<DateInterval> slicesAlignment(const DateInterval& interval, TimeAlignment alignment, Rounding rounding,
                                          const Calendar& calendar);

// At most one minute long, ending no later than the first minute boundary
// after the start; none when that leaves nothing.
std::optional<DateInterval> clampedToOneMinute(const DateInterval& interval, const Calendar& calendar);

}  // namespace kestovar
