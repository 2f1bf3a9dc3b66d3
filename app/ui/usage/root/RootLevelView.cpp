#include "app/ui/usage/root/RootLevelView.h"

#include <QApplication>
#include <QPointer>
#include <QVBoxLayout>

#include "app/model/PresentationRootBundle.h"

namespace kestovar::ui {

RootLevelView::RootLevelView(std::shared_ptr<UiStatusModel> uiModel, std::shared_ptr<NavigationModel> navigation,
                             AppListView::Rows rows, OverlayActions actions, QWidget* parent)
    : QWidget(parent), uiModel_(std::move(uiModel)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    searchBar_ = new SearchBar(Binding<std::string>::to(uiModel_->searchTextValue()),
                               Binding<bool>::to(uiModel_->searchBarDisplayedValue()), /*keepVisible*/ false,
                               /*interceptCommands*/ false, /*paddingLeading*/ -8, /*paddingTrailing*/ 15, this);
    searchBar_->hide();
    column->addWidget(searchBar_);
    list_ = new AppListView(uiModel_, std::move(rows), std::move(actions), this);
    column->addWidget(list_, 1);
    setFocusProxy(list_);

    QPointer<SearchBar> bar(searchBar_);
    subscriptions_.push_back(uiModel_->searchBarDisplayed().publisher().sink([bar](bool displayed) {
        if (bar) bar->setVisible(displayed);
    }));
    // Back on top after a details page: the root is the presented item again.
    auto model = uiModel_;
    QPointer<RootLevelView> self(this);
    subscriptions_.push_back(navigation->currentPage.publisher().sink([model, self](const std::string& page) {
        if (self) self->keepKeyboard(page == viewId);
        if (page != viewId) return;
        if (const auto& presentation = model->presentationModel()) presentation->rootBundle()->present();
    }));
}

void RootLevelView::keepKeyboard(bool onTop) {
    QWidget* focused = QApplication::focusWidget();
    QWidget* top = window();
    if (!top || !top->isActiveWindow()) return;
    if (!onTop) {
        // This page leaves the screen at the end of the slide, and a focus inside it would go with it: the
        // popover's host takes the keyboard, so Escape and the search shortcut still work.
        if (!focused || !isAncestorOf(focused)) return;
        QWidget* holder = parentWidget();
        while (holder && !(holder->focusPolicy() & Qt::TabFocus)) holder = holder->parentWidget();
        if (holder) holder->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Back on top: the keyboard returns to the list unless it is already somewhere on this page.
    if (focused && isAncestorOf(focused)) return;
    list_->setFocus(Qt::OtherFocusReason);
}

RootLevelView::~RootLevelView() {
    for (auto& s : subscriptions_) s.cancel();
}

}  // namespace kestovar::ui
