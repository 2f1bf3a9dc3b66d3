#include "platform/dispatch/WorkerPool.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace kestovar::dispatch {

namespace {

// An idle worker waits this long for work before it ends.
constexpr auto idleLinger = std::chrono::seconds(10);

}  // namespace

size_t WorkerPool::defaultWorkerLimit() {
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::max<size_t>(4, 2 * cores);
}

WorkerPool& WorkerPool::shared() {
    // Never destroyed: work may be posted during static destruction.
    static auto* pool = new WorkerPool(defaultWorkerLimit());
    return *pool;
}

WorkerPool::WorkerPool(size_t workerLimit) : workerLimit_(std::max<size_t>(1, workerLimit)) {}

WorkerPool::~WorkerPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    for (Worker* worker : idle_) worker->wake.notify_one();
    allGone_.wait(lock, [&] { return workers_ == 0; });
}

void WorkerPool::submit(std::shared_ptr<PoolTask> task) {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
        // Nothing waits while a worker is idle: hand the task over directly.
        Worker* worker = idle_.back();
        idle_.pop_back();
        worker->handed = std::move(task);
        worker->wake.notify_one();
        return;
    }
    ready_.push_back(std::move(task));
    if (workers_ < workerLimit_) startWorkerLocked();
}

bool WorkerPool::othersWaiting() const {
    std::lock_guard lock(mutex_);
    return !ready_.empty();
}

size_t WorkerPool::workerCount() const {
    std::lock_guard lock(mutex_);
    return workers_;
}

void WorkerPool::startWorkerLocked() {
    ++workers_;
    std::thread thread([this] { workerLoop(); });
    pthread_setname_np(thread.native_handle(), "kestovar.worker");
    thread.detach();
}

void WorkerPool::workerLoop() {
    Worker self;
    std::unique_lock lock(mutex_);
    for (;;) {
        std::shared_ptr<PoolTask> task;
        if (self.handed) {
            task = std::move(self.handed);
        } else if (!ready_.empty()) {
            task = std::move(ready_.front());
            ready_.pop_front();
        } else if (stopping_) {
            break;
        } else {
            idle_.push_back(&self);
            const bool woken =
                self.wake.wait_for(lock, idleLinger, [&] { return self.handed != nullptr || stopping_; });
            if (!woken || !self.handed) {
                // Still listed as idle unless a submit took this worker meanwhile.
                auto it = std::find(idle_.begin(), idle_.end(), &self);
                if (it != idle_.end()) idle_.erase(it);
                if (!self.handed) break;
            }
            continue;
        }
        lock.unlock();
        task->runOnWorker();
        task.reset();  // what the task holds goes away outside the lock
        lock.lock();
    }
    --workers_;
    if (workers_ == 0) allGone_.notify_all();
}

}  // namespace kestovar::dispatch
