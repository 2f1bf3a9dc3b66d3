#include "app/ui/usage/root/TopBarView.h"

#include <QPointer>
#include <QEvent>
#include <QStyle>
#include <QVBoxLayout>

#include "app/model/PresentationRootBundle.h"
#include "app/ui/frame/base/PlatformFont.h"
#include "app/ui/frame/status/SchedulerButtonBinding.h"
#include "platform/bundle/Localized.h"
#include "shared/model/ByteCountFormatter.h"
#include "shared/settings/Keys.h"

namespace kestovar::ui {
namespace {

QString topBarText(std::string_view text, std::string_view comment = {}) {
    return QString::fromStdString(localized(text, comment));
}

QString masterSwitchTooltip(bool filterOn) {
    return filterOn ? topBarText("Turn off to access the live monitor and reports", "Main switch on state tooltip")
                    : topBarText("Turn on to block / allow internet access per app", "Main switch off state tooltip");
}

}  // namespace

TopBarView::TopBarView(std::shared_ptr<UiStatusModel> uiModel, PopoverActions actions, QWidget* parent)
    : QWidget(parent), uiModel_(std::move(uiModel)) {
    setFixedHeight(platformLength(barHeight));

    // Made in the order a screen reader and Tab reach them: the switch, the scheduler, the total and
    // its period, then the menu.
    switch_ = new Switch({topBarText("Filter"), {}}, [](OSXSwitch& control) { control.setFixedSize(36, 22); }, this);
    scheduler_ = new QToolButton(this);
    scheduler_->setAutoRaise(true);
    scheduler_->setFocusPolicy(Qt::StrongFocus);
    scheduler_->setAccessibleName(topBarText("Scheduler", "Scheduler button accessibility label"));
    connect(scheduler_, &QToolButton::clicked, this, [this] { uiModel_->requestSchedulerActivation(); });

    middle_ = new QWidget(this);
    auto* column = new QVBoxLayout(middle_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    total_ = new QLabel(middle_);
    total_->setTextFormat(Qt::PlainText);
    total_->setAlignment(Qt::AlignCenter);
    QFont totalFont = platformFont(18);
    totalFont.setWeight(QFont::DemiBold);
    total_->setFont(totalFont);
    total_->setAccessibleDescription(topBarText("Data usage"));
    column->addWidget(total_);
    picker_ = new ReportAndHistoryPickerView(uiModel_, middle_);
    column->addWidget(picker_);

    menu_ = new ActionMenu(uiModel_, std::move(actions), this);

    QPointer<TopBarView> self(this);
    auto refreshSwitch = [self](auto&&...) {
        if (self) self->showFilterState();
    };
    subscriptions_.push_back(uiModel_->activationStatus().publisher().sink(refreshSwitch));
    subscriptions_.push_back(uiModel_->filterConnectionStatus().publisher().sink(refreshSwitch));
    // The frame decides when the scheduler button shows; it cannot be used while no period is scheduled.
    subscriptions_.push_back(bindSchedulerButton(*scheduler_, uiModel_->schedulerButton().publisher()));
    if (const auto& presentation = uiModel_->presentationModel()) {
        subscriptions_.push_back(presentation->uiBatchDelivered.sink([self](bool) {
            if (self) self->showTotal();
        }));
    }
    // Delivered at once, then on every change, possibly from a watcher thread.
    alwaysOnObservation_ = keys::alwaysOn().observe([self](const bool& alwaysOn) {
        QMetaObject::invokeMethod(self.data(), [self, alwaysOn] {
            if (!self) return;
            self->alwaysOn_ = alwaysOn;
            self->showFilterState();
        });
    });
    showTotal();
    showFilterState();
    place();
}

TopBarView::~TopBarView() {
    for (auto& s : subscriptions_) s.cancel();
}

bool TopBarView::filterShown(const UiStatusModel& model) {
    // Not the filter program's last answer: that one is never cleared when a later call fails, and
    // would then show the opposite of what is in force. And on only while a program filters: one
    // being started again, or gone, filters nothing until it is told the switch.
    if (!model.activationStatus().get().globalFilter) return false;
    const ConnectionState state = model.filterConnectionStatus().get();
    return state != ConnectionState::stopped && state != ConnectionState::interrupted &&
           state != ConnectionState::invalidated;
}

void TopBarView::showFilterState() {
    const ActivationStatus& status = uiModel_->activationStatus().get();
    const bool on = filterShown(*uiModel_);
    QPointer<TopBarView> self(this);
    // A click only asks: the switch goes back to what the filter is until the answer comes back.
    switch_->apply(on, [self](bool requested) {
        if (!self) return;
        self->uiModel_->masterSwitchClicked(requested);
        self->showFilterState();
    });
    switch_->setEnabled(!alwaysOn_);
    switch_->control()->setToolTip(masterSwitchTooltip(status.globalFilter));
    switch_->control()->setAccessibleDescription(masterSwitchTooltip(status.globalFilter));
    scheduler_->setEnabled(status.schedulerStatus != SchedulerStatus::inactive);
}

void TopBarView::showTotal() {
    std::int64_t bytes = 0;
    if (const auto& presentation = uiModel_->presentationModel())
        if (const auto root = presentation->rootBundle()) bytes = root->displayedTotalBytes();
    const QString text = QString::fromStdString(ByteCountFormatter().string(bytes));
    if (total_->text() == text) return;
    total_->setText(text);
    total_->setAccessibleName(text);
    place();
}

void TopBarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void TopBarView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) place();
}

void TopBarView::place() {
    const int top = topPadding;
    const int h = height() - top;
    const auto centreY = [&](QWidget* widget) { return top + (h - widget->sizeHint().height()) / 2; };
    int x = sidePadding - 2;
    // Placed left to right, then mirrored where the text runs right to left.
    const auto placeAt = [this](QWidget* widget, const QRect& leftToRight) {
        widget->setGeometry(QStyle::visualRect(layoutDirection(), rect(), leftToRight));
    };
    const QSize switchSize = switch_->sizeHint();
    placeAt(switch_, QRect(x, centreY(switch_), switchSize.width(), switchSize.height()));
    x += switchSize.width() + 6;
    const QSize schedulerSize = scheduler_->sizeHint();
    placeAt(scheduler_, QRect(x, centreY(scheduler_), schedulerSize.width(), schedulerSize.height()));

    const QSize menuSize(std::min(25, menu_->sizeHint().width()), std::max(30, menu_->sizeHint().height()));
    // The menu reaches 5 past the padding on its trailing side.
    placeAt(menu_, QRect(width() - sidePadding + 5 - menuSize.width(), top + (h - menuSize.height()) / 2,
                         menuSize.width(), menuSize.height()));

    const int middleWidth = std::clamp(width() - 2 * sidePadding, 0, middleMaximumWidth);
    const int middleHeight = std::min(h, middle_->sizeHint().height());
    placeAt(middle_, QRect((width() - middleWidth) / 2, top + (h - middleHeight) / 2, middleWidth, middleHeight));
    // The middle column lies under the side controls, which stay clickable above it.
    middle_->lower();
}

}  // namespace kestovar::ui
