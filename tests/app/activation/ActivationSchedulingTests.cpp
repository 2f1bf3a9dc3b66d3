// The scheduling controller and the activation controller wired as the
// application wires them, on one ManualClock in Berlin's time zone, across
// period boundaries, a night with the switch to summer time and a clock step.
#include "ActivationTestSupport.h"
#include "tests/app/scheduling/SchedulingTestSupport.h"
#include "app/profiles/ActivationPeriod.h"
#include "app/profiles/ProfileNames.h"
#include "app/scheduling/SchedulingController.h"

namespace kestovar::testing {
namespace {

struct Expected {
    std::optional<bool> periodFilter;  // the schedule's request
    std::optional<Date> nextEvent;
    bool on;  // the published status
    SchedulerStatus scheduler;
    std::string profile;
};

class ScheduleAndActivation : public ActivationFixture {
protected:
    void SetUp() override {
        ActivationFixture::SetUp();
        // Saturday 30 March 2024, 21:00 in Berlin; summer time begins at 02:00 on Sunday.
        clock->setNow(utc(2024, 3, 30, 20));
        std::int64_t weekendRowId = 0;
        ASSERT_FALSE(store->edit([&](StoreSession& s) {
            weekendRowId = Profile::create("Weekend", s).rowId;
            ActivationPeriod::insert(period(0, saturday, 22, 1, forceOn), s);  // 21:00-22:00 UTC
            ActivationPeriod::insert(period(0, sunday, 1, 3, forceOn), s);    // 01:00-04:00 on the clock: 00:00-02:00 UTC
            ActivationPeriod::insert(period(0, sunday, 8, 2, forceOff, weekendRowId), s);  // 08:00 summer time: 06:00 UTC
        }));
        setBoolSetting("EnableScheduledActivation", true);
        makeController();
        SchedulingController::Environment env;
        env.store = store;
        env.clock = clock;
        env.calendar = calendar;
        env.notificationCenter = &notifications;
        scheduler = SchedulingController::make(env);
        controller->connectSchedulerRequests(scheduler->scheduledEvent());
        sendUser(UserActivationRequest{});
        sendNetwork(networkSnapshot({"Home"}));
    }

    void TearDown() override {
        scheduler.reset();
        ActivationFixture::TearDown();
    }

    void expect(const Expected& e) {
        const SchedulerRequest request = scheduler->scheduledEvent().value();
        EXPECT_EQ(request.filterStatus, e.periodFilter);
        EXPECT_EQ(request.nextEventDate, e.nextEvent);
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(last().globalFilter, e.on);
        EXPECT_EQ(last().schedulerStatus, e.scheduler);
        EXPECT_EQ(last().profileName, e.profile);
        EXPECT_EQ(last().nextSchedulerEvent, e.nextEvent);
    }

    // Runs the clock to a few seconds past `date`, within the timers' leeway.
    void runTo(Date date) { advance(date + 5 - clock->now()); }

    ScopedTimeZone berlin{"Europe/Berlin"};
    std::shared_ptr<SchedulingController> scheduler;
};

TEST_F(ScheduleAndActivation, BoundariesTheSummerTimeSwitchAndAClockStep) {
    const std::string none = noProfileName;
    expect({std::nullopt, utc(2024, 3, 30, 21), false, SchedulerStatus::inactive, none});

    runTo(utc(2024, 3, 30, 21));
    expect({true, utc(2024, 3, 30, 22), true, SchedulerStatus::active, none});

    runTo(utc(2024, 3, 30, 22));
    expect({std::nullopt, utc(2024, 3, 31, 0), false, SchedulerStatus::inactive, none});

    const size_t beforeMidnight = statuses.size();
    runTo(utc(2024, 3, 30, 23));  // local midnight
    EXPECT_EQ(statuses.size(), beforeMidnight + 1) << "the day change recomputes";
    expect({std::nullopt, utc(2024, 3, 31, 0), false, SchedulerStatus::inactive, none});
    // Sunday has 23 hours: the next midnight is at 22:00 UTC.
    EXPECT_EQ(controller->dayChangeDate(), utc(2024, 3, 31, 22));

    runTo(utc(2024, 3, 31, 0));
    expect({true, utc(2024, 3, 31, 2), true, SchedulerStatus::active, none});

    // Until 04:00 on the clock, as the week view draws it: two hours, the skipped one left out.
    runTo(utc(2024, 3, 31, 2));
    expect({std::nullopt, utc(2024, 3, 31, 6), false, SchedulerStatus::inactive, none});

    runTo(utc(2024, 3, 31, 6));
    expect({false, utc(2024, 3, 31, 8), false, SchedulerStatus::active, "Weekend"});
    EXPECT_TRUE(last().schedulerForcesProfile);
    EXPECT_EQ(last().profileActivation, ProfileActivation::automatic);

    // The clock is set back into Saturday's period.
    clock->setNow(utc(2024, 3, 30, 21, 30));
    notifications.post(kSystemClockDidChangeNotification);
    drain();
    expect({true, utc(2024, 3, 30, 22), true, SchedulerStatus::active, none});
    EXPECT_EQ(controller->dayChangeDate(), utc(2024, 3, 30, 23));
    EXPECT_EQ(scheduler->armedEventDate(), utc(2024, 3, 30, 22));
}

}  // namespace
}  // namespace kestovar::testing
