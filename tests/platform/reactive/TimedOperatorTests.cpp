/*
 * Checks debounce, delay and timeout without real waiting. Time moves only when a test advances
 * the virtual clock, and the operators deliver on the main queue, which runs when the test
 * advances or drains it. A send therefore has no visible effect until one of those follows, and
 * the order of send, drain and advance decides the expected times. The clock's count of pending
 * timers shows whether replaced, cancelled or completed waits were cleared away.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/reactive/Reactive.h"
#include "tests/platform/dispatch/VirtualTime.h"
#include "tests/platform/reactive/TestSubscriber.h"

namespace kestovar {
namespace {

using testing::subscribeTest;

using testing::Failure;

// Timed operators on virtual time, delivering on the main queue that the test drains.
class TimedOperatorTest : public testing::VirtualTimeTest {
protected:
    // Virtual time in seconds. The tests expect it to start at 0, and they compare it exactly,
    // which holds because the debounce steps are quarters and the delay steps whole seconds.
    double now() const { return clock->now().timeIntervalSinceReferenceDate(); }
};

TEST_F(TimedOperatorTest, DebounceSendsTheLastValueAfterAQuietPeriod) {
    PassthroughSubject<int> subject;
    std::vector<std::pair<int, double>> got;
    auto c = subject.debounce(0.5, main).sink([&](int v) {
        EXPECT_TRUE(main->isCurrent());
        got.emplace_back(v, now());
    });
    subject.send(1);
    advance(0.25);
    subject.send(2);  // restarts the wait
    advance(0.25);
    EXPECT_TRUE(got.empty());
    subject.send(3);
    // The 3 was sent at 0.5, so its quiet period ends at exactly 1.0. The 1 and 2 were each
    // replaced after 0.25, before their own waits were over.
    advance(0.5);
    EXPECT_EQ(got, (std::vector<std::pair<int, double>>{{3, 1.0}}));
    subject.send(4);
    // The 4 sent at 1.0 falls due at 1.5, but its handler sees 1.75. In the same way the 5 falls
    // due at 2.25 and is recorded at 2.5.
    advance(0.75);  // handlers run after the advance: now() is its end
    subject.send(5);
    advance(0.75);
    EXPECT_EQ(got, (std::vector<std::pair<int, double>>{{3, 1.0}, {4, 1.75}, {5, 2.5}}));
    EXPECT_EQ(clock->pendingCount(), 0u);  // replaced waits do not pile up
}

TEST_F(TimedOperatorTest, DebounceCompletionDropsTheWaitingValue) {
    PassthroughSubject<int> subject;
    auto sub = subscribeTest<int>(subject.debounce(1, main));
    subject.send(1);
    subject.send(Completion<Never>::finished());
    EXPECT_TRUE(sub->completions().empty());  // delivered on the queue
    main->drain();
    EXPECT_TRUE(sub->finished());
    // Goes well past the wait of 1, so the value would show up here if the completion had left its
    // timer running.
    advance(5);
    EXPECT_TRUE(sub->values().empty());
}

TEST_F(TimedOperatorTest, DebounceCancelStopsAWaitingValue) {
    PassthroughSubject<int> subject;
    auto sub = subscribeTest<int>(subject.debounce(1, main));
    subject.send(1);
    sub->cancel();
    advance(5);
    EXPECT_TRUE(sub->values().empty());
    EXPECT_EQ(subject.subscriptionCount(), 0u);
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(TimedOperatorTest, DebounceOfACurrentValueStreamDeliversTheFirstValueToo) {
    CurrentValueSubject<std::string> subject("first");
    std::vector<std::string> got;
    // The current value arrives on subscription and starts the wait without any send. The extra
    // hop puts a second delivery on the same queue, so the single advance must also run work
    // queued while it is draining.
    auto c = subject.debounce(0.5, main).receiveOn(main).sink([&](const std::string& v) { got.push_back(v); });
    advance(0.5);
    EXPECT_EQ(got, std::vector<std::string>{"first"});
}

TEST_F(TimedOperatorTest, DelayShiftsValuesAndCompletionInOrder) {
    PassthroughSubject<int> subject;
    std::vector<std::pair<int, double>> got;
    double finishedAt = -1;
    auto c = subject.delay(2, main).sink([&](int v) { got.emplace_back(v, now()); },
                                         [&](const Completion<Never>&) { finishedAt = now(); });
    subject.send(1);
    advance(1);
    subject.send(2);
    subject.send(3);
    // The completion is held back like a value. Sent at 1, it falls due at 3 together with 2 and 3
    // and must come after them.
    subject.send(Completion<Never>::finished());
    advance(1);
    EXPECT_EQ(got, (std::vector<std::pair<int, double>>{{1, 2}}));
    advance(1);
    EXPECT_EQ(got, (std::vector<std::pair<int, double>>{{1, 2}, {2, 3}, {3, 3}}));
    EXPECT_DOUBLE_EQ(finishedAt, 3);
}

TEST_F(TimedOperatorTest, DelayCancelDropsHeldValues) {
    PassthroughSubject<int> subject;
    auto sub = subscribeTest<int>(subject.delay(2, main));
    subject.send(1);
    subject.send(2);
    sub->cancel();
    // Looked at before the clock moves, so a zero here means the cancel removed the timers and not
    // that they had already fired.
    EXPECT_EQ(clock->pendingCount(), 0u);
    advance(5);
    EXPECT_TRUE(sub->values().empty());
}

TEST_F(TimedOperatorTest, TimeoutFinishesWhenNothingComesInTime) {
    PassthroughSubject<int> subject;
    auto sub = subscribeTest<int>(subject.timeout(5, main));
    advance(4);
    subject.send(1);  // restarts the wait once it arrives on the queue
    // Draining while the clock still stands at 4 makes the new wait run from 4 to 9. The next
    // advance reaches only 8, so nothing has finished yet, and the one after it reaches 9.
    main->drain();
    advance(4);
    EXPECT_EQ(sub->values(), std::vector<int>{1});
    EXPECT_TRUE(sub->completions().empty());
    advance(1);
    EXPECT_TRUE(sub->finished());
    EXPECT_EQ(subject.subscriptionCount(), 0u);  // upstream cancelled
    subject.send(2);
    main->drain();
    EXPECT_EQ(sub->values(), std::vector<int>{1});
}

TEST_F(TimedOperatorTest, TimeoutFailsWithTheCustomError) {
    PassthroughSubject<int, Failure> subject;
    // With an error function the timeout ends the stream with the failure it returns, where the
    // plain form above finishes normally.
    auto sub = subscribeTest<int, Failure>(subject.timeout(1, main, [] { return Failure{"timed out"}; }));
    advance(1);
    ASSERT_EQ(sub->completions().size(), 1u);
    EXPECT_EQ(sub->completions()[0].error().reason, "timed out");
}

TEST_F(TimedOperatorTest, TimeoutPassesAnEarlierCompletionAndStopsItsTimer) {
    PassthroughSubject<int> subject;
    auto sub = subscribeTest<int>(subject.timeout(5, main));
    subject.send(7);
    subject.send(Completion<Never>::finished());
    main->drain();
    EXPECT_TRUE(sub->finished());
    EXPECT_EQ(sub->values(), std::vector<int>{7});
    EXPECT_EQ(clock->pendingCount(), 0u);
    // Moves beyond the original limit of 5 to show that no second completion follows the first.
    advance(10);
    EXPECT_EQ(sub->completions().size(), 1u);
}

}  // namespace
}  // namespace kestovar
