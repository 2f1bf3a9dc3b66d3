#pragma once
// The presentation model's values that profiles exchange with it: one
// application's state row, and the profiles offered for selection. A
// profile's states travel keyed by the application's unique id.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestovar {

struct ExtendedAppState {
    std::string displayedName;
    std::string icon;
    bool enabled = true;
    std::string path;
    bool userDefined = false;
    bool userTouched = false;  // the user changed the row in the profile editor

    bool operator==(const ExtendedAppState&) const = default;
};

using ApplicationStates = std::map<std::string, ExtendedAppState>;

struct PresentationProfile {
    std::int64_t profileId = 0;
    std::string displayedName;
    bool operator==(const PresentationProfile&) const = default;
};

struct PresentationProfileSet {
    std::vector<PresentationProfile> selectableProfiles;
    std::vector<PresentationProfile> allProfiles;
    bool operator==(const PresentationProfileSet&) const = default;
};

}  // namespace kestovar
