// The popover's state machine on virtual time: clicks, closes and their fade,
// attaching and detaching by dragging, the close button's hover, the settings
// it follows and the close request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/ui/frame/popover/Popover.h"
#include "platform/notify/NotificationCenter.h"
#include "shared/settings/Keys.h"
#include "tests/app/ui/frame/popover/FakePopoverWindows.h"
#include "tests/platform/dispatch/VirtualTime.h"

namespace kestovar::ui {
namespace {

class CountingDelegate final : public PopoverDelegate {
public:
    int closes = 0;
    Date lastCloseTime;
    void popoverDidClose(Date closeTime) override {
        ++closes;
        lastCloseTime = closeTime;
    }
};

class PopoverStateTest : public testing::VirtualTimeTest {
protected:
    void make(Popover::Environment environment = {}) {
        popover = std::make_unique<Popover>(surface, anchor, std::move(environment));
        popover->setDelegate(&delegate);
        drainAll();
    }
    void TearDown() override {
        popover.reset();
        VirtualTimeTest::TearDown();
    }
    PopoverWindowController& windows() { return popover->windowController(); }

    // Moves time in 5 ms steps, running the main queue after each, so that a
    // delay started by a delayed step starts when that step ran.
    void advance(double seconds) {
        const int steps = std::max(1, int(std::lround(seconds / 0.005)));
        for (int i = 0; i < steps; ++i) VirtualTimeTest::advance(seconds / steps);
    }

    // Drags the window so that the centre of its top edge is (dx, dy) from the icon's bottom centre.
    void dragTo(double dx, double dy) {
        windows().windowWillMove();
        surface.windowFrame.x = geometry::midX(anchor.rect) - surface.windowFrame.width / 2 + dx;
        surface.windowFrame.y = geometry::maxY(anchor.rect) + dy;
        windows().windowIsBeingDragged();
        drainAll();
    }
    // Drags the window by (dx, dy) from where it is.
    void dragBy(double dx, double dy) {
        windows().windowWillMove();
        surface.windowFrame.x += dx;
        surface.windowFrame.y += dy;
        windows().windowIsBeingDragged();
        drainAll();
    }
    void drop() {
        windows().windowDraggingDidEnd();
        drainAll();
    }
    void openDetached() {
        popover->show();
        dragTo(0, 200);
        drop();
        ASSERT_EQ(popover->mode(), PopoverMode::detached);
    }

    test::FakeSurface surface;
    test::FakeAnchor anchor;
    CountingDelegate delegate;
    std::unique_ptr<Popover> popover;
};

TEST_F(PopoverStateTest, ClicksInAttachedModeOpenCloseAndOpenAgain) {
    make();
    popover->toggle();
    drainAll();
    EXPECT_TRUE(popover->isShowing());
    EXPECT_TRUE(surface.visible);
    EXPECT_TRUE(popover->outsideClickMonitorRunning());
    EXPECT_TRUE(anchor.highlighted);
    // Centred 6 points under the icon.
    EXPECT_EQ(surface.windowFrame, (Rect{912 - 160, 32, 320, 433}));

    popover->toggle();
    drainAll();
    EXPECT_FALSE(popover->isShowing());
    EXPECT_FALSE(popover->outsideClickMonitorRunning());
    EXPECT_FALSE(anchor.highlighted);
    EXPECT_TRUE(surface.fading);
    advance(0.39);
    EXPECT_TRUE(surface.visible) << "the window fades for 0.4 s before it closes";
    advance(0.02);
    EXPECT_FALSE(surface.visible);

    popover->toggle();
    drainAll();
    EXPECT_TRUE(surface.visible);
    EXPECT_TRUE(popover->isShowing());
}

// Before the mend each close told the delegate twice: at the close and again when the fade ended.
TEST_F(PopoverStateTest, EachCloseTellsTheDelegateOnce) {
    make();
    for (int round = 1; round <= 2; ++round) {
        popover->show();
        advance(1);
        popover->close();
        EXPECT_EQ(delegate.closes, 2 * round - 1) << "told at once";
        advance(1);
        EXPECT_EQ(delegate.closes, 2 * round - 1) << "not again when the fade ends";
        popover->close();  // already closed: nothing more
        EXPECT_EQ(delegate.closes, 2 * round - 1);
        // The close button of a detached popover closes without close(): its fade's end tells the delegate once.
        openDetached();
        windows().closeButtonClicked();
        advance(1);
        EXPECT_EQ(delegate.closes, 2 * round);
        EXPECT_EQ(popover->mode(), PopoverMode::attached) << "closing reattaches";
    }
}

// Before the mend the click reopened the popover and the fade's end then hid it, leaving it "showing" but gone.
TEST_F(PopoverStateTest, AClickDuringTheFadeReopensAndTheFadesEndLeavesItOpen) {
    make();
    popover->toggle();
    advance(1);
    popover->toggle();
    advance(0.2);
    ASSERT_TRUE(surface.fading);
    popover->toggle();
    drainAll();
    EXPECT_FALSE(surface.fading);
    advance(1);
    EXPECT_TRUE(surface.visible);
    EXPECT_TRUE(popover->isShowing());
    EXPECT_TRUE(popover->outsideClickMonitorRunning());
    EXPECT_EQ(delegate.closes, 1);
    // And it still closes normally afterwards.
    popover->toggle();
    advance(1);
    EXPECT_FALSE(surface.visible);
    EXPECT_EQ(delegate.closes, 2);
}

TEST_F(PopoverStateTest, ClickOnADetachedVisiblePopoverClosesOrBringsItToFront) {
    struct Case {
        const char* name;
        bool clickIconToClose;
        bool staysOnTop;
        bool applicationActive;
        bool closes;
    };
    const Case cases[] = {
        {"defaults", true, true, true, true},
        {"click icon to close off", false, true, true, false},
        {"inactive and not on top", true, false, false, false},
        {"active and not on top", true, false, true, true},
        {"inactive but on top", true, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)keys::clickIconToClose().write(c.clickIconToClose);
        (void)keys::popoverStaysOnTop().write(c.staysOnTop);
        (void)keys::closeToReattach().write(false);
        surface = test::FakeSurface{};
        surface.appActive = c.applicationActive;
        make();
        openDetached();
        const int activations = surface.activations;
        popover->toggle();
        advance(1);
        EXPECT_EQ(surface.visible, !c.closes);
        EXPECT_EQ(popover->isShowing(), !c.closes);
        if (!c.closes) {
            EXPECT_EQ(surface.activations, activations + 1);
            EXPECT_TRUE(surface.buttonShown);
        }
        popover.reset();
    }
}

TEST_F(PopoverStateTest, ClosingADetachedPopoverReattachesUnlessToldNot) {
    for (bool reattach : {true, false}) {
        SCOPED_TRACE(reattach ? "close to reattach" : "stays detached");
        (void)keys::closeToReattach().write(reattach);
        surface = test::FakeSurface{};
        make();
        openDetached();
        const Rect dropped = surface.windowFrame;
        popover->close();
        advance(1);
        EXPECT_EQ(popover->mode(), reattach ? PopoverMode::attached : PopoverMode::detached);
        EXPECT_EQ(keys::popoverRestorationMode().read(), popover->mode());
        popover->toggle();
        drainAll();
        EXPECT_TRUE(surface.visible);
        if (reattach) {
            EXPECT_EQ(surface.windowFrame, (Rect{752, 32, 320, 433})) << "under the icon";
            EXPECT_FALSE(surface.buttonShown);
        } else {
            EXPECT_EQ(surface.windowFrame, dropped) << "where it was";
            EXPECT_TRUE(surface.buttonShown);
        }
        popover.reset();
    }
}

TEST_F(PopoverStateTest, ARestartAfterQuittingDetachedShowsTheSavedFrameAtTheFirstClick) {
    make();
    openDetached();
    surface.windowFrame = {400, 500, 360, 450};
    windows().windowDidMove();
    popover.reset();

    surface = test::FakeSurface{};
    make();
    EXPECT_EQ(popover->mode(), PopoverMode::detached);
    EXPECT_EQ(surface.windowFrame, (Rect{400, 500, 360, 450})) << "restored at creation";
    EXPECT_FALSE(surface.visible) << "nothing shows at start";
    popover->toggle();
    drainAll();
    EXPECT_TRUE(surface.visible);
    EXPECT_EQ(surface.windowFrame, (Rect{400, 500, 360, 450}));
    EXPECT_TRUE(surface.buttonShown);
}

TEST_F(PopoverStateTest, ASavedFrameOutsideTheSizeLimitsOrZeroIsIgnored) {
    for (const Rect saved : {Rect{400, 500, 100, 450}, Rect{400, 500, 360, 2000}, Rect{}}) {
        (void)keys::popoverRestorationRect().write(saved);
        surface = test::FakeSurface{};
        make();
        EXPECT_EQ(surface.windowFrame, (Rect{0, 0, 320, 433}));
        popover.reset();
    }
}

TEST_F(PopoverStateTest, TheVisibleWindowsFrameIsSavedAndAScreenChangeKeepsItOnScreen) {
    make();
    surface.windowFrame = {100, 100, 400, 500};
    windows().windowDidResize();
    EXPECT_EQ(keys::popoverRestorationRect().read(), Rect{}) << "a hidden window saves nothing";

    openDetached();
    surface.windowFrame = {100, 100, 400, 500};
    windows().windowDidResize();
    EXPECT_EQ(keys::popoverRestorationRect().read(), (Rect{100, 100, 400, 500}));
    surface.windowFrame = {300, 200, 400, 500};
    windows().windowDidMove();
    EXPECT_EQ(keys::popoverRestorationRect().read(), (Rect{300, 200, 400, 500}));
    EXPECT_EQ(surface.buttonOrigin, (Point{294, 194})) << "the close button follows";

    surface.windowFrame = {1915, 100, 400, 500};
    windows().screenDidChange();
    EXPECT_EQ(surface.windowFrame, (Rect{1904, 100, 400, 500})) << "16 points stay on the screen";
    EXPECT_EQ(surface.buttonOrigin, (Point{1898, 94}));
}

// Dropping at 49 points snaps back, at 50 detaches; a detached one at 39 attaches, at 40 stays.
TEST_F(PopoverStateTest, DraggingAcrossTheThresholdsDetachesAndAttaches) {
    make();
    popover->show();
    drainAll();
    const Rect home = surface.windowFrame;

    dragTo(0, 49);
    EXPECT_EQ(popover->mode(), PopoverMode::attached);
    drop();
    EXPECT_EQ(surface.windowFrame, home) << "snapped back";

    dragTo(0, 50);
    EXPECT_EQ(popover->mode(), PopoverMode::detached) << "the mode changes before the drop";
    EXPECT_TRUE(surface.buttonShown);
    EXPECT_FALSE(popover->outsideClickMonitorRunning());
    drop();
    EXPECT_EQ(surface.windowFrame.y, geometry::maxY(anchor.rect) + 50) << "stays where dropped";

    dragTo(0, 40);
    EXPECT_EQ(popover->mode(), PopoverMode::detached);
    drop();
    EXPECT_EQ(surface.windowFrame.y, geometry::maxY(anchor.rect) + 40);

    dragTo(0, 39);
    EXPECT_EQ(popover->mode(), PopoverMode::attached);
    EXPECT_TRUE(popover->outsideClickMonitorRunning());
    drop();
    EXPECT_EQ(surface.windowFrame, home) << "attached and snapped into place";
    advance(1);
    EXPECT_FALSE(surface.buttonShown) << "the close button goes with the detached mode";
    EXPECT_EQ(keys::popoverRestorationMode().read(), PopoverMode::attached);
}

// An icon 40 points from the screen's right edge: the attached popover hangs
// pushed left of it. Before the mend its distance was taken from the icon
// itself (some 130 points at rest): the first nudge detached it, and dropped
// back at its place it stayed detached.
TEST_F(PopoverStateTest, PushedAsideByTheScreensEdgeANudgeKeepsItAttachedAndItsPlaceAttachesItAgain) {
    anchor.rect = {1880, 2, 24, 24};
    make();
    popover->show();
    drainAll();
    const Rect home = surface.windowFrame;
    ASSERT_EQ(home, (Rect{1920 - 6 - 320, 32, 320, 433}));

    dragBy(-10, 5);
    EXPECT_EQ(popover->mode(), PopoverMode::attached);
    drop();
    EXPECT_EQ(surface.windowFrame, home) << "snapped back";

    dragBy(-300, 200);
    EXPECT_EQ(popover->mode(), PopoverMode::detached);
    drop();
    dragBy(290, -190);
    EXPECT_EQ(popover->mode(), PopoverMode::attached) << "near its place again";
    drop();
    EXPECT_EQ(surface.windowFrame, home);
}

// The anchor on a second screen near its right edge: the popover stays on that screen.
TEST_F(PopoverStateTest, TheAttachedPopoverIsKeptOnTheAnchorsScreen) {
    surface.screenAreas.push_back({{1920, 0, 1280, 1024}, {1920, 28, 1280, 996}});
    anchor.rect = {3170, 2, 24, 24};
    make();
    popover->show();
    drainAll();
    EXPECT_EQ(surface.windowFrame, (Rect{3200 - 6 - 320, 32, 320, 433}));
}

TEST_F(PopoverStateTest, TheCloseButtonShowsOnHoverAndHidesAfterTheDebounceAndFade) {
    make();
    openDetached();
    windows().mouseInsideWindow(true);
    advance(0.2);
    EXPECT_EQ(surface.buttonFades.back(), "0>1") << "fades in on entering";
    windows().mouseInsideWindow(false);
    windows().mouseInsideCloseButton(true);  // moving over to the button keeps it
    advance(0.5);
    EXPECT_TRUE(surface.buttonShown);
    windows().mouseInsideCloseButton(false);
    advance(0.09);
    EXPECT_EQ(surface.buttonFades.back(), "0>1");
    advance(0.02);
    EXPECT_EQ(surface.buttonFades.back(), "1>0") << "leaving both fades it out after 0.1 s";
    advance(0.33);
    EXPECT_TRUE(surface.buttonShown);
    advance(0.03);
    EXPECT_FALSE(surface.buttonShown) << "gone at the end of the 0.35 s fade";
}

// Before the mend the pointer coming back during the 0.35 s fade-out showed the
// button, and the end of that fade then removed it under the pointer.
TEST_F(PopoverStateTest, ComingBackDuringTheCloseButtonsFadeKeepsIt) {
    make();
    openDetached();
    windows().mouseInsideWindow(true);
    advance(0.5);
    windows().mouseInsideWindow(false);
    advance(0.1 + 0.2);  // the fade-out runs
    ASSERT_EQ(surface.buttonFades.back(), "1>0");
    windows().mouseInsideWindow(true);
    advance(1);
    EXPECT_TRUE(surface.buttonShown);
    EXPECT_EQ(surface.buttonFades.back(), "0>1");
    // Leaving again still hides it.
    windows().mouseInsideWindow(false);
    advance(1);
    EXPECT_FALSE(surface.buttonShown);
}

TEST_F(PopoverStateTest, HoverDoesNothingInAttachedMode) {
    make();
    popover->show();
    windows().mouseInsideWindow(true);
    advance(1);
    EXPECT_FALSE(surface.buttonShown);
    EXPECT_TRUE(surface.buttonFades.empty());
}

TEST_F(PopoverStateTest, AClickElsewhereClosesOnlyAnAttachedPopoverAndItsOwnClickIsNotCountedTwice) {
    make();
    popover->show();
    drainAll();
    windows().windowDidResignActive();
    drainAll();
    EXPECT_FALSE(popover->isShowing());
    // The click on the icon that took the focus arrives next: it does not reopen.
    advance(0.1);
    popover->toggle();
    EXPECT_FALSE(popover->isShowing());
    advance(1);
    popover->toggle();
    EXPECT_TRUE(popover->isShowing()) << "a later click opens";

    dragTo(0, 200);
    drop();
    windows().windowDidResignActive();
    advance(1);
    EXPECT_TRUE(popover->isShowing()) << "a detached popover stays";
    EXPECT_TRUE(surface.visible);
}

// The desktop's mouse-downs, as a test presses them.
class RecordingMonitor final : public MouseDownMonitor {
public:
    bool running = false;
    int starts = 0;
    void start() override {
        running = true;
        ++starts;
    }
    void stop() override { running = false; }
};

// A click that moves no keyboard focus (the desktop, a panel, a dock) still closes the attached popover.
TEST_F(PopoverStateTest, AMouseDownOutsideTheAttachedPopoverClosesItOneInsideDoesNot) {
    auto monitor = std::make_shared<RecordingMonitor>();
    Popover::Environment environment;
    environment.mouseDownMonitor = monitor;
    make(environment);
    EXPECT_FALSE(monitor->running) << "nothing is watched while closed";
    popover->show();
    drainAll();
    ASSERT_TRUE(monitor->running);
    const Rect frame = surface.windowFrame;

    popover->mouseDownAnywhere({frame.x + 10, frame.y + 10});
    drainAll();
    EXPECT_TRUE(popover->isShowing()) << "a press inside is the popover's own";

    popover->mouseDownAnywhere({frame.x - 200, frame.y + 300});
    drainAll();
    EXPECT_FALSE(popover->isShowing());
    EXPECT_FALSE(monitor->running);
    EXPECT_EQ(delegate.closes, 1);
    // The press was on the icon: its click follows at once and does not reopen.
    advance(0.1);
    popover->toggle();
    EXPECT_FALSE(popover->isShowing());

    advance(1);
    popover->toggle();
    ASSERT_TRUE(popover->isShowing());
    EXPECT_EQ(monitor->starts, 2);
    dragTo(0, 200);
    drop();
    ASSERT_EQ(popover->mode(), PopoverMode::detached);
    EXPECT_FALSE(monitor->running) << "a detached popover is a window of its own";
    popover->mouseDownAnywhere({0, 0});
    advance(1);
    EXPECT_TRUE(popover->isShowing());
}

// A menu opened from the top bar may reach past the popover's frame: choosing an item there is the
// popover's own press.
TEST_F(PopoverStateTest, APressOnAMenuOfThePopoverReachingPastItsFrameDoesNotCloseIt) {
    auto monitor = std::make_shared<RecordingMonitor>();
    Popover::Environment environment;
    environment.mouseDownMonitor = monitor;
    make(environment);
    popover->show();
    drainAll();
    const Rect frame = surface.windowFrame;
    // The action menu opens at the popover's right edge and reaches 150 past it.
    surface.popupFrames.push_back({geometry::maxX(frame) - 50, frame.y + 40, 200, 120});
    popover->mouseDownAnywhere({geometry::maxX(frame) + 100, frame.y + 60});
    drainAll();
    EXPECT_TRUE(popover->isShowing());
    EXPECT_EQ(delegate.closes, 0);
    // With the menu gone, the same place is elsewhere again.
    surface.popupFrames.clear();
    popover->mouseDownAnywhere({geometry::maxX(frame) + 100, frame.y + 60});
    drainAll();
    EXPECT_FALSE(popover->isShowing());
}

TEST_F(PopoverStateTest, EscapeClosesUnlessAnotherHandlerTakesIt) {
    make();
    popover->show();
    windows().cancelOperation();
    EXPECT_FALSE(popover->isShowing());
    int taken = 0;
    popover->setEscapeHandler([&] { ++taken; });
    advance(1);
    popover->show();
    windows().cancelOperation();
    EXPECT_EQ(taken, 1);
    EXPECT_TRUE(popover->isShowing());
}

TEST_F(PopoverStateTest, TheCloseRequestClosesAndWhileClosedOnlyClearsTheHighlight) {
    make();
    NotificationCenter::defaultCenter().post(kClosePopoverRequestNotification);
    drainAll();
    EXPECT_EQ(delegate.closes, 0);
    EXPECT_EQ(anchor.highlightCalls, 1);
    EXPECT_FALSE(anchor.highlighted);

    popover->show();
    drainAll();
    ASSERT_TRUE(anchor.highlighted);
    NotificationCenter::defaultCenter().post(kClosePopoverRequestNotification);
    drainAll();
    EXPECT_FALSE(popover->isShowing());
    EXPECT_EQ(delegate.closes, 1);
    EXPECT_EQ(delegate.lastCloseTime, clock->now());
}

TEST_F(PopoverStateTest, WithAScreenReaderNothingIsHighlightedAndThePopoverTakesTheKeyboardAfterHalfASecond) {
    make({[] { return true; }});
    popover->show();
    advance(0.49);
    EXPECT_EQ(surface.activations, 0);
    advance(0.02);
    EXPECT_EQ(surface.activations, 1);
    EXPECT_EQ(anchor.highlightCalls, 0);
    // Closed before the half second: it is not brought back.
    popover->close();
    advance(1);
    popover->show();
    popover->close();
    advance(1);
    EXPECT_EQ(surface.activations, 1);
}

TEST_F(PopoverStateTest, TheWindowFollowsStaysOnTopAndTheBackgroundState) {
    make();
    popover->show();
    EXPECT_TRUE(surface.onTop);
    (void)keys::popoverStaysOnTop().write(false);
    drainAll();
    EXPECT_FALSE(surface.onTop);
    EXPECT_FALSE(popover->stayOnTop());

    EXPECT_EQ(surface.effect, PopoverBackgroundEffect::active);
    (void)keys::popoverBackgroundState().write(PopoverBackgroundEffect::followsWindowActiveStateReversed);
    drainAll();
    EXPECT_EQ(surface.effect, PopoverBackgroundEffect::active);
    surface.active = true;
    windows().windowDidBecomeActive();
    EXPECT_EQ(surface.effect, PopoverBackgroundEffect::inactive);
    surface.active = false;
    windows().windowDidResignActive();
    EXPECT_EQ(surface.effect, PopoverBackgroundEffect::active);
}

}  // namespace
}  // namespace kestovar::ui
