/*
 * Gathers updates and passes them on in batches, at most one per interval in normal running. add
 * either sends at once or arms a single timer, and whatever arrives before it fires joins the same
 * batch. Until a queue is set, updates just collect.
 */
#include "extension/program/ModelSyncBatches.h"

#include <iterator>
#include <utility>

namespace kestovar {

std::shared_ptr<ModelSyncBatches> ModelSyncBatches::make(Send send, double intervalSeconds) {
    return std::shared_ptr<ModelSyncBatches>(new ModelSyncBatches(std::move(send), intervalSeconds));
}

void ModelSyncBatches::setQueue(std::shared_ptr<DispatchQueue> queue) {
    std::unique_lock lock(mutex_);
    queue_ = std::move(queue);
    if (!waiting_.empty() && !armed_) armLocked(0);
}

void ModelSyncBatches::add(EncodedUpdates updates) {
    std::unique_lock lock(mutex_);
    if (waiting_.empty()) {
        waiting_ = std::move(updates);
    } else {
        waiting_.insert(waiting_.end(), std::make_move_iterator(updates.begin()), std::make_move_iterator(updates.end()));
    }
    if (armed_ || !queue_) return;
    const Duration now = queue_->clock()->uptime();
    // Before the first send the interval counts as elapsed, so that batch leaves immediately. With
    // an interval of 0.5 and a send 0.2 seconds ago, the timer gets 0.3.
    const double since = lastSent_ ? std::chrono::duration<double>(now - *lastSent_).count() : interval_;
    if (since >= interval_) {
        sendWaiting(lock);
        return;
    }
    armLocked(interval_ - since);
}

void ModelSyncBatches::armLocked(double delaySeconds) {
    armed_ = true;
    queue_->asyncAfter(delaySeconds, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        std::unique_lock lock(self->mutex_);
        self->armed_ = false;
        self->sendWaiting(lock);
    });
}

void ModelSyncBatches::sendWaiting(std::unique_lock<std::mutex>& lock) {
    if (waiting_.empty()) return;
    EncodedUpdates batch = std::exchange(waiting_, {});
    lastSent_ = queue_->clock()->uptime();
    // Taken before mutex_ is released, so batches reach send_ in the order they were removed from
    // waiting_.
    std::unique_lock order(sending_);
    lock.unlock();
    send_(batch);
}

}  // namespace kestovar
