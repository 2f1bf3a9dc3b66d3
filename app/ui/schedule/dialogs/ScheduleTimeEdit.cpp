#include "app/ui/schedule/dialogs/ScheduleTimeEdit.h"

#include <QSignalBlocker>
#include <algorithm>
#include <cmath>

namespace kestovar::ui {

ScheduleTimeEdit::ScheduleTimeEdit(Role role, QWidget* parent) : QTimeEdit(parent), role_(role) {
    // A time reads left to right in a right-to-left dialog too ("07:45", not "45:07"): the field orders its
    // sections by its direction when the format is set, so the whole field is left to right first.
    setLayoutDirection(Qt::LeftToRight);
    setDisplayFormat(QStringLiteral("HH:mm"));
    setKeyboardTracking(false);
    setWrapping(false);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    // An end never lies at midnight of its own day: the field's lowest time stands for the end of the day.
    if (role_ == Role::end) setSpecialValueText(QStringLiteral("24:00"));
    connect(this, &QAbstractSpinBox::editingFinished, this, &ScheduleTimeEdit::commitTyping);
    display(role_ == Role::end ? 3600 : 0);
}

double ScheduleTimeEdit::roundedToGrid(double seconds) { return std::round(seconds / gridSeconds) * gridSeconds; }

int ScheduleTimeEdit::lowest() const { return role_ == Role::end ? gridSeconds : 0; }

int ScheduleTimeEdit::highest() const { return role_ == Role::end ? daySeconds : daySeconds - gridSeconds; }

void ScheduleTimeEdit::setTimeOfDay(double seconds) {
    if (!std::isfinite(seconds)) return;
    display(std::clamp(static_cast<int>(roundedToGrid(seconds)), lowest(), highest()));
}

void ScheduleTimeEdit::display(int seconds) {
    seconds_ = seconds;
    const QSignalBlocker quiet(this);
    setTime(QTime(0, 0).addSecs(seconds % daySeconds));
}

void ScheduleTimeEdit::stepBy(int steps) {
    // From wherever the field stands (a half-typed time included), whole quarter hours.
    const int from = static_cast<int>(roundedToGrid(seconds_));
    const int to = std::clamp(from + steps * gridSeconds, lowest(), highest());
    display(to);
    selectAll();
    if (to != from || to != seconds_) emit timeOfDayEdited(seconds_);
}

QAbstractSpinBox::StepEnabled ScheduleTimeEdit::stepEnabled() const {
    StepEnabled enabled = StepNone;
    if (seconds_ > lowest()) enabled |= StepDownEnabled;
    if (seconds_ < highest()) enabled |= StepUpEnabled;
    return enabled;
}

void ScheduleTimeEdit::commitTyping() {
    const QTime typed = time();
    int seconds = typed.isValid() ? QTime(0, 0).secsTo(typed) : seconds_;
    // Midnight in an end field is the end of the day.
    if (role_ == Role::end && seconds == 0) seconds = daySeconds;
    const int rounded = std::clamp(static_cast<int>(roundedToGrid(seconds)), lowest(), highest());
    const bool changed = rounded != seconds_;
    display(rounded);
    if (changed) emit timeOfDayEdited(seconds_);
}

}  // namespace kestovar::ui
