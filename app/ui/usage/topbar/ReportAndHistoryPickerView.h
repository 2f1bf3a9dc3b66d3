#pragma once
// The top bar's period chooser, centred in the space it is given: the history
// menu bound to the status model's history period while filtering is on, the
// report menu bound to its report period while it is off. Turning filtering on
// or off replaces the button by a newly built one; the button shows the
// model's period whenever the model publishes it, also after a change made
// elsewhere. A choice goes into the status model, which stores it.
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "app/ui/frame/controls/menus/ResizablePopUpButton.h"
#include "app/ui/frame/status/UiStatusModel.h"

class QHBoxLayout;

namespace kestovar::ui {

class ReportAndHistoryPickerView final : public QWidget {
    Q_OBJECT
public:
    explicit ReportAndHistoryPickerView(std::shared_ptr<UiStatusModel> uiModel, QWidget* parent = nullptr);
    ~ReportAndHistoryPickerView() override;

    // The button in use; a new one after filtering was turned on or off.
    ResizablePopUpButton* picker() const { return picker_; }

signals:
    // A new button took the old one's place (the keyboard's order must include it).
    void pickerReplaced(kestovar::ui::ResizablePopUpButton* picker);

private:
    void build(bool historyMenu);
    void refresh();

    std::shared_ptr<UiStatusModel> uiModel_;
    QHBoxLayout* row_ = nullptr;
    QPointer<ResizablePopUpButton> picker_;
    std::optional<bool> historyMenu_;  // which menu the button holds
    std::vector<Cancellable> subscriptions_;
};

}  // namespace kestovar::ui
