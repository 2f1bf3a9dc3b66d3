/*
 * Checks the split of a Date into whole seconds and nanoseconds since 1970, the way back to a
 * Date, and the wall-clock deadline made from it. Dates that cannot be held must throw from the
 * constructor.
 */
#include "shared/timing/DispatchWallTime.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace kestovar {
namespace {

TEST(DispatchWallTimeTest, SplitsSecondsSince1970AndTheFractionTowardZero) {
    struct Case {
        double unixSeconds;
        std::int64_t seconds;
        std::int64_t nanoseconds;
    };
    const Case cases[] = {
        {0, 0, 0},
        {1.5, 1, 500000000},
        {978307200, 978307200, 0},           // the reference date
        {1700000000.25, 1700000000, 250000000},
        {-0.25, 0, -250000000},              // before 1970: toward zero
        {-2.5, -2, -500000000},
    };
    for (const auto& c : cases) {
        const DispatchWallTime t(Date::sinceUnixEpoch(c.unixSeconds));
        EXPECT_EQ(t.seconds, c.seconds) << c.unixSeconds;
        EXPECT_EQ(t.nanoseconds, c.nanoseconds) << c.unixSeconds;
        // Seconds and fraction carry the same sign, so adding them restores the input: -2 and
        // -500000000 ns give -2.5.
        EXPECT_DOUBLE_EQ(t.date().timeIntervalSince1970(), c.unixSeconds);
    }
}

TEST(DispatchWallTimeTest, GivesAWallClockDeadline) {
    const Date date = Date::sinceReferenceDate(123.5);
    const Deadline d = DispatchWallTime(date).deadline();
    // A wall deadline follows the system clock when that is changed, so the kind matters as well
    // as the time.
    EXPECT_TRUE(d.isWall());
    EXPECT_DOUBLE_EQ(d.wall.timeIntervalSinceReferenceDate(), 123.5);
}

TEST(DispatchWallTimeTest, RefusesDatesThatAreNotFiniteOrDoNotFit) {
    EXPECT_THROW(DispatchWallTime(Date::sinceReferenceDate(std::numeric_limits<double>::infinity())),
                 std::invalid_argument);
    EXPECT_THROW(DispatchWallTime(Date::sinceReferenceDate(std::numeric_limits<double>::quiet_NaN())),
                 std::invalid_argument);
    // Finite but far beyond 64-bit seconds, hence out_of_range and not invalid_argument.
    EXPECT_THROW(DispatchWallTime(Date::sinceReferenceDate(1e300)), std::out_of_range);
    EXPECT_NO_THROW(DispatchWallTime(Date::distantFuture()));
    EXPECT_NO_THROW(DispatchWallTime(Date::distantPast()));
}

}  // namespace
}  // namespace kestovar
