#pragma once
// The popover's profile row: what the active profile is and how much of its
// limit is used. With a limit the usage bar, whose menu lists the profiles
// when they are switched by hand; without one the profile pop-up (by hand),
// the profile's name (switched automatically) or nothing. A choice goes to the
// activation controller as a request; the row changes only when the new
// activation status comes back.
#include <QWidget>
#include <memory>
#include <vector>

#include "app/ui/frame/controls/menus/ProfilePicker.h"
#include "app/ui/frame/status/UiStatusModel.h"
#include "app/ui/usage/actions/PopoverActions.h"
#include "app/ui/usage/profile/ProfileBarLogic.h"
#include "app/ui/usage/profile/ProfileProgressBar.h"

class QLabel;

namespace kestovar::ui {

class ProfileSelector final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = ProfileProgressBar::kBarHeight;
    static constexpr double kNamePoints = 14;

    ProfileSelector(std::shared_ptr<UiStatusModel> uiModel, PopoverActions actions, QWidget* parent = nullptr);
    ~ProfileSelector() override;

    // Whether the row shows anything: the page gives it kRowHeight, else nothing. Known from
    // construction on; wantsRowChanged tells every change after it. The row's own fixed
    // height follows (kRowHeight or 0).
    bool wantsRow() const { return wantsRow_; }
    ProfileSelectorContent content() const { return content_; }

    ProfileProgressBar* progressBar() const { return bar_; }
    ProfilePicker* picker() const { return picker_; }
    QLabel* nameText() const { return name_; }

    // Sends the user's choice to the activation controller.
    void selectProfile(std::int64_t profileId);
    // Opens the preferences on the profiles pane with the active profile, by id.
    void showProfilesPreferences();

signals:
    void wantsRowChanged(bool wanted);

private:
    void refresh();
    void scheduleRefresh();

    std::shared_ptr<UiStatusModel> uiModel_;
    PopoverActions actions_;
    ProfilePicker* picker_ = nullptr;
    QWidget* pickerRow_ = nullptr;
    QLabel* name_ = nullptr;
    ProfileProgressBar* bar_ = nullptr;
    ProfileSelectorContent content_ = ProfileSelectorContent::nothing;
    bool wantsRow_ = false;
    std::shared_ptr<bool> refreshPending_ = std::make_shared<bool>(false);
    std::vector<Cancellable> subscriptions_;
};

}  // namespace kestovar::ui
