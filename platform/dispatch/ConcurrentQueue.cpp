#include "platform/dispatch/ConcurrentQueue.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>

#include "platform/dispatch/QueueContext.h"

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
        pending_.push_back(Item{nextSeq_++, std::move(work)});
        if (workers_ >= width_) return;
        ++workers_;
        lock.unlock();
        pool_.submit(shared_from_this());
    }

    // One of up to `width` workers: runs items while there are some.
    void runOnWorker() override {
        std::unique_lock lock(mutex_);
        HoldingScope holding(this);
        for (size_t ran = 0; !pending_.empty(); ++ran) {
            if (ran > 0 && ran % fairnessBatch == 0 && pool_.othersWaiting()) {
                lock.unlock();
                pool_.submit(shared_from_this());  // keeps its place among the workers
                return;
            }
            runFront(lock, nullptr);
        }
        --workers_;
        progress_.notify_all();  // a flush may run items in this place
    }

    // Waits until the items queued so far have run; runs those not started yet
    // here while fewer than `width` run.
    void flush(const QueueChain* callerChain) {
        std::unique_lock lock(mutex_);
        const std::uint64_t target = nextSeq_ - 1;
        HoldingScope holding(this);
        for (;;) {
            if ((pending_.empty() || pending_.front().seq > target) && (running_.empty() || *running_.begin() > target))
                return;
            if (workers_ < width_ && !pending_.empty() && pending_.front().seq <= target) {
                ++workers_;
                runFront(lock, callerChain);
                --workers_;
                if (!pending_.empty() && workers_ < width_) {
                    // Items queued meanwhile found every place taken: a worker takes this one.
                    ++workers_;
                    lock.unlock();
                    pool_.submit(shared_from_this());
                    lock.lock();
                }
                continue;
            }
            progress_.wait(lock);
        }
    }

    void detachOwner() {
        std::lock_guard lock(mutex_);
        owner_ = nullptr;
    }

private:
    struct Item {
        std::uint64_t seq;
        Work work;
    };

    void runFront(std::unique_lock<std::mutex>& lock, const QueueChain* outer) {
        Item item = std::move(pending_.front());
        pending_.pop_front();
        running_.insert(item.seq);
        DispatchQueue* queue = owner_;
        lock.unlock();
        runTopLevel(queue, outer, item.work);
        item.work = nullptr;  // captured state goes away outside the lock
        lock.lock();
        running_.erase(running_.find(item.seq));
        progress_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable progress_;
    std::deque<Item> pending_;
    std::multiset<std::uint64_t> running_;
    std::uint64_t nextSeq_ = 1;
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
