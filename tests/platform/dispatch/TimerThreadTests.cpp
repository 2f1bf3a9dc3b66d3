// The system clock's timer thread: deadlines from the timerfds, and wall
// deadlines looked at again when the system time is set.
#include "platform/dispatch/TimerThread.h"
#include "tests/platform/dispatch/CrossThreadLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>

namespace kestovar {
namespace {

using dispatch::TimerThread;

using testing::crossThreadLimit;

TEST(TimerThreadTest, NearDeadlinesOfBothKindsFireFarOnesDoNot) {
    TimerThread timers;
    std::promise<void> wallFired, monotonicFired;
    std::atomic<int> farFired{0};
    const Date now = TimerThread::systemNow();
    const Duration uptime = TimerThread::systemUptime();
    auto far = [&] { farFired.fetch_add(1); };
    timers.schedule(Deadline::wallClock(now + 3600), far);
    timers.schedule(Deadline::monotonicAt(uptime + std::chrono::hours(1)), far);
    timers.schedule(Deadline::wallClock(Date::sinceReferenceDate(std::nan(""))), far);
    timers.schedule(Deadline::wallClock(Date::sinceReferenceDate(std::numeric_limits<double>::infinity())), far);
    timers.schedule(Deadline::monotonicAt(saturatingAdd(uptime, seconds(1e11))), far);
    timers.schedule(Deadline::wallClock(now + 0.02), [&] { wallFired.set_value(); });
    timers.schedule(Deadline::monotonicAt(uptime + std::chrono::milliseconds(20)), [&] { monotonicFired.set_value(); });

    EXPECT_EQ(wallFired.get_future().wait_for(crossThreadLimit), std::future_status::ready);
    EXPECT_EQ(monotonicFired.get_future().wait_for(crossThreadLimit), std::future_status::ready);
    EXPECT_EQ(farFired.load(), 0);
    EXPECT_EQ(timers.pending(), 5u);
}

TEST(TimerThreadTest, WallDeadlinesAreLookedAtAgainWhenTheClockIsSet) {
    // A stand-in for the system's wall clock that the test can set; the
    // timerfd keeps going by the real one, as it would before a real step.
    std::atomic<double> offset{0};
    TimerThread timers([&] { return TimerThread::systemNow() + offset.load(); });
    std::promise<void> fired;
    auto firedFuture = fired.get_future();
    const Date due = TimerThread::systemNow() + 3600;
    timers.schedule(Deadline::wallClock(due), [&] { fired.set_value(); });
    std::promise<void> settled;  // a near deadline: the thread has armed its timers and slept
    timers.schedule(Deadline::wallClock(due - 3600 + 0.01), [&] { settled.set_value(); });
    ASSERT_EQ(settled.get_future().wait_for(crossThreadLimit), std::future_status::ready);
    EXPECT_EQ(firedFuture.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    // The system time is set to just before the deadline: the wall timer must be armed anew.
    offset = 3600 - 0.05;
    timers.clockWasSet();  // what the wall timerfd's ECANCELED leads to
    EXPECT_EQ(firedFuture.wait_for(crossThreadLimit), std::future_status::ready);

    // And set past a deadline: it fires at once.
    std::promise<void> passed;
    auto passedFuture = passed.get_future();
    timers.schedule(Deadline::wallClock(due + 3600), [&] { passed.set_value(); });
    offset = 7200.5;
    timers.clockWasSet();
    EXPECT_EQ(passedFuture.wait_for(crossThreadLimit), std::future_status::ready);
    EXPECT_EQ(timers.clockChangesSeen(), 2u);
    EXPECT_EQ(timers.pending(), 0u);
}

}  // namespace
}  // namespace kestovar
