/*
 * Turns profiles into plain rows and answers the questions about the shown profile that need no
 * widget. profileOutline() puts a default profile at the top level and parts the others with
 * isUserCreatedProfile() into two groups, each sorted and turned into rows. profileListActions()
 * uses the same test, so what may be renamed agrees with the group a profile stands in. No state
 * is kept between calls; the active profile comes in as an argument.
 */
#include "app/ui/preferences/profiles/ProfilesOutline.h"

#include <algorithm>
#include <tuple>

#include "platform/bundle/Localized.h"
#include "platform/netenv/NetworkServiceType.h"

namespace kestovar::ui {

namespace {

bool isUserCreatedProfile(const Profile& profile) {
    // The type may map to no known kind. A negative id decides first, so a new profile counts as
    // user-created whatever its type.
    const auto kind = networkServiceType(profile.type);
    return profile.profileId < 0 || !kind || *kind == NetworkServiceType::manual;
}

ProfileOutlineRow outlineProfileRow(const Profile& profile, std::optional<std::int64_t> activeProfileId) {
    ProfileOutlineRow row;
    row.profileId = profile.profileId;
    row.title = profile.localizedName();
    row.active = activeProfileId && *activeProfileId == profile.profileId;
    // The state texts bring their own leading comma, so a description "Wi-Fi" becomes "Wi-Fi,
    // Active".
    row.subtitle = profile.networkTypeDescription() +
                   (row.active ? localized(", Active", "Active profile info text")
                               : localized(", Inactive", "Active profile info text"));
    return row;
}

void sortOutlineGroup(std::vector<const Profile*>& members, std::optional<std::int64_t> activeProfileId) {
    std::stable_sort(members.begin(), members.end(), [&](const Profile* a, const Profile* b) {
        const bool aActive = activeProfileId && a->profileId == *activeProfileId;
        const bool bActive = activeProfileId && b->profileId == *activeProfileId;
        // The store's order outranks being active. !aActive is false for the active profile and
        // false sorts before true, so it leads among equal orders: B, A and the active C at order
        // 0 with D at order 1 become C, A, B, D.
        return std::forward_as_tuple(a->order, !aActive, a->displayedName) <
               std::forward_as_tuple(b->order, !bActive, b->displayedName);
    });
}

ProfileOutlineRow outlineGroupRow(std::string title, std::vector<const Profile*> members,
                                  std::optional<std::int64_t> activeProfileId) {
    ProfileOutlineRow group;
    group.kind = ProfileOutlineRow::Kind::group;
    group.title = std::move(title);
    // Sorts this function's own list of pointers; the profiles stay in place. The group's
    // profileId is left empty, as a heading stands for no profile.
    sortOutlineGroup(members, activeProfileId);
    for (const Profile* member : members) group.children.push_back(outlineProfileRow(*member, activeProfileId));
    return group;
}

}  // namespace

std::vector<ProfileOutlineRow> profileOutline(const std::vector<Profile>& profiles,
                                              std::optional<std::int64_t> activeProfileId) {
    std::vector<ProfileOutlineRow> rows;
    // These point into profiles, which stays unchanged until the rows have copied what they need.
    std::vector<const Profile*> automatic, userCreated;
    for (const Profile& profile : profiles) {
        // Asked first, so the default profile never lands in a group. As the groups are added
        // after the loop, it precedes them wherever it stands in the input: automatic 5, default
        // 1, manual 7 give 1, then the groups with 5 and 7.
        if (profile.isDefault()) {
            rows.push_back(outlineProfileRow(profile, activeProfileId));
        } else if (isUserCreatedProfile(profile)) {
            userCreated.push_back(&profile);
        } else {
            automatic.push_back(&profile);
        }
    }
    rows.push_back(outlineGroupRow(localized("Automatically created", "Automatically created profiles group header"),
                                   std::move(automatic), activeProfileId));
    rows.push_back(outlineGroupRow(localized("User created", "User-created profiles group header"),
                                   std::move(userCreated), activeProfileId));
    return rows;
}

ProfileListActions profileListActions(const Profile* shown, std::optional<std::int64_t> activeProfileId) {
    if (!shown) return {};
    if (activeProfileId && shown->profileId == *activeProfileId) return {};
    if (shown->isDefault()) return {};
    if (!isUserCreatedProfile(*shown)) return {.remove = true, .rename = false};
    return {.remove = true, .rename = true};
}

std::string profileSelectionHint(int profileType) {
    switch (profileType) {
        case 1:
            return localized(
                "Automatic selection uses your current network connectivity to automatically create and select "
                "profiles based on your usage.",
                "profile selection hint for automatic profile switching");
        case 0:
            return localized(
                "Profile switching is disabled. You can define limits that will apply to all configurations in the "
                "Default entry below.",
                "profile selection hint for no profile");
        default:
            return localized(
                "Manual selection allows you to select your preferred settings in Kestovar's main window. You have "
                "full control of the current profile in this mode.",
                "profile selection hint for manual profile switching");
    }
}

std::string unsavedChangesMessage(const Profile* shownProfileWithChanges) {
    if (!shownProfileWithChanges)
        return localized("There are unsaved modifications",
                         "Profiles preferences confirmation sheet message, no profile name");
    // A profile shown as "Home" gives: Profile "Home" has unsaved modifications.
    return fillLocalizedFormat(localized("Profile \"%@\" has unsaved modifications",
                                         "Profiles preferences confirmation sheet message, profile name"),
                               {shownProfileWithChanges->localizedName()});
}

}  // namespace kestovar::ui
