/*
 * Splits a date into whole seconds and signed nanoseconds, and joins the two again.
 */
#include "shared/timing/DispatchWallTime.h"

#include <cmath>
#include <stdexcept>

namespace kestovar {

DispatchWallTime::DispatchWallTime(Date date) {
    // A NaN would slip past the range check below, and casting it to an integer is undefined.
    if (!date.isFinite()) throw std::invalid_argument("DispatchWallTime needs a finite date");
    const double sinceEpoch = date.timeIntervalSince1970();
    const double whole = std::trunc(sinceEpoch);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (std::fabs(whole) >= 9223372036854775808.0) throw std::out_of_range("date too far from 1970 for DispatchWallTime");
    seconds = static_cast<std::int64_t>(whole);
    // For -1.25 this gives seconds -1 and nanoseconds -250000000, which date() adds back together.
    nanoseconds = static_cast<std::int64_t>((sinceEpoch - whole) * 1e9);
}

Date DispatchWallTime::date() const {
    return Date::sinceUnixEpoch(static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9);
}

}  // namespace kestovar
