/*
 * Checks an operator that gathers prioritized items from an upstream and sends them on as one
 * array per tick, with equal items merged and urgent ones first. Items enter through a subject,
 * wait in the operator and leave on the scheduler when a tick or an immediate item triggers a send
 * and the subscriber has demand left. Most tests use the main queue and virtual time, so nothing
 * is delivered until the test advances the clock or drains the queue.
 */
#include "shared/timing/ThrottleCoalesce.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>

#include "platform/reactive/Reactive.h"
#include "tests/platform/dispatch/VirtualTime.h"
#include "tests/platform/reactive/TestSubscriber.h"

namespace kestovar {
namespace {

using testing::subscribeTest;
using Item = PrioritizedItem<std::string>;
using Batch = std::vector<std::string>;

constexpr double interval = 0.1;

Item base(std::string e) { return {std::move(e), ItemPriority::base}; }
Item immediate(std::string e) { return {std::move(e), ItemPriority::immediate}; }
Item defered(std::string e) { return {std::move(e), ItemPriority::defered}; }

// Order within one priority is not promised, so batches are sorted before they are compared.
Batch sorted(Batch b) {
    std::sort(b.begin(), b.end());
    return b;
}

// The scheduler is the main queue, drained by the test; time is virtual.
class ThrottleCoalesceTest : public testing::VirtualTimeTest {
protected:
    // Each call wraps the fixture's one subject, so subscriptionCount() on it shows whether the
    // operator still holds its upstream.
    AnyPublisher<Batch> throttled() { return throttleCoalesce(subject, interval, main).eraseToAnyPublisher(); }

    PassthroughSubject<Item> subject;
};

TEST_F(ThrottleCoalesceTest, SendsOneArrayPerTickFromTheSubscriptionOn) {
    auto sub = subscribeTest<Batch>(throttled());
    advance(0.05);
    subject.send(base("a"));
    subject.send(base("b"));
    // Now at 0.09, just short of the tick at 0.1. Counted from the first item the tick would come
    // at 0.15.
    advance(0.04);
    EXPECT_TRUE(sub->values().empty());
    advance(0.01);  // the tick counts from the subscription, not from the first item
    ASSERT_EQ(sub->values().size(), 1u);
    EXPECT_EQ(sorted(sub->values()[0]), (Batch{"a", "b"}));
}

TEST_F(ThrottleCoalesceTest, EqualItemsWithinAnIntervalCoalesce) {
    auto sub = subscribeTest<Batch>(throttled());
    // Ten sends of an equal item leave one entry, because waiting items form a set.
    for (int i = 0; i < 10; ++i) subject.send(base("same"));
    advance(interval);
    EXPECT_EQ(sub->values(), std::vector<Batch>{{"same"}});
}

TEST_F(ThrottleCoalesceTest, NoTickEverSendsAnEmptyArray) {
    auto sub = subscribeTest<Batch>(throttled());
    // Ten intervals pass with nothing gathered, and no empty array may come out. The ticks must
    // still go on, as the item sent next shows.
    advance(1);
    EXPECT_TRUE(sub->values().empty());
    subject.send(base("x"));
    advance(1);
    EXPECT_EQ(sub->values(), std::vector<Batch>{{"x"}});
}

TEST_F(ThrottleCoalesceTest, ImmediateItemsSendAtOnceOnTheSchedulerWithoutMovingTheTick) {
    auto sub = subscribeTest<Batch>(throttled());
    advance(0.02);
    subject.send(base("x"));
    subject.send(immediate("y"));
    EXPECT_TRUE(sub->values().empty());  // not within the call that brought it
    drainAll();
    // The immediate item takes the waiting base item along and goes before it, although it was
    // sent later.
    EXPECT_EQ(sub->values(), (std::vector<Batch>{{"y", "x"}}));

    advance(0.08);  // the regular tick at 0.1 has nothing to send
    EXPECT_EQ(sub->values().size(), 1u);
    advance(0.05);
    subject.send(base("z"));
    advance(0.04);
    EXPECT_EQ(sub->values().size(), 1u);
    // The times run 0.02, 0.1, 0.15, 0.19, 0.2. Had the immediate send at 0.02 restarted the tick,
    // "z" would not come before 0.22.
    advance(0.01);  // still on the original grid: 0.2
    EXPECT_EQ(sub->values(), (std::vector<Batch>{{"y", "x"}, {"z"}}));
}

TEST_F(ThrottleCoalesceTest, OneElementWithTwoPrioritiesIsSentTwice) {
    auto sub = subscribeTest<Batch>(throttled());
    subject.send(base("e"));
    subject.send(immediate("e"));
    drainAll();
    // The two differ in priority and so do not merge, but the array carries only elements, which
    // makes them look alike downstream.
    EXPECT_EQ(sub->values(), (std::vector<Batch>{{"e", "e"}}));
}

TEST_F(ThrottleCoalesceTest, SortsImmediateThenBaseThenDefered) {
    auto sub = subscribeTest<Batch>(throttled());
    subject.send(defered("d"));
    advance(interval);  // alone it goes at the next tick like a base item
    EXPECT_EQ(sub->values(), std::vector<Batch>{{"d"}});

    subject.send(defered("d1"));
    subject.send(base("b1"));
    subject.send(defered("d2"));
    subject.send(base("b2"));
    // Needed to trigger the send and to bring all three priorities into one array.
    subject.send(immediate("i"));
    drainAll();
    ASSERT_EQ(sub->values().size(), 2u);
    const Batch batch = sub->values()[1];
    ASSERT_EQ(batch.size(), 5u);
    EXPECT_EQ(batch[0], "i");
    // Only the groups have a fixed order: place 0 is immediate, 1 and 2 are base, 3 and 4 are
    // defered.
    EXPECT_EQ(sorted({batch[1], batch[2]}), (Batch{"b1", "b2"}));
    EXPECT_EQ(sorted({batch[3], batch[4]}), (Batch{"d1", "d2"}));
}

TEST_F(ThrottleCoalesceTest, ItemsWaitForDemandAndARequestSendsNothingByItself) {
    // The single demand is used up by the first array, so everything sent after it has to wait.
    auto sub = subscribeTest<Batch>(throttled(), Demand::max(1));
    subject.send(base("a"));
    advance(interval);
    EXPECT_EQ(sub->values(), std::vector<Batch>{{"a"}});

    subject.send(base("b"));
    subject.send(base("c"));
    // Merges with the "b" already waiting, and items keep merging while there is no demand. Four
    // sends therefore end as three elements.
    subject.send(base("b"));
    subject.send(immediate("i"));  // no demand: the immediate send finds none either
    advance(interval * 3);
    EXPECT_EQ(sub->values().size(), 1u);
    // New demand is only noted. The held items leave at the next tick, even with an immediate one
    // among them.
    sub->request(Demand::max(1));
    drainAll();
    EXPECT_EQ(sub->values().size(), 1u);
    advance(interval);
    ASSERT_EQ(sub->values().size(), 2u);
    EXPECT_EQ(sub->values()[1][0], "i");
    EXPECT_EQ(sorted(sub->values()[1]), (Batch{"b", "c", "i"}));
}

TEST_F(ThrottleCoalesceTest, DemandAnsweredByTheDownstreamCounts) {
    // The last argument is the demand returned for each array received. Without adding it to the
    // remaining demand, only the first of the five arrays would arrive.
    auto sub = subscribeTest<Batch>(throttled(), Demand::max(1), Demand::max(1));  // one more per array
    for (int i = 0; i < 5; ++i) {
        subject.send(base(std::to_string(i)));
        advance(interval);
    }
    EXPECT_EQ(sub->values().size(), 5u);
}

TEST_F(ThrottleCoalesceTest, CancelStopsEverythingAndCancelsTheUpstream) {
    auto sub = subscribeTest<Batch>(throttled());
    subject.send(base("a"));
    subject.send(immediate("b"));  // an immediate send already queued
    EXPECT_EQ(subject.subscriptionCount(), 1u);
    sub->cancel();
    EXPECT_EQ(subject.subscriptionCount(), 0u);
    EXPECT_EQ(clock->pendingCount(), 0u);  // the tick is gone
    // Also runs whatever was still queued on the main queue, so the send asked for by "b" must
    // find the operator cancelled and deliver nothing.
    advance(1);
    EXPECT_TRUE(sub->values().empty());
    // Cancelling is not completing: the subscriber is told nothing.
    EXPECT_TRUE(sub->completions().empty());
}

TEST_F(ThrottleCoalesceTest, UpstreamCompletionIsPassedOnAndDropsGatheredItems) {
    struct Failure {
        std::string reason;
    };
    PassthroughSubject<Item, Failure> failing;
    auto sub = subscribeTest<Batch, Failure>(throttleCoalesce(failing, interval, main).eraseToAnyPublisher());
    failing.send(base("a"));
    advance(interval);
    failing.send(base("lost"));
    failing.send(Completion<Failure>::failure({"gone"}));
    // The completion arrives within the send, without a drain or a tick, so it overtakes the item
    // gathered just before it.
    ASSERT_EQ(sub->completions().size(), 1u);
    EXPECT_EQ(sub->completions()[0].error().reason, "gone");
    advance(1);
    EXPECT_EQ(sub->values(), std::vector<Batch>{{"a"}});
    EXPECT_EQ(clock->pendingCount(), 0u);

    // The same for a normal finish: "x" is dropped and not flushed in a last array.
    auto finishing = subscribeTest<Batch>(throttled());
    subject.send(base("x"));
    subject.send(Completion<Never>::finished());
    EXPECT_TRUE(finishing->finished());
    advance(1);
    EXPECT_TRUE(finishing->values().empty());
}

// An upstream that lets the test drive the subscriber by hand.
struct ManualUpstream {
    using Output = Item;
    using Failure = Never;
    // A pointer to a shared slot, because subscribe() is const and the publisher is copied when it
    // is wrapped in AnyPublisher. The copies all fill the slot the test looks at.
    std::shared_ptr<std::shared_ptr<Subscriber<Item>>> captured = std::make_shared<std::shared_ptr<Subscriber<Item>>>();
    void subscribe(std::shared_ptr<Subscriber<Item>> s) const { *captured = std::move(s); }
};

class RecordingSubscription : public Subscription {
public:
    void request(Demand d) override { requested += d; }
    void cancel() override { cancelled = true; }
    Demand requested = Demand::none();
    bool cancelled = false;
};

TEST_F(ThrottleCoalesceTest, ASecondUpstreamSubscriptionIsCancelled) {
    ManualUpstream upstream;
    auto sub = subscribeTest<Batch>(throttleCoalesce(AnyPublisher<Item>(upstream), interval, main).eraseToAnyPublisher());
    auto& coalesced = *upstream.captured;
    ASSERT_TRUE(coalesced);
    // The downstream gets its subscription only once the upstream has delivered one.
    EXPECT_EQ(sub->subscriptionCount(), 0);  // waiting for the upstream

    auto first = std::make_shared<RecordingSubscription>();
    auto second = std::make_shared<RecordingSubscription>();
    coalesced->receiveSubscription(first);
    EXPECT_EQ(sub->subscriptionCount(), 1);
    EXPECT_TRUE(first->requested.isUnlimited());  // the upstream is always asked for everything
    coalesced->receiveSubscription(second);
    EXPECT_TRUE(second->cancelled);
    // The first subscription must stay untouched, since the operator goes on relaying from it.
    EXPECT_FALSE(first->cancelled);
    EXPECT_EQ(sub->subscriptionCount(), 1);

    // Unlimited demand was requested at the start, so no more has to be asked for with each item.
    EXPECT_EQ(coalesced->receiveValue(base("still relaying")), Demand::none());
    advance(interval);
    EXPECT_EQ(sub->values(), std::vector<Batch>{{"still relaying"}});

    // The subscription handed downstream is the operator object itself, which is also the
    // upstream's subscriber.
    auto typed = std::dynamic_pointer_cast<ThrottleCoalesced<std::string, Never>>(sub->subscription());
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->description(), "ThrottleCoalesce");
    EXPECT_EQ(typed->debugDescription(), "ThrottleCoalesce");
}

TEST_F(ThrottleCoalesceTest, CancelledWhileWaitingStopsTheTickAndRefusesLaterSubscriptions) {
    ManualUpstream upstream;
    auto publisher = throttleCoalesce(AnyPublisher<Item>(upstream), interval, main);
    auto sub = std::make_shared<testing::TestSubscriber<Batch>>();
    publisher.subscribe(sub);
    auto coalesced = std::dynamic_pointer_cast<ThrottleCoalesced<std::string, Never>>(*upstream.captured);
    ASSERT_TRUE(coalesced);
    // The tick starts with subscribing, before any upstream subscription exists, so cancelling has
    // to stop it in this state too.
    EXPECT_EQ(clock->pendingCount(), 1u);
    // Called on the operator directly, because the downstream has not yet been given a
    // subscription to cancel.
    coalesced->cancel();
    EXPECT_EQ(clock->pendingCount(), 0u);
    auto late = std::make_shared<RecordingSubscription>();
    coalesced->receiveSubscription(late);
    EXPECT_TRUE(late->cancelled);
    EXPECT_EQ(sub->subscriptionCount(), 0);
    coalesced->receiveValue(base("dropped"));  // items are held only while relaying
    advance(1);
    EXPECT_TRUE(sub->values().empty());
}

TEST_F(ThrottleCoalesceTest, ItemsFromManyThreadsAllArriveOnceOnASerialScheduler) {
    // Items and ticks both run on this one serial queue, which keeps them from overlapping
    // although the senders are four threads.
    auto queue = DispatchQueue::make("test.throttle");
    std::mutex mutex;
    // A multiset keeps repeats, so an item delivered twice would show in its size.
    std::multiset<std::string> delivered;
    auto c = throttleCoalesce(subject.receiveOn(queue), interval, queue).eraseToAnyPublisher().sink([&](const Batch& b) {
        std::lock_guard lock(mutex);
        delivered.insert(b.begin(), b.end());
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) subject.send(base(std::to_string(t) + ":" + std::to_string(i)));
        });
    // Ticks run while the threads are still sending, so arrays are taken out between arrivals.
    for (int tick = 0; tick < 20; ++tick) {
        clock->advance(interval);
        queue->flush();
    }
    for (auto& t : threads) t.join();
    // The order matters: after the joins this flush brings the last items into the operator, the
    // clock then makes one more tick due, and the second flush runs it.
    queue->flush();  // items still on their way to the scheduler
    clock->advance(interval);
    queue->flush();
    std::lock_guard lock(mutex);
    EXPECT_EQ(delivered.size(), 2000u);
    // 4 threads with 500 items each make 2000. The total shows that nothing was lost, and the same
    // count of distinct items shows that nothing came twice.
    EXPECT_EQ(std::set<std::string>(delivered.begin(), delivered.end()).size(), 2000u);
}

}  // namespace
}  // namespace kestovar
