#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"

namespace kestovar {
namespace {

constexpr double generousSeconds = 10;

// Leaves the main queue empty for the next test.
class MainQueueTest : public ::testing::Test {
protected:
    void SetUp() override { main->drain(); }
    void TearDown() override {
        main->setWakeHandler(nullptr);
        while (main->drain() > 0) {
        }
    }
    std::shared_ptr<DispatchQueue> main = DispatchQueue::main();
};

TEST_F(MainQueueTest, DrainRunsWhatWasQueuedSoFarInOrder) {
    EXPECT_TRUE(main->isMain());
    EXPECT_EQ(DispatchQueue::main(), main);
    std::vector<int> order;
    std::atomic<int> wakes{0};
    main->setWakeHandler([&] { wakes.fetch_add(1); });

    std::thread other([&] {
        for (int i = 0; i < 3; ++i) main->async([&, i] { order.push_back(i); });
    });
    other.join();
    main->async([&] {
        EXPECT_TRUE(main->isCurrent());
        EXPECT_EQ(DispatchQueue::current(), main.get());
        order.push_back(3);
        main->async([&] { order.push_back(5); });  // queued during the drain: waits for the next one
    });
    main->async([&] { order.push_back(4); });
    EXPECT_EQ(wakes.load(), 5);
    EXPECT_TRUE(order.empty());  // nothing runs until the host loop drains

    EXPECT_EQ(main->drain(), 5u);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    // Between items the host thread is still the main queue's, but runs no item.
    EXPECT_TRUE(main->isCurrent());
    EXPECT_EQ(DispatchQueue::current(), nullptr);
    bool elsewhere = true;
    std::thread([&] { elsewhere = main->isCurrent(); }).join();
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(main->drain(), 1u);
    EXPECT_EQ(order.back(), 5);
    EXPECT_EQ(main->drain(), 0u);
}

TEST_F(MainQueueTest, RunLoopRunsUntilStopped) {
    std::vector<int> order;
    main->async([&] { order.push_back(1); });
    main->async([&] {
        order.push_back(2);
        RunLoop::stop();
    });
    RunLoop::run();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    // Stopped from another thread, with work arriving from there too.
    std::thread other([&] {
        std::promise<void> ran;
        main->async([&] {
            order.push_back(3);
            ran.set_value();
        });
        ran.get_future().wait();
        RunLoop::stop();
    });
    RunLoop::run();
    other.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(MainQueueTest, RunUntilReturnsWhenThePredicateHolds) {
    bool done = false;
    std::thread other([&] { main->async([&] { done = true; }); });
    EXPECT_TRUE(RunLoop::runUntil([&] { return done; }, generousSeconds));
    other.join();
    EXPECT_FALSE(RunLoop::runUntil([] { return false; }, 0.0));  // no time at all: one pass only
}

TEST_F(MainQueueTest, SyncFromAnotherThreadWaitsForTheHostLoop) {
    std::atomic<bool> finished{false};
    std::thread other([&] {
        int value = main->syncResult([&] {
            EXPECT_TRUE(main->isCurrent());
            return 11;
        });
        EXPECT_EQ(value, 11);
        main->flush();
        finished = true;
    });
    EXPECT_TRUE(RunLoop::runUntil([&] { return finished.load(); }, generousSeconds));
    other.join();
}

TEST_F(MainQueueTest, SyncOnTheHostThreadIsRefusedFlushPumps) {
    std::vector<int> order;
    main->async([&] { order.push_back(1); });
    // Nobody else drains the main queue: a sync from its host would wait for itself,
    // and running the earlier items here would run them inside whatever the host does.
    EXPECT_THROW(main->sync([&] { order.push_back(-1); }), DispatchReentryError);
    EXPECT_TRUE(order.empty());

    // flush() between items (tests) runs the work queued so far.
    main->async([&] { order.push_back(2); });
    main->flush();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    // From inside a main work item both are refused.
    bool syncRefused = false, flushRefused = false;
    main->async([&] {
        try {
            main->sync([] {});
        } catch (const DispatchReentryError&) {
            syncRefused = true;
        }
        try {
            main->flush();
        } catch (const DispatchReentryError&) {
            flushRefused = true;
        }
    });
    main->drain();
    EXPECT_TRUE(syncRefused);
    EXPECT_TRUE(flushRefused);
}

TEST_F(MainQueueTest, AsyncAfterOnTheMainQueueWaitsForTheClockThenTheHost) {
    ScopedManualClock clock;
    bool ran = false;
    main->asyncAfter(5, [&] { ran = true; });
    clock->advance(4);
    main->drain();
    EXPECT_FALSE(ran);
    clock->advance(1);
    EXPECT_FALSE(ran);  // queued, not run
    main->drain();
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace kestovar
