#pragma once
// The model changes on their way to the application, gathered. A change goes
// at once when none went for an interval; the changes of a busy moment wait
// and go together, once an interval. Every batch handed to the channel wakes
// its writer thread, and a busy machine makes several hundred a second (each
// new flow and each close is one); the application shows them no faster.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "extension/model/AppTreeModelMaster.h"
#include "platform/dispatch/DispatchQueue.h"

namespace kestovar {

class ModelSyncBatches : public std::enable_shared_from_this<ModelSyncBatches> {
public:
    using Send = std::function<void(const EncodedUpdates&)>;

    static std::shared_ptr<ModelSyncBatches> make(Send send, double intervalSeconds);
    // Where the waiting changes are sent from (the model queue); none: the send waits for it.
    void setQueue(std::shared_ptr<DispatchQueue> queue);
    // Keeps the changes' order across batches.
    void add(EncodedUpdates updates);

private:
    ModelSyncBatches(Send send, double intervalSeconds) : send_(std::move(send)), interval_(intervalSeconds) {}
    // Sends what waits; takes `lock` and hands the send its order.
    void sendWaiting(std::unique_lock<std::mutex>& lock);
    void armLocked(double delaySeconds);

    const Send send_;
    const double interval_;
    std::mutex mutex_;
    std::mutex sending_;  // taken before `mutex_` is let go: batches go in the order they were taken
    std::shared_ptr<DispatchQueue> queue_;
    EncodedUpdates waiting_;
    bool armed_ = false;
    std::optional<Duration> lastSent_;
};

}  // namespace kestovar
