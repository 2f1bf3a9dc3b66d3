#include "platform/xpcconnection/EventPump.h"

#include "platform/xpcconnection/IOReactor.h"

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

void EventPump::replaceHandlersLocked(std::shared_ptr<const Handlers> fresh, std::shared_ptr<const Handlers>& old) {
    old = std::move(handler_);
    handler_ = std::move(fresh);
    ++handlerGeneration_;
}

void EventPump::setHandler(Handler handler) {
    std::shared_ptr<const Handlers> old;  // released after the lock
    std::lock_guard lock(mutex_);
    if (finalPosted_ && items_.empty()) return;  // finished: nothing would ever call it
    Handlers fresh{std::move(handler), handler_ ? handler_->frames : nullptr};
    replaceHandlersLocked(fresh.events || fresh.frames ? std::make_shared<const Handlers>(std::move(fresh)) : nullptr,
                          old);
}

void EventPump::setFrameHandler(FrameHandler handler) {
    std::shared_ptr<const Handlers> old;
    std::lock_guard lock(mutex_);
    if (finalPosted_ && items_.empty()) return;
    Handlers fresh{handler_ ? handler_->events : nullptr, std::move(handler)};
    replaceHandlersLocked(fresh.events || fresh.frames ? std::make_shared<const Handlers>(std::move(fresh)) : nullptr,
                          old);
}

bool EventPump::post(Event event, AfterDelivery after, bool final) {
    std::lock_guard lock(mutex_);
    if (finalPosted_) return false;
    finalPosted_ = final;
    items_.push_back(Item{std::move(event), std::move(after), final, nullptr});
    scheduleLocked();
    return true;
}

void EventPump::postSequence(std::vector<Posting>& postings) {
    {
        std::lock_guard lock(mutex_);
        if (!finalPosted_) {
            for (auto& p : postings)
                items_.push_back(Item{std::move(p.event), std::move(p.after), false, std::move(p.frames)});
            scheduleLocked();
        }
    }
    postings.clear();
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
    std::shared_ptr<const Handlers> old;
    std::lock_guard lock(mutex_);
    replaceHandlersLocked(nullptr, old);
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
    // Posted by the reactor: its thread runs the events itself once it has passed the watching on.
    IOReactor::submit(queue_, [self = shared_from_this()] { self->drain(); });
}

void EventPump::drain() {
    for (;;) {
        // Events are taken a batch at a time; between two of them a suspension or a new handler
        // is seen without the lock, and what is left goes back to wait.
        // The pump's own deque, so that its storage serves batch after batch. Only the thread
        // draining touches it; it is emptied however the round ends (what was put back waits in
        // items_), before another thread can drain.
        std::deque<Item>& batch = taken_;
        struct Emptied {
            std::deque<Item>& items;
            ~Emptied() { items.clear(); }
        };
        std::shared_ptr<const Handlers> handler;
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
        Emptied emptied{batch};
        auto interrupted = [&] {
            return suspendCount_.load(std::memory_order_relaxed) > 0 ||
                   handlerGeneration_.load(std::memory_order_relaxed) != generation;
        };
        while (!batch.empty()) {
            if (interrupted()) {
                std::lock_guard lock(mutex_);
                items_.insert(items_.begin(), std::make_move_iterator(batch.begin()),
                              std::make_move_iterator(batch.end()));
                break;
            }
            Item& front = batch.front();
            if (front.frames) {
                // Frames one by one, so that a suspension between two of them holds the rest.
                const FrameBatch& frames = *front.frames;
                const FrameHandler* onFrame = handler && handler->frames ? &handler->frames : nullptr;
                while (front.nextFrame < frames.count()) {
                    if (front.nextFrame > 0 && interrupted()) break;
                    const std::size_t i = front.nextFrame++;
                    if (onFrame) (*onFrame)(frames.frame(i));
                }
                if (front.nextFrame < frames.count()) continue;  // put back above
            }
            Item item = std::move(front);
            batch.pop_front();
            if (item.event && handler && handler->events) handler->events(*item.event);
            // What it took is freed before `after` accounts for it.
            item.event.reset();
            item.frames.reset();
            if (item.final) {
                handler = nullptr;
                std::shared_ptr<const Handlers> old;  // released after the lock, with whatever it holds
                std::lock_guard lock(mutex_);
                replaceHandlersLocked(nullptr, old);
                generation = handlerGeneration_;
            }
            if (item.after) item.after();
        }
    }
}

}  // namespace kestovar::xpc
