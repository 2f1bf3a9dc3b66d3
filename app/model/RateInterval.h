#pragma once
// The time between two rate updates, measured on a clock that tests can drive:
// the rates of the presentation counters are bytes over this interval.
#include <memory>

#include "platform/dispatch/Clock.h"

namespace kestovar {

class RateInterval {
public:
    // Starts measuring now, on the process clock unless another one is given.
    explicit RateInterval(std::shared_ptr<Clock> clock = Clock::current());

    // Seconds since the previous call (the first time: since creation), on the
    // monotonic clock so that changes of the time of day do not bend the
    // rates; the next interval starts now. Updates paused while nothing is
    // shown thus spread what was booked meanwhile over the whole pause.
    double next();

private:
    std::shared_ptr<Clock> clock_;
    Duration last_;
};

}  // namespace kestovar
