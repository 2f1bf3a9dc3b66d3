#pragma once
// The one timer type of the programs: fires once at a wall-clock date, or first
// at that date and then every `interval` seconds, calling its handler on its
// queue. Owners keep it in a shared_ptr, set the handler, resume it, and cancel
// it or let it go: the underlying source holds the timer only weakly, so
// releasing the last reference stops it.
#include <functional>
#include <memory>
#include <mutex>

#include "platform/core/Date.h"
#include "platform/dispatch/DispatchSource.h"

namespace kestovar {

class DispatchTimer : public std::enable_shared_from_this<DispatchTimer> {
public:
    enum class State { suspended, resumed };

    // interval > 0 repeats after the first fire; 0 or less (owners pass -1)
    // fires once. Without a queue the handler runs on the global queue.
    // Nothing is scheduled until the source is made (resume, cancel or release).
    // Throws std::invalid_argument for a date or interval that is not finite and
    // std::out_of_range for a date beyond what a deadline holds: refused here,
    // so that nothing later (and never the destructor) can fail on them.
    static std::shared_ptr<DispatchTimer> make(Date wallTime, double interval,
                                               std::shared_ptr<DispatchQueue> queue = nullptr);
    ~DispatchTimer() noexcept;
    DispatchTimer(const DispatchTimer&) = delete;
    DispatchTimer& operator=(const DispatchTimer&) = delete;

    Date wallTime() const { return wallTime_; }
    double interval() const { return interval_; }
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }
    State state() const { return state_; }

    // Settable at any time, from any thread; takes effect at the next fire.
    std::function<void()> eventHandler() const;
    void setEventHandler(std::function<void()> handler);

    // Starts a suspended timer; does nothing when it already runs.
    void resume();
    // Stops it for good: an event already queued does nothing, and the handler
    // (with what it holds) is released. The object stays usable but never fires.
    void cancel();

    // The dispatch source, made on first access.
    const std::shared_ptr<DispatchSourceTimer>& timer();

private:
    DispatchTimer(Date wallTime, double interval, std::shared_ptr<DispatchQueue> queue);

    const Date wallTime_;
    const Deadline deadline_;
    const double interval_;
    std::shared_ptr<DispatchQueue> queue_;
    std::shared_ptr<DispatchSourceTimer> timer_;
    mutable std::mutex handlerMutex_;  // the handler is read on the queue while owners may set it
    std::function<void()> eventHandler_;
    State state_ = State::suspended;
};

}  // namespace kestovar
