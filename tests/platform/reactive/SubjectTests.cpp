/*
 * Checks the sources of values, namely subjects, published properties and type-erased publishers,
 * together with the demand arithmetic and the cancellation handles they depend on. Most tests
 * attach a recording subscriber with a chosen demand, or a sink, send by hand and compare what
 * arrived. Sends deliver directly here, with no queue to drain, so results are checked as soon as
 * the send returns. A passthrough subject forgets a value nobody has demand for, while a
 * current-value subject keeps its latest one; many of the expected lists follow from that
 * difference.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/reactive/Reactive.h"
#include "tests/platform/reactive/TestSubscriber.h"

namespace kestovar {
namespace {

using testing::subscribeTest;
using testing::TestSubscriber;

using testing::Failure;

TEST(DemandTest, AddsSaturatingAndConsumes) {
    EXPECT_TRUE(Demand::none().isNone());
    EXPECT_EQ(Demand::max(2) + Demand::max(3), Demand::max(5));
    EXPECT_TRUE((Demand::max(2) + Demand::unlimited()).isUnlimited());
    // The true sum is one more than SIZE_MAX, which would wrap round to 0 in plain size_t
    // arithmetic. The addition must turn into unlimited instead, or a subscriber asking for more
    // would end up with nothing.
    EXPECT_TRUE((Demand::max(SIZE_MAX - 1) + Demand::max(2)).isUnlimited());
    Demand d = Demand::max(1);
    d.consumeOne();
    EXPECT_TRUE(d.isNone());
    d.consumeOne();  // stays at none
    EXPECT_TRUE(d.isNone());
    Demand u = Demand::unlimited();
    u.consumeOne();
    EXPECT_TRUE(u.isUnlimited());
}

TEST(PassthroughSubjectTest, DeliversToEverySubscriberWithinItsDemand) {
    PassthroughSubject<int> subject;
    auto all = subscribeTest<int>(subject);
    auto two = subscribeTest<int>(subject, Demand::max(2));
    auto later = subscribeTest<int>(subject, Demand::none());
    subject.send(1);
    subject.send(2);
    subject.send(3);
    later->request(Demand::max(1));  // what it missed is gone
    subject.send(4);
    EXPECT_EQ(all->values(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(two->values(), (std::vector<int>{1, 2}));
    EXPECT_EQ(later->values(), (std::vector<int>{4}));
    // Running out of demand does not end a subscription: the subscriber that took its two values
    // is still counted along with the others.
    EXPECT_EQ(subject.subscriptionCount(), 3u);
}

TEST(PassthroughSubjectTest, DemandAnsweredPerValueAddsUp) {
    PassthroughSubject<int> subject;
    // The initial demand of one is spent on the first value, and the answer to each value adds one
    // back. The balance returns to one every time, so all five get through.
    auto sub = subscribeTest<int>(subject, Demand::max(1), Demand::max(1));  // one more each time
    for (int i = 0; i < 5; ++i) subject.send(i);
    EXPECT_EQ(sub->values().size(), 5u);
}

TEST(PassthroughSubjectTest, CompletionEndsEverySubscriptionAndGreetsLateSubscribers) {
    PassthroughSubject<int, Failure> subject;
    auto sub = subscribeTest<int, Failure>(subject);
    subject.send(1);
    subject.send(Completion<Failure>::failure({"lost"}));
    subject.send(2);                                      // ignored
    subject.send(Completion<Failure>::finished());        // ignored
    ASSERT_EQ(sub->completions().size(), 1u);
    EXPECT_EQ(sub->completions()[0].error().reason, "lost");
    EXPECT_EQ(sub->values(), std::vector<int>{1});
    EXPECT_EQ(subject.subscriptionCount(), 0u);

    // Subscribing after the failure still gives a subscription first and then the stored
    // completion, even with no demand. Demand limits values only.
    auto late = subscribeTest<int, Failure>(subject, Demand::none());
    EXPECT_EQ(late->subscriptionCount(), 1);
    ASSERT_EQ(late->completions().size(), 1u);  // regardless of demand
    EXPECT_TRUE(late->completions()[0].isFailure());
}

TEST(PassthroughSubjectTest, CancelStopsDeliveryAndReleasesTheSink) {
    PassthroughSubject<int> subject;
    std::vector<int> got;
    auto owner = std::make_shared<int>(0);
    std::weak_ptr<int> watch = owner;
    // The sink captures a copy of the shared pointer, so once the local one is reset the handler
    // holds the last reference. The weak pointer expiring after the cancel then shows that the
    // handler itself was destroyed, not merely switched off.
    Cancellable c = subject.sink([&got, owner](int v) { got.push_back(v); });
    owner.reset();
    subject.send(1);
    c.cancel();
    EXPECT_FALSE(c.isActive());
    EXPECT_TRUE(watch.expired());
    subject.send(2);
    EXPECT_EQ(got, std::vector<int>{1});
    EXPECT_EQ(subject.subscriptionCount(), 0u);

    {
        auto scoped = subject.sink([&](int v) { got.push_back(v); });
        subject.send(3);
    }  // destroyed: cancelled
    subject.send(4);
    EXPECT_EQ(got, (std::vector<int>{1, 3}));
}

TEST(PassthroughSubjectTest, CancelFromInsideTheHandlerStopsAtOnce) {
    PassthroughSubject<int> subject;
    std::vector<int> got;
    // Declared before the sink is created so that the handler can capture it by reference. This
    // works because a passthrough subject sends nothing on subscription, so the handle has been
    // assigned by the time the handler first runs.
    Cancellable c;
    c = subject.sink([&](int v) {
        got.push_back(v);
        if (v == 1) {
            subject.send(2);  // queued behind this call...
            c.cancel();       // ...and dropped by the cancel
        }
    });
    subject.send(1);
    subject.send(3);
    EXPECT_EQ(got, std::vector<int>{1});
}

TEST(PassthroughSubjectTest, SendFromAHandlerComesAfterTheCurrentValue) {
    PassthroughSubject<int> subject;
    std::vector<std::string> log;
    // The paired log entries show nesting. If the inner send were delivered straight away, "begin
    // 2" and "end 2" would appear between "begin 1" and "end 1".
    auto c = subject.sink([&](int v) {
        log.push_back("begin " + std::to_string(v));
        if (v == 1) subject.send(2);
        log.push_back("end " + std::to_string(v));
    });
    subject.send(1);
    EXPECT_EQ(log, (std::vector<std::string>{"begin 1", "end 1", "begin 2", "end 2"}));
}

TEST(PassthroughSubjectTest, SendsFromManyThreadsArriveWholeInOrderOneAtATime) {
    PassthroughSubject<std::pair<int, int>> subject;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::vector<int>> perThread(4);
    std::vector<std::pair<int, int>> received;
    auto c = subject.sink([&](const std::pair<int, int>& v) {
        // fetch_add returns the count before the addition, so anything but zero means another
        // thread is inside the handler now. The vectors below are filled without a lock and so
        // depend on deliveries never overlapping.
        if (inside.fetch_add(1) != 0) overlapped = true;
        perThread[v.first].push_back(v.second);
        received.push_back(v);
        inside.fetch_sub(1);
    });
    // A second subscriber must see the very same order.
    std::vector<std::pair<int, int>> second;
    auto c2 = subject.sink([&](const std::pair<int, int>& v) { second.push_back(v); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) subject.send({t, i});
        });
    // Once the senders are joined, the results are read without further waiting. Every value must
    // therefore have been delivered by the time the last send has returned, including those handed
    // over to another thread to deliver.
    for (auto& t : threads) t.join();
    EXPECT_FALSE(overlapped);
    for (auto& values : perThread) {
        ASSERT_EQ(values.size(), 2000u);
        // Each thread's own values must arrive as 0 to 1999 in sequence. How the four threads
        // interleave is left open, so the full order is only compared between the two subscribers.
        for (int i = 0; i < 2000; ++i) {
            ASSERT_EQ(values[i], i);
        }
    }
    EXPECT_EQ(received, second);
}

TEST(CurrentValueSubjectTest, DeliversTheCurrentValueThenChanges) {
    CurrentValueSubject<std::string> subject("a");
    EXPECT_EQ(subject.value(), "a");
    auto first = subscribeTest<std::string>(subject);
    subject.send("b");
    EXPECT_EQ(subject.value(), "b");
    // Joins after "b" was sent, so its list starts with "b" and never contains "a".
    auto second = subscribeTest<std::string>(subject);
    subject.send("c");
    EXPECT_EQ(first->values(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(second->values(), (std::vector<std::string>{"b", "c"}));
}

TEST(CurrentValueSubjectTest, WithoutDemandKeepsOnlyTheLatestValue) {
    CurrentValueSubject<int> subject(1);
    auto sub = subscribeTest<int>(subject, Demand::none());
    subject.send(2);
    subject.send(3);
    EXPECT_TRUE(sub->values().empty());
    // Only 3 is waiting, since each send replaced the one before, and the request delivers it
    // immediately.
    sub->request(Demand::max(1));
    EXPECT_EQ(sub->values(), std::vector<int>{3});
    subject.send(4);  // no demand left: kept
    // The kept 4 is delivered by this request and uses one of the five, leaving enough demand for
    // 5 to arrive directly.
    sub->request(Demand::max(5));
    subject.send(5);
    EXPECT_EQ(sub->values(), (std::vector<int>{3, 4, 5}));
}

TEST(CurrentValueSubjectTest, CompletedSubjectSendsOnlyTheCompletion) {
    CurrentValueSubject<int> subject(1);
    subject.send(Completion<Never>::finished());
    // A send after completion must not change the stored value either, which is why value() still
    // gives 1.
    subject.send(2);
    EXPECT_EQ(subject.value(), 1);
    auto late = subscribeTest<int>(subject);
    EXPECT_TRUE(late->values().empty());
    EXPECT_TRUE(late->finished());
}

TEST(CancellableTest, StoresInContainersAndCancelsWithThem) {
    PassthroughSubject<int> subject;
    int count = 0;
    {
        std::vector<Cancellable> bag;
        std::set<Cancellable> set;
        subject.sink([&](int) { ++count; }).store(bag);
        subject.sink([&](int) { ++count; }).store(set);
        subject.sink([&](int) { ++count; }).store(set);
        EXPECT_EQ(set.size(), 2u);
        subject.send(1);
        EXPECT_EQ(count, 3);
        // Moving the handle out leaves an inactive one in the bag, so clearing the bag cancels
        // nothing. All three sinks still count the second send, taking the total from 3 to 6. They
        // end when the moved handle and the set are destroyed with the block.
        Cancellable moved = std::move(bag.front());
        EXPECT_FALSE(bag.front().isActive());
        bag.clear();
        subject.send(2);
        EXPECT_EQ(count, 6);  // the moved one still runs
    }
    subject.send(3);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(subject.subscriptionCount(), 0u);

    bool cancelled = false;
    Cancellable a([&] { cancelled = true; });
    a = Cancellable();  // assigning over an active one cancels it
    EXPECT_TRUE(cancelled);
}

TEST(PublishedTest, SubscribersGetTheCurrentValueThenEverySet) {
    Published<int> count(5);
    std::vector<int> seen;
    std::vector<int> readInside;
    auto c = count.publisher().sink([&](int v) {
        seen.push_back(v);
        // Reads the property from inside its own delivery, so get() must be callable there without
        // blocking, and must already return the value being delivered.
        readInside.push_back(count.get());
    });
    count = 6;
    count.set(6);  // equal values are published too
    EXPECT_EQ(count.get(), 6);
    EXPECT_EQ(seen, (std::vector<int>{5, 6, 6}));
    EXPECT_EQ(readInside, seen);  // stored before sent

    Published<std::string> name;
    EXPECT_EQ(name.get(), "");
}

TEST(AnyPublisherTest, ErasesAndWrapsAnyPublisherType) {
    struct Counter {  // a publisher type of its own
        using Output = int;
        using Failure = Never;
        void subscribe(std::shared_ptr<Subscriber<int>> s) const {
            // The subscription has to come before any value, because the recording subscriber
            // stores it and requests its demand from it.
            s->receiveSubscription(std::make_shared<reactive_detail::EmptySubscription>());
            // Ignores the demand returned for each value, which suits this test because its
            // subscriber asks for unlimited.
            for (int i = 0; i < 3; ++i) s->receiveValue(i);
            s->receiveCompletion(Completion<Never>::finished());
        }
    };
    AnyPublisher<int> erased = Counter{};
    auto sub = subscribeTest<int>(erased.map([](int v) { return v * 10; }));
    EXPECT_EQ(sub->values(), (std::vector<int>{0, 10, 20}));
    EXPECT_TRUE(sub->finished());

    // A default-made publisher accepts the subscriber and hands it a subscription, but sends
    // neither a value nor a completion.
    auto silent = subscribeTest<int>(AnyPublisher<int>());
    EXPECT_EQ(silent->subscriptionCount(), 1);
    EXPECT_TRUE(silent->values().empty());
    EXPECT_TRUE(silent->completions().empty());
}

}  // namespace
}  // namespace kestovar
