#pragma once
// Display text for a time of day of the schedule (seconds after midnight),
// in the user's locale's short time format.
#include <string>

#include "platform/core/Date.h"

namespace kestovar {

class TimeOfDayFormatter {
public:
    // Made once, on first use, for the day on which it was made.
    static const TimeOfDayFormatter& shared();
    explicit TimeOfDayFormatter(Date midnight) : midnight_(midnight) {}

    Date midnight() const { return midnight_; }
    std::string text(double secondsAfterMidnight) const;

private:
    Date midnight_;
};

}  // namespace kestovar
