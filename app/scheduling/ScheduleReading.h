#pragma once
// What the weekly schedule says at one moment, read from its periods alone:
// the current period (or the next one) and when that answer next changes.
//
// A period's times are what the wall clock reads on its day, as the week view
// draws them: a period from 09:00 holds from the moment the clock shows 09:00,
// on the days the clocks change too. Where the clocks are set forward, the
// skipped readings never come: a period begins when the clock jumps past its
// start, and one lying wholly in the skipped hour does not hold that day.
// Where they are set back, the repeated readings come twice and a period
// holds whenever the clock reads within it, in both passes. A period may run
// past midnight into the following days.
//
// Overlapping periods: the period of the most recent day wins (a period that
// began today over one carried over from yesterday), and among periods of the
// same day the first in the given order wins (callers pass them by row id).
// Where a winning period begins inside the current one, that moment is the
// next event, so the answer is recomputed as the winner takes over.
#include <optional>
#include <vector>

#include "app/calendar/Calendar.h"
#include "app/profiles/ActivationPeriod.h"
#include "app/scheduling/SchedulerRequest.h"

namespace kestovar::scheduling {

struct ScheduleReading {
    // Without the profile's name and id, which the caller looks up in the store.
    SchedulerRequest request;
    // The period in force, when there is one.
    std::optional<ActivationPeriod> current;
    // When the answer changes next; none for an empty schedule.
    std::optional<Date> nextEventDate;
};

// How many days back a period can still be in force: a period lasting up to
// a week is in force for all of it.
inline constexpr int maxDaysCarriedOver = 7;

// Periods with a time that is not a finite number, or a weekday outside
// 1...7, never take part.
ScheduleReading readSchedule(const std::vector<ActivationPeriod>& periods, Date now, const Calendar& calendar);

ActivationType periodType(int storedActivationType);

}  // namespace kestovar::scheduling
