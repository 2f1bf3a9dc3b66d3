/*
 * Holds the queue that the host thread empties itself. Posting adds an item under the mutex, then
 * signals the condition variable and calls the wake hook; the host drains in batches. A sync()
 * from another thread is an ordinary item plus a caller blocked until it has run. Two separate
 * waits exist: one for new work or a stop, used by the run loop, and one on the items' progress,
 * used by a flush.
 */
#include "platform/dispatch/MainQueue.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/dispatch/QueueContext.h"

namespace kestovar::dispatch {

namespace {

// On Linux the first thread of a process has a thread id equal to the process id.
bool isProcessMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

struct SyncWaiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
};

}  // namespace

MainQueue::MainQueue() : DispatchQueue("kestovar.main", true) {}

MainQueue& MainQueue::shared() { return static_cast<MainQueue&>(*DispatchQueue::main()); }

bool MainQueue::isHostThread() const {
    const std::thread::id host = hostThread_.load(std::memory_order_acquire);
    if (host == std::thread::id{}) return isProcessMainThread();
    return host == std::this_thread::get_id();
}

void MainQueue::becomeHostThread() { hostThread_.store(std::this_thread::get_id(), std::memory_order_release); }

size_t MainQueue::drainQueued() {
    becomeHostThread();
    std::unique_lock lock(mutex_);
    // The count is fixed up front, so an item that posts another leaves it for a later drain and
    // the loop ends: with 3 queued, at most 3 run. The empty test matters because an item may call
    // drain() itself and take the rest.
    const size_t count = items_.pending.size();
    size_t ran = 0;
    while (ran < count && !items_.pending.empty()) {
        items_.runFront(lock, this, nullptr);
        ++ran;
    }
    return ran;
}

void MainQueue::setWake(std::function<void()> wake) {
    auto hook = wake ? std::make_shared<const std::function<void()>>(std::move(wake)) : nullptr;
    if (hook) becomeHostThread();
    std::lock_guard lock(mutex_);
    wake_ = std::move(hook);
}

void MainQueue::enqueue(Work work) {
    std::shared_ptr<const std::function<void()>> wake;
    {
        std::lock_guard lock(mutex_);
        items_.push(std::move(work));
        wake = wake_;
    }
    workAvailable_.notify_all();
    if (wake) (*wake)();  // with no lock held: the host may post to its loop or drain right here
}

void MainQueue::runSync(const Work& work) {
    if (isHostThread()) {
        // Only this thread drains the main queue: waiting here would never end, and
        // draining here would run earlier items inside whatever this thread is doing.
        throw DispatchReentryError("sync() onto the main queue from its host thread would deadlock");
    }
    // Owned by both sides: the item may still be releasing this mutex when the caller wakes up and
    // returns.
    auto waiter = std::make_shared<SyncWaiter>();
    const QueueChain* callerChain = currentChain();  // stays valid: the caller waits below
    enqueue([this, &work, waiter, callerChain] {
        try {
            runAs(this, callerChain, work);
        } catch (...) {
            // Stored before done is set under the mutex, which is what lets the caller read it
            // without a race.
            waiter->error = std::current_exception();
        }
        std::lock_guard lock(waiter->mutex);
        waiter->done = true;
        waiter->cv.notify_all();
    });
    std::unique_lock lock(waiter->mutex);
    waiter->cv.wait(lock, [&] { return waiter->done; });
    if (waiter->error) std::rethrow_exception(waiter->error);
}

void MainQueue::waitForQueued() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = items_.lastQueued();
    if (!isHostThread()) {
        items_.progress.wait(lock, [&] { return items_.doneThrough(target); });
        return;
    }
    if (currentQueue()) throwReentry("flush()", label());  // inside other work of this thread
    // The host loop flushing between items (tests): runs the work up to here.
    while (!items_.doneThrough(target)) {
        if (items_.frontWithin(target)) {
            items_.runFront(lock, this, nullptr);
        } else {
            items_.progress.wait(lock);
        }
    }
}

void MainQueue::requestStop() {
    {
        // Set under the mutex: otherwise a waiter that had just tested the flag could miss the
        // signal and sleep on.
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    workAvailable_.notify_all();
}

bool MainQueue::takeStop() {
    std::lock_guard lock(mutex_);
    const bool stop = stopRequested_;
    stopRequested_ = false;
    return stop;
}

void MainQueue::waitForWork(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    workAvailable_.wait_until(lock, until, [&] { return !items_.pending.empty() || stopRequested_; });
}

}  // namespace kestovar::dispatch
