/*
 * Checks which observers a posted name reaches, in what order, and that a cancelled or destroyed
 * observer hears no more. Observers without a queue are checked straight after post; those with
 * one only after an empty sync has let the queue run dry.
 */
#include "platform/notify/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace kestovar {
namespace {

TEST(NotificationCenter, DeliversByNameInRegistrationOrder) {
    NotificationCenter center;
    std::vector<std::string> heard;
    auto first = center.addObserver("A", nullptr, [&] { heard.push_back("first A"); });
    auto other = center.addObserver("B", nullptr, [&] { heard.push_back("B"); });
    auto second = center.addObserver("A", nullptr, [&] { heard.push_back("second A"); });
    center.post("A");
    center.post("C");
    EXPECT_EQ(heard, (std::vector<std::string>{"first A", "second A"}));
}

TEST(NotificationCenter, CancelledObserverHearsNothingEvenWhenAlreadyQueued) {
    NotificationCenter center;
    auto queue = DispatchQueue::make("test.notify");
    std::atomic<int> calls{0};
    std::atomic<bool> release{false};
    queue->async([&] {
        while (!release) std::this_thread::yield();
    });  // holds the queue so the posted call waits behind it
    auto observer = center.addObserver("A", queue, [&] { ++calls; });
    center.post("A");
    // Cancelled while its call still waits behind the blocked queue; releasing the queue first
    // would let the call run and count.
    observer.cancel();
    release = true;
    queue->sync([] {});
    EXPECT_EQ(calls, 0);

    {
        // Leaves the block after one counted call, so the post below must not raise the count to
        // 2.
        auto scoped = center.addObserver("A", queue, [&] { ++calls; });
        center.post("A");
        queue->sync([] {});
    }
    center.post("A");
    queue->sync([] {});
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace kestovar
