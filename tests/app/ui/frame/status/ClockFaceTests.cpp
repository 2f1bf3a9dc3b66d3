// Where the clock's hands point.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "app/ui/frame/status/ClockFace.h"

namespace kestovar::ui {
namespace {

constexpr double kTurn = 2 * std::numbers::pi;

TEST(ClockFace, WithoutADateTheHandsShowTenPastTen) {
    const ClockFace face = clockFace(std::nullopt, *Calendar::fixed("UTC"), 16, 16);
    EXPECT_NEAR(face.hourAngle, kTurn * (10.0 / 12 + 10.0 / 720), 1e-9);
    EXPECT_NEAR(face.minuteAngle, kTurn * 10 / 60, 1e-9);
}

TEST(ClockFace, AfternoonAndMorningGiveTheSameFace) {
    const ClockFace pm = clockFace(15, 30, 16, 16);
    const ClockFace am = clockFace(3, 30, 16, 16);
    EXPECT_DOUBLE_EQ(pm.hourAngle, am.hourAngle);
    EXPECT_NEAR(pm.hourAngle, kTurn * 3.5 / 12, 1e-9);  // halfway between three and four
    // The minute hand at six: straight down from the centre.
    EXPECT_NEAR(pm.minuteHandEnd.x, pm.centre.x, 1e-9);
    EXPECT_NEAR(pm.minuteHandEnd.y, pm.centre.y - 0.72 * 7, 1e-9);
}

TEST(ClockFace, HandLengthsAndSquareSide) {
    const ClockFace face = clockFace(3, 0, 20, 16);
    EXPECT_EQ(face.side, 16);
    EXPECT_EQ(face.centre.x, 8);
    const double r = (16 - 2) * 0.5;
    EXPECT_NEAR(face.hourHandEnd.x, 8 + 0.45 * r, 1e-9);  // three o'clock: right of the centre
    EXPECT_NEAR(face.hourHandEnd.y, 8, 1e-9);
    EXPECT_NEAR(face.minuteHandEnd.y, 8 + 0.72 * r, 1e-9);  // twelve: above (y upwards)
}

TEST(ClockFace, DateTakesTheCalendarsZone) {
    const Date date = Date::sinceUnixEpoch(1797249600 + 6 * 3600);  // 18:00 UTC
    EXPECT_DOUBLE_EQ(clockFace(date, *Calendar::fixed("UTC"), 16, 16).hourAngle, clockFace(18, 0, 16, 16).hourAngle);
    EXPECT_DOUBLE_EQ(clockFace(date, *Calendar::fixed("Asia/Tokyo"), 16, 16).hourAngle,
                     clockFace(3, 0, 16, 16).hourAngle);
}

}  // namespace
}  // namespace kestovar::ui
