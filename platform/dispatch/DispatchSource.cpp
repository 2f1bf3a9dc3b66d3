/*
 * Turns clock deadlines into runs of a handler on a queue. schedule() and resume() arm the clock,
 * whose callback enters onFire(); that works out the next deadline and posts an event, and
 * deliver() runs the handler from the queue. One mutex guards the state, and helpers called under
 * it report that an event is due, so that posting waits for the unlock. One flag marks an event
 * still undelivered, another a fire that has to wait for resume().
 */
#include "platform/dispatch/DispatchSource.h"

#include <cmath>

namespace kestovar {

namespace {

double secondsPast(const Clock& clock, const Deadline& deadline) {
    if (deadline.isWall()) return clock.now() - deadline.wall;
    return std::chrono::duration<double>(clock.uptime() - deadline.uptime).count();
}

}  // namespace

std::shared_ptr<DispatchSourceTimer> DispatchSourceTimer::make(std::shared_ptr<DispatchQueue> queue,
                                                               std::shared_ptr<Clock> clock) {
    if (!queue) queue = DispatchQueue::global();
    if (!clock) clock = queue->clock();
    return std::shared_ptr<DispatchSourceTimer>(new DispatchSourceTimer(std::move(queue), std::move(clock)));
}

DispatchSourceTimer::DispatchSourceTimer(std::shared_ptr<DispatchQueue> queue, std::shared_ptr<Clock> clock)
    : queue_(std::move(queue)), clock_(std::move(clock)) {}

DispatchSourceTimer::~DispatchSourceTimer() {
    std::lock_guard lock(mutex_);
    disarm();
}

void DispatchSourceTimer::schedule(Deadline deadline, std::optional<double> repeatSeconds, Duration) {
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        disarm();
        next_ = deadline;
        repeat_ = (repeatSeconds && *repeatSeconds > 0) ? repeatSeconds : std::nullopt;
        firePending_ = false;
        if (suspendCount_ == 0) post = arm();
    }
    if (post) postEvent();
}

void DispatchSourceTimer::setEventHandler(std::function<void()> handler) {
    // Declared before the lock so that it is destroyed after the unlock: the old handler's
    // captures may run destructors that come back to this timer and need the mutex.
    Handler previous;
    std::lock_guard lock(mutex_);
    previous = std::move(handler_);
    if (handler && !cancelled_) handler_ = std::make_shared<const std::function<void()>>(std::move(handler));
}

void DispatchSourceTimer::resume() {
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        if (suspendCount_ == 0) return;
        if (--suspendCount_ > 0 || cancelled_) return;
        if (firePending_) {
            firePending_ = false;
            post = takeEventLocked();
        }
        // arm() stands first because || would skip it when an event is already due, and a
        // repeating timer would then stop after that event.
        if (next_ && token_ == 0) post = arm() || post;
    }
    if (post) postEvent();
}

void DispatchSourceTimer::suspend() {
    std::lock_guard lock(mutex_);
    if (suspendCount_++ == 0) disarm();
}

void DispatchSourceTimer::cancel() {
    Handler dropped;  // released after the lock: it may hold the owner of this timer
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    disarm();
    next_.reset();
    firePending_ = false;
    dropped = std::move(handler_);
}

bool DispatchSourceTimer::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool DispatchSourceTimer::isSuspended() const {
    std::lock_guard lock(mutex_);
    return suspendCount_ > 0;
}

bool DispatchSourceTimer::arm() {
    if (!next_) return false;
    if (clock_->isDue(*next_)) return fireLocked();
    // The weak pointer lets the timer go while the clock still holds this callback, and the copied
    // generation lets onFire() recognise a callback that disarm() was too late to cancel.
    token_ = clock_->schedule(*next_, [weak = weak_from_this(), generation = generation_] {
        if (auto self = weak.lock()) self->onFire(generation);
    });
    return false;
}

void DispatchSourceTimer::disarm() {
    if (token_ != 0) clock_->cancel(token_);
    token_ = 0;
    ++generation_;  // a fire already on its way is stale
}

void DispatchSourceTimer::onFire(std::uint64_t generation) {
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_ || generation != generation_) return;
        token_ = 0;
        post = fireLocked();
    }
    if (post) postEvent();
}

bool DispatchSourceTimer::fireLocked() {
    const Deadline fired = *next_;
    next_.reset();
    if (repeat_) {
        Deadline next = fired.adding(*repeat_);
        if (clock_->isDue(next)) {
            // Fell behind (suspended, or the wall clock jumped): keep the grid, skip the missed fires.
            const double behind = secondsPast(*clock_, fired);
            // For a fire due at 10 with an interval of 2 and the time now 15, 5 / 2 floors to 2,
            // plus 1 is 3, and the next deadline is 10 + 3 * 2 = 16. The test after it covers a
            // result that is already due again, through rounding or time passing.
            next = fired.adding((std::floor(behind / *repeat_) + 1) * *repeat_);
            if (clock_->isDue(next)) next = next.adding(*repeat_);
        }
        next_ = next;
    }
    if (suspendCount_ > 0) {
        firePending_ = true;
        return false;
    }
    const bool post = takeEventLocked();
    if (next_) arm();  // a fire from here coalesces into the event just taken
    return post;
}

bool DispatchSourceTimer::takeEventLocked() {
    if (eventQueued_) return false;  // coalesces into the event not yet delivered
    eventQueued_ = true;
    return true;
}

void DispatchSourceTimer::postEvent() {
    queue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->deliver();
    });
}

void DispatchSourceTimer::deliver() {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        // Cleared before the handler runs, so a fire during a long handler queues an event of its
        // own instead of being lost.
        eventQueued_ = false;
        if (cancelled_) return;
        if (suspendCount_ > 0) {
            firePending_ = true;
            return;
        }
        // Copies the shared pointer and calls it without the lock: the handler may cancel the
        // timer or replace itself, and the function stays alive until it returns.
        handler = handler_;
    }
    if (handler && *handler) (*handler)();
}

}  // namespace kestovar
