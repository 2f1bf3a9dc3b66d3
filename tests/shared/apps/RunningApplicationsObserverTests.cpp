/*
 * Tests an observer that keeps a copy of the list of running applications, loaded on a dispatch
 * queue from a source function. Look-ups read the copy, and a miss requests a reload whose result
 * later look-ups see. The tests flush the queue wherever they need a load to have finished, and
 * hold the source to keep one from finishing.
 */
#include "shared/apps/RunningApplicationsObserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace kestovar {
namespace {

RunningApplication app(pid_t pid, const std::string& name, std::optional<std::string> bundle = std::nullopt) {
    RunningApplication a;
    a.pid = pid;
    a.localizedName = name;
    a.executablePath = "/usr/bin/" + name;
    a.bundleIdentifier = std::move(bundle);
    return a;
}

// A source whose answer the test sets, and which can be held to show that
// readers never wait for a reload.
struct Source {
    std::mutex mutex;
    std::condition_variable changed;
    RunningApplicationsObserver::List list;
    bool held = false;
    std::atomic<int> calls{0};

    RunningApplicationsObserver::Source function() {
        // Captures this, so the Source must outlive every load on the queue; the tests declare it
        // ahead of queue and observer.
        return [this] {
            std::unique_lock lock(mutex);
            // Waiting releases the mutex, so set() can still change the list and let the load go;
            // the call is counted after that.
            changed.wait(lock, [&] { return !held; });
            ++calls;
            return list;
        };
    }
    void set(RunningApplicationsObserver::List l, bool hold = false) {
        std::lock_guard lock(mutex);
        list = std::move(l);
        held = hold;
        changed.notify_all();
    }
};

TEST(RunningApplicationsObserver, LoadsOnItsQueueAndAnswersFromItsCopy) {
    Source source;
    source.set({app(30, "editor"), app(20, "browser", "org.example.Browser")});
    auto queue = DispatchQueue::make("test.RunningApplicationsObservationQueue");
    RunningApplicationsObserver observer(source.function(), queue);
    queue->flush();
    EXPECT_EQ(observer.generation(), 1u);
    EXPECT_EQ(observer.findApplication(20)->localizedName, "browser");
    EXPECT_FALSE(observer.findApplication(99));
    auto sorted = observer.applications([](const RunningApplication&) { return true; },
                                        [](const RunningApplication& a, const RunningApplication& b) { return a.pid < b.pid; });
    ASSERT_EQ(sorted.size(), 2u);
    EXPECT_EQ(sorted[0].pid, 20);
    // The bundle identifier is preferred, and the executable path stands in where there is none.
    EXPECT_EQ(applicationIdentifier(sorted[0]), "org.example.Browser");
    EXPECT_EQ(applicationIdentifier(sorted[1]), "/usr/bin/editor");
}

TEST(RunningApplicationsObserver, AMissAsksForAReloadWithoutWaitingForIt) {
    Source source;
    auto queue = DispatchQueue::make("test.RunningApplicationsObservationQueue");
    RunningApplicationsObserver observer(source.function(), queue);
    queue->flush();
    source.set({app(40, "late")}, /*hold=*/true);

    // The reload is held inside the source: look-ups still answer at once.
    EXPECT_FALSE(observer.runningApplication(40));
    EXPECT_FALSE(observer.findApplication(40));

    source.set({app(40, "late")}, /*hold=*/false);
    queue->flush();
    // Both look-ups missed, yet the source was asked just once more.
    EXPECT_EQ(source.calls.load(), 2);  // the first load and the one the miss asked for
    ASSERT_TRUE(observer.runningApplication(40));
    EXPECT_EQ(observer.runningApplication(40)->localizedName, "late");
}

TEST(RunningApplicationsObserver, AQueuedReloadOutlivesTheObserver) {
    Source source;
    auto queue = DispatchQueue::make("test.RunningApplicationsObservationQueue");
    source.set({app(1, "x")}, /*hold=*/true);
    {
        RunningApplicationsObserver observer(source.function(), queue);
    }
    // The observer is already gone while its first load is held or still waiting; once released
    // the load must run to its end, once, without touching the destroyed object.
    source.set({app(1, "x")}, /*hold=*/false);
    queue->flush();
    EXPECT_EQ(source.calls.load(), 1);
}

}  // namespace
}  // namespace kestovar
