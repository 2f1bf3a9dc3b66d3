/*
 * Builds the one-line text of a request; an absent date is left out together with its label.
 */
#include "app/scheduling/SchedulerRequest.h"

#include "app/calendar/DateInterval.h"

namespace kestovar {

std::string SchedulerRequest::description() const {
    // Presence is tested before the value: without one the text says "Not in a scheduled period",
    // and only a present false gives "OFF".
    std::string text = !filterStatus ? "Not in a scheduled period" : (*filterStatus ? "ON" : "OFF");
    text += ", next event=";
    text += scheduling::name(nextActivationEvent);
    text += " type=";
    text += scheduling::name(scheduledPeriodType);
    if (activationStartDate) text += " from " + describeDate(*activationStartDate);
    if (activationEndDate) text += " to " + describeDate(*activationEndDate);
    if (nextEventDate) text += " next event at " + describeDate(*nextEventDate);
    text += " profile=";
    text += profileName ? *profileName : std::string("Default profile");
    return text;
}

}  // namespace kestovar
