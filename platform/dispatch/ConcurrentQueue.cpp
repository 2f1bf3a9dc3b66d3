#include "platform/dispatch/ConcurrentQueue.h"

#include <algorithm>
#include <mutex>

#include "platform/dispatch/QueueContext.h"
#include "platform/dispatch/SequencedItems.h"

namespace kestovar::dispatch {

namespace {

constexpr size_t fairnessBatch = 64;

}  // namespace

class ConcurrentQueue::Core final : public PoolTask, public std::enable_shared_from_this<Core> {
public:
    Core(DispatchQueue* owner, int width, WorkerPool& pool)
        : owner_(owner), width_(std::max(width, 1)), pool_(pool) {}

    void push(Work work) {
        std::unique_lock lock(mutex_);
        items_.push(std::move(work));
        if (workers_ >= width_) return;
        ++workers_;
        lock.unlock();
        pool_.submit(shared_from_this());
    }

    // One of up to `width` workers: runs items while there are some.
    void runOnWorker() override {
        std::unique_lock lock(mutex_);
        HoldingScope holding(this);
        for (size_t ran = 0; !items_.pending.empty(); ++ran) {
            if (ran > 0 && ran % fairnessBatch == 0 && pool_.othersWaiting()) {
                lock.unlock();
                pool_.submit(shared_from_this());  // keeps its place among the workers
                return;
            }
            items_.runFront(lock, owner_, nullptr);
        }
        --workers_;
        items_.progress.notify_all();  // a flush may run items in this place
    }

    // Waits until the items queued so far have run; runs those not started yet
    // here while fewer than `width` run.
    void flush(const QueueChain* callerChain) {
        std::unique_lock lock(mutex_);
        const std::uint64_t target = items_.lastQueued();
        HoldingScope holding(this);
        for (;;) {
            if (items_.doneThrough(target)) return;
            if (workers_ < width_ && items_.frontWithin(target)) {
                ++workers_;
                items_.runFront(lock, owner_, callerChain);
                --workers_;
                if (!items_.pending.empty() && workers_ < width_) {
                    // Items queued meanwhile found every place taken: a worker takes this one.
                    ++workers_;
                    lock.unlock();
                    pool_.submit(shared_from_this());
                    lock.lock();
                }
                continue;
            }
            items_.progress.wait(lock);
        }
    }

    void detachOwner() {
        std::lock_guard lock(mutex_);
        owner_ = nullptr;
    }

private:
    std::mutex mutex_;
    SequencedItems items_;
    int workers_ = 0;
    DispatchQueue* owner_;
    const int width_;
    WorkerPool& pool_;
};

ConcurrentQueue::ConcurrentQueue(std::string label, int width, WorkerPool& pool)
    : DispatchQueue(std::move(label), false), core_(std::make_shared<Core>(this, width, pool)) {}

ConcurrentQueue::~ConcurrentQueue() {
    // Released by its own work the rest runs after this object is gone; elsewhere it runs first.
    if (!HoldingScope::holds(core_.get())) core_->flush(currentChain());
    core_->detachOwner();
}

void ConcurrentQueue::enqueue(Work work) { core_->push(std::move(work)); }

void ConcurrentQueue::runSync(const Work& work) { runAs(this, currentChain(), work); }

void ConcurrentQueue::waitForQueued() { core_->flush(currentChain()); }

}  // namespace kestovar::dispatch
