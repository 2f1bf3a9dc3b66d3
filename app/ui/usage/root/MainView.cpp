/*
 * Builds the root page, places it in a navigation container that fills the view, and passes the
 * reduced-motion setting on to that container until the view is destroyed.
 */
#include "app/ui/usage/root/MainView.h"

#include <QPointer>
#include <QVBoxLayout>

namespace kestovar::ui {

MainView::MainView(std::shared_ptr<UiStatusModel> uiModel, std::shared_ptr<NavigationModel> navigation,
                   AnyPublisher<bool> reduceMotion, AppListView::Rows rows, OverlayActions actions,
                   PopoverActions popoverActions, QWidget* parent)
    : QWidget(parent) {
    setFixedWidth(contentWidth);
    setMinimumHeight(minimumContentHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // navigation is copied here because the container below still needs it and takes it by move.
    root_ = new RootLevelView(std::move(uiModel), navigation, std::move(rows), std::move(actions),
                              std::move(popoverActions));
    container_ = new NavContainer(std::move(navigation), std::make_shared<WidgetPage>(RootLevelView::viewId, root_),
                                  std::nullopt, this);
    column->addWidget(container_);
    // Focus given to this view goes to the root page, which hands it on to its list.
    setFocusProxy(root_);
    QPointer<NavContainer> container(container_);
    reduceMotion_ = reduceMotion.sink([container](bool reduce) {
        if (container) container->setReduceMotion(reduce);
    });
}

MainView::~MainView() { reduceMotion_.cancel(); }

}  // namespace kestovar::ui
