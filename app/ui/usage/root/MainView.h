#pragma once
// The popover's main view: 320 wide and at least 433 tall, the navigation
// container with the root page at the bottom of its stack. Pages slide unless
// the desktop asks for less motion.
#include <QWidget>

#include "app/ui/frame/navigation/NavContainer.h"
#include "app/ui/usage/root/RootLevelView.h"

namespace kestovar::ui {

class MainView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int contentWidth = 320;
    static constexpr int minimumContentHeight = 433;

    MainView(std::shared_ptr<UiStatusModel> uiModel, std::shared_ptr<NavigationModel> navigation,
             AnyPublisher<bool> reduceMotion, AppListView::Rows rows, OverlayActions actions,
             PopoverActions popoverActions = {}, QWidget* parent = nullptr);
    ~MainView() override;

    RootLevelView* rootLevelView() const { return root_; }
    NavContainer* container() const { return container_; }

private:
    RootLevelView* root_ = nullptr;
    NavContainer* container_ = nullptr;
    Cancellable reduceMotion_;
};

}  // namespace kestovar::ui
