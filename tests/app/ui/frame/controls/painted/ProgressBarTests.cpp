// The layered usage bar as a widget: the fill from min, captions that are
// cleared when nothing fits, the hover delay on the main queue's clock, clicks.
#include <gtest/gtest.h>

#include <QAccessible>
#include <vector>

#include "app/ui/frame/controls/painted/ProgressBar.h"
#include "app/ui/frame/controls/painted/ProgressBarDelegate.h"
#include "tests/app/ui/frame/controls/painted/PaintedTestSupport.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui {
namespace {

// Drives the usage bar through its setters and through Qt events, then reads back its width,
// captions, level, pixels and the notices its delegate received. The fixture's bar is 300 points
// wide with a max of one billion, so widths can be worked out by hand. The recording delegate
// keeps notices in order and can call back into the bar during a hover notice. Hover delay and
// fill animation run on the test clock, so a test must advance it before it checks them.
class RecordingDelegate final : public ProgressBarDelegate {
public:
    // Shows the captions while the pointer rests on the bar, as the usage rows do.
    bool showCaptionsOnHover = false;
    std::vector<std::string> events;
    void progressBarHoverBegan(ProgressBar& bar) override {
        events.push_back("began");
        if (showCaptionsOnHover) bar.setValueVisible(true);
    }
    void progressBarHoverEnded(ProgressBar& bar) override {
        events.push_back("ended");
        if (showCaptionsOnHover) bar.setValueVisible(false);
    }
    void progressBarOptionClicked(ProgressBar&) override { events.push_back("option click"); }
    void progressBarClicked(ProgressBar&) override { events.push_back("click"); }
};

class ProgressBarTest : public ::testing::Test {
protected:
    ProgressBarTest() {
        bar.resize(300, 17);
        bar.setMax(1'000'000'000);
        bar.setDelegate(&delegate);
    }
    // The delegate is declared after the bar and so is destroyed before it. Detaching it here
    // keeps the bar from holding a pointer to a dead delegate during its own destruction.
    ~ProgressBarTest() override { bar.setDelegate(nullptr); }
    void enter() {
        QEnterEvent event(QPointF(10, 8), QPointF(10, 8), bar.mapToGlobal(QPointF(10, 8)));
        QApplication::sendEvent(&bar, &event);
    }
    void leave() {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(&bar, &event);
    }

    test::UiClock time;
    ProgressBar bar;
    RecordingDelegate delegate;
};

TEST_F(ProgressBarTest, TheFillCountsFromMinSoNothingIsFilledAtMin) {
    bar.setMin(500'000'000);
    bar.setProgress(500'000'000);
    EXPECT_DOUBLE_EQ(bar.progressWidth(), 0.0);
    bar.show();
    // progressWidth() gives the new width at once, but the painted fill takes time to get there,
    // so the clock must move before pixels are read.
    time.advance(0.4);
    // Left end of the track: the bare translucent track, not the blue fill.
    EXPECT_FALSE(test::looksLikeAccent(test::pixelAt(bar, 20, 8)));

    bar.setProgress(750'000'000);
    // (750 − 500) / (1000 − 500) of the 300 points is 150. Counted from zero it would be 225.
    EXPECT_DOUBLE_EQ(bar.progressWidth(), 150.0);
    time.advance(0.4);
    EXPECT_TRUE(test::looksLikeAccent(test::pixelAt(bar, 20, 8)));

    bar.setProgress(2'000'000'000);
    EXPECT_DOUBLE_EQ(bar.progressWidth(), 300.0);
}

TEST_F(ProgressBarTest, ACaptionThatNoLongerFitsIsClearedNotLeftWithItsOldAmount) {
    bar.setValueVisible(true);
    // The fill takes 180 points and leaves 120, enough for a caption on both sides. The assertions
    // make sure there is old text that could be left behind.
    bar.setProgress(600'000'000);
    ASSERT_FALSE(bar.usedCaption().isEmpty());
    ASSERT_FALSE(bar.remainingCaption().isEmpty());
    // A fill of 3 points fits no used caption.
    bar.setProgress(10'000'000);
    EXPECT_TRUE(bar.usedCaption().isEmpty()) << bar.usedCaption().toStdString();
    // Beyond the allowance there is no room for the remaining caption.
    bar.setProgress(1'200'000'000);
    EXPECT_TRUE(bar.remainingCaption().isEmpty()) << bar.remainingCaption().toStdString();
    EXPECT_FALSE(bar.usedCaption().isEmpty());
}

TEST_F(ProgressBarTest, TheFillTurnsToWarningAndAlarmAtTheirMarks) {
    bar.setWarning(800'000'000);
    bar.setAlarm(900'000'000);
    // One below the mark is still normal and the mark itself already warns. At 900,000,000 both
    // marks are reached and the alarm wins.
    bar.setProgress(799'999'999);
    EXPECT_EQ(bar.level(), UsageLevel::normal);
    bar.setProgress(800'000'000);
    EXPECT_EQ(bar.level(), UsageLevel::warning);
    bar.setProgress(900'000'000);
    EXPECT_EQ(bar.level(), UsageLevel::alarm);
    bar.show();
    time.advance(0.4);
    const QColor red = test::pixelAt(bar, 20, 8);
    // The counterpart of looksLikeAccent() with red and blue swapped: red must lead by more than
    // 60.
    EXPECT_GT(red.red(), red.blue() + 60) << red.name().toStdString();
}

TEST_F(ProgressBarTest, TheHoverBeginsAfterTheDelayAndShowsTheCaptions) {
    delegate.showCaptionsOnHover = true;
    bar.setProgress(250'000'000);
    enter();
    // The advances of 0.2 and then 0.06 place the delay between 0.2 and 0.26 after the enter.
    time.advance(0.2);
    EXPECT_TRUE(delegate.events.empty());
    EXPECT_TRUE(bar.remainingCaption().isEmpty());
    time.advance(0.06);
    EXPECT_EQ(delegate.events, std::vector<std::string>{"began"});
    EXPECT_TRUE(bar.isHovering());
    EXPECT_FALSE(bar.remainingCaption().isEmpty());
    // A second enter while hovering starts nothing new.
    enter();
    // Long enough for a second delay to run out, so a repeated notice would show up in the list
    // below.
    time.advance(0.5);
    leave();
    // The end is reported with the leave itself; the clock does not move in between.
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"began", "ended"}));
    EXPECT_FALSE(bar.isHovering());
}

TEST_F(ProgressBarTest, LeavingBeforeTheDelaySendsNothing) {
    enter();
    time.advance(0.1);
    leave();
    // Runs well past the delay of the abandoned enter, to show that leaving cancelled it and did
    // not just postpone it.
    time.advance(0.5);
    EXPECT_TRUE(delegate.events.empty());
    EXPECT_FALSE(bar.isHovering());
    // A fresh enter counts its own delay, not the first one's.
    enter();
    // If time from the first enter still counted, the hover would already have begun here.
    time.advance(0.2);
    EXPECT_TRUE(delegate.events.empty());
    time.advance(0.06);
    EXPECT_EQ(delegate.events, std::vector<std::string>{"began"});
}

TEST_F(ProgressBarTest, AClickWithAltIsAnOptionClick) {
    test::sendMouse(bar, QEvent::MouseButtonPress, 10, 8);
    test::sendMouse(bar, QEvent::MouseButtonRelease, 10, 8);
    // No release follows, yet the option click is recorded: it is the press, with its modifiers,
    // that counts.
    test::sendMouse(bar, QEvent::MouseButtonPress, 10, 8, Qt::AltModifier);
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"click", "option click"}));
}

TEST_F(ProgressBarTest, AssistiveTechnologyReadsUsedAndRemaining) {
    bar.setProgress(300'000'000);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&bar);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::ProgressBar);
    // The remainder is max less progress, 1,000 − 300 = 700 million, in decimal megabytes.
    EXPECT_EQ(accessible->text(QAccessible::Value), "300 MB used, 700 MB remaining this cycle");
}

}  // namespace
}  // namespace kestovar::ui
