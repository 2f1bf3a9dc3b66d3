#pragma once
// Hands the events of one connection or listener to its handler on its target
// queue, one at a time and in order, honouring suspension. After the final
// event (connection invalid) the handler is released, so that what it holds
// goes away, and later events are dropped.
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/xpcconnection/Event.h"
#include "platform/xpcconnection/FrameBatch.h"

namespace kestovar::xpc {

class EventPump : public std::enable_shared_from_this<EventPump> {
  public:
    using Handler = std::function<void(const Event&)>;
    // Receives each frame of a batch, in order, on the queue, as events are.
    using FrameHandler = std::function<void(const XPCIndexedFrame& frame)>;
    using AfterDelivery = std::function<void()>;

    // `label` names the queue made when none is set before the first event is due.
    static std::shared_ptr<EventPump> make(std::string label);
    ~EventPump();

    void setQueue(std::shared_ptr<DispatchQueue> queue);
    std::shared_ptr<DispatchQueue> queue() const;
    void setHandler(Handler handler);
    void setFrameHandler(FrameHandler handler);

    // Queues an event; `after` runs on the queue once it has been handled and dropped (also when there is
    // no handler). Nothing is queued after the final event.
    bool post(Event event, AfterDelivery after = {}, bool final = false);
    // Queues events and batches of frames in order, taking the lock once (what one read completed);
    // each `after` runs once its event or whole batch is handled. Empties `postings`.
    struct Posting {
        std::optional<Event> event;
        std::unique_ptr<FrameBatch> frames;
        AfterDelivery after;
    };
    void postSequence(std::vector<Posting>& postings);

    // Starts suspended: the first resume() starts delivery. Suspensions count.
    void suspend();
    void resume();
    bool finalPosted() const;
    // Drops the handler at once (a connection cancelled before it was ever resumed).
    void releaseHandler();

    // Posts `error` to every live pump that has been resumed once and is not finished
    // (termination imminent).
    static void broadcast(const Error& error);

  private:
    explicit EventPump(std::string label) : label_(std::move(label)) {}
    struct Item {
        std::optional<Event> event;
        AfterDelivery after;
        bool final;
        std::unique_ptr<FrameBatch> frames;  // a batch instead of the event
        std::size_t nextFrame = 0;           // where a batch put back resumes
    };
    struct Handlers {
        Handler events;
        FrameHandler frames;
    };
    void scheduleLocked();
    void replaceHandlersLocked(std::shared_ptr<const Handlers> fresh, std::shared_ptr<const Handlers>& old);
    void drain();

    std::string label_;
    mutable std::mutex mutex_;
    std::shared_ptr<DispatchQueue> queue_;
    // Shared, so that handing it to each event copies a pointer, not the function.
    std::shared_ptr<const Handlers> handler_;
    std::deque<Item> items_;
    std::deque<Item> taken_;  // what drain() handles now: only its thread touches it
    // Read without the lock between the events of a batch; written under it.
    std::atomic<int> suspendCount_{1};
    std::atomic<std::uint64_t> handlerGeneration_{0};
    bool everResumed_ = false;
    bool scheduled_ = false;
    bool finalPosted_ = false;
};

}  // namespace kestovar::xpc
