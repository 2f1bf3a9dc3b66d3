// The switch under an owner's control: the owner's state is shown, the user's
// flips go to the owner's latest handler and change nothing by themselves.
#include <gtest/gtest.h>

#include <vector>

#include "app/ui/frame/controls/painted/OSXSwitch.h"
#include "app/ui/frame/controls/painted/Switch.h"
#include "tests/app/ui/frame/controls/painted/PaintedTestSupport.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui {
namespace {

// Tests the wrapper that lets an owner hold the state of a switch. Each apply() passes in the
// owner's state and the handler for user flips; clicks then go through the real control to that
// handler. A flip shows on the control at once, but the owner's state wins at the next apply().
class SwitchWrapperTest : public ::testing::Test {
protected:
    void click() {
        test::sendMouse(*wrapper.control(), QEvent::MouseButtonPress, 8, 8);
        test::sendMouse(*wrapper.control(), QEvent::MouseButtonRelease, 8, 8);
    }
    void settle() { time.advance(0.4); }

    test::UiClock time;
    // Must precede the wrapper: the configuration callback increments it through this, so it has
    // to be initialised before the wrapper could run the callback.
    int configured = 0;
    Switch wrapper{OSXSwitch::globalFilterLabels(), [this](OSXSwitch& control) {
        ++configured;
        control.setOnText("ON");
        control.resize(50, 16);
    }};
};

TEST_F(SwitchWrapperTest, ConfigurationRunsOnceOnTheNewSwitch) {
    wrapper.apply(true, nullptr);
    wrapper.apply(false, nullptr);
    EXPECT_EQ(configured, 1);
    EXPECT_EQ(wrapper.control()->onText(), "ON");
}

TEST_F(SwitchWrapperTest, AUserFlipReportsTheNewStateOnceAndTheNextApplyShowsTheOwnersState) {
    bool ownerState = false;
    std::vector<bool> reported;
    wrapper.apply(ownerState, [&](bool isOn) { reported.push_back(isOn); });
    click();
    // The handler gets the state the user asked for, although ownerState is still false.
    EXPECT_EQ(reported, std::vector<bool>{true});
    // The owner kept its state: the next apply puts the switch back.
    wrapper.apply(ownerState, [&](bool isOn) { reported.push_back(isOn); });
    settle();
    EXPECT_FALSE(wrapper.control()->isOn());
    EXPECT_DOUBLE_EQ(wrapper.control()->knobPositionRatio(), 0.0);
    // Putting the switch back is the owner's doing, so it is not reported as another flip.
    EXPECT_EQ(reported.size(), 1u);
}

TEST_F(SwitchWrapperTest, ChangingTheOwnersStateMovesTheSwitchWithoutReportingIt) {
    int reports = 0;
    wrapper.apply(true, [&](bool) { ++reports; });
    settle();
    EXPECT_TRUE(wrapper.control()->isOn());
    EXPECT_DOUBLE_EQ(wrapper.control()->knobPositionRatio(), 1.0);
    wrapper.apply(false, [&](bool) { ++reports; });
    settle();
    EXPECT_FALSE(wrapper.control()->isOn());
    EXPECT_EQ(reports, 0);
}

TEST_F(SwitchWrapperTest, FlipsGoToTheHandlerOfTheLatestApplyNotTheFirst) {
    std::vector<std::string> calls;
    wrapper.apply(false, [&](bool) { calls.push_back("first"); });
    // The state is the same as before, yet the handler must still be replaced; skipping an apply()
    // with an unchanged state would leave the first one in use.
    wrapper.apply(false, [&](bool) { calls.push_back("latest"); });
    click();
    EXPECT_EQ(calls, std::vector<std::string>{"latest"});
}

TEST_F(SwitchWrapperTest, WithoutAHandlerAFlipOnlyChangesTheLookUntilTheNextApply) {
    wrapper.apply(false, nullptr);
    click();
    EXPECT_TRUE(wrapper.control()->isOn());
    wrapper.apply(false, nullptr);
    // No settling is needed: the state changes with the call, and only the knob takes time.
    EXPECT_FALSE(wrapper.control()->isOn());
}

}  // namespace
}  // namespace kestovar::ui
