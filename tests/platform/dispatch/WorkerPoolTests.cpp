// Queues on the shared worker pool: bounded threads, order per queue, and sync
// calls that never wait for a free worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/WorkerPool.h"
#include "tests/platform/dispatch/ProcessThreads.h"
#include "tests/platform/dispatch/CrossThreadLimit.h"

namespace kestovar {
namespace {

using testing::processThreadCount;

using testing::crossThreadLimit;

// Waits (a bounded while) for `condition`, which other threads make true.
template <typename Condition>
bool eventually(Condition condition) {
    // The steady clock keeps a change of the system time from stretching or cutting the wait. The
    // condition is looked at before the clock in each round, so one that has already come true
    // counts even when the limit has just run out.
    const auto deadline = std::chrono::steady_clock::now() + crossThreadLimit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(WorkerPoolTest, TenThousandQueuesWithWorkKeepTheThreadCountBounded) {
    // Taken before this test first asks for the shared pool, so that workers started from here on
    // count as growth the limit allows for.
    const long before = processThreadCount();
    // processThreadCount gives -1 when it finds no count, and a limit built on that would mean
    // nothing.
    ASSERT_GT(before, 0);
    // The pool's workers, and the clock thread should it start meanwhile.
    const long limit = before + static_cast<long>(dispatch::WorkerPool::shared().workerLimit()) + 1;

    // Three items on each of 10000 queues make 30000. A thread per queue would go far past the
    // limit.
    constexpr int queueCount = 10000;
    std::vector<std::shared_ptr<DispatchQueue>> queues;
    queues.reserve(queueCount);
    std::atomic<int> ran{0};
    long peak = before;
    for (int q = 0; q < queueCount; ++q) {
        queues.push_back(DispatchQueue::make("test.pool.many"));
        for (int i = 0; i < 3; ++i) {
            queues.back()->async([&ran] {
                // Giving up the processor keeps the item alive a little longer, so that work piles
                // up on many queues at once.
                std::this_thread::yield();
                ran.fetch_add(1);
            });
        }
        // Reading /proc for each queue would slow the loop down, so it is sampled at q = 0, 250, …
        // 9750, which makes 40 samples.
        if (q % 250 == 0) peak = std::max(peak, processThreadCount());
    }
    peak = std::max(peak, processThreadCount());
    // The items hold a reference to `ran`, so they must have run before it is read and before the
    // test returns.
    for (auto& queue : queues) queue->flush();
    peak = std::max(peak, processThreadCount());

    EXPECT_EQ(ran.load(), 3 * queueCount);
    EXPECT_LE(peak, limit) << "threads before: " << before;
}

TEST(WorkerPoolTest, EachQueueKeepsItsOrderAndRunsOneItemAtATimeUnderConcurrency) {
    constexpr int queueCount = 64, producers = 4, perProducer = 300;
    // What the steps on one queue saw. `last` has no lock: only the queue's promise to run one
    // item at a time protects it. The flags are atomic because they must hold up just when that
    // promise is broken.
    struct Track {
        std::vector<int> last = std::vector<int>(producers, -1);  // only touched on the queue
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        std::atomic<bool> outOfOrder{false};
    };
    std::vector<std::shared_ptr<DispatchQueue>> queues;
    // Sized once and never grown: a Track holds atomics and cannot be moved, and the steps keep
    // references to the elements.
    std::vector<Track> tracks(queueCount);
    for (int q = 0; q < queueCount; ++q) queues.push_back(DispatchQueue::make("test.pool.fifo"));

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                for (int q = 0; q < queueCount; ++q) {
                    Track& track = tracks[q];
                    auto step = [&track, p, i] {
                        // fetch_add returns the count from before, so anything but 0 means that
                        // another step of this queue is still running.
                        if (track.inside.fetch_add(1) != 0) track.overlapped = true;
                        // Order is checked per producer, as the producers interleave freely. With
                        // -1 at the start, step 0 passes, and step 7 passes only straight after
                        // step 6.
                        if (track.last[p] != i - 1) track.outOfOrder = true;
                        track.last[p] = i;
                        track.inside.fetch_sub(1);
                    };
                    // Now and then the same step through sync: it keeps its place in the order too.
                    if (i % 50 == 49) {
                        // Taken at i = 49, 99, … 299. The sync at 49 passes the check only if this
                        // producer's steps 0 to 48 have all run on the queue.
                        queues[q]->sync(step);
                    } else {
                        queues[q]->async(step);
                    }
                }
            }
        });
    }
    // Join first: a flush made while producers still run could miss steps queued after it.
    for (auto& t : threads) t.join();
    for (auto& queue : queues) queue->flush();

    for (int q = 0; q < queueCount; ++q) {
        EXPECT_FALSE(tracks[q].overlapped) << "queue " << q;
        EXPECT_FALSE(tracks[q].outOfOrder) << "queue " << q;
        // A last value of 299 for each producer shows that no step was lost at the end, which the
        // order check alone cannot notice.
        EXPECT_EQ(tracks[q].last, std::vector<int>(producers, perProducer - 1)) << "queue " << q;
    }
}

TEST(WorkerPoolTest, SyncFromEveryWorkerOntoAWaitingQueueDoesNotDeadlockThePool) {
    const size_t workers = dispatch::WorkerPool::shared().workerLimit();
    auto shared = DispatchQueue::make("test.pool.shared");
    std::vector<int> order;  // only touched on `shared`
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<size_t> arrived{0}, done{0};
    std::vector<std::shared_ptr<DispatchQueue>> blockers;
    for (size_t i = 0; i < workers; ++i) {
        blockers.push_back(DispatchQueue::make("test.pool.blocker"));
        // One such item per worker, each on a queue of its own, so that together they can occupy
        // the whole pool.
        blockers.back()->async([&, released] {
            arrived.fetch_add(1);
            // The wait is bounded so that a failing run ends instead of hanging.
            released.wait_for(crossThreadLimit);
            shared->sync([&] { order.push_back(-1); });
            done.fetch_add(1);
        });
    }
    // Kept, and asserted only after the release, so that the blockers are let go whatever the
    // result.
    const bool allTaken = eventually([&] { return arrived.load() == workers; });
    // Every worker is taken: these wait for one, and the syncs above must run them first.
    for (int k = 0; k < 5; ++k) shared->async([&, k] { order.push_back(k); });
    release.set_value();
    ASSERT_TRUE(allTaken) << arrived.load() << " of " << workers << " workers free";
    ASSERT_TRUE(eventually([&] { return done.load() == workers; })) << "the pool deadlocked";

    // With 4 workers this is 0 1 2 3 4 -1 -1 -1 -1: the five queued items come first, then one -1
    // from each blocker.
    std::vector<int> expected{0, 1, 2, 3, 4};
    expected.resize(5 + workers, -1);
    // Read on the queue itself, because `order` has no lock of its own.
    EXPECT_EQ(shared->syncResult([&] { return order; }), expected);
}

TEST(WorkerPoolTest, SyncOntoABusyQueueWaitsForItsEarlierWorkThenRunsOnTheCaller) {
    auto queue = DispatchQueue::make("test.pool.busy");
    std::promise<void> gate;
    auto gateFuture = gate.get_future().share();
    std::atomic<bool> earlierDone{false};
    queue->async([gateFuture, &earlierDone] {
        gateFuture.wait_for(crossThreadLimit);
        earlierDone = true;
    });
    // Another thread opens the gate, since this one may already be blocked in syncResult by then.
    std::thread opener([&] { gate.set_value(); });
    const auto caller = std::this_thread::get_id();
    auto [afterEarlier, onCaller] = queue->syncResult(
        [&] { return std::make_pair(earlierDone.load(), std::this_thread::get_id() == caller); });
    opener.join();
    EXPECT_TRUE(afterEarlier);
    EXPECT_TRUE(onCaller);
}

TEST(WorkerPoolTest, ConcurrentQueueRunsNoMoreThanItsWidthAtOnce) {
    constexpr int width = 2;
    auto queue = DispatchQueue::make("test.pool.width", width);
    std::atomic<int> inside{0}, peak{0}, ran{0};
    for (int i = 0; i < 200; ++i) {
        queue->async([&] {
            const int now = inside.fetch_add(1) + 1;
            int seen = peak.load();
            // Raises `peak` to `now` unless it is already as high. A failed exchange reloads
            // `seen`, so the loop ends once another item has stored an equal or greater count.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            // Holds the item inside for a while, so that a queue which lets too many in is likely
            // to be caught.
            for (int k = 0; k < 100; ++k) std::this_thread::yield();
            inside.fetch_sub(1);
            ran.fetch_add(1);
        });
    }
    queue->flush();
    EXPECT_EQ(ran.load(), 200);
    // Only the upper bound is checked: a run that never overlapped would pass as well.
    EXPECT_LE(peak.load(), width);
}

}  // namespace
}  // namespace kestovar
