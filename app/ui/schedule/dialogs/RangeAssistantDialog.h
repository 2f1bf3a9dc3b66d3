#pragma once
// The range assistant: adds the same period on weekdays, weekends, every day
// or from one day to another in one go. It stays open until periods were
// really added (accepted) or the user cancels (rejected); a failure is said
// as such and never read as periods being in the way.
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <functional>
#include <memory>
#include <optional>

#include "app/calendar/Calendar.h"
#include "app/ui/schedule/dialogs/RangeAssistantDelegate.h"
#include "app/ui/schedule/dialogs/SchedulableProfiles.h"
#include "app/ui/schedule/dialogs/ScheduleTimeEdit.h"

class QLabel;
class QMessageBox;

namespace kestovar {
class Clock;
}

namespace kestovar::ui {

struct RangeAssistantEnvironment {
    RangeAssistantDelegate* delegate = nullptr;
    SchedulableProfiles::NameSource profileNames;
    // Whether the filter is kept on at all times (forcing it off then asks first).
    std::function<bool()> alwaysOn;
    // Its day names follow this calendar's week and its times start from now on it; none: the shared one.
    std::shared_ptr<const Calendar> calendar;
    // Where "now" comes from; none: the process clock.
    std::shared_ptr<Clock> clock;
};

class RangeAssistantDialog : public QDialog {
    Q_OBJECT
public:
    explicit RangeAssistantDialog(RangeAssistantEnvironment env, QWidget* parent = nullptr);

    QComboBox* activationTypePicker() const { return type_; }
    QComboBox* enableDay() const { return enableDay_; }
    QComboBox* disableDay() const { return disableDay_; }
    QComboBox* profilePopUp() const { return profile_; }
    ScheduleTimeEdit* enableTime() const { return enableTime_; }
    ScheduleTimeEdit* disableTime() const { return disableTime_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }
    // The confirmation or failure shown over the assistant, while it is up.
    QMessageBox* shownAlert() const { return alert_; }

    // What OK would ask for now; none while a day pop-up has no choice.
    std::optional<RangeRequest> request() const;

private:
    void typeChanged();
    void firstDayChanged();
    void okClicked();
    void addRemovingIntersections(const RangeRequest& request);
    void finishWith(const RangeAnswer& answer);
    void showFailure(const QString& reason);
    void setRangeRowsHidden(bool hidden);
    void setLastDayShown(bool shown);

    RangeAssistantEnvironment env_;
    SchedulableProfiles profiles_;
    QComboBox* type_ = nullptr;
    QComboBox* enableDay_ = nullptr;
    QComboBox* disableDay_ = nullptr;
    QLabel* lastDayJoin_ = nullptr;
    QComboBox* profile_ = nullptr;
    ScheduleTimeEdit* enableTime_ = nullptr;
    ScheduleTimeEdit* disableTime_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QMessageBox* alert_ = nullptr;
    bool rangeRowsHidden_ = false;
    int forceOnProfilePosition_ = 0;
};

}  // namespace kestovar::ui
