#pragma once
// How long a history pass may hold the writer, on a clock's monotonic time.
#include <memory>

#include "platform/dispatch/Clock.h"

namespace kestovar {

class TimeBudget {
public:
    TimeBudget(std::shared_ptr<Clock> clock, double seconds)
        : clock_(std::move(clock)), start_(clock_->uptime()), seconds_(seconds) {}

    double elapsed() const { return std::chrono::duration<double>(clock_->uptime() - start_).count(); }
    bool exhausted() const { return elapsed() >= seconds_; }
    // The same budget counted from now (to time one step of a pass).
    TimeBudget restarted() const { return TimeBudget(clock_, seconds_); }

private:
    std::shared_ptr<Clock> clock_;
    Duration start_;
    double seconds_;
};

}  // namespace kestovar
