// The status item's five states on a manual process clock: images, tooltips,
// the lockdown and error blinks and the blocked-access flash.
#include <gtest/gtest.h>

#include <vector>

#include "app/ui/frame/status/StatusItemController.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"

namespace kestovar::ui {
namespace {

using Icon = StatusItemController::Icon;
using I = StatusImage;

// Stands in for the tray's button and keeps the whole history of images, but only the latest
// tooltip. Reading the current image needs at least one drawn image, because back() on an empty
// vector is undefined.
class RecordingButton : public StatusItemButton {
public:
    void setImage(StatusImage image) override { images.push_back(image); }
    void setToolTip(const std::string& text) override { tooltip = text; }
    StatusImage image() const { return images.back(); }
    // Grows with each setImage call, even when the image is the same, so an unchanged size proves
    // that nothing was drawn.
    std::vector<StatusImage> images;
    std::string tooltip;
};

class StatusItemControllerTest : public ::testing::Test {
protected:
    // The controller is a member and already exists here, so this runs what its construction, or
    // an earlier test, left on the shared main queue.
    void SetUp() override { main->drain(); }
    void TearDown() override {
        // The controller goes first, and the drain then runs what is left on the queue while the
        // button and the clock still exist.
        controller.reset();
        main->drain();
    }

    // Moves virtual time in small steps, running what falls due on the main queue.
    void advance(double seconds) {
        // Work that setIcon has queued runs before time moves, so it belongs to the present moment
        // and not to the first step.
        main->drain();
        // Adding a half rounds to the nearest step. The quotient 0.3 / 0.05 may come out just
        // below 6, and plain truncation would then lose a step.
        const int steps = static_cast<int>(seconds / 0.05 + 0.5);
        for (int i = 0; i < steps; ++i) {
            time->advance(0.05);
            // Draining after each step lets a tick take effect before the clock moves on, so ticks
            // do not pile up until the end.
            main->drain();
        }
    }
    // The image shown at each of the given moments (seconds from now, rising).
    std::vector<I> imagesAt(std::initializer_list<double> moments) {
        std::vector<I> seen;
        double at = 0;
        for (double moment : moments) {
            // The moments count from the call, while advance takes a distance: for 0.05 and then
            // 0.95 the second move is 0.9 seconds.
            advance(moment - at);
            at = moment;
            seen.push_back(button.image());
        }
        return seen;
    }

    // Members are built in this order and destroyed in reverse, so the manual clock is in place
    // before the controller is built, and the button the controller points to outlives it.
    ScopedManualClock time;
    std::shared_ptr<DispatchQueue> main = DispatchQueue::main();
    RecordingButton button;
    std::unique_ptr<StatusItemController> controller = std::make_unique<StatusItemController>(&button);
};

// No time passes in this test, so each check sees what setIcon itself draws, before any blink
// tick. The flash at the end changes the image but leaves the tooltip of the error state.
TEST_F(StatusItemControllerTest, SteadyStatesAndTooltips) {
    EXPECT_EQ(button.image(), I::menuIcon);
    EXPECT_EQ(button.tooltip, "Kestovar is filtering traffic");
    controller->setIcon(Icon::disabled);
    EXPECT_EQ(button.image(), I::menuIconDisabled);
    EXPECT_EQ(button.tooltip, "Kestovar is monitoring traffic");
    controller->setIcon(Icon::lockdown);
    EXPECT_EQ(button.tooltip, "Kestovar has locked Internet access");
    controller->setIcon(Icon::error);
    EXPECT_EQ(button.tooltip, "Kestovar has encountered an issue, click here to learn more");
    controller->setIcon(Icon::blockedAccess);
    EXPECT_EQ(button.image(), I::menuIconRed);
    EXPECT_EQ(button.tooltip, "Kestovar has encountered an issue, click here to learn more");  // untouched
}

// setIcon draws the lockdown image itself, and the first tick, due at once, changes it to the
// plain one. The next ticks come at 1, 2 and 3 seconds, and the samples lie 0.05 seconds before or
// after a tick, so they never race with it.
TEST_F(StatusItemControllerTest, LockdownBlinksEverySecondStartingWithThePlainImage) {
    controller->setIcon(Icon::lockdown);
    EXPECT_EQ(button.image(), I::menuIconLockdown);
    EXPECT_EQ(imagesAt({0.05, 0.95, 1.05, 1.95, 2.05, 3.05}),
              (std::vector<I>{I::menuIcon, I::menuIcon, I::menuIconLockdown, I::menuIconLockdown, I::menuIcon,
                              I::menuIconLockdown}));
}

// The pattern is that of the lockdown at twice the pace: plain from the start, the warning from
// 0.5 seconds, plain again from 1 second.
TEST_F(StatusItemControllerTest, ErrorBlinksEveryHalfSecond) {
    controller->setIcon(Icon::error);
    EXPECT_EQ(button.image(), I::menuIconWarning);
    EXPECT_EQ(imagesAt({0.05, 0.55, 1.05, 1.55}),
              (std::vector<I>{I::menuIcon, I::menuIconWarning, I::menuIcon, I::menuIconWarning}));
}

TEST_F(StatusItemControllerTest, SteadyStateStopsTheBlink) {
    for (Icon steady : {Icon::normal, Icon::disabled}) {
        controller->setIcon(Icon::error);
        // Stops between two ticks, so the next one, due at 0.5 seconds, is still pending when the
        // steady state arrives.
        advance(0.3);
        controller->setIcon(steady);
        const size_t count = button.images.size();
        advance(3);
        EXPECT_EQ(button.images.size(), count);
    }
}

// Half a second in, the plain image shows and the old tick is half a second away. Setting the
// state again draws the lockdown image and starts a new grid: plain at once, lockdown a full
// second after the second call.
TEST_F(StatusItemControllerTest, LockdownAgainRestartsTheBlinkFromItsFirstTick) {
    controller->setIcon(Icon::lockdown);
    advance(0.5);
    EXPECT_EQ(button.image(), I::menuIcon);
    controller->setIcon(Icon::lockdown);
    EXPECT_EQ(button.image(), I::menuIconLockdown);
    EXPECT_EQ(imagesAt({0.05, 1.05}), (std::vector<I>{I::menuIcon, I::menuIconLockdown}));
}

TEST_F(StatusItemControllerTest, FlashEndsAtTheFirstTickOfTheGridAfterTheLatestEvent) {
    struct Case {
        std::vector<double> events;  // seconds after the first event
        double redUntil;             // the grid tick that brings the plain image back
    };
    const Case cases[] = {
        {{0}, 1.0},
        {{0, 0.3}, 2.0},
        {{0, 0.5, 1.0, 1.5}, 3.0},
    };
    for (const Case& c : cases) {
        controller->setIcon(Icon::normal);
        double at = 0;
        for (double event : c.events) {
            advance(event - at);
            at = event;
            controller->setIcon(Icon::blockedAccess);
            EXPECT_EQ(button.image(), I::menuIconRed);
        }
        // Moves to 0.05 seconds before the expected tick; the next move of 0.1 crosses it.
        advance(c.redUntil - at - 0.05);
        EXPECT_EQ(button.image(), I::menuIconRed) << c.redUntil;
        advance(0.1);
        EXPECT_EQ(button.image(), I::menuIcon) << c.redUntil;
        EXPECT_FALSE(controller->flashing());
    }
}

// The flash covers the blink but does not replace it: blinkingIcon still names the blinking state,
// and the end of the flash brings back that state's own image where a steady state would bring the
// plain one.
TEST_F(StatusItemControllerTest, FlashDuringABlinkResumesTheBlink) {
    for (Icon blinking : {Icon::lockdown, Icon::error}) {
        const I phase = blinking == Icon::lockdown ? I::menuIconLockdown : I::menuIconWarning;
        controller->setIcon(blinking);
        advance(0.3);
        controller->setIcon(Icon::blockedAccess);
        EXPECT_EQ(button.image(), I::menuIconRed);
        advance(0.95);
        EXPECT_EQ(button.image(), I::menuIconRed);  // no blink tick shows through the flash
        advance(0.1);
        EXPECT_EQ(button.image(), phase) << "the blink goes on after the flash";
        EXPECT_EQ(controller->blinkingIcon(), blinking);
        advance(1.0);
        // Looks at the two latest recordings and not at chosen moments, so the check does not
        // depend on the phase of the resumed blink.
        std::vector<I> seen(button.images.end() - 2, button.images.end());
        EXPECT_NE(seen[0], seen[1]) << "still blinking";
    }
    EXPECT_EQ(button.tooltip, "Kestovar has encountered an issue, click here to learn more");
}

// The other order: a blinking state set during a flash takes over at once, and its ticks come as
// they do without a flash before it.
TEST_F(StatusItemControllerTest, BlinkDuringAFlashEndsTheFlash) {
    controller->setIcon(Icon::blockedAccess);
    controller->setIcon(Icon::lockdown);
    EXPECT_FALSE(controller->flashing());
    EXPECT_EQ(button.image(), I::menuIconLockdown);
    EXPECT_EQ(imagesAt({0.05, 1.05, 2.05}),
              (std::vector<I>{I::menuIcon, I::menuIconLockdown, I::menuIcon}));
}

// Without a button the state still runs. The 40 steps make 2 seconds, long enough for the flash to
// end on its tick while the error stays the blinking state.
TEST(StatusItemControllerWithoutButton, DrawsNothingAndKeepsTiming) {
    ScopedManualClock time;
    auto main = DispatchQueue::main();
    main->drain();
    StatusItemController controller(nullptr);
    controller.setIcon(Icon::error);
    controller.setIcon(Icon::blockedAccess);
    for (int i = 0; i < 40; ++i) {
        time->advance(0.05);
        main->drain();
    }
    EXPECT_EQ(controller.blinkingIcon(), Icon::error);
    EXPECT_FALSE(controller.flashing());
}

}  // namespace
}  // namespace kestovar::ui
