/*
 * Works out what the profile row shows from plain values, keeping no state of its own. The
 * activation and the presence of a limit choose the row's content, and the row is wanted exactly
 * when that content is not nothing. Colour and fill width come from the progress, while menu
 * entries and names are looked up in the profile set by id.
 */
#include "app/ui/usage/profile/ProfileBarLogic.h"

#include <algorithm>
#include <cmath>

#include "platform/bundle/Localized.h"

namespace kestovar::ui {
namespace {

// Replaces "%1$@" and "%2$@" in one pass, so the filled-in texts are never read as placeholders.
std::string fillProfileLabelPlaceholders(const std::string& format, const std::string& first,
                                         const std::string& second) {
    // With the format "%1$@, %2$@", a first text of "%2$@" and a second of "5 MB", the result is
    // "%2$@, 5 MB". Near the end compare sees fewer than four characters, finds them unequal and
    // copies them.
    std::string out;
    for (size_t i = 0; i < format.size();) {
        if (format.compare(i, 4, "%1$@") == 0) {
            out += first;
            i += 4;
        } else if (format.compare(i, 4, "%2$@") == 0) {
            out += second;
            i += 4;
        } else {
            out += format[i++];
        }
    }
    return out;
}

}  // namespace

ProfileBarColor profileProgressColor(double progress, double warning, double alarm) {
    // The higher level goes first: progress 0.95 with warning 0.8 and alarm 0.9 is above both and
    // must be red. A NaN progress fails both tests and gives blue.
    if (alarm < progress) return ProfileBarColor::red;
    if (warning < progress) return ProfileBarColor::orange;
    return ProfileBarColor::blue;
}

double profileBarFillWidth(double width, double progress) {
    // Written as a negation so that a NaN width gives 0 too. NaN progress has to be caught here,
    // since clamp would not bring it into range. A width of 200 with progress 1.3 fills 200.
    if (!(width > 0) || std::isnan(progress)) return 0;
    return width * std::clamp(progress, 0.0, 1.0);
}

ProfileSelectorContent profileSelectorContent(ProfileActivation activation, bool hasLimit) {
    switch (activation) {
        case ProfileActivation::manual:
            return hasLimit ? ProfileSelectorContent::progressBarWithProfiles : ProfileSelectorContent::pickerRow;
        case ProfileActivation::automatic:
            return hasLimit ? ProfileSelectorContent::progressBarWithoutProfiles : ProfileSelectorContent::nameText;
        case ProfileActivation::none:
            break;
    }
    // With no activation a limit still brings up the bar, but without profiles to pick.
    return hasLimit ? ProfileSelectorContent::progressBarWithoutProfiles : ProfileSelectorContent::nothing;
}

bool profileRowWanted(ProfileActivation activation, bool hasLimit) {
    return profileSelectorContent(activation, hasLimit) != ProfileSelectorContent::nothing;
}

std::vector<ProfileMenuEntry> profileMenuEntries(const PresentationProfileSet& profiles, bool selectableProfiles,
                                                 std::optional<std::int64_t> selectedProfileId) {
    std::vector<ProfileMenuEntry> entries;
    if (selectableProfiles) {
        for (const auto& profile : profiles.selectableProfiles) {
            // An unset selected id equals no profile's id, so then nothing is checked.
            entries.push_back({ProfileMenuEntry::Kind::profile, profile.profileId, profile.displayedName,
                               selectedProfileId == profile.profileId});
        }
        // A divider above nothing would only be a stray line.
        if (!entries.empty()) entries.push_back({ProfileMenuEntry::Kind::divider, std::nullopt, {}, false});
    }
    entries.push_back({ProfileMenuEntry::Kind::preferences, std::nullopt,
                       localized("Profiles preferences…", "Profile progress bar menu item"), false});
    return entries;
}

std::string displayedProfileName(const PresentationProfileSet& profiles, std::optional<std::int64_t> profileId) {
    if (!profileId) return {};
    const auto found = std::find_if(profiles.allProfiles.begin(), profiles.allProfiles.end(),
                                    [&](const PresentationProfile& p) { return p.profileId == *profileId; });
    return found == profiles.allProfiles.end() ? std::string() : found->displayedName;
}

std::string profileBarAccessibilityLabel(const std::optional<std::string>& profileName, const std::string& bytes) {
    return fillProfileLabelPlaceholders(
        localized("%1$@, %2$@", "Profile progress bar accessibility label: profile name, data used"),
        profileName.value_or(std::string()), bytes);
}

}  // namespace kestovar::ui
