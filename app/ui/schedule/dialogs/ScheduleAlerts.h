#pragma once
// The schedule editor's confirmations: warning-style message boxes shown
// modal to the window of the widget that asks, answered by the position of
// the button chosen (1000 for the first, 1001, 1002). Closing the box with
// Escape answers as its last button (the cancelling one).
#include <QMessageBox>
#include <QString>
#include <functional>
#include <vector>

namespace kestovar::ui {

inline constexpr int firstAlertButton = 1000;

struct ScheduleAlertTexts {
    QString message;
    QString informativeText;
    std::vector<QString> buttons;  // in order; the last one cancels
};

// Opens the box and returns it (it deletes itself once answered); `answered` may be empty.
QMessageBox* showScheduleAlert(QWidget* parent, const ScheduleAlertTexts& texts, std::function<void(int)> answered);

// "Force off will override …": Continue, Cancel.
ScheduleAlertTexts forceOffWhileAlwaysOnTexts();
// "Do you want to remove intersecting activations?": Continue, Cancel.
ScheduleAlertTexts removeIntersectionsTexts();
// "Your activation schedule is full": Ok.
ScheduleAlertTexts scheduleFullTexts();
// "Remove all repetitions?": All, Selected, Cancel.
ScheduleAlertTexts removeRepetitionsTexts();
// "Remove all activations?": OK, Cancel.
ScheduleAlertTexts removeAllTexts();
// "Unlink from other activations?": Continue, Cancel.
ScheduleAlertTexts unlinkTexts();
// A change the schedule could not make, with the reason as it stands.
ScheduleAlertTexts scheduleFailureTexts(const QString& message, const QString& reason);

}  // namespace kestovar::ui
