/*
 * Routes the public calls on a queue to hooks its concrete class fills in. Posted work goes
 * straight to enqueue(), sync() and flush() first rule out waiting for themselves, and delayed
 * work sits with a clock until its deadline and then comes back through async(). A queue's own
 * clock is optional: a mutex guards it and an atomic flag tells whether it is set. The run loop at
 * the end pumps the main queue in rounds: drain, test for a stop, sleep.
 */
#include "platform/dispatch/DispatchQueue.h"

#include <algorithm>

#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/QueueContext.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/WorkerPool.h"

namespace kestovar {

using dispatch::MainQueue;

DispatchQueue::DispatchQueue(std::string label, bool isMain) : label_(std::move(label)), isMain_(isMain) {}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::make(std::string label, int threads) {
    auto& pool = dispatch::WorkerPool::shared();
    // Anything up to 1 gives a serial queue, 0 and negative counts included, so the concurrent
    // class gets at least 2 here.
    if (threads > 1) return std::make_shared<dispatch::ConcurrentQueue>(std::move(label), threads, pool);
    return std::make_shared<dispatch::SerialQueue>(std::move(label), pool);
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    // Never destroyed: work may be posted to it during static destruction.
    static auto* queue = new std::shared_ptr<DispatchQueue>(std::make_shared<MainQueue>());
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global() {
    static auto* queue = new std::shared_ptr<DispatchQueue>(make("kestovar.global", 4));
    return *queue;
}

std::shared_ptr<Clock> DispatchQueue::clock() const {
    // Nearly every queue goes by the process clock: no lock for them (every timestamp of the model queue reads this).
    if (!hasClock_.load(std::memory_order_acquire)) return Clock::current();
    // The flag may have been cleared since the load above, as setClock(nullptr) can come in
    // between. The pointer is therefore tested again under the lock that guards it.
    std::lock_guard lock(clockMutex_);
    return clock_ ? clock_ : Clock::current();
}

Date DispatchQueue::now() const {
    if (!hasClock_.load(std::memory_order_acquire)) return Clock::currentNow();
    return clock()->now();
}

void DispatchQueue::setClock(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(clockMutex_);
    clock_ = std::move(clock);
    hasClock_.store(clock_ != nullptr, std::memory_order_release);
}

void DispatchQueue::async(Work work) { enqueue(std::move(work)); }

bool DispatchQueue::runHereIfIdle(Work work) {
    // A refused item must still be whole: tryRunHere() gets it by reference, and the next line
    // moves it into the queue.
    if (tryRunHere(work)) return true;
    enqueue(std::move(work));
    return false;
}

bool DispatchQueue::tryRunHere(Work&) { return false; }

void DispatchQueue::sync(const Work& work) {
    // The chain is needed for indirect waits: an item of A calls B.sync(), whose block calls
    // A.sync(). The current queue is then B, yet the chain B -> A still holds A, so the call
    // throws instead of waiting for an item that cannot finish.
    if (dispatch::currentQueue() == this || dispatch::chainHolds(dispatch::currentChain(), this))
        dispatch::throwReentry("sync()", label_);
    runSync(work);
}

void DispatchQueue::flush() {
    if (dispatch::currentQueue() == this || dispatch::chainHolds(dispatch::currentChain(), this))
        dispatch::throwReentry("flush()", label_);
    waitForQueued();
}

void DispatchQueue::asyncAfter(double seconds, Work work, std::shared_ptr<Clock> clock) {
    if (!clock) clock = this->clock();
    asyncAfter(clock->after(seconds), std::move(work), clock);
}

void DispatchQueue::asyncAfter(Deadline deadline, Work work, std::shared_ptr<Clock> clock) {
    if (!clock) clock = this->clock();
    if (clock->isDue(deadline)) {
        async(std::move(work));
        return;
    }
    // Like the platform, a pending delayed item keeps its queue alive.
    clock->schedule(deadline, [queue = shared_from_this(), work = std::move(work)]() mutable {
        queue->async(std::move(work));
    });
}

bool DispatchQueue::isCurrent() const {
    if (dispatch::currentQueue() == this) return true;
    return isMain_ && static_cast<const MainQueue*>(this)->isHostThread();
}

DispatchQueue* DispatchQueue::current() { return dispatch::currentQueue(); }

size_t DispatchQueue::drain() {
    if (!isMain_) throw std::logic_error("drain() is for the main queue only; " + label_ + " runs on workers");
    return MainQueue::shared().drainQueued();
}

void DispatchQueue::setWakeHandler(std::function<void()> wake) {
    if (!isMain_) throw std::logic_error("setWakeHandler() is for the main queue only");
    MainQueue::shared().setWake(std::move(wake));
}

// ---------------------------------------------------------------------------

void RunLoop::run() {
    auto& main = MainQueue::shared();
    for (;;) {
        main.drainQueued();
        // Tested after the drain, so work queued ahead of the stop gets its turn. Taking the
        // request also clears it, so it does not end a later run() as well.
        if (main.takeStop()) return;
        main.waitForWork(std::chrono::steady_clock::time_point::max());
    }
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, double timeoutSeconds) {
    auto& main = MainQueue::shared();
    const double timeout = timeoutSeconds > 0 ? timeoutSeconds : 0.0;  // also for NaN
    const auto deadline = std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        saturatingAdd(std::chrono::steady_clock::now().time_since_epoch(), seconds(timeout))));
    // The predicate may turn true through other threads without main-queue work: look again now and then.
    constexpr auto recheck = std::chrono::milliseconds(5);
    for (;;) {
        main.drainQueued();
        // Even with a timeout of 0 the queue is drained once and the predicate tested once. A true
        // predicate wins over a stop request, which then stays set for the next loop.
        if (predicate()) return true;
        if (main.takeStop()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        main.waitForWork(std::min(deadline, now + recheck));
    }
}

void RunLoop::stop() { MainQueue::shared().requestStop(); }

}  // namespace kestovar
