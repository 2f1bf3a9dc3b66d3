#pragma once
// The root page of the popover: the top bar, the profile row (18 high while a
// profile is switched or limited, else none), the search bar while it is shown,
// and the application list; in private mode a band lies behind the top bar.
// Each time the page comes on screen, or is on top of the navigation stack
// again, it presents the tree's root, so the model refreshes the list rather
// than the details page that was left.
#include <QWidget>

#include "app/ui/frame/host/SearchBar.h"
#include "app/ui/frame/navigation/NavigationModel.h"
#include "app/ui/usage/actions/PopoverActions.h"
#include "app/ui/usage/list/AppListView.h"
#include "app/ui/usage/profile/ProfileSelector.h"
#include "app/ui/usage/root/HeightTransition.h"
#include "app/ui/usage/root/TopBarView.h"

namespace kestovar::ui {

class RootLevelView final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* viewId = "RootLevelView";

    RootLevelView(std::shared_ptr<UiStatusModel> uiModel, std::shared_ptr<NavigationModel> navigation,
                  AppListView::Rows rows, OverlayActions actions, PopoverActions popoverActions = {},
                  QWidget* parent = nullptr);
    ~RootLevelView() override;

    static constexpr int privateBandHeight = 50;
    static constexpr int profileRowHeight = ProfileSelector::kRowHeight;
    static constexpr int profileRowPadding = 14;

    TopBarView* topBar() const { return topBar_; }
    ProfileSelector* profileSelector() const { return profileSelector_; }
    // Grows and shrinks the profile row when the active profile's metering changes.
    HeightTransition& profileRowTransition() const { return *profileRowHeight_; }
    SearchBar* searchBar() const { return searchBar_; }
    AppListView* list() const { return list_; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void present();
    void fitProfileRow(bool animated);
    void orderTabStops();
    // Where the keyboard goes when this page leaves the top of the stack or comes back to it.
    void keepKeyboard(bool onTop);

    std::shared_ptr<UiStatusModel> uiModel_;
    TopBarView* topBar_ = nullptr;
    QWidget* profileRow_ = nullptr;
    ProfileSelector* profileSelector_ = nullptr;
    HeightTransition* profileRowHeight_ = nullptr;
    SearchBar* searchBar_ = nullptr;
    AppListView* list_ = nullptr;
    std::vector<Cancellable> subscriptions_;
};

}  // namespace kestovar::ui
