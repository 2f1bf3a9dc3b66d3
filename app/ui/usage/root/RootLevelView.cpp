#include "app/ui/usage/root/RootLevelView.h"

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
    subscriptions_.push_back(navigation->currentPage.publisher().sink([model](const std::string& page) {
        if (page != viewId) return;
        if (const auto& presentation = model->presentationModel()) presentation->rootBundle()->present();
    }));
}

RootLevelView::~RootLevelView() {
    for (auto& s : subscriptions_) s.cancel();
}

}  // namespace kestovar::ui
