#pragma once
// What the presentation side does with the profile records the profile
// manager publishes: names for the profile menu, a text for diagnostics, and
// identity by profile id (a renamed profile is still the same profile; the
// records' own == also compares names, for callers that need to see a rename).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/profiles/ExtendedAppState.h"

namespace kestovar {

// The name of the first profile with that id; none without an id or a match.
std::optional<std::string> displayedName(std::optional<std::int64_t> profileId,
                                         const std::vector<PresentationProfile>& profiles);

// "Selectable: Work,Home\nAll: Default,Work,Home"
std::string description(const PresentationProfileSet& set);

// The same profiles in the same places of both lists, whatever their names.
bool sameProfiles(const PresentationProfileSet& a, const PresentationProfileSet& b);

}  // namespace kestovar

// Hashes follow the ids only, so they agree with both sameProfiles and ==.
template <>
struct std::hash<kestovar::PresentationProfile> {
    std::size_t operator()(const kestovar::PresentationProfile& profile) const noexcept {
        return std::hash<std::int64_t>{}(profile.profileId);
    }
};

template <>
struct std::hash<kestovar::PresentationProfileSet> {
    std::size_t operator()(const kestovar::PresentationProfileSet& set) const noexcept;
};
