#pragma once
// The main queue: no worker runs it; the host loop (RunLoop here, Qt's event
// loop in the application) drains it on its own thread, woken through the wake
// hook. That thread counts as the main queue at all times, inside a drained
// item or not, so that a sync() from it onto the main queue is refused instead
// of waiting for itself.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/SequencedItems.h"

namespace kestovar::dispatch {

class MainQueue final : public DispatchQueue {
public:
    MainQueue();
    static MainQueue& shared();

    // The host thread: the last one that drained, ran the RunLoop or installed
    // a wake hook; until then the process's main thread.
    bool isHostThread() const;
    void becomeHostThread();

    size_t drainQueued();
    void setWake(std::function<void()> wake);

    // RunLoop support.
    void requestStop();
    bool takeStop();
    void waitForWork(std::chrono::steady_clock::time_point until);

protected:
    void enqueue(Work work) override;
    void runSync(const Work& work) override;
    void waitForQueued() override;

private:
    mutable std::mutex mutex_;
    std::condition_variable workAvailable_;
    SequencedItems items_;
    std::shared_ptr<const std::function<void()>> wake_;
    std::atomic<std::thread::id> hostThread_{};
    bool stopRequested_ = false;
};

}  // namespace kestovar::dispatch
