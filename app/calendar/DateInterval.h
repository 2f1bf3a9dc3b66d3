#pragma once
// A stretch of time between two instants, end not before start.
#include <string>

#include "platform/core/Date.h"

namespace kestovar {

struct DateInterval {
    Date start;
    Date end;

    double duration() const { return end - start; }
    bool operator==(const DateInterval&) const = default;

    // "2024-05-01 10:00:00 +0000 to 2024-05-01 11:00:00 +0000"
    std::string description() const;
};

// A date the calendar and the history can work with: finite and between the
// distant past and the distant future.
bool isUsableDate(Date date);

// The default textual form of a date: "2024-05-01 10:00:00 +0000" (UTC);
// "invalid date" for a date that is not usable.
std::string describeDate(Date date);

// Whole seconds since the reference date, truncated toward zero (the unit of
// every stored history time). Throws std::out_of_range for a date that is not usable.
std::int64_t wholeSeconds(Date date);

}  // namespace kestovar
