#pragma once
// The shared, bounded set of worker threads that runs every queue except the
// main one. A queue with work submits itself as a task; a worker runs it until
// the queue gives the worker back. Workers start when work finds none idle and
// end after a while without work.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace kestovar::dispatch {

class PoolTask {
public:
    virtual ~PoolTask() = default;
    virtual void runOnWorker() = 0;
};

class WorkerPool {
public:
    // max(4, 2 x the processors online).
    static size_t defaultWorkerLimit();
    static WorkerPool& shared();

    explicit WorkerPool(size_t workerLimit);
    // Workers still running finish their task first; the pool must outlive them.
    ~WorkerPool();

    // Runs `task` on a worker, after the tasks submitted before it.
    void submit(std::shared_ptr<PoolTask> task);
    // True when tasks wait for a worker: a long-running queue should give its worker back.
    bool othersWaiting() const;

    size_t workerLimit() const { return workerLimit_; }
    size_t workerCount() const;

private:
    struct Worker {
        std::condition_variable wake;
        std::shared_ptr<PoolTask> handed;
    };
    void startWorkerLocked();
    void workerLoop();

    const size_t workerLimit_;
    mutable std::mutex mutex_;
    std::condition_variable allGone_;
    std::deque<std::shared_ptr<PoolTask>> ready_;
    std::vector<Worker*> idle_;  // most recently idle last: its caches are warm
    size_t workers_ = 0;
    bool stopping_ = false;
};

}  // namespace kestovar::dispatch
