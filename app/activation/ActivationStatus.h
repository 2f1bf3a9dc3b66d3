#pragma once
// The activation decision as it is published after every recomputation:
// whether filtering is on, what decided it, the schedule's state, the active
// profile and its data limits. A plain value, copied freely.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/scheduling/ScheduleKinds.h"
#include "app/calendar/DateInterval.h"
#include "app/profiles/Profile.h"

namespace kestovar {

// State of the weekly schedule. `resume` is the scheduler button's transient
// value outside an active period; it is never published.
enum class SchedulerStatus { disabled, inactive, suspended, active, resume };
std::string_view name(SchedulerStatus status);
std::optional<SchedulerStatus> schedulerStatusNamed(std::string_view name);

// How the active profile was chosen; the same cases, in the same order, as ProfileType.
enum class ProfileActivation : int { none = 0, automatic = 1, manual = 2 };
std::string_view name(ProfileActivation activation);
std::optional<ProfileActivation> profileActivationFromRaw(int raw);

struct ActivationStatus {
    // What decided the global filter last. The automatic rules' case is
    // `automatic` here (the word the logs and settings use, "auto", is a C++ keyword).
    enum class StatusChangeSource { automatic, manual, external };

    bool globalFilter = false;
    StatusChangeSource changeSource = StatusChangeSource::automatic;
    // The primary service's display name, then " - " and the SSID when it has one.
    std::optional<std::string> primaryInterfaceFullDisplayName;
    // The user reset the live counters during the current on/off phase.
    bool liveMonitorReset = false;
    SchedulerStatus schedulerStatus = SchedulerStatus::disabled;
    std::optional<Date> nextSchedulerEvent;
    scheduling::ActivationEvent nextActivationEvent = scheduling::ActivationEvent::none;
    scheduling::ActivationType scheduledPeriodType = scheduling::ActivationType::none;
    bool schedulerForcesProfile = false;
    std::optional<std::int64_t> profileId;
    std::optional<std::string> profileName;
    // The displayed name, or the localized "Default" for the default profile.
    std::optional<std::string> localizedProfileName;
    ProfileActivation profileActivation = ProfileActivation::none;
    // Bytes; absent when the profile does not limit traffic.
    std::optional<std::int64_t> trafficLimit;
    std::optional<std::int64_t> limitThreshold;
    bool limitThresholdReached = false;
    TrafficLimitAction limitThresholdAction = TrafficLimitAction::none;
    std::optional<std::int64_t> limitWarning;
    bool limitWarningReached = false;
    TrafficLimitAction limitWarningAction = TrafficLimitAction::none;
    std::optional<Date> lastTrafficReset;
    // The current accounting period; its end is the next reset.
    std::optional<DateInterval> limitDateInterval;

    bool operator==(const ActivationStatus&) const = default;

    // True when there is no other status or the limits, their reset or their
    // period differ; the reached flags and the actions do not count. The
    // traffic sessions re-read the profile's traffic on a difference.
    bool limitsDiffer(const std::optional<ActivationStatus>& other) const;

    // Whether this status, following `previous`, is a change that the on/off
    // announcements report: the global filter differs, or a known profile was
    // replaced or dropped. A profile that appears where none was known is not
    // a change of its own.
    bool isFilterChangeFrom(const ActivationStatus& previous) const;

    // One line for logs and the preferences:
    // "ON source:manual profile:Home, scheduler:active next:nil endOfPeriod forcedOn, profileActivation:automatic"
    std::string description() const;
};

std::string_view name(ActivationStatus::StatusChangeSource source);
std::optional<ActivationStatus::StatusChangeSource> statusChangeSourceNamed(std::string_view name);

}  // namespace kestovar
