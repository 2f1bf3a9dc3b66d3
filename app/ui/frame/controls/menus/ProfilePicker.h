#pragma once
// The profile pop-up: lists the selectable profiles by name, shows the bound
// profile as selected and reports a choice through onProfileSelection, never
// by writing the binding. The owner decides; the shown item always follows
// the bound id, so a choice the owner refuses does not stay on screen, and
// the items follow the profiles' names as well as their ids.
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/profiles/ExtendedAppState.h"
#include "app/ui/frame/controls/menus/ResizablePopUpButton.h"

namespace kestovar::ui {

// The item titles: one per profile, in order, equal names included.
QStringList profileTitles(const std::vector<PresentationProfile>& profiles);
// The position of the first profile with that id; -1 without an id or a match.
int profileIndex(std::optional<std::int64_t> profileId, const std::vector<PresentationProfile>& profiles);

class ProfilePicker : public ResizablePopUpButton {
    Q_OBJECT
public:
    ProfilePicker(std::function<std::optional<std::int64_t>()> selectedProfileId,
                  std::function<PresentationProfileSet()> profileList,
                  std::function<void(std::int64_t)> onProfileSelection, QWidget* parent = nullptr);

    // Brings the items and the selection up to date with the bound values;
    // call it when either changed.
    void refresh();

private:
    void choose(int index);

    std::function<std::optional<std::int64_t>()> selectedProfileId_;
    std::function<PresentationProfileSet()> profileList_;
    std::function<void(std::int64_t)> onProfileSelection_;
    std::vector<PresentationProfile> shown_;
};

}  // namespace kestovar::ui
