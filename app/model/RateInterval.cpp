/*
 * Each uptime reading ends one interval and starts the next.
 */
#include "app/model/RateInterval.h"

#include <chrono>

namespace kestovar {

// Reads through clock_, which is declared and so initialised before last_; the parameter has
// already been moved from.
RateInterval::RateInterval(std::shared_ptr<Clock> clock) : clock_(std::move(clock)), last_(clock_->uptime()) {}

double RateInterval::next() {
    const Duration now = clock_->uptime();
    const double seconds = std::chrono::duration<double>(saturatingSubtract(now, last_)).count();
    last_ = now;
    return seconds;
}

}  // namespace kestovar
