#include "platform/xpcconnection/EventPump.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace kestovar::xpc {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<EventPump>> pumps;
};

Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}

}  // namespace

std::shared_ptr<EventPump> EventPump::make(std::string label) {
    std::shared_ptr<EventPump> pump(new EventPump(std::move(label)));
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.pumps, [](const std::weak_ptr<EventPump>& p) { return p.expired(); });
    r.pumps.push_back(pump);
    return pump;
}

EventPump::~EventPump() = default;

void EventPump::setQueue(std::shared_ptr<DispatchQueue> queue) {
    std::lock_guard lock(mutex_);
    queue_ = std::move(queue);
}

std::shared_ptr<DispatchQueue> EventPump::queue() const {
    std::lock_guard lock(mutex_);
    return queue_;
}

void EventPump::setHandler(Handler handler) {
    std::shared_ptr<const Handler> fresh = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
    std::shared_ptr<const Handler> old;  // released after the lock
    std::lock_guard lock(mutex_);
    if (finalPosted_ && items_.empty()) return;  // finished: nothing would ever call it
    old = std::move(handler_);
    handler_ = std::move(fresh);
    ++handlerGeneration_;
}

bool EventPump::post(Event event, AfterDelivery after, bool final) {
    std::lock_guard lock(mutex_);
    if (finalPosted_) return false;
    finalPosted_ = final;
    items_.push_back(Item{std::move(event), std::move(after), final});
    scheduleLocked();
    return true;
}

void EventPump::postAll(std::vector<std::pair<Event, AfterDelivery>> events) {
    std::lock_guard lock(mutex_);
    if (finalPosted_) return;
    for (auto& [event, after] : events) items_.push_back(Item{std::move(event), std::move(after), false});
    scheduleLocked();
}

void EventPump::suspend() {
    std::lock_guard lock(mutex_);
    ++suspendCount_;
}

void EventPump::resume() {
    std::lock_guard lock(mutex_);
    if (suspendCount_ == 0) return;  // unbalanced resume: ignored
    --suspendCount_;
    everResumed_ = true;
    scheduleLocked();
}

bool EventPump::finalPosted() const {
    std::lock_guard lock(mutex_);
    return finalPosted_;
}

void EventPump::releaseHandler() {
    std::shared_ptr<const Handler> old;
    std::lock_guard lock(mutex_);
    old = std::move(handler_);
    handler_ = nullptr;
    ++handlerGeneration_;
}

void EventPump::broadcast(const Error& error) {
    std::vector<std::shared_ptr<EventPump>> live;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        for (auto& weak : r.pumps)
            if (auto pump = weak.lock()) live.push_back(std::move(pump));
    }
    for (auto& pump : live) {
        bool active;
        {
            std::lock_guard lock(pump->mutex_);
            active = pump->everResumed_ && !pump->finalPosted_;
        }
        if (active) pump->post(Event::error(error));
    }
}

void EventPump::scheduleLocked() {
    if (scheduled_ || suspendCount_ > 0 || items_.empty()) return;
    if (!queue_) queue_ = DispatchQueue::make(label_);
    scheduled_ = true;
    queue_->async([self = shared_from_this()] { self->drain(); });
}

void EventPump::drain() {
    for (;;) {
        // Events are taken a batch at a time; between two of them a suspension or a new handler
        // is seen without the lock, and what is left goes back to wait.
        std::deque<Item> batch;
        std::shared_ptr<const Handler> handler;
        std::uint64_t generation;
        {
            std::lock_guard lock(mutex_);
            if (suspendCount_ > 0 || items_.empty()) {
                scheduled_ = false;
                return;
            }
            batch.swap(items_);
            handler = handler_;
            generation = handlerGeneration_;
        }
        while (!batch.empty()) {
            if (suspendCount_.load() > 0 || handlerGeneration_.load() != generation) {
                std::lock_guard lock(mutex_);
                items_.insert(items_.begin(), std::make_move_iterator(batch.begin()),
                              std::make_move_iterator(batch.end()));
                break;
            }
            Item item = std::move(batch.front());
            batch.pop_front();
            if (handler) (*handler)(item.event);
            if (item.final) {
                handler = nullptr;
                std::shared_ptr<const Handler> old;  // released after the lock, with whatever it holds
                std::lock_guard lock(mutex_);
                old = std::move(handler_);
                handler_ = nullptr;
                ++handlerGeneration_;
                generation = handlerGeneration_;
            }
            if (item.after) item.after();
        }
    }
}

}  // namespace kestovar::xpc
