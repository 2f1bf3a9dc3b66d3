/*
 * Works out the square's side, the centre, both angles and the hand ends from a time and an image
 * size.
 */
#include "app/ui/frame/status/ClockFace.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestovar::ui {

ClockFace clockFace(int hour, int minute, double width, double height) {
    ClockFace face;
    face.side = std::min(width, height);
    const double s = face.side;
    // Leaves a margin of 1 on each side: a side of 18 gives a radius of 8.
    const double r = (s - 2) * 0.5;
    face.centre = {s / 2, s / 2};
    const double h = hour % 12;
    const double m = minute;
    // Minutes push the hour hand on: 10:10 gives 10/12 + 10/720 of a turn, 305 degrees.
    face.hourAngle = 2 * std::numbers::pi * (h / 12 + m / 720);
    face.minuteAngle = 2 * std::numbers::pi * m / 60;
    // Sine goes with x because angles run clockwise from the top.
    face.hourHandEnd = {face.centre.x + 0.45 * r * std::sin(face.hourAngle),
                        face.centre.y + 0.45 * r * std::cos(face.hourAngle)};
    face.minuteHandEnd = {face.centre.x + 0.72 * r * std::sin(face.minuteAngle),
                          face.centre.y + 0.72 * r * std::cos(face.minuteAngle)};
    return face;
}

ClockFace clockFace(const std::optional<Date>& date, const Calendar& calendar, double width, double height) {
    if (!date) return clockFace(10, 10, width, height);
    const Calendar::Components c = calendar.components(*date);
    return clockFace(c.hour, c.minute, width, height);
}

}  // namespace kestovar::ui
