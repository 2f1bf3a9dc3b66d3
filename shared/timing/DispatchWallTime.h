#pragma once
// A wall-clock deadline as the dispatch layer takes it: whole seconds since
// 1970 and the rest in nanoseconds.
#include <cstdint>

#include "platform/core/Date.h"
#include "platform/dispatch/Clock.h"

namespace kestovar {

struct DispatchWallTime {
    // Whole seconds of the date's time since 1970, the fraction dropped toward zero.
    std::int64_t seconds = 0;
    // The dropped fraction times 10^9 (negative for dates before 1970).
    std::int64_t nanoseconds = 0;

    // Throws std::invalid_argument for a date that is not finite, std::out_of_range
    // for one beyond what the seconds can hold.
    explicit DispatchWallTime(Date date);

    Date date() const;
    Deadline deadline() const { return Deadline::wallClock(date()); }
};

}  // namespace kestovar
