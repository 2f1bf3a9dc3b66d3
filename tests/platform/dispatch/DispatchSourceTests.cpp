/*
 * Exercises a timer source against a manual clock, so deadlines are reached by moving the clock
 * and no test sleeps. Delivery has two stages: a passed deadline queues an event on the timer's
 * queue, and the handler runs only when that queue is drained or flushed. Tests stop between the
 * stages to suspend, cancel or release the timer while an event is waiting. Most share a fixture
 * whose handler logs the clock's time.
 */
#include "platform/dispatch/DispatchSource.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/platform/dispatch/VirtualTime.h"

namespace kestovar {
namespace {

// Timers deliver on the main queue here, so that a test decides when queued
// events run (drain) and sees coalescing.
class DispatchSourceTimerTest : public testing::VirtualTimeTest {
protected:
    // Logs the time at which the handler runs, not the deadline that caused it, so a late drain
    // shows up as a later number. The handler captures the fixture, which outlives the timers
    // local to a test.
    std::shared_ptr<DispatchSourceTimer> makeTimer() {
        auto timer = DispatchSourceTimer::make(main);
        timer->setEventHandler([this] { fires.push_back(clock->now().timeIntervalSinceReferenceDate()); });
        return timer;
    }

    std::vector<double> fires;  // now() when each handler ran
};

TEST_F(DispatchSourceTimerTest, StartsSuspendedAndFiresOnceOnResumeForMissedDeadlines) {
    auto timer = makeTimer();
    EXPECT_TRUE(timer->isSuspended());
    timer->schedule(clock->after(10), 10.0);
    advanceInSteps(35, 5);
    EXPECT_TRUE(fires.empty());

    timer->resume();  // three deadlines passed while suspended: one event
    EXPECT_FALSE(timer->isSuspended());
    main->drain();
    EXPECT_EQ(fires, std::vector<double>{35});
    // The grid of the first deadline is kept: next at 40, 50.
    advanceInSteps(15, 5);
    EXPECT_EQ(fires, (std::vector<double>{35, 40, 50}));
}

TEST_F(DispatchSourceTimerTest, RepeatsAtPreviousDeadlinePlusInterval) {
    auto timer = makeTimer();
    timer->schedule(clock->after(30), 300.0);
    timer->resume();
    // Steps of 10 land exactly on every deadline, and 930 = 30 + 3 * 300 puts the fourth fire on
    // the last step.
    advanceInSteps(930, 10);
    EXPECT_EQ(fires, (std::vector<double>{30, 330, 630, 930}));
}

TEST_F(DispatchSourceTimerTest, OneShotFiresOnceAndPastDeadlinesFireAtOnce) {
    auto timer = makeTimer();
    timer->schedule(clock->after(5));
    timer->resume();
    advanceInSteps(100, 5);
    EXPECT_EQ(fires, std::vector<double>{5});
    // Without an interval, nothing may stay scheduled on the clock after the single fire.
    EXPECT_EQ(clock->pendingCount(), 0u);

    auto late = makeTimer();
    late->schedule(Deadline::wallClock(clock->now() - 60));
    late->resume();
    main->drain();
    // The late timer's deadline was 40, but its handler runs at 100, where the clock stands.
    EXPECT_EQ(fires, (std::vector<double>{5, 100}));
}

TEST_F(DispatchSourceTimerTest, FiresCoalesceWhileAnEventIsQueued) {
    auto timer = makeTimer();
    timer->schedule(clock->after(1), 1.0);
    timer->resume();
    clock->advance(10);  // ten fires, nothing drained in between
    EXPECT_EQ(main->drain(), 1u);
    // Deadlines 1 to 10 share one event, which logs 10 because the clock had already moved there
    // before the drain.
    EXPECT_EQ(fires, std::vector<double>{10});
    advanceInSteps(2, 1);
    EXPECT_EQ(fires, (std::vector<double>{10, 11, 12}));
}

TEST_F(DispatchSourceTimerTest, SuspensionsCount) {
    auto timer = makeTimer();
    timer->schedule(clock->after(1), 1.0);
    timer->resume();
    timer->resume();  // unbalanced: ignored, not a negative count
    advanceInSteps(1, 1);
    ASSERT_EQ(fires.size(), 1u);

    timer->suspend();
    timer->suspend();
    timer->resume();
    // The count goes 0, 1, 2, then back to 1. Had the extra resume above taken it to -1, it would
    // be 0 here and the timer would be running.
    EXPECT_TRUE(timer->isSuspended());
    advanceInSteps(3, 1);
    EXPECT_EQ(fires.size(), 1u);
    timer->resume();
    main->drain();
    // Deadlines 2, 3 and 4 passed while suspended and collapse into one event at 4.
    EXPECT_EQ(fires, (std::vector<double>{1, 4}));

    // Suspending with an event already queued holds it until resumed.
    clock->advance(1);
    timer->suspend();
    main->drain();
    EXPECT_EQ(fires.size(), 2u);
    timer->resume();
    main->drain();
    EXPECT_EQ(fires, (std::vector<double>{1, 4, 5}));
}

TEST_F(DispatchSourceTimerTest, CancelDropsAQueuedEventAndReleasesTheHandler) {
    auto timer = DispatchSourceTimer::make(main);
    auto owner = std::make_shared<int>(0);
    std::weak_ptr<int> watch = owner;
    int calls = 0;
    timer->setEventHandler([owner, &calls] { ++calls; });
    // Leaves the handler's copy as the sole owner, so `watch` expires exactly when the handler is
    // destroyed.
    owner.reset();
    timer->schedule(clock->after(1), 1.0);
    timer->resume();
    clock->advance(1);  // event queued on the main queue
    timer->cancel();
    EXPECT_TRUE(timer->isCancelled());
    // Checked before the drain: the event still queued must not keep the handler alive.
    EXPECT_TRUE(watch.expired());
    main->drain();
    clock->advance(10);
    main->drain();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(clock->pendingCount(), 0u);

    // Cancelled is final.
    timer->setEventHandler([&calls] { ++calls; });
    timer->schedule(clock->after(1));
    timer->resume();
    clock->advance(5);
    main->drain();
    EXPECT_EQ(calls, 0);
}

TEST_F(DispatchSourceTimerTest, ReleasingTheTimerStopsIt) {
    auto timer = makeTimer();
    timer->schedule(clock->after(1), 1.0);
    timer->resume();
    clock->advance(1);  // event queued
    timer.reset();
    // Destroying the timer takes its repeating deadline off the clock; the event already queued
    // must then do nothing when drained.
    EXPECT_EQ(clock->pendingCount(), 0u);
    advanceInSteps(5, 1);
    EXPECT_TRUE(fires.empty());
}

TEST_F(DispatchSourceTimerTest, WallDeadlinesFollowClockChangesMonotonicOnesDoNot) {
    auto wall = DispatchSourceTimer::make(main);
    auto mono = DispatchSourceTimer::make(main);
    std::vector<std::string> fired;
    wall->setEventHandler([&] { fired.push_back("wall"); });
    mono->setEventHandler([&] { fired.push_back("mono"); });
    wall->schedule(Deadline::wallClock(clock->now() + 3600), 3600.0);
    mono->schedule(clock->after(3600));
    wall->resume();
    mono->resume();

    // Changes the time of day without any time elapsing, so the monotonic timer still has its full
    // 3600 seconds to go.
    clock->setNow(clock->now() + 3600);  // the system time jumps an hour ahead
    main->drain();
    EXPECT_EQ(fired, std::vector<std::string>{"wall"});

    clock->setNow(clock->now() - 7200);  // and two hours back: now -3600, the next wall fire stays at 7200
    clock->advance(3600);
    main->drain();
    EXPECT_EQ(fired, (std::vector<std::string>{"wall", "mono"}));
    // Wall time goes from 0 to 7199, one second short of the next wall deadline.
    clock->advance(7199);
    main->drain();
    EXPECT_EQ(fired.size(), 2u);
    clock->advance(1);
    main->drain();
    EXPECT_EQ(fired, (std::vector<std::string>{"wall", "mono", "wall"}));
}

TEST_F(DispatchSourceTimerTest, RunsOnItsQueueAndCanBeRescheduled) {
    auto queue = DispatchQueue::make("test.timer");
    auto timer = DispatchSourceTimer::make(queue);
    // Plain variables suffice, although the handler writes them on another queue, because each
    // read comes after a flush that waits for it.
    bool onQueue = false;
    int calls = 0;
    timer->setEventHandler([&] {
        onQueue = queue->isCurrent();
        ++calls;
    });
    timer->schedule(clock->after(100));
    timer->resume();
    timer->schedule(clock->after(2));  // replaces the first deadline
    clock->advance(2);
    queue->flush();
    EXPECT_TRUE(onQueue);
    EXPECT_EQ(calls, 1);
    // Takes the clock to 202, past the replaced deadline of 100, which must not fire.
    clock->advance(200);
    queue->flush();
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace kestovar
