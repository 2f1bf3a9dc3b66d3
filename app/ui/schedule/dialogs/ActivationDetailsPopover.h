#pragma once
// The details of one period in a popup next to its item: times, day,
// repetition, force on or off and profile. Each edit goes to the delegate at
// once; afterwards the popup shows what the schedule holds, so an edit the
// schedule refused is taken back (with a beep for a day or time).
#include <QComboBox>
#include <QFrame>
#include <cstdint>
#include <optional>

#include "app/ui/schedule/dialogs/ActivationDetailsDelegate.h"
#include "app/ui/schedule/dialogs/SchedulableProfiles.h"
#include "app/ui/schedule/dialogs/ScheduleTimeEdit.h"

namespace kestovar::ui {

class ActivationDetailsPopover : public QFrame {
    Q_OBJECT
public:
    ActivationDetailsPopover(ActivationDetailsDelegate* delegate, SchedulableProfiles::NameSource profileNames,
                             QWidget* parent = nullptr);

    std::optional<std::int64_t> representedPeriod() const { return periodId_; }
    void setRepresentedPeriod(std::optional<std::int64_t> periodId) { periodId_ = periodId; }

    // Shows the popup beside `anchor` (global coordinates), preferring its right side.
    void showBeside(const QRect& anchor);
    // Fills the controls from the period; closes the popup when the period is gone.
    void reloadFields();

    ScheduleTimeEdit* startEdit() const { return start_; }
    ScheduleTimeEdit* endEdit() const { return end_; }
    QComboBox* dayPopUp() const { return day_; }
    QComboBox* repeatPopUp() const { return repeat_; }
    QComboBox* typePopUp() const { return type_; }
    QComboBox* profilePopUp() const { return profile_; }

signals:
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    int shownDay() const;
    void typeChanged();
    void repeatChanged();
    void profileChanged();
    void timesChanged();

    ActivationDetailsDelegate* delegate_;
    SchedulableProfiles profiles_;
    std::optional<std::int64_t> periodId_;
    ScheduleTimeEdit* start_ = nullptr;
    ScheduleTimeEdit* end_ = nullptr;
    QComboBox* day_ = nullptr;
    QComboBox* repeat_ = nullptr;
    QComboBox* type_ = nullptr;
    QComboBox* profile_ = nullptr;
    bool filling_ = false;
};

}  // namespace kestovar::ui
