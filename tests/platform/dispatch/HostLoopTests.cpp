// The main queue in a host with an event loop of its own on its own thread,
// as Qt's: the wake hook posts "drain the main queue" to that loop, and the
// host's own events run on the same thread outside any drained item.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSource.h"
#include "tests/platform/dispatch/CrossThreadLimit.h"

namespace kestovar {
namespace {

using testing::crossThreadLimit;

class EventLoopHost {
public:
    EventLoopHost() {
        std::promise<void> installed;
        thread_ = std::thread([this, &installed] {
            DispatchQueue::main()->setWakeHandler([this] { post([] { DispatchQueue::main()->drain(); }); });
            installed.set_value();
            run();
        });
        installed.get_future().wait();
    }
    ~EventLoopHost() {
        post([this] {
            DispatchQueue::main()->setWakeHandler(nullptr);
            quit_ = true;
        });
        thread_.join();
    }

    void post(std::function<void()> event) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
        }
        cv_.notify_one();
    }

    // Runs `f` as an event of the host loop and hands back its result.
    template <typename F>
    auto call(F f) -> std::invoke_result_t<F> {
        std::packaged_task<std::invoke_result_t<F>()> task(std::move(f));
        auto result = task.get_future();
        post([&task] { task(); });
        if (result.wait_for(crossThreadLimit) != std::future_status::ready) {
            ADD_FAILURE() << "the host loop is stuck";
            std::abort();  // `task` lives on this stack: nothing sensible is left to do
        }
        return result.get();
    }

    std::thread::id id() const { return thread_.get_id(); }

private:
    void run() {
        while (!quit_) {
            std::function<void()> event;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return !events_.empty(); });
                event = std::move(events_.front());
                events_.pop_front();
            }
            event();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> events_;
    bool quit_ = false;  // only touched on the host thread
    std::thread thread_;
};

class HostLoopTest : public ::testing::Test {
protected:
    void TearDown() override {
        host.reset();
        while (main->drain() > 0) {  // this thread is the host again
        }
    }
    std::shared_ptr<DispatchQueue> main = DispatchQueue::main();
    std::unique_ptr<EventLoopHost> host = std::make_unique<EventLoopHost>();
};

TEST_F(HostLoopTest, TheHostThreadIsTheMainQueueAlsoOutsideDrainedItems) {
    auto [current, runningItem] = host->call([&] {
        return std::make_pair(main->isCurrent(), DispatchQueue::current() != nullptr);
    });
    EXPECT_TRUE(current);
    EXPECT_FALSE(runningItem);
    EXPECT_FALSE(main->isCurrent());  // this thread is not the host any more

    // Work posted from a worker reaches the host through the wake hook and runs there.
    std::promise<std::pair<std::thread::id, bool>> ran;
    DispatchQueue::make("test.host.poster")->async([&] {
        main->async([&] { ran.set_value({std::this_thread::get_id(), main->isCurrent()}); });
    });
    auto future = ran.get_future();
    ASSERT_EQ(future.wait_for(crossThreadLimit), std::future_status::ready);
    EXPECT_EQ(future.get(), std::make_pair(host->id(), true));
}

TEST_F(HostLoopTest, SyncOntoTheMainQueueFromTheHostIsRefusedAndRunsNoEarlierItem) {
    std::vector<std::string> order;  // only touched on the host thread
    const bool refused = host->call([&] {
        main->async([&] { order.push_back("earlier"); });
        try {
            main->sync([&] { order.push_back("sync"); });
        } catch (const DispatchReentryError&) {
            order.push_back("refused");
            return true;
        }
        return false;
    });
    EXPECT_TRUE(refused);
    // The earlier item runs later, from the host's loop.
    host->call([] {});
    main->flush();
    EXPECT_EQ(host->call([&] { return order; }), (std::vector<std::string>{"refused", "earlier"}));
}

TEST_F(HostLoopTest, SyncBackOntoTheMainQueueThroughAnotherQueueIsRefused) {
    auto other = DispatchQueue::make("test.host.other");
    auto throughOther = [&] {
        try {
            other->sync([&] { main->sync([] {}); });
        } catch (const DispatchReentryError&) {
            return true;
        }
        return false;
    };
    EXPECT_TRUE(host->call(throughOther));  // the other queue idle

    // The other queue busy with earlier work on a worker when the host's sync comes.
    std::promise<void> gate;
    auto gateFuture = gate.get_future().share();
    other->async([gateFuture] { gateFuture.wait_for(crossThreadLimit); });
    std::promise<bool> refused;
    host->post([&] { refused.set_value(throughOther()); });
    gate.set_value();
    auto future = refused.get_future();
    ASSERT_EQ(future.wait_for(crossThreadLimit), std::future_status::ready);
    EXPECT_TRUE(future.get());
}

TEST_F(HostLoopTest, SyncFromAnotherThreadRunsOnTheHost) {
    auto [thread, current] =
        main->syncResult([&] { return std::make_pair(std::this_thread::get_id(), main->isCurrent()); });
    EXPECT_EQ(thread, host->id());
    EXPECT_TRUE(current);
    // And from a worker, through a chain of queues.
    auto queue = DispatchQueue::make("test.host.chain");
    EXPECT_EQ(queue->syncResult([&] { return main->syncResult([] { return std::this_thread::get_id(); }); }),
              host->id());
}

TEST_F(HostLoopTest, TheWakeHookIsCalledWithNoLockHeld) {
    host.reset();  // this test's host is this thread
    ScopedManualClock clock;
    auto timer = DispatchSourceTimer::make(main);
    timer->setEventHandler([] {});
    std::atomic<int> wakes{0}, blocked{0};
    std::atomic<bool> probing{false};
    std::vector<std::future<void>> probes;  // kept past the hook: a blocked probe ends once the lock is let go
    main->setWakeHandler([&] {
        if (probing.exchange(true)) return;  // the probe's own post
        wakes.fetch_add(1);
        // Another thread takes the timer's lock and the main queue's: held here, it could not.
        probes.push_back(std::async(std::launch::async, [&] {
            (void)timer->isSuspended();
            main->async([] {});
        }));
        if (probes.back().wait_for(std::chrono::seconds(5)) != std::future_status::ready) blocked.fetch_add(1);
        probing = false;
    });
    timer->schedule(clock->after(1), 1.0);
    timer->resume();
    clock->advance(1);                         // a timer fire posts its event
    main->asyncAfter(0.5, [] {});
    clock->advance(0.5);                       // a delayed item falls due
    std::thread([&] { main->async([] {}); }).join();  // plain work from another thread
    main->setWakeHandler(nullptr);
    for (auto& probe : probes) probe.wait();
    timer->cancel();

    EXPECT_EQ(wakes.load(), 3);
    EXPECT_EQ(blocked.load(), 0);
}

}  // namespace
}  // namespace kestovar
