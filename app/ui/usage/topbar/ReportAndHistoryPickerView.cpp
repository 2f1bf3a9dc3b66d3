#include "app/ui/usage/topbar/ReportAndHistoryPickerView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "app/ui/frame/base/PlatformFont.h"
#include "app/ui/frame/controls/menus/PopupPicker.h"
#include "app/ui/frame/status/DisplayEnumerations.h"
#include "app/ui/usage/topbar/PeriodMenus.h"
#include "platform/bundle/Localized.h"

namespace kestovar::ui {
namespace {

// In design points: smaller than the total above it, in proportion to the desktop's font.
constexpr qreal kPeriodPickerPointSize = 10;

// Runs of periods and captions go in as items (captions disabled); separators as separators,
// which the combo box never selects and which count as positions as the mappers expect.
void fillPeriodPicker(ResizablePopUpButton& button, const std::vector<PeriodMenuItem>& items) {
    std::vector<ResizablePopUpButton::Item> run;
    const auto flush = [&] {
        if (!run.empty()) button.addItems(run);
        run.clear();
    };
    for (const auto& item : items) {
        if (item.kind == PeriodMenuItem::Kind::separator) {
            flush();
            button.insertSeparator(button.count());
        } else {
            run.push_back({QString::fromStdString(item.text), item.enabled});
        }
    }
    flush();
}

// A flat button: its title and arrow on the bar, its bezel only while the pointer is over it
// or it has the keyboard (a user must see where the keyboard is).
class FlatPeriodPickerLook final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* button = qobject_cast<QComboBox*>(watched);
        if (!button || event->type() != QEvent::Paint || button->underMouse() || button->hasFocus())
            return QObject::eventFilter(watched, event);
        QStylePainter painter(button);
        QStyleOptionComboBox option;
        option.initFrom(button);
        option.currentText = button->currentText();
        option.currentIcon = button->itemIcon(button->currentIndex());
        option.iconSize = button->iconSize();
        option.frame = false;
        option.subControls = QStyle::SC_ComboBoxEditField | QStyle::SC_ComboBoxArrow;
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
        QStyleOption arrow(option);
        arrow.rect = button->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, button);
        painter.drawPrimitive(QStyle::PE_IndicatorArrowDown, arrow);
        return true;
    }
};

void configurePeriodPicker(ResizablePopUpButton& button, const std::vector<PeriodMenuItem>& items) {
    button.setFont(platformFont(kPeriodPickerPointSize));
    button.setAttribute(Qt::WA_Hover);  // repainted as the pointer comes and goes
    button.installEventFilter(new FlatPeriodPickerLook(&button));
    fillPeriodPicker(button, items);
    // The button's text is its value; the name says what it chooses.
    button.setAccessibleName(QString::fromStdString(localized("Period", "Period picker accessibility label")));
    button.setAccessibleDescription(QString::fromStdString(localized("Data usage accounting window")));
}

PickerMapper<TrafficCounterType> periodPickerMapper(const PeriodPickerMapper& mapper) {
    return {mapper.map, mapper.unmap};
}

}  // namespace

ReportAndHistoryPickerView::ReportAndHistoryPickerView(std::shared_ptr<UiStatusModel> uiModel, QWidget* parent)
    : QWidget(parent), uiModel_(std::move(uiModel)) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->addStretch(1);
    row_->addStretch(1);

    QPointer<ReportAndHistoryPickerView> self(this);
    subscriptions_.push_back(uiModel_->activationStatus().publisher().sink([self](const ActivationStatus& status) {
        if (self) self->build(status.globalFilter);
    }));
    subscriptions_.push_back(uiModel_->selectedHistoryPeriod().publisher().sink([self](TrafficCounterType) {
        if (self && self->historyMenu_ == true) self->refresh();
    }));
    subscriptions_.push_back(uiModel_->selectedReportPeriod().publisher().sink([self](TrafficCounterType) {
        if (self && self->historyMenu_ == false) self->refresh();
    }));
}

ReportAndHistoryPickerView::~ReportAndHistoryPickerView() {
    for (auto& subscription : subscriptions_) subscription.cancel();
}

void ReportAndHistoryPickerView::build(bool historyMenu) {
    if (historyMenu_ == historyMenu && picker_) return;
    historyMenu_ = historyMenu;

    auto model = uiModel_;
    Binding<TrafficCounterType> binding;
    PickerMapper<TrafficCounterType> mapper;
    std::vector<PeriodMenuItem> items;
    if (historyMenu) {
        binding = {[model] { return model->selectedHistoryPeriod().get(); },
                   [model](const TrafficCounterType& period) { model->setSelectedHistoryPeriod(period); }};
        mapper = periodPickerMapper(historyPeriodPickerMapper);
        items = historyPeriodMenu();
    } else {
        binding = {[model] { return model->selectedReportPeriod().get(); },
                   [model](const TrafficCounterType& period) { model->setSelectedReportPeriod(period); }};
        mapper = periodPickerMapper(reportPeriodPickerMapper);
        items = reportPeriodMenu();
    }
    auto* picker = new PopupPicker<TrafficCounterType>(
        std::move(binding), std::move(mapper),
        [&items](ResizablePopUpButton& button) { configurePeriodPicker(button, items); }, this);
    // As wide as its title: the stretches on either side take the rest and keep it centred.
    picker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    bool hadFocus = false;
    if (picker_) {
        hadFocus = picker_->hasFocus();
        row_->removeWidget(picker_);
        picker_->hidePopup();  // a list left open would choose for a menu that is gone
        picker_->hide();
        picker_->deleteLater();  // it may be in the middle of its own signal
    }
    row_->insertWidget(1, picker);
    picker_ = picker;
    if (hadFocus) picker->setFocus(Qt::OtherFocusReason);
    emit pickerReplaced(picker);
}

void ReportAndHistoryPickerView::refresh() {
    if (auto* picker = static_cast<PopupPicker<TrafficCounterType>*>(picker_.data())) picker->refresh();
}

}  // namespace kestovar::ui
