/*
 * Checks the operators that sit between a subject and its subscriber: transforming, moving to a
 * queue and combining several publishers. Each test builds a chain, sends values into the subjects
 * by hand, and compares what a sink or recording subscriber got. Where a queue is involved,
 * deliveries are only queued by the send, so the test flushes or drains before it looks at the
 * results. The subject's subscription count shows whether a cancel or failure downstream has
 * reached the source.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/reactive/Reactive.h"
#include "tests/platform/reactive/TestSubscriber.h"

namespace kestovar {
namespace {

using testing::subscribeTest;

using testing::Failure;

TEST(TransformTest, MapFilterAndRemoveDuplicatesChain) {
    PassthroughSubject<int> subject;
    auto sub = subscribeTest<std::string>(subject.filter([](int v) { return v >= 0; })
                                              .removeDuplicates()
                                              .map([](int v) { return std::to_string(v); }));
    // The filter runs first and takes out -5 and -1, leaving 1, 1, 1, 2, 2, 2, 3, 1. Duplicates
    // are judged against the previous value only, so the last 1 comes through again after 3.
    for (int v : {1, 1, -5, 1, 2, 2, -1, 2, 3, 1}) subject.send(v);
    subject.send(Completion<Never>::finished());
    EXPECT_EQ(sub->values(), (std::vector<std::string>{"1", "2", "3", "1"}));
    EXPECT_TRUE(sub->finished());
}

TEST(TransformTest, DroppedValuesDoNotUseUpDemand) {
    PassthroughSubject<int> subject;
    auto sub = subscribeTest<int>(subject.removeDuplicates().filter([](int v) { return v % 2 == 0; }),
                                  Demand::max(2));
    // Of these, 1, 3 and 5 fail the filter and the repeated 2 and 3 are removed earlier. The
    // demand of two is spent on 2 and 4, and 6 finds none left. If a dropped value used up demand,
    // 4 would not arrive.
    for (int v : {1, 2, 2, 3, 3, 5, 4, 6}) subject.send(v);
    EXPECT_EQ(sub->values(), (std::vector<int>{2, 4}));
}

TEST(TransformTest, RemoveDuplicatesWithAPredicate) {
    PassthroughSubject<std::string> subject;
    auto sub = subscribeTest<std::string>(
        subject.removeDuplicates([](const std::string& a, const std::string& b) { return a.size() == b.size(); }));
    // The predicate replaces equality: "b" counts as a repeat of "a" because both have length 1,
    // and "e" passes because the value before it had length 2.
    for (const char* v : {"a", "b", "cc", "dd", "e"}) subject.send(v);
    EXPECT_EQ(sub->values(), (std::vector<std::string>{"a", "cc", "e"}));
}

TEST(TransformTest, FailuresPassThroughUnchanged) {
    PassthroughSubject<int, Failure> subject;
    std::vector<int> values;
    std::string failure;
    auto c = subject.map([](int v) { return v + 1; })
                 .sink([&](int v) { values.push_back(v); },
                       [&](const Completion<Failure>& c) { failure = c.isFailure() ? c.error().reason : "finished"; });
    subject.send(1);
    // The failure must skip the mapping function and reach the sink with its reason intact. The
    // sink reads error() only after isFailure() has said there is one.
    subject.send(Completion<Failure>::failure({"broken"}));
    EXPECT_EQ(values, std::vector<int>{2});
    EXPECT_EQ(failure, "broken");
}

TEST(TransformTest, CancelTravelsUpTheChain) {
    PassthroughSubject<int> subject;
    // The map changes nothing here; it is there so that the cancel has two operators to pass
    // through before it reaches the subject.
    auto sub = subscribeTest<int>(subject.map([](int v) { return v; }).removeDuplicates());
    subject.send(1);
    EXPECT_EQ(subject.subscriptionCount(), 1u);
    sub->cancel();
    EXPECT_EQ(subject.subscriptionCount(), 0u);
    subject.send(2);
    EXPECT_EQ(sub->values(), std::vector<int>{1});
}

TEST(ReceiveOnTest, DeliversOnTheQueueInOrderCompletionLast) {
    auto queue = DispatchQueue::make("test.receive");
    PassthroughSubject<int> subject;
    std::vector<int> values;
    bool allOnQueue = true;
    bool finishedOnQueue = false;
    auto c = subject.receiveOn(queue).sink([&](int v) {
        allOnQueue = allOnQueue && queue->isCurrent();
        values.push_back(v);
    });
    auto c2 = subject.receiveOn(queue).sink([](int) {}, [&](const Completion<Never>&) {
        finishedOnQueue = queue->isCurrent();
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < 1000; ++i) subject.send(i);
    subject.send(Completion<Never>::finished());
    // The sinks run on the queue and write plain variables, so the test thread must wait here
    // before reading them. Without the flush the size check could run while values are still being
    // appended.
    queue->flush();
    ASSERT_EQ(values.size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(values[i], i);
    }
    EXPECT_TRUE(allOnQueue);
    EXPECT_TRUE(finishedOnQueue);
}

TEST(ReceiveOnTest, KeepsOrderOnAConcurrentQueue) {
    auto queue = DispatchQueue::make("test.receive.concurrent", 4);
    PassthroughSubject<int> subject;
    std::mutex mutex;
    std::vector<int> values;
    auto c = subject.receiveOn(queue).sink([&](int v) {
        // The lock protects the vector should two deliveries overlap, so a mistake in ordering
        // shows up as a wrong sequence below and not as a data race in the test itself.
        std::lock_guard lock(mutex);
        values.push_back(v);
    });
    for (int i = 0; i < 2000; ++i) subject.send(i);
    queue->flush();
    ASSERT_EQ(values.size(), 2000u);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(values[i], i);
    }
}

TEST(ReceiveOnTest, TakesItsPlaceAmongTheQueuesOtherWork) {
    auto main = DispatchQueue::main();
    // The main queue is shared by the tests in this program, so work left by an earlier one is run
    // off before anything is recorded.
    main->drain();
    PassthroughSubject<std::string> subject;
    std::vector<std::string> order;
    auto c = subject.receiveOn(main).sink([&](const std::string& v) { order.push_back(v); });
    subject.send("value 1");
    // Queued between the two sends, this must also run between them. If the operator gathered
    // waiting values into one delivery, "value 2" would come before "work".
    main->async([&] { order.push_back("work"); });
    subject.send("value 2");
    main->drain();
    EXPECT_EQ(order, (std::vector<std::string>{"value 1", "work", "value 2"}));
}

TEST(ReceiveOnTest, CancelDropsDeliveriesStillQueued) {
    auto main = DispatchQueue::main();
    main->drain();
    PassthroughSubject<int> subject;
    std::vector<int> values;
    auto c = subject.receiveOn(main).sink([&](int v) { values.push_back(v); });
    subject.send(1);
    subject.send(2);
    // Both values are already queued but not yet delivered, because nothing has drained the queue
    // since the sends.
    c.cancel();
    main->drain();
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(subject.subscriptionCount(), 0u);
}

TEST(ReceiveOnTest, AppliesDownstreamDemandUpstream) {
    auto main = DispatchQueue::main();
    main->drain();
    PassthroughSubject<int> subject;
    auto sub = subscribeTest<int>(subject.receiveOn(main), Demand::max(2));
    // Demand for two lets 0 and 1 through. The subject does not keep 2, 3 and 4 for later, so the
    // request for one more below is met by 9, not by 2.
    for (int i = 0; i < 5; ++i) subject.send(i);
    main->drain();
    EXPECT_EQ(sub->values(), (std::vector<int>{0, 1}));
    sub->request(Demand::max(1));
    subject.send(9);
    main->drain();
    EXPECT_EQ(sub->values(), (std::vector<int>{0, 1, 9}));
}

TEST(CombineLatestTest, WaitsForEveryPublisherThenSendsEachChange) {
    PassthroughSubject<int> numbers;
    PassthroughSubject<std::string> names;
    auto sub = subscribeTest<std::tuple<int, std::string>>(numbers.combineLatest(names));
    numbers.send(1);
    // Replaces the 1 before the other side has sent anything, so no pair with 1 is ever formed.
    // The first pair is {2, "a"}, and from then on each send on either side gives one new pair.
    numbers.send(2);
    EXPECT_TRUE(sub->values().empty());
    names.send("a");
    numbers.send(3);
    names.send("b");
    using Pair = std::tuple<int, std::string>;
    EXPECT_EQ(sub->values(), (std::vector<Pair>{{2, "a"}, {3, "a"}, {3, "b"}}));
}

TEST(CombineLatestTest, ThreeWayWithCurrentValues) {
    CurrentValueSubject<int> a(1);
    CurrentValueSubject<bool> b(false);
    PassthroughSubject<double> c;
    std::vector<std::tuple<int, bool, double>> got;
    // The two current-value subjects supply 1 and false on subscription, but the third has no
    // value yet, so no tuple is sent until 0.5 arrives.
    auto cancel = combineLatest(a, b, c).sink([&](const auto& t) { got.push_back(t); });
    EXPECT_TRUE(got.empty());
    c.send(0.5);
    b.send(true);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::make_tuple(1, false, 0.5));
    EXPECT_EQ(got[1], std::make_tuple(1, true, 0.5));
}

TEST(CombineLatestTest, FinishesWhenAllFinishAndFailsAtOnce) {
    {
        PassthroughSubject<int> a, b;
        auto sub = subscribeTest<std::tuple<int, int>>(a.combineLatest(b));
        a.send(1);
        b.send(2);
        // A finished publisher's last value stays in use: the 1 from a is still paired with the 3
        // that b sends afterwards.
        a.send(Completion<Never>::finished());
        b.send(3);  // b still runs
        EXPECT_TRUE(sub->completions().empty());
        b.send(Completion<Never>::finished());
        EXPECT_TRUE(sub->finished());
        EXPECT_EQ(sub->values(), (std::vector<std::tuple<int, int>>{{1, 2}, {1, 3}}));
    }
    {
        PassthroughSubject<int, Failure> a, b;
        auto sub = subscribeTest<std::tuple<int, int>, Failure>(a.combineLatest(b));
        // Neither side has sent a value, so the failure must not wait for a first combination.
        a.send(Completion<Failure>::failure({"a failed"}));
        ASSERT_EQ(sub->completions().size(), 1u);
        EXPECT_EQ(sub->completions()[0].error().reason, "a failed");
        EXPECT_EQ(b.subscriptionCount(), 0u);  // the other one is cancelled
    }
}

TEST(CombineLatestTest, HoldsTheLatestCombinationWithoutDemandAndCancels) {
    PassthroughSubject<int> a, b;
    auto sub = subscribeTest<std::tuple<int, int>>(a.combineLatest(b), Demand::none());
    a.send(1);
    b.send(1);
    // Replaces the undelivered {1, 1} with {1, 2}. The later request for one gets that newest pair
    // at once, without another send.
    b.send(2);
    EXPECT_TRUE(sub->values().empty());
    sub->request(Demand::max(1));
    EXPECT_EQ(sub->values(), (std::vector<std::tuple<int, int>>{{1, 2}}));
    sub->cancel();
    EXPECT_EQ(a.subscriptionCount(), 0u);
    EXPECT_EQ(b.subscriptionCount(), 0u);
}

}  // namespace
}  // namespace kestovar
