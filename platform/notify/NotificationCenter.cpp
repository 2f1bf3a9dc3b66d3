/*
 * Keeps observers in a mutex-guarded map keyed by a rising id, and posts by copying the matching
 * queue and slot pairs under the lock, then calling them once it is released. The slot is shared
 * between the map and the waiting calls, so a removal still reaches a call that was queued
 * earlier.
 */
#include "platform/notify/NotificationCenter.h"

#include <vector>

namespace kestovar {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter;  // outlives every static observer
    return *center;
}

Cancellable NotificationCenter::addObserver(std::string_view name, std::shared_ptr<DispatchQueue> queue,
                                            Handler handler) {
    std::lock_guard lock(mutex_);
    const auto id = nextId_++;
    observers_.emplace(id, Observer{std::string(name), std::move(queue), std::make_shared<Slot>(std::move(handler))});
    return Cancellable([this, id] { remove(id); });
}

void NotificationCenter::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = observers_.find(id);
    if (it == observers_.end()) return;
    it->second.slot->live = false;  // calls already queued do nothing
    observers_.erase(it);
}

void NotificationCenter::post(std::string_view name) {
    std::vector<std::pair<std::shared_ptr<DispatchQueue>, std::shared_ptr<Slot>>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, observer] : observers_)
            if (observer.name == name) targets.emplace_back(observer.queue, observer.slot);
    }
    // The mutex is free by now, so a handler that runs on this thread can add an observer or post
    // again without deadlocking.
    for (auto& [queue, slot] : targets) {
        auto call = [slot] {
            if (slot->live && slot->handler) slot->handler();
        };
        if (queue) queue->async(std::move(call));
        else call();
    }
}

}  // namespace kestovar
