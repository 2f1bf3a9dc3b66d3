// The pie as drawn: blank up to five percent, from min, and never past full.
#include <gtest/gtest.h>

#include "app/ui/frame/controls/painted/ActivityIndicator.h"
#include "tests/app/ui/frame/controls/painted/PaintedTestSupport.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui {
namespace {

class ActivityIndicatorTest : public ::testing::Test {
protected:
    ActivityIndicatorTest() { pie.resize(41, 41); }
    QColor window() const { return pie.palette().color(QPalette::Window); }
    // A point right of twelve o'clock (done first) and one left of it (done last).
    QColor early() { return test::pixelAt(pie, 26, 10); }
    QColor late() { return test::pixelAt(pie, 14, 10); }

    ActivityIndicator pie;
};

TEST_F(ActivityIndicatorTest, AQuarterIsDoneClockwiseFromTwelveOverATranslucentDisc) {
    pie.setDoubleValue(25);
    EXPECT_EQ(early(), pie.palette().color(QPalette::Highlight));
    EXPECT_NE(late(), window());
    EXPECT_NE(late(), pie.palette().color(QPalette::Highlight));
}

TEST_F(ActivityIndicatorTest, NothingIsDrawnAtFivePercentOrAtMin) {
    pie.setDoubleValue(5);
    EXPECT_EQ(early(), window());
    EXPECT_EQ(late(), window());

    // On a scale from 100 to 200 a value of 100 is nothing done.
    pie.setMinValue(100);
    pie.setMaxValue(200);
    pie.setDoubleValue(100);
    EXPECT_EQ(early(), window());
    EXPECT_EQ(late(), window());
    pie.setDoubleValue(150);
    EXPECT_EQ(early(), pie.palette().color(QPalette::Highlight));
    EXPECT_NE(late(), pie.palette().color(QPalette::Highlight));
}

TEST_F(ActivityIndicatorTest, BeyondMaxIsAFullDiscAndAnEmptyRangeIsBlank) {
    pie.setDoubleValue(400);
    EXPECT_DOUBLE_EQ(pie.fraction(), 1.0);
    EXPECT_EQ(late(), pie.palette().color(QPalette::Highlight));
    pie.setMaxValue(0);
    EXPECT_EQ(late(), window());
}

}  // namespace
}  // namespace kestovar::ui
