#pragma once
// The root page of the popover: the search bar while it is shown, over the
// application list. Each time the page is on top of the navigation stack
// again it presents the tree's root, so the model refreshes the list rather
// than the details page that was left.
#include <QWidget>

#include "app/ui/frame/host/SearchBar.h"
#include "app/ui/frame/navigation/NavigationModel.h"
#include "app/ui/usage/list/AppListView.h"

namespace kestovar::ui {

class RootLevelView final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* viewId = "RootLevelView";

    RootLevelView(std::shared_ptr<UiStatusModel> uiModel, std::shared_ptr<NavigationModel> navigation,
                  AppListView::Rows rows, OverlayActions actions, QWidget* parent = nullptr);
    ~RootLevelView() override;

    SearchBar* searchBar() const { return searchBar_; }
    AppListView* list() const { return list_; }

private:
    // Where the keyboard goes when this page leaves the top of the stack or comes back to it.
    void keepKeyboard(bool onTop);

    std::shared_ptr<UiStatusModel> uiModel_;
    SearchBar* searchBar_ = nullptr;
    AppListView* list_ = nullptr;
    std::vector<Cancellable> subscriptions_;
};

}  // namespace kestovar::ui
