#include "app/ui/frame/status/MainQueueTicker.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"

namespace kestovar::ui {

struct MainQueueTicker::State : std::enable_shared_from_this<State> {
    std::shared_ptr<Clock> clock;
    Deadline origin;
    double interval = 1.0;
    long long count = 0;
    bool stopped = false;
    std::function<void()> tick;

    void scheduleNext() {
        // Deadlines on a grid from the origin, so late ticks do not drift.
        const Deadline next = origin.adding(interval * static_cast<double>(count));
        DispatchQueue::main()->asyncAfter(
            next,
            [weak = weak_from_this()] {
                auto self = weak.lock();
                if (!self || self->stopped) return;
                ++self->count;
                self->scheduleNext();
                // Held for the call: the tick may stop (and release) its own ticker.
                auto keep = self;
                auto work = self->tick;
                work();
            },
            clock);
    }
};

MainQueueTicker::MainQueueTicker(double firstDelay, double interval, std::function<void()> tick)
    : state_(std::make_shared<State>()) {
    state_->clock = Clock::current();
    state_->origin = state_->clock->after(firstDelay);
    state_->interval = interval;
    state_->tick = std::move(tick);
    state_->scheduleNext();
}

MainQueueTicker::~MainQueueTicker() { stop(); }

void MainQueueTicker::stop() {
    if (!state_) return;
    state_->stopped = true;
}

}  // namespace kestovar::ui
