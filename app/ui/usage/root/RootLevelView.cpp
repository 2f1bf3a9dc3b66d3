#include "app/ui/usage/root/RootLevelView.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ui/frame/base/PlatformFont.h"
#include "app/ui/frame/access/UniversalAccess.h"
#include "app/ui/frame/base/AppearancePalette.h"
#include "app/model/PresentationRootBundle.h"

namespace kestovar::ui {

RootLevelView::RootLevelView(std::shared_ptr<UiStatusModel> uiModel, std::shared_ptr<NavigationModel> navigation,
                             AppListView::Rows rows, OverlayActions actions, PopoverActions popoverActions,
                             QWidget* parent)
    : QWidget(parent), uiModel_(std::move(uiModel)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    topBar_ = new TopBarView(uiModel_, popoverActions, this);
    column->addWidget(topBar_);
    profileRow_ = new QWidget(this);
    auto* profileLayout = new QHBoxLayout(profileRow_);
    profileLayout->setContentsMargins(profileRowPadding, 0, profileRowPadding, 0);
    profileSelector_ = new ProfileSelector(uiModel_, std::move(popoverActions), profileRow_);
    profileLayout->addWidget(profileSelector_);
    column->addWidget(profileRow_);
    searchBar_ = new SearchBar(Binding<std::string>::to(uiModel_->searchTextValue()),
                               Binding<bool>::to(uiModel_->searchBarDisplayedValue()), /*keepVisible*/ false,
                               /*interceptCommands*/ false, /*paddingLeading*/ -8, /*paddingTrailing*/ 15, this);
    searchBar_->hide();
    column->addWidget(searchBar_);
    list_ = new AppListView(uiModel_, std::move(rows), std::move(actions), this);
    column->addWidget(list_, 1);
    setFocusProxy(list_);

    QPointer<SearchBar> bar(searchBar_);
    QPointer<RootLevelView> page(this);
    profileRowHeight_ = new HeightTransition(profileRow_);
    // A profile switched or a limit set or lifted: the row grows or shrinks and the list slides with it,
    // on screen and unless the desktop asks for less motion.
    connect(profileSelector_, &ProfileSelector::wantsRowChanged, this, [this](bool) {
        fitProfileRow(isVisible() && !UniversalAccess::shared().reduceMotion());
    });
    connect(topBar_->periodPicker(), &ReportAndHistoryPickerView::pickerReplaced, this, [this] { orderTabStops(); });
    fitProfileRow(false);
    // After the views that rebuild on the change have done so.
    subscriptions_.push_back(uiModel_->activationStatus().publisher().sink([page](const ActivationStatus&) {
        QMetaObject::invokeMethod(page.data(), [page] {
            if (page) page->orderTabStops();
        }, Qt::QueuedConnection);
    }));
    subscriptions_.push_back(uiModel_->privateMode().publisher().sink([page](bool) {
        if (page) page->update();
    }));
    subscriptions_.push_back(uiModel_->searchBarDisplayed().publisher().sink([bar](bool displayed) {
        if (bar) bar->setVisible(displayed);
    }));
    // The root is the presented item from the start: the host tells the model that the popover shows (and
    // the model starts its periodic refresh of the presented item) before the page itself is shown.
    present();
    // Back on top after a details page: the root is the presented item again.
    QPointer<RootLevelView> self(this);
    subscriptions_.push_back(navigation->currentPage.publisher().sink([self](const std::string& page) {
        if (self) self->keepKeyboard(page == viewId);
        if (page != viewId) return;
        if (self) self->present();
    }));
}

void RootLevelView::present() {
    if (const auto& presentation = uiModel_->presentationModel()) presentation->rootBundle()->present();
}

void RootLevelView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The page comes on screen before its host tells the model the popover shows: the root is the
    // presented item by the time the model starts its periodic refresh.
    if (!event->spontaneous()) present();
}

void RootLevelView::fitProfileRow(bool animated) {
    // The row's preferred height, which the selector takes from the desktop's font.
    const int height = profileSelector_->wantsRow()
                           ? std::max(profileRow_->layout()->sizeHint().height(), platformLength(profileRowHeight))
                           : 0;
    profileRowHeight_->setTarget(height, animated);
}

// Tab goes through the bar and the profile row in the order of importance (switch, scheduler,
// period, profile), then to the menu, the search field and the list. Widgets made later (the
// period picker is made anew when filtering is turned on or off) would otherwise come last.
void RootLevelView::orderTabStops() {
    QWidget* stops[] = {topBar_->masterSwitch()->control(), topBar_->schedulerButton(),
                        topBar_->periodPicker()->picker(), profileSelector_->picker(),
                        profileSelector_->progressBar(), topBar_->actionMenu(), searchBar_};
    QWidget* previous = nullptr;
    for (QWidget* stop : stops) {
        if (!stop) continue;
        if (previous) setTabOrder(previous, stop);
        previous = stop;
    }
}

void RootLevelView::paintEvent(QPaintEvent*) {
    if (!uiModel_->privateMode().get()) return;
    // The private-mode band behind the top bar: the inverse of white (black) on a dark scheme, the
    // inverse of the secondary colour on a light one.
    const QColor secondary = secondaryTextColor(palette());
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    const QColor band = dark ? QColor(Qt::black)
                             : QColor(255 - secondary.red(), 255 - secondary.green(), 255 - secondary.blue());
    QPainter(this).fillRect(QRect(0, 0, width(), privateBandHeight), band);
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
