#pragma once
// The bar across the top of the popover: the master switch and the scheduler
// button on the leading side, the usage total over the period picker in the
// middle, the action menu on the trailing side (mirrored right to left). 48
// high; the middle column stays centred in the bar whatever the sides hold.
#include <QLabel>
#include <QToolButton>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/ui/frame/controls/painted/Switch.h"
#include "app/ui/frame/status/UiStatusModel.h"
#include "app/ui/usage/actions/PopoverActions.h"
#include "app/ui/usage/topbar/ActionMenu.h"
#include "app/ui/usage/topbar/ReportAndHistoryPickerView.h"
#include "platform/defaults/UserDefaults.h"

namespace kestovar::ui {

class TopBarView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 48;
    static constexpr int sidePadding = 16;
    static constexpr int topPadding = 6;
    static constexpr int middleMaximumWidth = 200;

    TopBarView(std::shared_ptr<UiStatusModel> uiModel, PopoverActions actions, QWidget* parent = nullptr);
    ~TopBarView() override;

    Switch* masterSwitch() const { return switch_; }
    QToolButton* schedulerButton() const { return scheduler_; }
    QLabel* total() const { return total_; }
    ReportAndHistoryPickerView* periodPicker() const { return picker_; }
    ActionMenu* actionMenu() const { return menu_; }

    // The filter state the switch draws: the activation status the model holds.
    static bool filterShown(const UiStatusModel& model);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showFilterState();
    void showTotal();
    void place();

    std::shared_ptr<UiStatusModel> uiModel_;
    Switch* switch_ = nullptr;
    QToolButton* scheduler_ = nullptr;
    QWidget* middle_ = nullptr;
    QLabel* total_ = nullptr;
    ReportAndHistoryPickerView* picker_ = nullptr;
    ActionMenu* menu_ = nullptr;
    bool alwaysOn_ = false;
    std::vector<Cancellable> subscriptions_;
    DefaultsObservation alwaysOnObservation_;
};

}  // namespace kestovar::ui
