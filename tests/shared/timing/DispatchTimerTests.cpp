#include "shared/timing/DispatchTimer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "tests/platform/dispatch/VirtualTime.h"

namespace kestovar {
namespace {

// Timers deliver on the main queue here, so each test decides when queued
// events run; time is virtual and starts at a realistic date.
class DispatchTimerTest : public testing::VirtualTimeTest {
protected:
    void SetUp() override {
        VirtualTimeTest::SetUp();
        clock->setNow(start);
    }
    // Advances in steps of `step`, running what fell due after each.
    void advance(double total, double step = 1) { advanceInSteps(total, step); }
    double now() const { return clock->now() - start; }
    std::shared_ptr<DispatchTimer> makeRecording(double firstIn, double interval) {
        auto timer = DispatchTimer::make(clock->now() + firstIn, interval, main);
        timer->setEventHandler([this] { fires.push_back(now()); });
        return timer;
    }

    const Date start = Date::sinceReferenceDate(700000000);
    std::vector<double> fires;  // seconds after start
};

TEST_F(DispatchTimerTest, ZeroOrNegativeIntervalFiresOnceAtTheWallTime) {
    for (double interval : {-1.0, 0.0}) {
        fires.clear();
        auto timer = makeRecording(10, interval);
        EXPECT_EQ(timer->state(), DispatchTimer::State::suspended);
        timer->resume();
        EXPECT_EQ(timer->state(), DispatchTimer::State::resumed);
        const double firstAt = now() + 10;
        advance(100, 5);
        EXPECT_EQ(fires, std::vector<double>{firstAt}) << "interval " << interval;
        EXPECT_EQ(timer->state(), DispatchTimer::State::resumed);  // stays so after firing
    }
}

TEST_F(DispatchTimerTest, FirstFireAtTheDateThenEveryInterval) {
    auto timer = makeRecording(30, 300);
    EXPECT_DOUBLE_EQ(timer->interval(), 300);
    EXPECT_EQ(timer->wallTime(), start + 30);
    timer->resume();
    advance(960, 10);
    EXPECT_EQ(fires, (std::vector<double>{30, 330, 630, 930}));
}

TEST_F(DispatchTimerTest, NothingIsScheduledBeforeTheSourceIsMade) {
    auto timer = makeRecording(5, 5);
    EXPECT_EQ(clock->pendingCount(), 0u);
    advance(20, 5);
    EXPECT_TRUE(fires.empty());  // never resumed
    timer->resume();
    drainAll();
    EXPECT_EQ(fires, std::vector<double>{20});  // the first date passed: fires at once, then keeps its grid
    advance(5, 5);
    EXPECT_EQ(fires, (std::vector<double>{20, 25}));
}

TEST_F(DispatchTimerTest, ResumingTwiceResumesTheSourceOnce) {
    auto timer = makeRecording(10, 10);
    timer->resume();
    timer->resume();
    EXPECT_FALSE(timer->timer()->isSuspended());
    timer->timer()->suspend();  // one suspension undoes the one resume
    EXPECT_TRUE(timer->timer()->isSuspended());
    timer->timer()->resume();
    advance(30, 10);
    EXPECT_EQ(fires, (std::vector<double>{10, 20, 30}));
}

TEST_F(DispatchTimerTest, ReleasedWithoutResumeGoesAwayCleanlyAndNeverFires) {
    {
        auto timer = makeRecording(1, 1);
    }
    std::shared_ptr<DispatchSourceTimer> source;
    {
        auto timer = makeRecording(1, 1);
        source = timer->timer();
        EXPECT_TRUE(source->isSuspended());
    }
    EXPECT_TRUE(source->isCancelled());
    EXPECT_FALSE(source->isSuspended());  // resumed once so that cancellation completes
    advance(10);
    EXPECT_TRUE(fires.empty());
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(DispatchTimerTest, CancelDropsAQueuedEventAndReleasesTheHandlersCaptures) {
    struct Owner {
        std::shared_ptr<DispatchTimer> timer;
        int fired = 0;
    };
    auto owner = std::make_shared<Owner>();
    std::weak_ptr<Owner> watch = owner;
    owner->timer = DispatchTimer::make(clock->now() + 1, 1, main);
    owner->timer->setEventHandler([owner] { ++owner->fired; });  // holds its owner, as owners' handlers do
    owner->timer->resume();
    auto timer = owner->timer;
    owner.reset();
    EXPECT_FALSE(watch.expired());  // kept alive by the handler

    clock->advance(1);  // event queued, not yet run
    timer->cancel();
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(timer->eventHandler());
    drainAll();
    advance(5);
    EXPECT_EQ(clock->pendingCount(), 0u);
    EXPECT_TRUE(timer->timer()->isCancelled());

    // Cancelled is final, even after a new handler and resume.
    int calls = 0;
    timer->setEventHandler([&] { ++calls; });
    timer->resume();
    advance(5);
    EXPECT_EQ(calls, 0);
}

TEST_F(DispatchTimerTest, CancelBeforeResumeNeverFires) {
    auto timer = makeRecording(1, -1);
    timer->cancel();
    EXPECT_EQ(timer->state(), DispatchTimer::State::resumed);
    advance(5);
    EXPECT_TRUE(fires.empty());
}

TEST_F(DispatchTimerTest, AHandlerSetAfterResumeTakesEffectAtTheNextFire) {
    auto timer = makeRecording(1, 1);
    timer->resume();
    advance(1);
    std::vector<double> replaced;
    timer->setEventHandler([&] { replaced.push_back(now()); });
    advance(2);
    EXPECT_EQ(fires, std::vector<double>{1});
    EXPECT_EQ(replaced, (std::vector<double>{2, 3}));
    timer->setEventHandler(nullptr);  // absent: fires do nothing
    advance(1);
    EXPECT_EQ(replaced.size(), 2u);
}

TEST_F(DispatchTimerTest, ReleasingTheLastReferenceStopsIt) {
    auto timer = makeRecording(1, 1);
    timer->resume();
    advance(2);
    ASSERT_EQ(fires.size(), 2u);
    clock->advance(1);  // an event queued when the owner lets go
    timer.reset();
    drainAll();
    advance(5);
    EXPECT_EQ(fires.size(), 2u);
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(DispatchTimerTest, WithoutAQueueTheHandlerRunsOnTheGlobalQueue) {
    auto global = DispatchQueue::global();
    bool onGlobal = false;
    auto timer = DispatchTimer::make(clock->now() + 1, -1);
    EXPECT_EQ(timer->queue(), nullptr);
    timer->setEventHandler([&] { onGlobal = DispatchQueue::current() == global.get(); });
    timer->resume();
    clock->advance(1);
    global->flush();
    EXPECT_TRUE(onGlobal);
}

TEST_F(DispatchTimerTest, TheDeadlineIsATimeOfDay) {
    auto timer = makeRecording(3600, -1);
    timer->resume();
    clock->setNow(clock->now() + 3600);  // the system clock is set an hour ahead; no time passed
    drainAll();
    EXPECT_EQ(fires, std::vector<double>{3600});
}

// A date or interval the dispatch layer cannot hold is refused when the timer is
// made; releasing a timer never fails (it used to throw from its destructor).
TEST_F(DispatchTimerTest, DatesAndIntervalsThatCannotBeScheduledAreRefusedWhenMade) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    const Date soon = clock->now() + 1;
    const struct {
        Date date;
        double interval;
        bool outOfRange;
    } refused[] = {
        {Date::sinceReferenceDate(nan), -1, false},  {Date::sinceReferenceDate(inf), -1, false},
        {Date::sinceReferenceDate(-inf), 5, false},  {soon, nan, false},
        {soon, inf, false},                          {soon, -inf, false},
        {Date::sinceReferenceDate(1e300), -1, true}, {Date::sinceReferenceDate(-1e19), 1, true},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(::testing::Message() << c.date.timeIntervalSinceReferenceDate() << " every " << c.interval);
        if (c.outOfRange)
            EXPECT_THROW(DispatchTimer::make(c.date, c.interval, main), std::out_of_range);
        else
            EXPECT_THROW(DispatchTimer::make(c.date, c.interval, main), std::invalid_argument);
    }
    EXPECT_EQ(clock->pendingCount(), 0u);

    // The edges that can be held are taken, and released cleanly.
    auto far = DispatchTimer::make(Date::distantFuture(), -1, main);
    far->resume();
    far.reset();
    auto timer = makeRecording(2, 3);
    timer->resume();
    advance(5);
    EXPECT_EQ(fires, (std::vector<double>{2, 5}));
}

}  // namespace
}  // namespace kestovar
