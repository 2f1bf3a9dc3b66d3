/*
 * Tests the clocks that drive timed work, and the duration arithmetic under them. A clock keeps
 * two times, the wall time and the monotonic uptime, and a deadline is measured against one of
 * them. ManualClock moves only when a test calls advance or setNow and fires due entries inside
 * that call, so most checks need no waiting. SystemClock fires on its own thread, so its test
 * waits on futures. The last tests push delays past the range of Duration, where values must stop
 * at the limit instead of wrapping into the past.
 */
#include "platform/dispatch/Clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"

namespace kestovar {
namespace {

TEST(ManualClockTest, AdvanceFiresDueDeadlinesInOrderAtTheirTimes) {
    ManualClock clock(Date::sinceReferenceDate(1000));
    std::vector<std::pair<std::string, double>> fired;  // name, now() while firing
    // Makes a callback that notes its name and the clock's time at the moment of firing. This
    // shows that the clock steps to each deadline in turn instead of jumping to the end first.
    auto record = [&](std::string name) {
        return [&, name] { fired.emplace_back(name, clock.now().timeIntervalSinceReferenceDate()); };
    };
    clock.schedule(clock.after(3), record("mono+3"));
    clock.schedule(Deadline::wallClock(Date::sinceReferenceDate(1001)), record("wall+1"));
    clock.schedule(clock.after(2), record("mono+2"));
    clock.schedule(clock.after(2), record("mono+2 second"));  // same deadline: scheduling order
    clock.schedule(clock.after(10), record("mono+10"));

    clock.advance(0.5);
    EXPECT_TRUE(fired.empty());
    // Brings the wall time from 1000.5 to 1003. The wall deadline 1001 and the monotonic ones at
    // uptimes 2 and 3 s fall in that span and are merged into one order. The deadline that equals
    // the end is included, and the one at 10 s stays pending.
    clock.advance(2.5);
    const std::vector<std::pair<std::string, double>> expected{
        {"wall+1", 1001}, {"mono+2", 1002}, {"mono+2 second", 1002}, {"mono+3", 1003}};
    EXPECT_EQ(fired, expected);
    EXPECT_DOUBLE_EQ(clock.now().timeIntervalSinceReferenceDate(), 1003);
    EXPECT_EQ(clock.uptime(), seconds(3));
    EXPECT_EQ(clock.pendingCount(), 1u);
}

// Advance looks for due entries again after each callback. The chain fires at 1, 2, 3 and 4 s,
// each run scheduling the next, and the entry for 5 s lies beyond 4.5 s.
TEST(ManualClockTest, EntriesScheduledWhileFiringFireWithinTheSameAdvance) {
    ManualClock clock;
    std::vector<double> times;
    std::function<void()> chain = [&] {
        times.push_back(clock.uptime().count() / 1e9);
        if (times.size() < 10) clock.schedule(clock.after(1), chain);
    };
    clock.schedule(clock.after(1), chain);
    clock.advance(4.5);
    EXPECT_EQ(times, (std::vector<double>{1, 2, 3, 4}));
    // Past deadlines scheduled during a fire run in the same advance too.
    bool late = false;
    // Scheduled at uptime 4.5 s, so the outer entry is due at 5.5 s. When it fires it adds one for
    // 0.5 s, which is long past and must run before the same advance returns.
    clock.schedule(clock.after(1), [&] { clock.schedule(clock.after(-5), [&] { late = true; }); });
    clock.advance(0.4);  // reaches 4.9; the chain entry at 5 is not due yet
    EXPECT_FALSE(late);
    clock.advance(0.6);
    EXPECT_TRUE(late);
}

TEST(ManualClockTest, CancelledEntriesNeverFireAndReleaseTheirCapture) {
    ManualClock clock;
    auto captured = std::make_shared<int>(1);
    std::weak_ptr<int> watch = captured;
    bool fired = false;
    auto token = clock.schedule(clock.after(1), [&fired, captured] { fired = true; });
    captured.reset();
    clock.cancel(token);
    // After the reset the callback holds the last reference, so an expired pointer proves that
    // cancel destroyed the callback at once, without waiting for its deadline.
    EXPECT_TRUE(watch.expired());
    clock.advance(5);
    EXPECT_FALSE(fired);
    EXPECT_EQ(clock.pendingCount(), 0u);
    clock.cancel(token);  // unknown token: no effect
}

TEST(ManualClockTest, SetNowMovesWallDeadlinesOnly) {
    ManualClock clock(Date::sinceReferenceDate(0));
    std::vector<std::string> fired;
    clock.schedule(Deadline::wallClock(Date::sinceReferenceDate(100)), [&] { fired.push_back("wall"); });
    clock.schedule(clock.after(100), [&] { fired.push_back("mono"); });

    // Jumps the wall time over the deadline at 100, which fires inside this call. The uptime stays
    // at 0, so the monotonic entry still needs its full 100 s of advance.
    clock.setNow(Date::sinceReferenceDate(150));  // the user moved the clock ahead
    EXPECT_EQ(fired, std::vector<std::string>{"wall"});
    EXPECT_EQ(clock.uptime(), Duration{0});
    EXPECT_DOUBLE_EQ(clock.now().timeIntervalSinceReferenceDate(), 150);

    clock.advance(99);
    EXPECT_EQ(fired.size(), 1u);
    clock.advance(1);
    EXPECT_EQ(fired, (std::vector<std::string>{"wall", "mono"}));
}

// After the step back to 900 the deadline at 1010 is 110 s away instead of 10. The advances of 50
// and 59 s reach 1009, and the last second makes it due.
TEST(ManualClockTest, WallDeadlinesFollowTheClockBackwards) {
    ManualClock clock(Date::sinceReferenceDate(1000));
    bool fired = false;
    clock.schedule(Deadline::wallClock(Date::sinceReferenceDate(1010)), [&] { fired = true; });
    clock.setNow(Date::sinceReferenceDate(900));  // an hour... well, 100 s back
    clock.advance(50);
    EXPECT_FALSE(fired);
    clock.advance(59);
    EXPECT_FALSE(fired);
    clock.advance(1);
    EXPECT_TRUE(fired);
    EXPECT_DOUBLE_EQ(clock.now().timeIntervalSinceReferenceDate(), 1010);
}

TEST(ClockTest, IsDueComparesEachKindWithItsOwnClock) {
    // Starts at wall time 50 and uptime 7 s. A deadline equal to the present counts as due, while
    // one half a second or a millisecond ahead does not.
    ManualClock clock(Date::sinceReferenceDate(50), seconds(7));
    EXPECT_TRUE(clock.isDue(Deadline::wallClock(Date::sinceReferenceDate(50))));
    EXPECT_FALSE(clock.isDue(Deadline::wallClock(Date::sinceReferenceDate(50.5))));
    EXPECT_TRUE(clock.isDue(Deadline::monotonicAt(seconds(7))));
    EXPECT_FALSE(clock.isDue(clock.after(0.001)));
    EXPECT_EQ(Deadline::wallClock(Date::sinceReferenceDate(1)).adding(2).wall, Date::sinceReferenceDate(3));
    EXPECT_EQ(Deadline::monotonicAt(seconds(1)).adding(2).uptime, seconds(3));
}

TEST(ClockTest, ScopedManualClockInstallsAndRestores) {
    auto before = Clock::current();
    {
        ScopedManualClock manual(Date::sinceReferenceDate(42));
        EXPECT_EQ(Clock::current(), manual.get());
        EXPECT_DOUBLE_EQ(Clock::current()->now().timeIntervalSinceReferenceDate(), 42);
        {
            // Scopes nest: the inner one must put back the outer manual clock, not the system
            // clock.
            ScopedManualClock inner;
            EXPECT_EQ(Clock::current(), inner.get());
        }
        EXPECT_EQ(Clock::current(), manual.get());
    }
    EXPECT_EQ(Clock::current(), before);
    EXPECT_EQ(before, SystemClock::shared());
}

TEST(SystemClockTest, FiresOnItsThreadAndHonoursCancel) {
    SystemClock clock;
    const Date now = clock.now();
    EXPECT_LT(std::abs(now - Date::fromSystemTime(std::chrono::system_clock::now())), 1.0);

    std::promise<void> wallFired, monoFired;
    bool cancelledFired = false;
    // An hour ahead, so it cannot fire before the cancel below reaches it.
    auto token = clock.schedule(clock.after(3600), [&] { cancelledFired = true; });
    // Already a second in the past when scheduled. It must still fire rather than be dropped.
    clock.schedule(Deadline::wallClock(now - 1), [&] { wallFired.set_value(); });
    clock.schedule(clock.after(0.001), [&] { monoFired.set_value(); });
    clock.cancel(token);
    EXPECT_EQ(wallFired.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(monoFired.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(cancelledFired);
}

// Duration counts nanoseconds in 64 bits, which ends near 9.223e18. So 9.2e9 s still fits as
// 9.2e18, while 9.3e9 s stops at the maximum. NaN becomes the maximum too, so a delay that makes
// no sense lies far ahead instead of firing at once.
TEST(DurationTest, SecondsSaturateInsteadOfOverflowing) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        double input;
        Duration expected;
    } cases[] = {
        {0, Duration{0}},
        {1.5, Duration{1500000000}},
        {-2, Duration{-2000000000}},
        {9.2e9, Duration{9200000000000000000}},  // just within about 292 years
        {9.3e9, Duration::max()},
        {1e11, Duration::max()},
        {-1e11, Duration::min()},
        {inf, Duration::max()},
        {-inf, Duration::min()},
        {std::nan(""), Duration::max()},  // no time at all can be told: never
    };
    for (const auto& c : cases) {
        EXPECT_EQ(seconds(c.input), c.expected) << c.input;
    }

    const Duration second = std::chrono::seconds(1);
    EXPECT_EQ(saturatingAdd(Duration::max(), second), Duration::max());
    EXPECT_EQ(saturatingAdd(Duration::min(), -second), Duration::min());
    EXPECT_EQ(saturatingAdd(second, second), 2 * second);
    EXPECT_EQ(saturatingSubtract(Duration::min(), second), Duration::min());
    // Subtracting a negative amount goes upwards, so it can overflow at the top end and has to
    // stop there as well.
    EXPECT_EQ(saturatingSubtract(Duration::max(), -second), Duration::max());
    EXPECT_EQ(saturatingSubtract(second, 3 * second), -2 * second);
}

TEST(DurationTest, FarDeadlinesStayInTheFuture) {
    // The uptime starts above zero on purpose: adding it to a delay already at the maximum would
    // wrap to a negative time, which would count as due at once.
    ManualClock clock(Date::sinceReferenceDate(0), seconds(1000));
    for (double far : {1e11, 1e300, std::numeric_limits<double>::infinity(), std::nan("")}) {
        EXPECT_FALSE(clock.isDue(clock.after(far))) << far;
        EXPECT_FALSE(clock.isDue(clock.after(1).adding(far))) << far;
    }
    EXPECT_EQ(clock.after(1e11).uptime, Duration::max());
    clock.advance(1e11);  // the clocks stop at the far end instead of wrapping round
    EXPECT_EQ(clock.uptime(), Duration::max());
    EXPECT_GT(clock.now(), Date::sinceReferenceDate(0));
}

TEST(DurationTest, AsyncAfterAFarDelayDoesNotRunAtOnce) {
    auto manual = std::make_shared<ManualClock>();
    auto system = std::make_shared<SystemClock>();
    for (const auto& clock : {std::shared_ptr<Clock>(manual), std::shared_ptr<Clock>(system)}) {
        auto queue = DispatchQueue::make("test.far");
        std::atomic<int> ran{0};
        queue->asyncAfter(1e11, [&] { ran.fetch_add(1); }, clock);
        queue->asyncAfter(std::numeric_limits<double>::infinity(), [&] { ran.fetch_add(1); }, clock);
        queue->asyncAfter(0, [] {}, clock);
        // Together with the zero-delay block this gives the queue a chance to run a far block that
        // was wrongly taken as due.
        queue->flush();
        EXPECT_EQ(ran.load(), 0);
    }
    // This is more than Duration can hold, so the uptime stops at the maximum, the same value the
    // far deadlines have. Both must still be pending, which means a deadline at the maximum stands
    // for never.
    manual->advance(1e10);
    EXPECT_EQ(manual->pendingCount(), 2u);
}

}  // namespace
}  // namespace kestovar
