/*
 * Converts the schedule's kinds to their case names and back, with one table serving both
 * directions. A name's position is its case's number: forcedOff is 2 and takes the third name, so
 * reordering the cases means reordering the table.
 */
#include "app/scheduling/ScheduleKinds.h"

#include "app/scheduling/CaseNames.h"

namespace kestovar::scheduling {
namespace {
constexpr std::array<std::string_view, 3> typeNames{"none", "forcedOn", "forcedOff"};
constexpr std::array<std::string_view, 3> eventNames{"none", "startOfPeriod", "endOfPeriod"};
}  // namespace

std::string_view name(ActivationType type) { return caseName(typeNames, type); }
std::string_view name(ActivationEvent event) { return caseName(eventNames, event); }
std::optional<ActivationType> activationTypeNamed(std::string_view name) {
    return caseNamed<ActivationType>(typeNames, name);
}
std::optional<ActivationEvent> activationEventNamed(std::string_view name) {
    return caseNamed<ActivationEvent>(eventNames, name);
}

}  // namespace kestovar::scheduling
