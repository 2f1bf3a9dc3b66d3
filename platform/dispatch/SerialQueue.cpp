#include "platform/dispatch/SerialQueue.h"

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/dispatch/QueueContext.h"

namespace kestovar::dispatch {

namespace {

// Items a worker runs in a row before it looks whether other queues wait for one.
constexpr size_t serialFairnessBatch = 64;
// Items taken off the list at once.
constexpr size_t runLength = 32;

}  // namespace

// The list and who holds it. `draining` means one thread holds the queue: a
// worker running its items, or a sync caller (running earlier items or its block).
// The state and whether items wait share one atomic word, so that a sync caller
// takes an idle, empty queue and gives it back without the lock (every flow event
// of the filter program is such a sync); everything else changes the word under
// the lock, where the mark always says whether the list holds items.
class SerialQueue::Core final : public PoolTask, public std::enable_shared_from_this<Core> {
public:
    Core(DispatchQueue* owner, WorkerPool& pool) : owner_(owner), pool_(pool) {}

    void push(Work work) {
        std::unique_lock lock(mutex_);
        items_.push_back(Item{std::move(work), nullptr});
        // The holder may give the queue back without the lock meanwhile: one step
        // decides who runs the item, the pool (was idle) or the holder (sees the mark).
        std::uint32_t old = word_.load(std::memory_order_relaxed);
        while (!word_.compare_exchange_weak(old, (stateOf(old) == idle ? ready : stateOf(old)) | queued,
                                            std::memory_order_acq_rel, std::memory_order_relaxed)) {
        }
        if (stateOf(old) != idle) return;
        lock.unlock();
        pool_.submit(shared_from_this());
    }

    void runOnWorker() override {
        std::unique_lock lock(mutex_);
        if (stateOf(word_.load(std::memory_order_acquire)) != ready) return;  // a sync caller took it since
        publish(draining);
        drain(lock, nullptr, nullptr);
    }

    // Returns once the calling thread holds the queue, every item queued before
    // having run (on the thread that held the queue, or here when nobody did).
    void acquire(const QueueChain* callerChain) {
        // An idle queue is taken at once: no place in line, nothing to run first.
        if (tryAcquireIdle()) return;
        std::unique_lock lock(mutex_);
        Waiter self;
        items_.push_back(Item{nullptr, &self});
        std::uint32_t old = word_.load(std::memory_order_relaxed);
        while (!word_.compare_exchange_weak(old, draining | queued, std::memory_order_acq_rel,
                                            std::memory_order_relaxed)) {
        }
        if (stateOf(old) != draining) drain(lock, &self, callerChain);
        self.handedOver.wait(lock, [&] { return self.handed; });
    }

    // Takes the queue for the calling thread when nobody holds it and nothing is queued.
    bool tryAcquireIdle() {
        std::uint32_t expected = idle;
        return word_.compare_exchange_strong(expected, draining, std::memory_order_acquire,
                                             std::memory_order_relaxed);
    }

    DispatchQueue* owner() const { return owner_.load(std::memory_order_acquire); }

    // Gives the queue back after acquire(): to the next sync caller in line or to the pool.
    void release() {
        std::uint32_t held = draining;
        if (word_.compare_exchange_strong(held, idle, std::memory_order_release, std::memory_order_relaxed))
            return;
        std::unique_lock lock(mutex_);
        if (items_.empty()) {
            publish(idle);
        } else if (items_.front().waiter) {
            handOverFront();
        } else {
            publish(ready);
            lock.unlock();
            pool_.submit(shared_from_this());
        }
    }

    // The queue object is going away; what still runs runs without it.
    void detachOwner() { owner_.store(nullptr, std::memory_order_release); }

private:
    // The word: the state in the low bits, `queued` while the list holds items.
    static constexpr std::uint32_t idle = 0, ready = 1, draining = 2, queued = 4;
    static constexpr std::uint32_t stateOf(std::uint32_t word) { return word & 3; }

    struct Waiter {
        std::condition_variable handedOver;
        bool handed = false;
    };
    struct Item {
        Work work;
        Waiter* waiter;  // set: a sync caller waiting to hold the queue from here on
    };

    // Under the lock, by the thread that holds the queue or hands it on (nothing
    // else changes the word then): the state, marked while items wait.
    void publish(std::uint32_t state) {
        word_.store(state | (items_.empty() ? 0 : queued), std::memory_order_release);
    }

    void handOverFront() {
        Waiter* waiter = items_.front().waiter;
        items_.pop_front();
        publish(draining);
        waiter->handed = true;
        waiter->handedOver.notify_one();
    }

    // Runs items on the calling thread, which holds the queue, until the list is
    // empty, a sync caller is reached (who then holds it), or - on a worker -
    // the worker is given back to let other queues run. Items are taken off the
    // list in runs, one lock for each run.
    void drain(std::unique_lock<std::mutex>& lock, const Waiter* forCaller, const QueueChain* outer) {
        HoldingScope holding(this);
        // Sized at the first run: a sync caller that finds nothing before it allocates nothing.
        std::vector<Work> run;
        for (size_t sinceLook = 0;;) {
            if (items_.empty()) {
                publish(idle);
                return;
            }
            if (items_.front().waiter) {
                handOverFront();
                return;
            }
            if (!forCaller && sinceLook >= serialFairnessBatch) {
                sinceLook = 0;
                if (pool_.othersWaiting()) {
                    publish(ready);
                    lock.unlock();
                    pool_.submit(shared_from_this());
                    return;
                }
            }
            if (run.capacity() == 0) run.reserve(runLength);
            while (!items_.empty() && !items_.front().waiter && run.size() < runLength) {
                run.push_back(std::move(items_.front().work));
                items_.pop_front();
            }
            publish(draining);
            lock.unlock();
            for (Work& work : run) {
                runTopLevel(owner_.load(std::memory_order_acquire), outer, work);
                work = nullptr;  // captured state (maybe the queue itself) goes away outside the lock
            }
            sinceLook += run.size();
            run.clear();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::deque<Item> items_;
    std::atomic<std::uint32_t> word_{idle};
    std::atomic<DispatchQueue*> owner_;  // read by the thread holding the queue, between items
    WorkerPool& pool_;
};

SerialQueue::SerialQueue(std::string label, WorkerPool& pool)
    : DispatchQueue(std::move(label), false), core_(std::make_shared<Core>(this, pool)) {}

SerialQueue::~SerialQueue() {
    if (HoldingScope* holding = HoldingScope::outermost(core_.get())) {
        // Released by its own work: the rest runs after this object is gone, and
        // the state lives until the thread gives the queue back.
        core_->detachOwner();
        holding->keep(std::move(core_));
        return;
    }
    core_->acquire(currentChain());
    core_->detachOwner();
    core_->release();
}

void SerialQueue::enqueue(Work work) { core_->push(std::move(work)); }

void SerialQueue::runSync(const Work& work) {
    // Should the block release the last reference to this queue, the scope keeps its state.
    Core* const core = core_.get();
    HoldingScope holding(core);
    const QueueChain* chain = currentChain();
    core->acquire(chain);
    struct Release {
        Core& core;
        ~Release() { core.release(); }
    } release{*core};
    runAs(this, chain, work);
}

bool SerialQueue::tryRunHere(Work& work) {
    const auto core = core_;  // the item may release the last reference to this queue
    if (!core->tryAcquireIdle()) return false;
    {
        HoldingScope holding(core.get());
        runTopLevel(core->owner(), currentChain(), work);
        work = nullptr;  // what it captured goes while the queue is still held, as after a worker's item
    }
    core->release();  // to the pool when items arrived meanwhile
    return true;
}

void SerialQueue::waitForQueued() {
    core_->acquire(currentChain());
    core_->release();
}

}  // namespace kestovar::dispatch
