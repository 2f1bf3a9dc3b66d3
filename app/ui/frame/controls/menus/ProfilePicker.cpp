/*
 * Lists the selectable profiles in a combo box and reports the chosen id to the owner. refresh()
 * reads the list and the selected id through callbacks and rebuilds the items only when the list
 * has changed. shown_ matches the items one to one, so choose() can use a menu index to find the
 * profile.
 */
#include "app/ui/frame/controls/menus/ProfilePicker.h"

#include <algorithm>

namespace kestovar::ui {

QStringList profileTitles(const std::vector<PresentationProfile>& profiles) {
    QStringList titles;
    for (const auto& profile : profiles) titles << QString::fromStdString(profile.displayedName);
    return titles;
}

// Gives -1, which clears the selection, for no id or an id not in the list. With ids 1, 2 and 3,
// id 2 gives index 1.
int profileIndex(std::optional<std::int64_t> profileId, const std::vector<PresentationProfile>& profiles) {
    if (!profileId) return -1;
    const auto found = std::find_if(profiles.begin(), profiles.end(),
                                    [&](const PresentationProfile& p) { return p.profileId == *profileId; });
    return found == profiles.end() ? -1 : static_cast<int>(found - profiles.begin());
}

ProfilePicker::ProfilePicker(std::function<std::optional<std::int64_t>()> selectedProfileId,
                             std::function<PresentationProfileSet()> profileList,
                             std::function<void(std::int64_t)> onProfileSelection, QWidget* parent)
    : ResizablePopUpButton(parent),
      selectedProfileId_(std::move(selectedProfileId)),
      profileList_(std::move(profileList)),
      onProfileSelection_(std::move(onProfileSelection)) {
    setFrame(false);
    // activated comes from user choices only, so setCurrentIndex in refresh() does not call
    // choose() again.
    connect(this, &QComboBox::activated, this, [this](int index) { choose(index); });
    refresh();
}

void ProfilePicker::refresh() {
    auto selectable = profileList_().selectableProfiles;
    // Compared with names: the profile set's hash covers ids only and would miss a rename.
    if (selectable != shown_) {
        shown_ = std::move(selectable);
        clear();
        addItemsWithTitles(profileTitles(shown_));
    }
    // Runs even when the list is unchanged, because the selected id may have changed alone.
    setCurrentIndex(profileIndex(selectedProfileId_(), shown_));
}

void ProfilePicker::choose(int index) {
    if (index < 0 || index >= static_cast<int>(shown_.size())) return;
    if (onProfileSelection_) onProfileSelection_(shown_[static_cast<size_t>(index)].profileId);
    // Back to whatever the owner now binds: the chosen profile when it
    // switched, the previous one when it refused.
    refresh();
}

}  // namespace kestovar::ui
