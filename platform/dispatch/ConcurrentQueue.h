#pragma once
// A concurrent queue: its items start in order and run on up to `width`
// workers of the shared pool at once. sync() runs its block on the caller's
// thread at once; flush() waits for the items queued before it, running those
// that no worker has started yet itself.
#include <memory>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/WorkerPool.h"

namespace kestovar::dispatch {

class ConcurrentQueue final : public DispatchQueue {
public:
    ConcurrentQueue(std::string label, int width, WorkerPool& pool);
    ~ConcurrentQueue() override;

protected:
    void enqueue(Work work) override;
    void runSync(const Work& work) override;
    void waitForQueued() override;

private:
    class Core;
    std::shared_ptr<Core> core_;
};

}  // namespace kestovar::dispatch
