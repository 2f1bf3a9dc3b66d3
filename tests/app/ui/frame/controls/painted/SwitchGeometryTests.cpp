// The switch's geometry and release rule, without a widget.
#include <gtest/gtest.h>

#include "app/ui/frame/controls/painted/SwitchGeometry.h"

namespace kestovar::ui {
namespace {

TEST(SwitchGeometryTest, AHeightOf16GivesAKnobOf14AndPositions8AndWidthLess8) {
    const SwitchGeometry geometry{50, 16};
    EXPECT_DOUBLE_EQ(geometry.knobWidth(), 14);
    EXPECT_DOUBLE_EQ(geometry.offPosition(), 8);
    EXPECT_DOUBLE_EQ(geometry.onPosition(), 42);
    // The on caption starts 5.5 points from the left edge when on, the off caption ends 5.5 from the right when off.
    EXPECT_DOUBLE_EQ(geometry.onPosition() - geometry.captionReach(), 5.5);
    EXPECT_DOUBLE_EQ(geometry.offPosition() + geometry.captionReach(), 50 - 5.5);
}

TEST(SwitchGeometryTest, RatioAndPositionAreInverseAndHeldToTheTravel) {
    const SwitchGeometry geometry{30, 16};
    for (double ratio : {0.0, 0.25, 0.5, 1.0}) {
        EXPECT_DOUBLE_EQ(geometry.ratioAt(geometry.positionAt(ratio)), ratio);
    }
    EXPECT_DOUBLE_EQ(geometry.ratioAt(-40), 0);
    EXPECT_DOUBLE_EQ(geometry.ratioAt(400), 1);
    // Too narrow to travel: always off, never a division by zero.
    EXPECT_DOUBLE_EQ((SwitchGeometry{16, 16}.ratioAt(8)), 0);
}

struct DragCase {
    const char* name;
    bool isOn;
    double press;
    double pointer;
    double ratio;
};

TEST(SwitchGeometryTest, DragFollowsThePointerFromTheKnobAndStopsAtTheEnds) {
    const SwitchGeometry geometry{50, 16};  // off 8, on 42, travel 34
    const DragCase cases[] = {
        {"off, knob pressed, moved half the travel", false, 8, 25, 0.5},
        {"off, dragged far right stops on", false, 8, 500, 1.0},
        {"off, dragged left stops off", false, 8, -50, 0.0},
        {"on, dragged left a quarter", true, 42, 42 - 8.5, 0.75},
        // A press on the bare track left of an on knob jumps the knob under the pointer.
        {"on, bare track left of the knob", true, 10, 25, 0.5},
        // A press on the bare track right of an off knob likewise.
        {"off, bare track right of the knob", false, 40, 25, 0.5},
    };
    for (const DragCase& c : cases) {
        const double origin = geometry.dragOrigin(c.isOn, c.press);
        EXPECT_NEAR(geometry.dragRatio(c.isOn, origin, c.pointer), c.ratio, 1e-9) << c.name;
    }
}

struct ReleaseCase {
    bool isOn;
    double dragProgress;
    bool expectOn;
    bool expectAction;
};

TEST(SwitchGeometryTest, ReleaseTogglesOnAClickAndOtherwiseTakesTheSideAtHalf) {
    const ReleaseCase cases[] = {
        {false, -1, true, true},   {true, -1, false, true},  {false, 0.49, false, false},
        {false, 0.5, true, true},  {true, 0.49, false, true}, {true, 0.5, true, false},
        {true, 1.0, true, false},  {false, 0.0, false, false},
    };
    for (const ReleaseCase& c : cases) {
        const SwitchRelease release = switchRelease(c.isOn, c.dragProgress);
        EXPECT_EQ(release.isOn, c.expectOn) << c.isOn << " " << c.dragProgress;
        EXPECT_EQ(release.sendsAction, c.expectAction) << c.isOn << " " << c.dragProgress;
    }
}

}  // namespace
}  // namespace kestovar::ui
