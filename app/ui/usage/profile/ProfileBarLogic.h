#pragma once
// The decisions of the popover's profile row, without widgets: the bar's
// colour and fill, which control the row holds, the entries of the bar's
// menu and what a screen reader hears. Profiles are told apart by id only:
// two profiles may share a name.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/activation/ActivationStatus.h"
#include "app/profiles/ExtendedAppState.h"

namespace kestovar::ui {

enum class ProfileBarColor { blue, orange, red };

// Red above the alarm level, else orange above the warning level, else blue. Strict
// comparisons: a usage exactly at a level keeps the colour below it; an infinite
// level (no limit) never colours the bar.
ProfileBarColor profileProgressColor(double progress, double warning, double alarm);

// The fill's width on a bar `width` wide: progress clamped to 0...1, NaN as 0.
double profileBarFillWidth(double width, double progress);

enum class ProfileSelectorContent { nothing, pickerRow, nameText, progressBarWithProfiles, progressBarWithoutProfiles };

// With a limit the bar, listing the profiles only when they are switched by hand;
// without one the picker (by hand), the name (automatic) or nothing.
ProfileSelectorContent profileSelectorContent(ProfileActivation activation, bool hasLimit);

// Whether the popover gives the profile row any height.
bool profileRowWanted(ProfileActivation activation, bool hasLimit);

// One entry of the bar's menu: a profile (its id), the divider, or the preferences entry.
struct ProfileMenuEntry {
    enum class Kind { profile, divider, preferences };
    Kind kind = Kind::profile;
    std::optional<std::int64_t> profileId;
    std::string title;
    bool checked = false;
    bool operator==(const ProfileMenuEntry&) const = default;
};

// The selectable profiles (only when `selectableProfiles`), in order, the active one
// checked, then a divider, then "Profiles preferences…". Without profile entries
// there is no divider.
std::vector<ProfileMenuEntry> profileMenuEntries(const PresentationProfileSet& profiles, bool selectableProfiles,
                                                 std::optional<std::int64_t> selectedProfileId);

// The name of the profile with that id among all profiles; empty without an id or a match.
std::string displayedProfileName(const PresentationProfileSet& profiles, std::optional<std::int64_t> profileId);

// "<name>, <bytes>" for a screen reader; ", <bytes>" without a name. Both are filled
// in as they stand, in one pass: a name that looks like a placeholder stays text.
std::string profileBarAccessibilityLabel(const std::optional<std::string>& profileName, const std::string& bytes);

}  // namespace kestovar::ui
