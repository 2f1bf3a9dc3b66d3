#include "shared/timing/DispatchTimer.h"

#include <cmath>
#include <stdexcept>

#include "shared/timing/DispatchWallTime.h"

namespace kestovar {

std::shared_ptr<DispatchTimer> DispatchTimer::make(Date wallTime, double interval,
                                                   std::shared_ptr<DispatchQueue> queue) {
    return std::shared_ptr<DispatchTimer>(new DispatchTimer(wallTime, interval, std::move(queue)));
}

namespace {

double checkedInterval(double interval) {
    if (!std::isfinite(interval)) throw std::invalid_argument("DispatchTimer needs a finite interval");
    return interval;
}

}  // namespace

DispatchTimer::DispatchTimer(Date wallTime, double interval, std::shared_ptr<DispatchQueue> queue)
    : wallTime_(wallTime),
      deadline_(DispatchWallTime(wallTime).deadline()),
      interval_(checkedInterval(interval)),
      queue_(std::move(queue)) {}

DispatchTimer::~DispatchTimer() noexcept {
    // Going away does what cancel() does; a source never made is made, cancelled
    // and resumed once, so that it ends cleanly. Then the members go.
    cancel();
}

std::function<void()> DispatchTimer::eventHandler() const {
    std::lock_guard lock(handlerMutex_);
    return eventHandler_;
}

void DispatchTimer::setEventHandler(std::function<void()> handler) {
    std::function<void()> previous;  // released after the lock: it may hold this timer's owner
    std::lock_guard lock(handlerMutex_);
    previous = std::move(eventHandler_);
    eventHandler_ = std::move(handler);
}

const std::shared_ptr<DispatchSourceTimer>& DispatchTimer::timer() {
    if (timer_) return timer_;
    timer_ = DispatchSourceTimer::make(queue_ ? queue_ : DispatchQueue::global());
    if (interval_ > 0) {
        timer_->schedule(deadline_, interval_, Duration{0});
    } else {
        timer_->schedule(deadline_, std::nullopt, Duration{0});
    }
    timer_->setEventHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            if (auto handler = self->eventHandler()) handler();
        }
    });
    return timer_;
}

void DispatchTimer::resume() {
    if (state_ != State::suspended) return;
    state_ = State::resumed;
    timer()->resume();
}

void DispatchTimer::cancel() {
    timer()->setEventHandler([] {});  // an event already queued now does nothing
    timer()->cancel();
    if (state_ == State::suspended) {
        state_ = State::resumed;
        timer()->resume();  // a source never resumed must be, once, to finish its cancellation
    }
    setEventHandler(nullptr);
}

}  // namespace kestovar
