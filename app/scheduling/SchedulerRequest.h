#pragma once
// What the weekly schedule says about the present moment: inside a period or
// not, what that period forces, and when the next boundary comes.
#include <cstdint>
#include <optional>
#include <string>

#include "app/scheduling/ScheduleKinds.h"
#include "platform/core/Date.h"

namespace kestovar {

struct SchedulerRequest {
    // Inside a period: true for a force-on period, false for a force-off one; none outside.
    std::optional<bool> filterStatus;
    // Inside a period with a profile: its displayed name and id.
    std::optional<std::string> profileName;
    std::optional<std::int64_t> profileIdentifier;
    // The current period's bounds, or the next period's when outside.
    std::optional<Date> activationStartDate;
    std::optional<Date> activationEndDate;
    // End of the current period or start of the next; none with an empty schedule.
    std::optional<Date> nextEventDate;
    scheduling::ActivationEvent nextActivationEvent = scheduling::ActivationEvent::none;
    scheduling::ActivationType scheduledPeriodType = scheduling::ActivationType::none;

    bool operator==(const SchedulerRequest&) const = default;

    // "ON, next event=endOfPeriod type=forcedOn from ... to ... next event at ... profile=Home";
    // dates as "2001-01-01 00:00:00 +0000".
    std::string description() const;
};

}  // namespace kestovar
