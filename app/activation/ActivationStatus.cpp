/*
 * Turns the cases of an activation decision into words and back, and tells which differences
 * between two decisions matter. Each name table lists its words in the order of its enum's cases,
 * so the two must change together. The one-line description draws on the same tables. Of the two
 * comparisons, one looks at the data limits and their period, the other at the global filter and
 * the profile.
 */
#include "app/activation/ActivationStatus.h"

#include "app/scheduling/CaseNames.h"

namespace kestovar {
namespace {
constexpr std::array<std::string_view, 3> sourceNames{"auto", "manual", "external"};
constexpr std::array<std::string_view, 5> schedulerNames{"disabled", "inactive", "suspended", "active", "resume"};
constexpr std::array<std::string_view, 3> profileActivationNames{"none", "automatic", "manual"};
}  // namespace

std::string_view name(SchedulerStatus status) { return caseName(schedulerNames, status); }
std::optional<SchedulerStatus> schedulerStatusNamed(std::string_view name) {
    return caseNamed<SchedulerStatus>(schedulerNames, name);
}

std::string_view name(ProfileActivation activation) { return caseName(profileActivationNames, activation); }
std::optional<ProfileActivation> profileActivationFromRaw(int raw) {
    // The name table's size is the upper bound: 2 gives manual, while -1 and 3 give nothing and
    // never reach the cast.
    if (raw < 0 || raw >= static_cast<int>(profileActivationNames.size())) return std::nullopt;
    return static_cast<ProfileActivation>(raw);
}

std::string_view name(ActivationStatus::StatusChangeSource source) { return caseName(sourceNames, source); }
std::optional<ActivationStatus::StatusChangeSource> statusChangeSourceNamed(std::string_view name) {
    return caseNamed<ActivationStatus::StatusChangeSource>(sourceNames, name);
}

bool ActivationStatus::limitsDiffer(const std::optional<ActivationStatus>& other) const {
    if (!other) return true;
    // An absent value equals only another absent one, so a limit that appears or vanishes counts
    // as a difference.
    return trafficLimit != other->trafficLimit || limitThreshold != other->limitThreshold ||
           limitWarning != other->limitWarning || lastTrafficReset != other->lastTrafficReset ||
           limitDateInterval != other->limitDateInterval;
}

bool ActivationStatus::isFilterChangeFrom(const ActivationStatus& previous) const {
    // With the filter unchanged, profile 5 to 7 or 5 to none gives true; none to 5 gives false.
    return globalFilter != previous.globalFilter || (previous.profileId && profileId != previous.profileId);
}

std::string ActivationStatus::description() const {
    std::string text = globalFilter ? "ON" : "OFF";
    text += " source:";
    text += name(changeSource);
    text += " profile:" + profileName.value_or("");
    text += ", scheduler:";
    text += name(schedulerStatus);
    text += " next:" + (nextSchedulerEvent ? describeDate(*nextSchedulerEvent) : std::string("nil"));
    text += " ";
    text += scheduling::name(nextActivationEvent);
    text += " ";
    text += scheduling::name(scheduledPeriodType);
    text += ", profileActivation:";
    text += name(profileActivation);
    return text;
}

}  // namespace kestovar
