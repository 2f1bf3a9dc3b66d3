#pragma once
// What the Profiles pane shows, decided without widgets: the outline of the
// profiles (the default profile, then the automatically created and the
// user-created ones under their group headers), which of remove and rename
// apply to the shown profile, the switching mode's hint, and the unsaved
// changes sheet's message.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/profiles/Profile.h"

namespace kestovar::ui {

struct ProfileOutlineRow {
    enum class Kind { profile, group };
    Kind kind = Kind::profile;
    std::optional<std::int64_t> profileId;  // profiles only
    std::string title;                      // the shown name
    std::string subtitle;                   // the network kind and whether it is the active one
    bool active = false;
    std::vector<ProfileOutlineRow> children;  // a group's profiles
    bool operator==(const ProfileOutlineRow&) const = default;
};

// The default profile first, then the two groups (always shown, also when
// empty). Within a group: store order, the active profile first, then by name.
// Profiles of no known network kind and manual ones (new ones too) are
// user-created; the network kinds are the automatic group's.
std::vector<ProfileOutlineRow> profileOutline(const std::vector<Profile>& profiles,
                                              std::optional<std::int64_t> activeProfileId);

struct ProfileListActions {
    bool remove = false;
    bool rename = false;
    bool operator==(const ProfileListActions&) const = default;
};

// Which of remove and rename the shown profile allows. Nothing shown: neither.
// The active profile: neither (it is in use). An automatic profile is named
// after its network: remove only. The default profile keeps its reserved
// stored name and cannot go: neither.
ProfileListActions profileListActions(const Profile* shown, std::optional<std::int64_t> activeProfileId);

// The hint under the switching-mode pop-up (1 automatic, 0 none, anything else manual).
std::string profileSelectionHint(int profileType);

// The unsaved-changes sheet's message: names the shown profile when it has changes of its own.
std::string unsavedChangesMessage(const Profile* shownProfileWithChanges);

}  // namespace kestovar::ui
