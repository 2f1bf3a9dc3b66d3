// Edits applied through the schedule editor's session drive the scheduling
// controller: it switches at the edited times, repetitions and ranges alike.
#include "ScheduleTestSupport.h"
#include "app/scheduling/SchedulingController.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/app/calendar/ScopedTimeZone.h"
#include "tests/app/scheduling/SchedulingTestSupport.h"

namespace kestovar::testing {
namespace {

// Wednesday 20 March 2024, 13:00 in Berlin (UTC+1).
class ScheduleEditSchedulingTest : public ScheduleStoreTest {
protected:
    void SetUp() override {
        ScheduleStoreTest::SetUp();
        harness.clock->setNow(wednesday13);
    }
    void TearDown() override { settleMain(); }

    static void settleMain() {
        while (DispatchQueue::main()->drain() > 0) {
        }
    }
    void startController() {
        SchedulingController::Environment env;
        env.store = store;
        env.clock = harness.clock;
        env.notificationCenter = &center;
        controller = SchedulingController::make(env);
        settleMain();
    }
    // What the pane does when it is left: apply, then tell the scheduling.
    void applyAndNotify() {
        ASSERT_FALSE(session->apply(*store));
        center.post(kActivationSchedulingChangedNotification);
        settleMain();
    }
    void advanceTo(Date date) {
        harness.clock->advance(date - harness.clock->now());
        settleMain();
    }
    SchedulerRequest request() const { return controller->scheduledEvent().value(); }

    ScopedTimeZone zone{"Europe/Berlin"};
    NotificationCenter center;
    std::shared_ptr<SchedulingController> controller;
};

TEST_F(ScheduleEditSchedulingTest, TheControllerSwitchesAtTheEditedTimes) {
    seedProfile("Home");
    startController();
    EXPECT_FALSE(controller->armedEventDate());

    // A period made at 14:00 on Wednesday, with a profile, repeated every day.
    open();
    const auto made = source->insertPeriod(wed, false, hm(14), hm(1));
    ASSERT_TRUE(made);
    source->setProfile("Home", *made);
    ASSERT_TRUE(source->setRepeatType(ActivationPeriod::RepeatType::everyDay, *made, false).applied);
    applyAndNotify();
    EXPECT_EQ(controller->armedEventDate(), utc(2024, 3, 20, 13));
    advanceTo(utc(2024, 3, 20, 13));
    EXPECT_EQ(request().filterStatus, true);
    EXPECT_EQ(request().profileName, "Home");
    EXPECT_EQ(request().activationEndDate, utc(2024, 3, 20, 14));

    // Thursday's member made longer: every day runs to 16:00.
    open();
    EXPECT_EQ(source->setEndTime(hm(16), indexAt(thu, hm(14))).size(), 7u);
    applyAndNotify();
    EXPECT_EQ(request().activationEndDate, utc(2024, 3, 20, 15));
    advanceTo(utc(2024, 3, 20, 15));
    EXPECT_EQ(request().filterStatus, std::nullopt) << "outside every period";
    EXPECT_EQ(request().nextEventDate, utc(2024, 3, 21, 13));
}

TEST_F(ScheduleEditSchedulingTest, ARangeOverMidnightRunsIntoTheNextDay) {
    startController();
    open();
    const auto outcome = source->addRange(RangeDayChoice::thursday, RangeDayChoice::friday, true, std::nullopt,
                                          false, hm(22), hm(6));
    ASSERT_FALSE(outcome.refusal);
    applyAndNotify();
    advanceTo(utc(2024, 3, 21, 21));  // Thursday 22:00
    EXPECT_EQ(request().filterStatus, false);
    EXPECT_EQ(request().scheduledPeriodType, scheduling::ActivationType::forcedOff);
    advanceTo(utc(2024, 3, 21, 23, 30));  // Friday 00:30: the range's Friday part
    EXPECT_EQ(request().scheduledPeriodType, scheduling::ActivationType::forcedOff);
    EXPECT_EQ(request().activationEndDate, utc(2024, 3, 22, 5));
    advanceTo(utc(2024, 3, 22, 5));
    EXPECT_EQ(request().filterStatus, std::nullopt) << "outside every period";
}

}  // namespace
}  // namespace kestovar::testing
