#pragma once
// A weekday and a time range on it, as the schedule editor matches periods
// against it. Times are seconds after the day's midnight, like a period's.
#include <cstdint>
#include <string>

namespace kestovar {

struct ActivationRange {
    std::int16_t day = 1;  // 1 Sunday ... 7 Saturday
    double startTime = 0;
    double endTime = 0;

    bool operator==(const ActivationRange&) const = default;

    // "2: 3600.0 -> 7200.0"
    std::string description() const;
};

// The shortest decimal text that reads back as the same double, always with
// a fractional part or an exponent: "3600.0", "5400.5", "1e-05", "1e+16".
std::string shortestDecimal(double value);

}  // namespace kestovar
