#include "platform/dispatch/DispatchQueue.h"
#include "tests/platform/dispatch/CrossThreadLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <thread>
#include <vector>

namespace kestovar {
namespace {

using testing::crossThreadLimit;

TEST(DispatchQueueTest, SerialQueueRunsEveryItemInOrderOneAtATime) {
    auto queue = DispatchQueue::make("test.fifo");
    EXPECT_EQ(queue->label(), "test.fifo");
    EXPECT_FALSE(queue->isMain());

    constexpr int producers = 4, perProducer = 2000;
    std::map<int, std::vector<int>> seen;  // only touched on the queue
    std::vector<int> global;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                queue->async([&, p, i] {
                    if (inside.fetch_add(1) != 0) overlapped = true;
                    seen[p].push_back(i);
                    inside.fetch_sub(1);
                });
            }
        });
    }
    for (auto& t : threads) t.join();
    // One more producer whose own posts interleave with sync calls.
    for (int i = 0; i < 100; ++i) {
        queue->async([&, i] { global.push_back(i); });
        if (i % 10 == 0) queue->sync([&] { global.push_back(-1); });
    }
    queue->flush();

    EXPECT_FALSE(overlapped);
    for (int p = 0; p < producers; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<size_t>(perProducer));
        for (int i = 0; i < perProducer; ++i) {
            ASSERT_EQ(seen[p][i], i);
        }
    }
    std::vector<int> expected;
    for (int i = 0; i < 100; ++i) {
        expected.push_back(i);
        if (i % 10 == 0) expected.push_back(-1);
    }
    EXPECT_EQ(global, expected);
}

TEST(DispatchQueueTest, SyncRunsOnTheQueueAndReturnsResultsAndErrors) {
    auto queue = DispatchQueue::make("test.sync");
    EXPECT_EQ(DispatchQueue::current(), nullptr);
    EXPECT_FALSE(queue->isCurrent());

    // Like the platform's, the block runs on the calling thread, as the queue.
    const auto caller = std::this_thread::get_id();
    auto [onQueue, callerThread, value] = queue->syncResult([&] {
        return std::make_tuple(queue->isCurrent() && DispatchQueue::current() == queue.get(),
                               std::this_thread::get_id() == caller, 42);
    });
    EXPECT_TRUE(onQueue);
    EXPECT_TRUE(callerThread);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(DispatchQueue::current(), nullptr);
    EXPECT_EQ(queue->syncResult([] { return std::string("text"); }), "text");
    EXPECT_THROW(queue->sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    // The queue still works after a failing item.
    EXPECT_EQ(queue->syncResult([] { return 7; }), 7);
}

TEST(DispatchQueueTest, SyncAndFlushRefuseReentryInsteadOfDeadlocking) {
    auto a = DispatchQueue::make("test.a");
    auto b = DispatchQueue::make("test.b");
    auto c = DispatchQueue::make("test.c");

    // From an async item of the same queue.
    std::promise<std::string> fromAsync;
    a->async([&] {
        try {
            a->sync([] {});
            fromAsync.set_value("ran");
        } catch (const DispatchReentryError&) {
            fromAsync.set_value("refused");
        }
    });
    auto future = fromAsync.get_future();
    ASSERT_EQ(future.wait_for(crossThreadLimit), std::future_status::ready);
    EXPECT_EQ(future.get(), "refused");

    // Directly nested and through other queues: A -> A, A -> B -> A, A -> B -> C -> A.
    EXPECT_THROW(a->sync([&] { a->sync([] {}); }), DispatchReentryError);
    EXPECT_THROW(a->sync([&] { b->sync([&] { a->sync([] {}); }); }), DispatchReentryError);
    EXPECT_THROW(a->sync([&] { b->sync([&] { c->sync([&] { a->sync([] {}); }); }); }), DispatchReentryError);
    EXPECT_THROW(a->sync([&] { b->sync([&] { a->flush(); }); }), DispatchReentryError);

    // Chains without a cycle run, and a finished chain leaves nothing behind.
    int depth = a->syncResult([&] { return b->syncResult([&] { return c->syncResult([] { return 3; }); }); });
    EXPECT_EQ(depth, 3);
    EXPECT_NO_THROW(b->sync([&] { a->sync([] {}); }));
    a->async([&] { b->async([&] { a->async([] {}); }); });  // async never counts as waiting
    a->flush();
    b->flush();
}

TEST(DispatchQueueTest, SyncOnAnIdleQueueHoldsItUntilItsBlockEnds) {
    auto queue = DispatchQueue::make("test.idle-sync");
    for (int round = 0; round < 20; ++round) {
        std::atomic<bool> blockRunning{false};
        std::atomic<bool> ranDuringBlock{false};
        std::atomic<int> ran{0};
        queue->flush();  // idle: nothing queued, nobody holds it
        queue->sync([&] {
            blockRunning = true;
            // Work queued meanwhile from another thread waits for the block, and so does a sync.
            std::thread other([&] {
                queue->async([&] {
                    if (blockRunning) ranDuringBlock = true;
                    ran.fetch_add(1);
                });
            });
            other.join();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            blockRunning = false;
        });
        std::thread waiter([&] { queue->sync([&] { ran.fetch_add(10); }); });
        waiter.join();
        EXPECT_FALSE(ranDuringBlock) << "round " << round;
        EXPECT_EQ(ran.load(), 11) << "round " << round;
    }
}

TEST(DispatchQueueTest, SyncCallersOnManyThreadsSeeTheirOwnEarlierWorkDoneAndNeverOverlap) {
    // Syncs that find the queue idle take it without its lock: they must still come
    // after what their own thread queued, and never run beside a worker's item.
    auto queue = DispatchQueue::make("test.sync-race");
    constexpr int threads = 4, rounds = 3000;
    std::vector<int> lastDone(threads, -1);  // only touched on the queue
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false}, stale{false};
    const auto exclusive = [&](const std::function<void()>& body) {
        if (inside.fetch_add(1) != 0) overlapped = true;
        body();
        inside.fetch_sub(1);
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                if (i % 3 != 2) queue->async([&, t, i] { exclusive([&] { lastDone[t] = i; }); });
                queue->sync([&, t, i] {
                    exclusive([&] {
                        const int expected = i % 3 != 2 ? i : i - 1;
                        if (lastDone[t] != expected) stale = true;
                    });
                });
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(stale);
}

TEST(DispatchQueueTest, ASyncBlockMayReleaseTheLastReferenceToItsQueue) {
    auto queue = DispatchQueue::make("test.sync-release");
    std::weak_ptr<DispatchQueue> watch = queue;
    DispatchQueue* const raw = queue.get();
    std::promise<void> laterRan;
    raw->sync([&] {
        queue->async([&] { laterRan.set_value(); });  // waits for the block, then runs without the queue object
        queue.reset();
    });
    EXPECT_TRUE(watch.expired());
    auto later = laterRan.get_future();
    EXPECT_EQ(later.wait_for(crossThreadLimit), std::future_status::ready);
}

TEST(DispatchQueueTest, RunHereIfIdleRunsOnTheCallerOnlyWhenNothingIsAhead) {
    auto queue = DispatchQueue::make("test.here");
    const auto caller = std::this_thread::get_id();

    // Idle: runs at once, here, as the queue's item (sync from inside it is refused).
    std::thread::id ranOn;
    bool current = false, reentryRefused = false;
    EXPECT_TRUE(queue->runHereIfIdle([&] {
        ranOn = std::this_thread::get_id();
        current = queue->isCurrent();
        try {
            queue->sync([] {});
        } catch (const DispatchReentryError&) {
            reentryRefused = true;
        }
    }));
    EXPECT_EQ(ranOn, caller);
    EXPECT_TRUE(current);
    EXPECT_TRUE(reentryRefused);

    // Busy: queued behind what runs, in order.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    std::vector<int> order;  // only touched on the queue
    queue->async([&] {
        started.set_value();
        released.wait();
        order.push_back(1);
    });
    started.get_future().wait();
    EXPECT_FALSE(queue->runHereIfIdle([&] { order.push_back(2); }));
    release.set_value();
    queue->flush();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    // From the queue's own item: queued after that item, never run inside it.
    queue->sync([&] {
        EXPECT_FALSE(queue->runHereIfIdle([&] { order.push_back(4); }));
        order.push_back(3);
    });
    queue->flush();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(DispatchQueueTest, ConcurrentQueueRunsInParallelAndFlushWaitsForAll) {
    auto queue = DispatchQueue::make("test.concurrent", 3);
    // Three items that can only finish together prove three threads.
    std::atomic<int> arrived{0};
    std::promise<void> allThree;
    auto allThreeFuture = allThree.get_future().share();
    std::atomic<int> finished{0};
    for (int i = 0; i < 3; ++i) {
        queue->async([&, allThreeFuture] {
            if (arrived.fetch_add(1) == 2) allThree.set_value();
            allThreeFuture.wait_for(crossThreadLimit);
            finished.fetch_add(1);
        });
    }
    for (int i = 0; i < 50; ++i) queue->async([&] { finished.fetch_add(1); });
    queue->flush();
    EXPECT_EQ(finished.load(), 53);
    EXPECT_EQ(arrived.load(), 3);
    EXPECT_TRUE(DispatchQueue::global()->syncResult([] { return DispatchQueue::current() != nullptr; }));
    EXPECT_EQ(DispatchQueue::global(), DispatchQueue::global());
}

TEST(DispatchQueueTest, AsyncAfterRunsOnTheQueueClock) {
    ScopedManualClock clock;
    auto queue = DispatchQueue::make("test.after");
    std::vector<int> order;
    queue->asyncAfter(2.0, [&] { order.push_back(2); });
    queue->asyncAfter(1.0, [&] { order.push_back(1); });
    queue->asyncAfter(Deadline::wallClock(clock->now() + 3), [&] { order.push_back(3); });
    queue->asyncAfter(0.0, [&] { order.push_back(0); });  // due now: queued at once
    queue->flush();
    EXPECT_EQ(order, std::vector<int>{0});

    clock->advance(0.999);
    queue->flush();
    EXPECT_EQ(order, std::vector<int>{0});
    clock->advance(0.001);
    queue->flush();
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
    clock->advance(5);
    queue->flush();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));

    // A clock of its own, and one passed per call, win over the process clock.
    EXPECT_EQ(queue->now(), clock->now());
    auto own = std::make_shared<ManualClock>(Date::sinceReferenceDate(1000));
    queue->setClock(own);
    EXPECT_EQ(queue->clock(), own);
    EXPECT_EQ(queue->now(), own->now());
    queue->asyncAfter(1.0, [&] { order.push_back(4); });
    auto perCall = std::make_shared<ManualClock>();
    queue->asyncAfter(1.0, [&] { order.push_back(5); }, perCall);
    clock->advance(10);
    queue->flush();
    EXPECT_EQ(order.size(), 4u);
    own->advance(1);
    perCall->advance(1);
    queue->flush();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));

    // Without a clock of its own again, it follows the process clock.
    queue->setClock(nullptr);
    EXPECT_EQ(queue->clock(), clock.get());
    EXPECT_EQ(queue->now(), clock->now());
}

TEST(DispatchQueueTest, DestroyingAQueueRunsItsPendingWorkFirst) {
    auto queue = DispatchQueue::make("test.destroy");
    std::promise<void> gate;
    auto gateFuture = gate.get_future().share();
    std::atomic<int> ran{0};
    queue->async([gateFuture] { gateFuture.wait_for(crossThreadLimit); });
    for (int i = 0; i < 100; ++i) queue->async([&] { ran.fetch_add(1); });
    gate.set_value();
    queue.reset();
    EXPECT_EQ(ran.load(), 100);
}

TEST(DispatchQueueTest, ReleasingTheLastReferenceOnTheQueueItselfDoesNotDeadlock) {
    auto queue = DispatchQueue::make("test.selfrelease");
    std::weak_ptr<DispatchQueue> watch = queue;
    std::promise<void> gate, laterRan;
    auto gateFuture = gate.get_future().share();
    // The first item holds the only reference once `queue` is reset below.
    queue->async([keep = queue, gateFuture] { gateFuture.wait_for(crossThreadLimit); });
    queue->async([&] { laterRan.set_value(); });
    queue.reset();
    gate.set_value();
    auto later = laterRan.get_future();
    EXPECT_EQ(later.wait_for(crossThreadLimit), std::future_status::ready);
    EXPECT_TRUE(watch.expired());
}

TEST(DispatchQueueTest, DrainIsForTheMainQueueOnly) {
    auto queue = DispatchQueue::make("test.nodrain");
    EXPECT_THROW(queue->drain(), std::logic_error);
    EXPECT_THROW(queue->setWakeHandler([] {}), std::logic_error);
}

}  // namespace
}  // namespace kestovar
