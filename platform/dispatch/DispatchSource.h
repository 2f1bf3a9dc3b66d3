#pragma once
// Timer sources on a queue, the stand-in for the platform's dispatch timer
// sources. A source starts suspended; events that fall due while it is
// suspended are delivered (once) when it is resumed. Fires that come while a
// previous event is still queued coalesce into that event.
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/DispatchQueue.h"

namespace kestovar {

class DispatchSourceTimer : public std::enable_shared_from_this<DispatchSourceTimer> {
public:
    // A null queue means the global queue; a null clock the queue's clock.
    static std::shared_ptr<DispatchSourceTimer> make(std::shared_ptr<DispatchQueue> queue,
                                                     std::shared_ptr<Clock> clock = nullptr);
    ~DispatchSourceTimer();

    // First fire at `deadline`; then every `repeatSeconds` when given and > 0: each
    // next deadline is the previous one plus the interval (fires missed while
    // suspended or across a clock jump come as one). A deadline already past fires at once.
    void schedule(Deadline deadline, std::optional<double> repeatSeconds = std::nullopt,
                  Duration leeway = Duration{0});
    void setEventHandler(std::function<void()> handler);
    // Suspensions count: each suspend() needs its resume(). Extra resumes are ignored.
    void resume();
    void suspend();
    // For good: no handler runs after cancel() returns, except one already running.
    void cancel();
    bool isCancelled() const;
    bool isSuspended() const;

private:
    using Handler = std::shared_ptr<const std::function<void()>>;

    DispatchSourceTimer(std::shared_ptr<DispatchQueue> queue, std::shared_ptr<Clock> clock);
    // All under mutex_. Those answering bool answer whether an event is to be
    // posted: the caller posts it with postEvent() once the lock is released,
    // since posting to the main queue calls its host's wake hook.
    bool arm();
    void disarm();
    bool fireLocked();
    bool takeEventLocked();
    void postEvent();

    void onFire(std::uint64_t generation);
    void deliver();

    mutable std::mutex mutex_;
    std::shared_ptr<DispatchQueue> queue_;
    std::shared_ptr<Clock> clock_;
    Handler handler_;
    std::optional<Deadline> next_;
    std::optional<double> repeat_;
    Clock::Token token_ = 0;
    std::uint64_t generation_ = 0;
    int suspendCount_ = 1;
    bool cancelled_ = false;
    bool firePending_ = false;     // fell due while suspended
    bool eventQueued_ = false;     // posted to the queue, not yet run
};

}  // namespace kestovar
