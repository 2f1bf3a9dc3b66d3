/*
 * Calls one function on showing and another from a repeating timer until hiding; the timer's
 * handler shares a flag and a counter instead of pointing to the object.
 */
#include "app/ui/usage/details/DetailsPageRefresh.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSource.h"

namespace kestovar::ui {

DetailsPageRefresh::DetailsPageRefresh(std::function<void()> present, std::function<void()> tick)
    : present_(std::move(present)), tick_(std::move(tick)) {}

DetailsPageRefresh::~DetailsPageRefresh() {
    *alive_ = false;
    hidden();
}

void DetailsPageRefresh::shown() {
    if (present_) present_();
    // A repeated call presents again but keeps the running timer, so ticks don't double.
    if (timer_) return;
    auto main = DispatchQueue::main();
    timer_ = DispatchSourceTimer::make(main);
    // The first tick comes 2 seconds after showing.
    timer_->schedule(main->clock()->after(kPeriod), kPeriod);
    // The handler may run after this object went (a fire already queued): it checks first.
    timer_->setEventHandler([alive = alive_, ticks = ticks_, tick = tick_] {
        if (!*alive) return;
        ++*ticks;
        if (tick) tick();
    });
    timer_->resume();
}

void DetailsPageRefresh::hidden() {
    if (!timer_) return;
    timer_->cancel();
    timer_.reset();
}

}  // namespace kestovar::ui
