#pragma once
// The geometry of the small analogue clock the scheduler button shows: where
// the two hands end for a time, in the image's own coordinates (origin at the
// lower left, y upwards). Without a time the hands show ten past ten.
#include <optional>

#include "app/calendar/Calendar.h"
#include "platform/core/Date.h"

namespace kestovar::ui {

enum class ClockStyle { plain = 0, crossed = 1, filled = 2 };

struct ClockPoint {
    double x = 0;
    double y = 0;
};

struct ClockFace {
    double side = 0;  // the image is square
    ClockPoint centre;
    ClockPoint hourHandEnd;
    ClockPoint minuteHandEnd;
    // Angles clockwise from twelve o'clock, in radians.
    double hourAngle = 0;
    double minuteAngle = 0;
};

// Hour (any of 0-23, taken modulo 12) and minute; the side is the smaller of width and height.
ClockFace clockFace(int hour, int minute, double width, double height);
// The time of `date` in `calendar`, or ten past ten without a date.
ClockFace clockFace(const std::optional<Date>& date, const Calendar& calendar, double width, double height);

// What the scheduler button's icon shows: the time and the style.
struct ClockImageSpec {
    std::optional<Date> date;
    ClockStyle style = ClockStyle::plain;
    bool operator==(const ClockImageSpec&) const = default;
};

}  // namespace kestovar::ui
