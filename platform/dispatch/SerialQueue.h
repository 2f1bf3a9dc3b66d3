#pragma once
// A serial queue without a thread of its own: an ordered list of work that a
// worker of the shared pool runs while there is some, then gives back. sync()
// runs its block on the caller's thread once the work queued before it has
// run; when no worker runs the queue, the caller runs that earlier work itself,
// so that a sync never waits for a free worker.
#include <memory>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/WorkerPool.h"

namespace kestovar::dispatch {

class SerialQueue final : public DispatchQueue {
public:
    SerialQueue(std::string label, WorkerPool& pool);
    ~SerialQueue() override;

protected:
    void enqueue(Work work) override;
    void runSync(const Work& work) override;
    void waitForQueued() override;
    bool tryRunHere(Work& work) override;

private:
    class Core;
    std::shared_ptr<Core> core_;
};

}  // namespace kestovar::dispatch
