#pragma once
// Display text for a time of day of the schedule (seconds after midnight),
// in the locale's short time format: the week's hour lines and its periods'
// start times read through it.
#include <QLocale>
#include <string>

#include "platform/core/Date.h"

namespace kestovar {

class TimeOfDayFormatter {
public:
    // Made once, on first use, for the day on which it was made.
    static const TimeOfDayFormatter& shared();
    explicit TimeOfDayFormatter(Date midnight) : midnight_(midnight) {}

    Date midnight() const { return midnight_; }
    // The time the wall clock shows t seconds after midnight on an ordinary day: 03:00 reads 03:00 on the
    // day the clocks go forward too, since the week repeats the same times every day. 86400 is midnight.
    std::string text(double secondsAfterMidnight) const { return text(secondsAfterMidnight, QLocale::system()); }
    std::string text(double secondsAfterMidnight, const QLocale& locale) const;

private:
    Date midnight_;
};

}  // namespace kestovar
