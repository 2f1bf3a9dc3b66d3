// The on/off switch as the user works it: click, drag, Space, accessibility,
// and what it shows after a resize or a press that the disabling cut short.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

#include "app/ui/frame/controls/painted/OSXSwitch.h"
#include "tests/app/ui/frame/controls/painted/PaintedTestSupport.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui {
namespace {

// 50 × 16: knob 14 wide, its centre at 8 off and 42 on, 34 points of travel.
class OSXSwitchTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so the control is alive when the spy connects to
    // toggledByUser. The 50 × 16 size must be set before a test runs, because the pointer
    // positions 8 and 42 are the knob centres at exactly that size.
    OSXSwitchTest() : toggles(&control, &OSXSwitch::toggledByUser) {
        control.resize(50, 16);
        control.show();
        test::processAll();
    }
    // Advancing the test clock by 0.4 is enough for a slide to finish, whereas the tests use 0.1
    // to catch the knob part way.
    void settle() { time.advance(0.4); }
    bool sendKey(Qt::Key key, const QString& text, bool autoRepeat) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text, autoRepeat);
        // Qt creates key events already accepted. Clearing the flag first means a true result can
        // only come from the receiver accepting the key.
        event.ignore();
        QApplication::sendEvent(&control, &event);
        return event.isAccepted();
    }

    // Declared first, the clock is in place before the switch is constructed and is destroyed
    // after it, so the switch never exists without it.
    test::UiClock time;
    OSXSwitch control{OSXSwitch::globalFilterLabels()};
    QSignalSpy toggles;
};

// The knob shows as pressed between press and release. After the release the state has flipped at
// once, while the knob still has its whole travel ahead of it.
TEST_F(OSXSwitchTest, AClickTogglesSendsOneActionAndSlidesTheKnob) {
    test::sendMouse(control, QEvent::MouseButtonPress, 8, 8);
    EXPECT_TRUE(control.knobPressed());
    test::sendMouse(control, QEvent::MouseButtonRelease, 8, 8);
    EXPECT_TRUE(control.isOn());
    EXPECT_FALSE(control.knobPressed());
    // An assertion that ends the test here keeps the next line from reading an emission that does
    // not exist. The first index there picks the emission, the second its argument, the new state.
    ASSERT_EQ(toggles.count(), 1);
    EXPECT_TRUE(toggles.at(0).at(0).toBool());

    // A ratio strictly between 0 and 1 shows that the knob slides; a jump would already read 1
    // here.
    time.advance(0.1);
    EXPECT_GT(control.knobPositionRatio(), 0.0);
    EXPECT_LT(control.knobPositionRatio(), 1.0);
    settle();
    EXPECT_DOUBLE_EQ(control.knobPositionRatio(), 1.0);

    // The knob now rests at 42 (8 + 34), so the second click lands on the knob again and not on
    // the bare track.
    test::sendMouse(control, QEvent::MouseButtonPress, 42, 8);
    test::sendMouse(control, QEvent::MouseButtonRelease, 42, 8);
    EXPECT_FALSE(control.isOn());
    EXPECT_EQ(toggles.count(), 2);
}

TEST_F(OSXSwitchTest, AMoveShorterThanTheDragDistanceStillClicks) {
    // One point below Qt's drag threshold. With a distance of 10 the pointer would go from 8 to
    // 17, and a drag would show 9/34; the ratio of 0 shows that the move was not taken as one.
    const double slip = QApplication::startDragDistance() - 1;
    test::sendMouse(control, QEvent::MouseButtonPress, 8, 8);
    test::sendMouse(control, QEvent::MouseMove, 8 + slip, 8);
    EXPECT_DOUBLE_EQ(control.knobPositionRatio(), 0.0);
    test::sendMouse(control, QEvent::MouseButtonRelease, 8 + slip, 8);
    EXPECT_TRUE(control.isOn());
    EXPECT_EQ(toggles.count(), 1);
}

struct DragCase {
    const char* name;
    bool startOn;
    double press;
    double moveTo;
    // Equals (moveTo − 8) / 34, held to at most 1: moving to 30 gives 22/34, and moving to 400
    // gives 1.
    double ratioWhileDragging;
    bool endOn;
    // Expected toggledByUser emissions: one where endOn differs from startOn, none where the drag
    // ends on the side it began.
    int actions;
};

TEST_F(OSXSwitchTest, ADragFollowsThePointerAndTheReleaseSideDecidesAtHalfTheTravel) {
    // In the last case the press at 10 is far from the knob at 42. The knob goes under the
    // pointer, so moving to 25 gives (25 − 8) / 34 = 0.5, and exactly half counts as on.
    const DragCase cases[] = {
        {"off, released past the middle", false, 8, 30, 22.0 / 34, true, 1},
        {"off, released before the middle", false, 8, 20, 12.0 / 34, false, 0},
        {"on, released before the middle", true, 42, 20, 12.0 / 34, false, 1},
        {"on, released past the middle", true, 42, 30, 22.0 / 34, true, 0},
        {"off, dragged beyond the end stops there", false, 8, 400, 1.0, true, 1},
        {"on, bare track left of the knob", true, 10, 25, 0.5, true, 0},
    };
    for (const DragCase& c : cases) {
        // The cases share one control. The knob must finish its slide to the start side before the
        // press, or the previous case's end position could leak into this one.
        control.setIsOn(c.startOn);
        settle();
        // Drops the emissions of earlier cases, so that the count below belongs to this drag
        // alone.
        toggles.clear();
        test::sendMouse(control, QEvent::MouseButtonPress, c.press, 8);
        test::sendMouse(control, QEvent::MouseMove, c.moveTo, 8);
        EXPECT_NEAR(control.knobPositionRatio(), c.ratioWhileDragging, 1e-9) << c.name;
        // The state keeps its old value until the release.
        EXPECT_EQ(control.isOn(), c.startOn) << c.name;
        test::sendMouse(control, QEvent::MouseButtonRelease, c.moveTo, 8);
        EXPECT_EQ(control.isOn(), c.endOn) << c.name;
        EXPECT_EQ(toggles.count(), c.actions) << c.name;
        // State and action are settled at the release, but the knob still has to slide from where
        // it was dropped to the end that matches the state.
        settle();
        EXPECT_DOUBLE_EQ(control.knobPositionRatio(), c.endOn ? 1.0 : 0.0) << c.name;
    }
}

TEST_F(OSXSwitchTest, SpaceTogglesOnceAndARepeatedSpaceDoesNothing) {
    EXPECT_TRUE(sendKey(Qt::Key_Space, " ", false));
    EXPECT_TRUE(control.isOn());
    EXPECT_EQ(toggles.count(), 1);

    // Holding Space down sends repeats: they must not flip the switch back and forth.
    for (int i = 0; i < 3; ++i) {
        // A false result means the repeat was left unaccepted, not merely that it had no effect on
        // the state.
        EXPECT_FALSE(sendKey(Qt::Key_Space, " ", true));
    }
    EXPECT_TRUE(control.isOn());
    EXPECT_EQ(toggles.count(), 1);

    // Other keys are not the switch's.
    EXPECT_FALSE(sendKey(Qt::Key_A, "a", false));
    EXPECT_EQ(toggles.count(), 1);
}

TEST_F(OSXSwitchTest, ADisabledSwitchIgnoresClicksSpaceAndTheAccessibilityPress) {
    control.setEnabled(false);
    test::sendMouse(control, QEvent::MouseButtonPress, 8, 8);
    EXPECT_FALSE(control.knobPressed());
    test::sendMouse(control, QEvent::MouseButtonRelease, 8, 8);
    sendKey(Qt::Key_Space, " ", false);
    // This call goes straight to the control, past Qt's own dropping of input events for disabled
    // widgets, so the control has to check its enabled state itself and report the refusal.
    EXPECT_FALSE(control.accessibilityPerformPress());
    EXPECT_FALSE(control.isOn());
    EXPECT_EQ(toggles.count(), 0);
}

TEST_F(OSXSwitchTest, DisablingDuringAPressLetsTheKnobGoAndPutsItBackWithoutAnAction) {
    test::sendMouse(control, QEvent::MouseButtonPress, 8, 8);
    // The drag reaches (40 − 8) / 34, about 0.94. A release here would normally turn the switch on
    // with an action, so the test can tell a cancelled drag from a completed one.
    test::sendMouse(control, QEvent::MouseMove, 40, 8);
    // Without a press in progress, the checks after the disabling would pass without proving
    // anything.
    ASSERT_TRUE(control.knobPressed());
    control.setEnabled(false);
    // The release never reaches a disabled switch; the knob must not stay pressed or half way.
    test::sendMouse(control, QEvent::MouseButtonRelease, 40, 8);
    EXPECT_FALSE(control.knobPressed());
    settle();
    EXPECT_DOUBLE_EQ(control.knobPositionRatio(), 0.0);
    EXPECT_FALSE(control.isOn());
    EXPECT_EQ(toggles.count(), 0);

    // Enabled again, a plain click works as before.
    control.setEnabled(true);
    // A leftover drag at 0.94 would be judged by its side and not as a click. The single emission
    // counted below also confirms that the cancelled press added none.
    test::sendMouse(control, QEvent::MouseButtonPress, 8, 8);
    test::sendMouse(control, QEvent::MouseButtonRelease, 8, 8);
    EXPECT_TRUE(control.isOn());
    EXPECT_EQ(toggles.count(), 1);
}

TEST_F(OSXSwitchTest, AnOnSwitchIsDrawnOnAfterAResize) {
    control.setIsOn(true);
    // The slide has to be over before the resize, so that what is checked is the resting position
    // in the new size and not a running animation.
    settle();
    control.resize(60, 20);
    test::processAll();
    // 60 × 20: the off knob would cover x = 12; on, the accent fill lies there.
    EXPECT_DOUBLE_EQ(control.knobPositionRatio(), 1.0);
    EXPECT_TRUE(test::looksLikeAccent(test::pixelAt(control, 12, 10))) << test::pixelAt(control, 12, 10).name().toStdString();
    // The knob sits at the right end: white there.
    const QColor knob = test::pixelAt(control, 50, 10);
    EXPECT_GT(knob.red(), 230);
    EXPECT_FALSE(test::looksLikeAccent(knob));
}

TEST_F(OSXSwitchTest, SettingTheStateSlidesTheKnobAndSendsNothing) {
    control.setIsOn(true);
    time.advance(0.1);
    EXPECT_GT(control.knobPositionRatio(), 0.0);
    EXPECT_LT(control.knobPositionRatio(), 1.0);
    settle();
    EXPECT_DOUBLE_EQ(control.knobPositionRatio(), 1.0);
    // The signal is reserved for flips by the user. An owner that sets the state from its own data
    // must not get it back as a user action.
    EXPECT_EQ(toggles.count(), 0);
}

TEST(OSXSwitchNames, EachSwitchIsNamedByItsOwner) {
    // The first label becomes the accessible name, the second the help text. This test builds its
    // own switch because the fixture's has the global filter labels.
    OSXSwitch relaunch({"Relaunch after reboot", "Starts Kestovar again when the session opens"});
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&relaunch);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Relaunch after reboot");
    EXPECT_EQ(accessible->text(QAccessible::Help), "Starts Kestovar again when the session opens");
}

TEST_F(OSXSwitchTest, AssistiveTechnologySeesAGlobalFilterCheckBoxAndCanPressIt) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&control);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::CheckBox);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Global filter");
    EXPECT_EQ(accessible->text(QAccessible::Help), "Toggles filter system-wide");
    EXPECT_EQ(accessible->text(QAccessible::Value), "0");
    EXPECT_FALSE(accessible->state().checked);

    QAccessibleActionInterface* actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // A press through the accessibility interface counts as a user flip: it changes the state and
    // emits toggledByUser once, just as a click does.
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(control.isOn());
    EXPECT_EQ(toggles.count(), 1);
    // Read through the interface obtained before the press, so value and checked state must follow
    // the control and not be fixed when the interface is created.
    EXPECT_EQ(accessible->text(QAccessible::Value), "1");
    EXPECT_TRUE(accessible->state().checked);

    control.setEnabled(false);
    // The action stays callable on a disabled switch but must do nothing. The switch was on
    // before, so a press that got through would show as off and as a second emission.
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(control.isOn());
    EXPECT_EQ(toggles.count(), 1);
}

}  // namespace
}  // namespace kestovar::ui
