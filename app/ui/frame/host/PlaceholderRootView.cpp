/*
 * Stacks a search bar above a navigation container whose root page is a centred label. A
 * subscription to the status model's displayed flag shows and hides the bar, while the container
 * works on the navigation model passed in.
 */
#include "app/ui/frame/host/PlaceholderRootView.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "platform/bundle/Localized.h"

namespace kestovar::ui {

PlaceholderRootView::PlaceholderRootView(HostStatusModel& status, std::shared_ptr<NavigationModel> navigation,
                                         QWidget* parent)
    : QWidget(parent) {
    setFixedWidth(contentWidth);
    setMinimumHeight(minimumContentHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // As the popover shows it: bound to the status model, closed by "Done" or by Escape in the host.
    searchBar_ = new SearchBar(Binding<std::string>::to(status.searchText()), Binding<bool>::to(status.searchBarDisplayed()),
                               /*keepVisible*/ false, /*interceptCommands*/ false, /*paddingLeading*/ -8,
                               /*paddingTrailing*/ 15, this);
    // An explicit hide keeps Qt from showing the bar together with its parent; from then on the
    // subscription below decides.
    searchBar_->hide();
    column->addWidget(searchBar_);

    auto* rootLabel =
        new QLabel(QString::fromStdString(localized("Applications", "Placeholder of the application list")));
    rootLabel->setTextFormat(Qt::PlainText);
    rootLabel->setAlignment(Qt::AlignCenter);
    // navigation is given away here and must not be used after this line.
    container_ = new NavContainer(std::move(navigation), std::make_shared<WidgetPage>("RootLevelView", rootLabel),
                                  std::nullopt, this);
    // The container takes the height the bar leaves, and all of it while the bar is hidden.
    column->addWidget(container_, 1);

    QPointer<SearchBar> bar(searchBar_);
    displayed_ = status.searchBarDisplayed().publisher().sink([bar](bool displayed) {
        if (bar) bar->setVisible(displayed);
    });
}

PlaceholderRootView::~PlaceholderRootView() { displayed_.cancel(); }

}  // namespace kestovar::ui
