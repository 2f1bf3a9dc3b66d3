/*
 * Runs the scheduling controller against a real store, a manual clock and a private notification
 * center, and records each request it publishes. Work reaches the controller by a timer firing or
 * by a posted notification, and its effects appear once the main queue has been drained. The
 * fixture's helpers therefore drain the queue after they start the controller, move the time or
 * post. Tests then compare the last published request with the date of the armed timer. Local time
 * is Berlin unless a test changes it, while expected dates are in UTC.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "../profiles/ProfilesTestSupport.h"
#include "SchedulingTestSupport.h"
#include "app/profiles/Profile.h"
#include "app/scheduling/SchedulingController.h"
#include "platform/log/Log.h"
#include "tests/app/calendar/ScopedTimeZone.h"

namespace kestovar::testing {
namespace {

using scheduling::ActivationEvent;
using scheduling::ActivationType;

// A manual clock whose time moves on once by `step` seconds right after it is
// next read, as real time passes while the schedule is being read.
class SteppingClock final : public Clock {
public:
    // Shares the fixture's clock instead of copying it, so setNow, advance and pendingCount on
    // that clock still apply to a controller that uses this one.
    explicit SteppingClock(std::shared_ptr<ManualClock> inner) : inner_(std::move(inner)) {}
    Date now() const override {
        // The time is taken before the step, so the caller is left holding a moment that is
        // already in the past.
        const Date seen = inner_->now();
        // The step is cleared before the clock advances. If advancing leads to another read, that
        // read finds no step left and time moves on just once.
        if (const auto step = std::exchange(step_, std::nullopt)) inner_->advance(*step);
        return seen;
    }
    Duration uptime() const override { return inner_->uptime(); }
    // Timers go to the inner clock, so moving the fixture's clock fires them and its pending count
    // includes them. The tokens are the inner clock's own, as cancel needs.
    Token schedule(Deadline deadline, std::function<void()> fire) override {
        return inner_->schedule(deadline, std::move(fire));
    }
    void cancel(Token token) override { inner_->cancel(token); }
    void stepAfterNextRead(double seconds) { step_ = seconds; }

private:
    std::shared_ptr<ManualClock> inner_;
    // Mutable because now() is const but has to use up the step.
    mutable std::optional<double> step_;
};

// Wednesday 20 March 2024, 13:00 in Berlin (UTC+1 until 31 March).

class SchedulingControllerTest : public ::testing::Test {
protected:
    // The time is set before a controller exists, so its first run already sees Wednesday 13:00.
    SchedulingControllerTest() : clock(harness.clock), store(harness.makeStore()) { clock->setNow(wednesday13); }
    // The main queue is shared by the whole process. Draining it here runs leftover blocks while
    // the fixture's members still exist, instead of during a later test.
    ~SchedulingControllerTest() override { settle(); }

    // After this returns, values holds two entries: the empty request delivered on subscribing and
    // the result of the first run. Counts in the tests build on that. Passing no clock selects the
    // fixture's own.
    std::shared_ptr<SchedulingController> start(std::shared_ptr<Clock> controllerClock = nullptr) {
        SchedulingController::Environment env;
        env.store = store;
        env.clock = controllerClock ? std::move(controllerClock) : clock;
        // A plain pointer to a fixture member. The tests keep the controller in a local variable,
        // so it is gone before the center is.
        env.notificationCenter = &center;
        auto controller = SchedulingController::make(env);
        subscription = controller->scheduledEvent().sink([this](const SchedulerRequest& r) { values.push_back(r); });
        settle();
        return controller;
    }

    static void settle() {
        // Repeats until a pass runs nothing, because a drained block may queue further ones.
        while (DispatchQueue::main()->drain() > 0) {
        }
    }
    void advanceTo(Date date) {
        // Moves time forward by the difference, as if it had passed, so timers on the way come
        // due. Tests use setNow instead to stand for a clock that was set to another time.
        clock->advance(date - clock->now());
        settle();
    }
    void post(std::string_view name) {
        center.post(name);
        settle();
    }

    // Returns the row the store assigned; the tests pass 0 as a placeholder. Insertion order
    // matters where periods overlap, since the first by row wins.
    std::int64_t insert(const ActivationPeriod& p) {
        std::int64_t row = 0;
        edit([&](StoreSession& s) { row = ActivationPeriod::insert(p, s).rowId; });
        return row;
    }
    Profile createProfile(const std::string& name) {
        Profile made;
        edit([&](StoreSession& s) { made = Profile::create(name, s); });
        return made;
    }
    // ASSERT macros need a function returning void, which is why insert and createProfile hand
    // their results out through captured variables. A failure ends this helper, not the test that
    // called it.
    void edit(const ConfigurationStore::Work& work) {
        const auto error = store->edit(work);
        ASSERT_FALSE(error) << error->description;
    }
    // Needs at least one recorded value, so a test must subscribe first, normally through start().
    const SchedulerRequest& last() const { return values.back(); }

    // Comes first among the members, so the zone is already set when the harness and store are
    // built and stays in place until they are gone.
    ScopedTimeZone zone{"Europe/Berlin"};
    // Must stay above clock and store, which the constructor initializes from it; members are
    // initialized in the order they are declared.
    StoreHarness harness;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<ConfigurationStore> store;
    NotificationCenter center;
    LogCapture logs;
    std::vector<SchedulerRequest> values;
    // Declared after values so that it is destroyed first; its sink appends to that vector.
    Cancellable subscription;
};

// The first run publishes although its result equals the initial value, so an unchanged request is
// not filtered out.
TEST_F(SchedulingControllerTest, AnEmptyScheduleGivesTheEmptyRequestAndArmsNoTimer) {
    const auto controller = start();
    ASSERT_EQ(values.size(), 2u);  // the subject's initial value, then the first run's
    EXPECT_EQ(last(), SchedulerRequest{});
    EXPECT_EQ(last().description(), "Not in a scheduled period, next event=none type=none profile=Default profile");
    EXPECT_FALSE(controller->armedEventDate());
    EXPECT_EQ(clock->pendingCount(), 0u);
}

// Builds the controller by hand because start() drains the queue, which would hide the moment
// between creation and the first run.
TEST_F(SchedulingControllerTest, TheFirstRequestIsPublishedOnTheMainQueueAfterCreation) {
    insert(period(0, wednesday, 10, 4));
    SchedulingController::Environment env;
    env.store = store;
    env.clock = clock;
    env.notificationCenter = &center;
    const auto controller = SchedulingController::make(env);
    subscription = controller->scheduledEvent().sink([this](const SchedulerRequest& r) { values.push_back(r); });
    // Creation has only queued the run so far. A subscriber that joins right after make()
    // therefore misses nothing.
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0], SchedulerRequest{});
    settle();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(last().filterStatus, true);
    EXPECT_EQ(controller->scheduledEvent().value(), last());
}

TEST_F(SchedulingControllerTest, InsideAForceOnPeriodWithAProfile) {
    const auto home = createProfile("Home");
    // The period refers to the profile by its row, whereas the request reports profileId. The two
    // are different identifiers.
    insert(period(0, wednesday, 10, 4, forceOn, home.rowId));
    const auto controller = start();
    const auto& r = last();
    EXPECT_EQ(r.filterStatus, true);
    EXPECT_EQ(r.profileName, "Home");
    EXPECT_EQ(r.profileIdentifier, home.profileId);
    EXPECT_EQ(r.activationStartDate, utc(2024, 3, 20, 9));
    EXPECT_EQ(r.activationEndDate, utc(2024, 3, 20, 13));
    EXPECT_EQ(r.nextEventDate, utc(2024, 3, 20, 13));
    EXPECT_EQ(r.nextActivationEvent, ActivationEvent::endOfPeriod);
    EXPECT_EQ(r.scheduledPeriodType, ActivationType::forcedOn);
    EXPECT_EQ(r.description(),
              "ON, next event=endOfPeriod type=forcedOn from 2024-03-20 09:00:00 +0000 to 2024-03-20 13:00:00 +0000 "
              "next event at 2024-03-20 13:00:00 +0000 profile=Home");
    EXPECT_EQ(controller->armedEventDate(), utc(2024, 3, 20, 13));
}

TEST_F(SchedulingControllerTest, InsideAForceOffPeriodWithoutAProfile) {
    insert(period(0, wednesday, 12, 2, forceOff));
    const auto controller = start();
    const auto& r = last();
    EXPECT_EQ(r.filterStatus, false);
    EXPECT_FALSE(r.profileName);
    EXPECT_FALSE(r.profileIdentifier);
    EXPECT_EQ(r.scheduledPeriodType, ActivationType::forcedOff);
    const std::string text = r.description();
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix.
    EXPECT_EQ(text.rfind("OFF, next event=endOfPeriod type=forcedOff from ", 0), 0u) << text;
    EXPECT_TRUE(text.ends_with(" profile=Default profile")) << text;
}

// The first period ends at 14:00 local, 13:00 UTC, exactly when the second begins. As the end is
// exclusive and the start inclusive, a single run goes straight from one to the other.
TEST_F(SchedulingControllerTest, TheTimerAtABoundaryBetweenAdjacentPeriodsReportsTheNextOne) {
    const auto home = createProfile("Home");
    const auto work = createProfile("Work");
    insert(period(0, wednesday, 10, 4, forceOn, home.rowId));
    insert(period(0, wednesday, 14, 2, forceOff, work.rowId));
    const auto controller = start();
    ASSERT_EQ(controller->armedEventDate(), utc(2024, 3, 20, 13));

    advanceTo(utc(2024, 3, 20, 13));
    // Two values from the start plus one for the boundary: no extra request for a gap between the
    // periods.
    ASSERT_EQ(values.size(), 3u);
    EXPECT_TRUE(logs.contains("Scheduler", "Scheduler wake up"));
    EXPECT_EQ(last().filterStatus, false);
    EXPECT_EQ(last().profileName, "Work");
    EXPECT_EQ(last().profileIdentifier, work.profileId);
    EXPECT_EQ(last().activationStartDate, utc(2024, 3, 20, 13));
    EXPECT_EQ(last().activationEndDate, utc(2024, 3, 20, 15));
    EXPECT_EQ(controller->armedEventDate(), utc(2024, 3, 20, 15));

    // After the last period of the day: next week's first, its profile not announced.
    advanceTo(utc(2024, 3, 20, 15));
    ASSERT_EQ(values.size(), 4u);
    // On an optional this checks that the status is unset, not that it is false. Tests for a
    // force-off period compare with false instead.
    EXPECT_FALSE(last().filterStatus);
    EXPECT_FALSE(last().profileName);
    EXPECT_EQ(last().nextActivationEvent, ActivationEvent::startOfPeriod);
    EXPECT_EQ(last().scheduledPeriodType, ActivationType::forcedOn);
    EXPECT_EQ(last().nextEventDate, utc(2024, 3, 27, 9));
    EXPECT_EQ(controller->armedEventDate(), utc(2024, 3, 27, 9));
}

TEST_F(SchedulingControllerTest, PeriodsOnTheDayOfASpringClockChangeFollowTheTimer) {
    clock->setNow(utc(2024, 3, 30, 22, 30));  // Saturday 23:30 CET
    insert(period(0, sunday, 1, 3));
    const auto controller = start();
    EXPECT_EQ(last().nextEventDate, utc(2024, 3, 31, 0));

    advanceTo(utc(2024, 3, 31, 0));  // 01:00 CET
    EXPECT_EQ(last().filterStatus, true);
    EXPECT_EQ(last().activationEndDate, utc(2024, 3, 31, 2));  // 04:00 CEST, as the week view draws it
    EXPECT_EQ(controller->armedEventDate(), utc(2024, 3, 31, 2));

    // The next start is a week on by the wall clock, but only 6 days and 23 hours after this one
    // because of the lost hour: from 31 March 00:00 UTC to 6 April 23:00 UTC.
    advanceTo(utc(2024, 3, 31, 2));
    EXPECT_FALSE(last().filterStatus);
    EXPECT_EQ(last().nextEventDate, utc(2024, 4, 6, 23));  // next Sunday 01:00 CEST
    EXPECT_EQ(controller->armedEventDate(), utc(2024, 4, 6, 23));
}

TEST_F(SchedulingControllerTest, APeriodRunningPastMidnightStaysCurrentAfterMidnight) {
    clock->setNow(utc(2024, 3, 19, 22));  // Tuesday 23:00
    insert(period(0, tuesday, 22, 4));
    const auto controller = start();
    EXPECT_EQ(last().filterStatus, true);
    EXPECT_EQ(controller->armedEventDate(), utc(2024, 3, 20, 1));

    // No timer is due yet, as the period ends at 01:00 UTC. The notification is what forces a run
    // after midnight, when the period belongs to yesterday's weekday.
    advanceTo(utc(2024, 3, 20, 0));  // Wednesday 01:00: recomputed on a clock change
    post(kSystemClockDidChangeNotification);
    EXPECT_EQ(last().filterStatus, true);
    EXPECT_EQ(last().activationStartDate, utc(2024, 3, 19, 21));
    EXPECT_EQ(last().activationEndDate, utc(2024, 3, 20, 1));
    EXPECT_EQ(controller->armedEventDate(), utc(2024, 3, 20, 1));

    advanceTo(utc(2024, 3, 20, 1));
    EXPECT_FALSE(last().filterStatus);
    EXPECT_EQ(last().nextEventDate, utc(2024, 3, 26, 21));
}

// Row 1 covers 14:00 to 15:00 and row 2 covers 12:00 to 18:00. The timer has to stop at 13:00 UTC
// for the takeover, not at the longer period's end at 17:00 UTC.
TEST_F(SchedulingControllerTest, AnOverlappingPeriodThatOutranksTheCurrentOneTakesOverAtItsStart) {
    insert(period(0, wednesday, 14, 1, forceOff));  // first by row
    insert(period(0, wednesday, 12, 6, forceOn));
    const auto controller = start();
    EXPECT_EQ(last().filterStatus, true);
    EXPECT_EQ(controller->armedEventDate(), utc(2024, 3, 20, 13));

    advanceTo(utc(2024, 3, 20, 13));
    EXPECT_EQ(last().filterStatus, false);
    EXPECT_EQ(controller->armedEventDate(), utc(2024, 3, 20, 14));

    advanceTo(utc(2024, 3, 20, 14));  // the longer period is in force again until it ends
    EXPECT_EQ(last().filterStatus, true);
    // The period's own start at 12:00 local, not the moment it resumed.
    EXPECT_EQ(last().activationStartDate, utc(2024, 3, 20, 11));
    EXPECT_EQ(controller->armedEventDate(), utc(2024, 3, 20, 17));
}

TEST_F(SchedulingControllerTest, AScheduleChangeRecomputesAndReplacesTheTimer) {
    insert(period(0, wednesday, 14, 1));
    const auto controller = start();
    ASSERT_EQ(controller->armedEventDate(), utc(2024, 3, 20, 13));

    // Starts at 13:30 local, 12:30 UTC, which is ahead of the timer already armed for 13:00 UTC.
    const auto sooner = insert(period(0, wednesday, 13.5, 0.25, forceOff));
    post(kActivationSchedulingChangedNotification);
    EXPECT_TRUE(logs.contains("Scheduler", "Scheduling setup changed, recomputing"));
    EXPECT_EQ(last().nextEventDate, utc(2024, 3, 20, 12, 30));
    EXPECT_EQ(controller->armedEventDate(), utc(2024, 3, 20, 12, 30));
    // Still one timer: the new one replaced the old one and was not added beside it.
    EXPECT_EQ(clock->pendingCount(), 1u);

    // Removes just the sooner period, so the timer has to move back to the later one.
    edit([&](StoreSession& s) {
        SQLite::Statement q(s.db(), "DELETE FROM ActivationPeriod WHERE id = ?");
        q.bind(1, sooner);
        q.exec();
    });
    post(kActivationSchedulingChangedNotification);
    EXPECT_EQ(controller->armedEventDate(), utc(2024, 3, 20, 13));
    const auto published = values.size();
    // Stops between the dropped 12:30 timer and the valid one at 13:00. A new value here would
    // mean that the old timer was still alive.
    advanceTo(utc(2024, 3, 20, 12, 45));  // the replaced timer's time passes without a run
    EXPECT_EQ(values.size(), published);
    EXPECT_EQ(clock->pendingCount(), 1u);
}

TEST_F(SchedulingControllerTest, AClockChangeRecomputes) {
    insert(period(0, wednesday, 10, 4));
    const auto controller = start();
    EXPECT_EQ(last().filterStatus, true);

    // 09:00 local is before the period's start, so the reading goes from inside the period to
    // waiting for it, on the same day.
    clock->setNow(utc(2024, 3, 20, 8));  // set back to 09:00
    post(kSystemClockDidChangeNotification);
    EXPECT_TRUE(logs.contains("Scheduler", "Time changed, recomputing schedule"));
    EXPECT_FALSE(last().filterStatus);
    EXPECT_EQ(last().nextActivationEvent, ActivationEvent::startOfPeriod);
    EXPECT_EQ(controller->armedEventDate(), utc(2024, 3, 20, 9));
}

TEST_F(SchedulingControllerTest, ATimeZoneChangeRecomputesInTheNewZone) {
    insert(period(0, wednesday, 10, 4));
    const auto controller = start();
    EXPECT_EQ(last().filterStatus, true);

    // The instant stays 12:00 UTC and only its local reading changes. The controller must
    // therefore use the new zone on this run and not one it kept from its creation.
    ScopedTimeZone::set("America/New_York");  // 08:00 EDT
    post(kSystemTimeZoneDidChangeNotification);
    EXPECT_TRUE(logs.contains("Scheduler", "Time zone changed, recomputing schedule"));
    EXPECT_FALSE(last().filterStatus);
    EXPECT_EQ(last().nextEventDate, utc(2024, 3, 20, 14));  // 10:00 EDT
    EXPECT_EQ(controller->armedEventDate(), utc(2024, 3, 20, 14));
}

TEST_F(SchedulingControllerTest, ABoundaryThatPassesWhileComputingIsCaughtUpAtOnce) {
    insert(period(0, wednesday, 10, 4));
    insert(period(0, wednesday, 15, 1, forceOff));
    const auto stepping = std::make_shared<SteppingClock>(clock);
    // No step is set yet, so the first run behaves as with the plain clock and arms the end of the
    // period.
    const auto controller = start(stepping);
    ASSERT_EQ(controller->armedEventDate(), utc(2024, 3, 20, 13));

    clock->setNow(utc(2024, 3, 20, 12, 59, 59));
    // The run reads 12:59:59 and finds an end at 13:00:00, but by then the clock shows 13:00:01.
    // Arming that date would be too late, so it computes again. The step is used up, and the
    // second pass finds the 15:00 period, 14:00 UTC.
    stepping->stepAfterNextRead(2);  // the period ends while the schedule is read
    post(kSystemClockDidChangeNotification);
    EXPECT_TRUE(logs.contains("Scheduler", "Next scheduler event already passed, recomputing"));
    EXPECT_FALSE(last().filterStatus);
    EXPECT_EQ(last().nextEventDate, utc(2024, 3, 20, 14));
    EXPECT_EQ(controller->armedEventDate(), utc(2024, 3, 20, 14));

    advanceTo(utc(2024, 3, 20, 14));
    EXPECT_EQ(last().filterStatus, false);
    EXPECT_EQ(last().scheduledPeriodType, ActivationType::forcedOff);
}

TEST_F(SchedulingControllerTest, AnEventThatStaysPastIsRetriedAMinuteLaterWithoutABusyLoop) {
    // Starts two hours before Thursday's start: its start lies before the
    // moment it is found as the next period.
    clock->setNow(utc(2024, 3, 20, 22));  // Wednesday 23:00
    // Runs from Wednesday 22:00 to Thursday 02:00 local. At Wednesday 23:00 it is not yet in force
    // but is found as next, with a start of 21:00 UTC that is an hour old.
    insert(period(0, thursday, -2, 4));
    const auto controller = start();
    // Computing again cannot help while the clock stands still, so the number of immediate repeats
    // is capped. After that a timer is set for one minute later, 22:01 UTC.
    EXPECT_EQ(logs.count("Next scheduler event already passed, recomputing"),
              static_cast<size_t>(SchedulingController::maxCatchUps));
    EXPECT_EQ(values.size(), 2u);  // one run, one value
    EXPECT_EQ(last().nextEventDate, utc(2024, 3, 20, 21));
    EXPECT_EQ(controller->armedEventDate(), utc(2024, 3, 20, 22, 1));

    advanceTo(utc(2024, 3, 20, 22, 1));
    // The repeats inside a run publish nothing of their own, so each wake-up adds a single value.
    EXPECT_EQ(values.size(), 3u);
    EXPECT_EQ(controller->armedEventDate(), utc(2024, 3, 20, 22, 2));

    advanceTo(utc(2024, 3, 20, 23, 30));  // Thursday 00:30: the period is in force
    EXPECT_EQ(last().filterStatus, true);
    // Once the local date is Thursday, the period counts as today's and the timer returns to a
    // real boundary, its end at 02:00 local.
    EXPECT_EQ(controller->armedEventDate(), utc(2024, 3, 21, 1));
}

TEST_F(SchedulingControllerTest, AnUnreadableScheduleCountsAsEmpty) {
    insert(period(0, wednesday, 10, 4));
    const auto controller = start();
    // Makes sure a timer exists beforehand, so that its absence below shows it was cancelled.
    ASSERT_TRUE(controller->armedEventDate());

    // Dropping the table makes the next fetch fail. The earlier force-on result must not survive
    // that failure.
    edit([](StoreSession& s) { s.db().exec("DROP TABLE ActivationPeriod"); });
    post(kActivationSchedulingChangedNotification);
    EXPECT_TRUE(logs.contains("Unable to execute fetch request "));
    EXPECT_EQ(last(), SchedulerRequest{});
    EXPECT_FALSE(controller->armedEventDate());
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(SchedulingControllerTest, EveryRunPublishesAndAReleasedControllerStops) {
    insert(period(0, wednesday, 10, 4));
    auto controller = start();
    post(kActivationSchedulingChangedNotification);
    post(kSystemClockDidChangeNotification);
    // Two values from start() and one for each notification, though the schedule and the time
    // stayed the same.
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[1], values[2]);
    EXPECT_EQ(values[2], values[3]);
    for (const auto& record : logs.records()) {
        if (record.message != "Updating scheduling") continue;
        EXPECT_EQ(record.category, "Scheduler");
        EXPECT_EQ(record.level, LogLevel::info);
    }
    // Three runs: the first one and the two notifications. The count also shows that the loop
    // above had records to check.
    EXPECT_EQ(logs.count("Updating scheduling"), 3u);

    // Releasing the controller must cancel its timer. The subscription stays with the fixture, so
    // anything still published would be recorded.
    controller.reset();
    EXPECT_EQ(clock->pendingCount(), 0u);
    post(kActivationSchedulingChangedNotification);
    // Passes the period's end at 13:00 UTC, where the cancelled timer would have fired.
    advanceTo(utc(2024, 3, 20, 14));
    EXPECT_EQ(values.size(), 4u);
}

}  // namespace
}  // namespace kestovar::testing
