// Where the popover goes: placement at the anchor on the anchor's own screen,
// the screen constraint, the attach/detach thresholds and the saved frame.
#include <gtest/gtest.h>

#include "app/ui/frame/popover/PopoverGeometry.h"

namespace kestovar::ui {
namespace {

using namespace geometry;

// Two screens side by side: a primary 1920 wide with a 28-point panel on top,
// and a second one 1280 wide to its right with its panel at the bottom.
const ScreenArea kPrimary{{0, 0, 1920, 1080}, {0, 28, 1920, 1052}};
const ScreenArea kSecond{{1920, 0, 1280, 1024}, {1920, 0, 1280, 996}};
const std::vector<ScreenArea> kScreens{kPrimary, kSecond};
const Size kWindow{320, 433};
const PopoverConfiguration kConfig;

TEST(PopoverGeometryTest, AttachedOriginIsCentredUnderTheAnchorAndKeptOnTheAnchorsScreen) {
    struct Case {
        const char* name;
        Rect anchor;
        Point origin;
    };
    const Case cases[] = {
        {"middle of the primary", {900, 2, 24, 24}, {912 - 160, 26 + 6}},
        // 20 points from the right edge: the popover ends 6 points inside it.
        {"near the primary's right edge", {1880, 2, 24, 24}, {1920 - 6 - 320, 32}},
        // Near the left edge: it starts 6 points inside.
        {"near the primary's left edge", {4, 2, 24, 24}, {6, 32}},
        // The second screen's right edge, not the primary's: a tray there keeps its popover there.
        {"near the second screen's right edge", {3170, 2, 24, 24}, {3200 - 6 - 320, 32}},
        // Just right of the seam: clamped to the second screen's left edge.
        {"near the second screen's left edge", {1924, 2, 24, 24}, {1926, 32}},
        // Just left of the seam: clamped to the primary's right edge.
        {"near the primary's edge at the seam", {1900, 2, 16, 24}, {1594, 32}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(preferredEdge(c.anchor, kScreens), PopoverEdge::below);
        EXPECT_EQ(popoverOrigin(c.anchor, kWindow, PopoverEdge::below, kScreens, kConfig), c.origin);
    }
}

TEST(PopoverGeometryTest, AnAnchorInABottomPanelGetsThePopoverAboveIt) {
    const Rect anchor{2500, 998, 24, 24};
    ASSERT_EQ(preferredEdge(anchor, kScreens), PopoverEdge::above);
    EXPECT_EQ(popoverOrigin(anchor, kWindow, PopoverEdge::above, kScreens, kConfig),
              (Point{2512 - 160, 998 - 6 - 433}));
}

TEST(PopoverGeometryTest, TheAnchorsScreenIsTheOneHoldingItsCentreElseTheNearest) {
    EXPECT_EQ(screenFor({1950, 10, 24, 24}, kScreens)->frame, kSecond.frame);
    EXPECT_EQ(screenFor({1910, 10, 24, 24}, kScreens)->frame, kSecond.frame);  // centre 1922
    EXPECT_EQ(screenFor({1900, 10, 16, 24}, kScreens)->frame, kPrimary.frame);
    EXPECT_EQ(screenFor({5000, 500, 24, 24}, kScreens)->frame, kSecond.frame);   // off every screen
    EXPECT_EQ(screenFor({-300, 500, 24, 24}, kScreens)->frame, kPrimary.frame);
    EXPECT_FALSE(screenFor({0, 0, 24, 24}, {}).has_value());
    // No screen known: the origin is left as computed.
    EXPECT_EQ(popoverOrigin({1880, 2, 24, 24}, kWindow, PopoverEdge::below, {}, kConfig), (Point{1732, 32}));
}

TEST(PopoverGeometryTest, ConstrainingKeepsSixteenPointsVisibleAndShrinksFromTheBottom) {
    const Rect v = kPrimary.available;  // {0, 28, 1920, 1052}
    struct Case {
        const char* name;
        Rect in;
        double minimumHeight;
        Rect out;
    };
    const Case cases[] = {
        {"inside stays", {100, 100, 320, 433}, 300, {100, 100, 320, 433}},
        {"10 visible at the left", {-310, 100, 320, 433}, 300, {-304, 100, 320, 433}},
        {"16 visible at the left stays", {-304, 100, 320, 433}, 300, {-304, 100, 320, 433}},
        {"10 visible at the right", {1910, 100, 320, 433}, 300, {1904, 100, 320, 433}},
        {"taller than the usable area keeps its top", {100, 28, 320, 1200}, 300, {100, 28, 320, 1052}},
        {"above the panel goes below it", {100, 0, 320, 433}, 300, {100, 28, 320, 433}},
        {"below the bottom shrinks from the bottom", {100, 800, 320, 433}, 200, {100, 800, 320, 280}},
        {"but not below its minimum height", {100, 1000, 320, 433}, 300, {100, 1000, 320, 300}},
        {"almost gone at the bottom keeps 16 points", {100, 1075, 320, 433}, 10, {100, 1064, 320, 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(constrainFrame(c.in, v, c.minimumHeight), c.out);
    }
}

TEST(PopoverGeometryTest, KeepOnScreenMovesOnlyHorizontallyWithThePadding) {
    EXPECT_EQ(keepOnScreen({1700, 500, 320, 433}, kPrimary.frame, 6), (Rect{1594, 500, 320, 433}));
    EXPECT_EQ(keepOnScreen({-50, -80, 320, 433}, kPrimary.frame, 6), (Rect{6, -80, 320, 433}));
    EXPECT_EQ(keepOnScreen({0, 500, 320, 433}, kPrimary.frame, 6), (Rect{0, 500, 320, 433}));
}

// The thresholds: an attached popover detaches at 50 points from the anchor, a
// detached one attaches nearer than 40; in between each keeps its mode.
TEST(PopoverGeometryTest, DragAndDropFollowTheTwoThresholds) {
    const Rect anchor{900, 2, 24, 24};  // bottom centre (912, 26)
    const auto frameAt = [](double dx, double dy) { return Rect{912 + dx - 160, 26 + dy, 320, 433}; };
    struct Case {
        double dy;
        PopoverMode mode;
        PopoverMode whileDragging;
        DropOutcome drop;
    };
    const Case cases[] = {
        {49, PopoverMode::attached, PopoverMode::attached, {PopoverMode::attached, true}},
        {50, PopoverMode::attached, PopoverMode::detached, {PopoverMode::detached, false}},
        {39, PopoverMode::detached, PopoverMode::attached, {PopoverMode::attached, true}},
        {40, PopoverMode::detached, PopoverMode::detached, {PopoverMode::detached, false}},
        {45, PopoverMode::attached, PopoverMode::attached, {PopoverMode::attached, true}},
        {45, PopoverMode::detached, PopoverMode::detached, {PopoverMode::detached, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "distance " << c.dy << " from mode " << static_cast<int>(c.mode));
        const double d = distanceFromAnchor(frameAt(0, c.dy), anchor, PopoverEdge::below);
        EXPECT_DOUBLE_EQ(d, c.dy);
        EXPECT_EQ(modeWhileDragging(c.mode, d, kConfig), c.whileDragging);
        EXPECT_EQ(dropAt(c.mode, d, kConfig), c.drop);
    }
    // Measured from the top centre to the anchor's bottom centre: 30 across and 40 down is 50.
    EXPECT_DOUBLE_EQ(distanceFromAnchor(frameAt(30, 40), anchor, PopoverEdge::below), 50);
    // Above the anchor: from the popover's bottom centre to the anchor's top centre.
    EXPECT_DOUBLE_EQ(distanceFromAnchor({752, 2 - 39 - 433, 320, 433}, anchor, PopoverEdge::above), 39);
}

// Where a screen's edge pushes the attached popover sideways, the distance is
// taken from its place: it rests 6 points (the padding) away, wherever it hangs,
// and the thresholds hold as in the open.
TEST(PopoverGeometryTest, PushedAsideByAScreensEdgeTheDistanceIsTakenFromItsPlace) {
    struct Case {
        const char* name;
        Rect anchor;
        PopoverEdge edge;
    };
    const Case cases[] = {
        {"in the open", {900, 2, 24, 24}, PopoverEdge::below},
        {"near the primary's right edge", {1880, 2, 24, 24}, PopoverEdge::below},
        {"near the primary's left edge", {4, 2, 24, 24}, PopoverEdge::below},
        {"near the second screen's right edge", {3170, 2, 24, 24}, PopoverEdge::below},
        {"in a bottom panel near the second screen's right edge", {3170, 998, 24, 24}, PopoverEdge::above},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Point place = popoverOrigin(c.anchor, kWindow, c.edge, kScreens, kConfig);
        const double away = c.edge == PopoverEdge::below ? 1 : -1;  // from the anchor
        const auto at = [&](double dx, double dy) {
            const Rect frame{place.x + dx, place.y + away * dy, kWindow.width, kWindow.height};
            return distanceFromAttachedPlace(frame, c.anchor, c.edge, kScreens, kConfig);
        };
        EXPECT_DOUBLE_EQ(at(0, 0), 6);
        EXPECT_DOUBLE_EQ(at(0, 43), 49);
        EXPECT_DOUBLE_EQ(at(30, 34), 50);
    }
    const Rect anchor{900, 2, 24, 24}, frame{700, 90, 320, 433};
    EXPECT_DOUBLE_EQ(distanceFromAttachedPlace(frame, anchor, PopoverEdge::below, kScreens, kConfig),
                     distanceFromAnchor(frame, anchor, PopoverEdge::below));
}

TEST(PopoverGeometryTest, ASavedFrameIsRestoredOnlyWithinTheSizeLimits) {
    const Size minimum{320, 433}, maximum{640, 900};
    EXPECT_FALSE(restorableFrame(Rect{}, minimum, maximum));
    EXPECT_EQ(restorableFrame({50, 60, 320, 433}, minimum, maximum), (Rect{50, 60, 320, 433}));
    EXPECT_EQ(restorableFrame({50, 60, 640, 900}, minimum, maximum), (Rect{50, 60, 640, 900}));
    EXPECT_FALSE(restorableFrame({50, 60, 319, 433}, minimum, maximum));
    EXPECT_FALSE(restorableFrame({50, 60, 320, 901}, minimum, maximum));
    EXPECT_FALSE(restorableFrame({50, 60, 641, 500}, minimum, maximum));
}

TEST(PopoverGeometryTest, CloseButtonSitsOnTheTopLeftCornerAndTheReversedEffectFollowsActivity) {
    EXPECT_EQ(closeButtonOrigin({100, 200, 320, 433}), (Point{94, 194}));
    using E = PopoverBackgroundEffect;
    EXPECT_EQ(effectiveBackgroundEffect(E::followsWindowActiveStateReversed, true), E::inactive);
    EXPECT_EQ(effectiveBackgroundEffect(E::followsWindowActiveStateReversed, false), E::active);
    for (E stored : {E::followsWindowActiveState, E::active, E::inactive})
        for (bool activeWindow : {true, false}) {
            EXPECT_EQ(effectiveBackgroundEffect(stored, activeWindow), stored);
        }
}

}  // namespace
}  // namespace kestovar::ui
