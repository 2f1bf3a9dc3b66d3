#pragma once
// A time-of-day field for the schedule's dialogs. The arrows, the wheel and
// the arrow keys step by a quarter of an hour; a typed time is rounded to the
// quarter hour when the typing is finished (Enter or leaving the field), so
// that the keystrokes in between never count as steps. An end field can show
// 24:00, the end of the day; a start field stops at 23:45.
#include <QTimeEdit>

namespace kestovar::ui {

class ScheduleTimeEdit : public QTimeEdit {
    Q_OBJECT
public:
    enum class Role { start, end };
    static constexpr int gridSeconds = 900;
    static constexpr int daySeconds = 86400;

    explicit ScheduleTimeEdit(Role role, QWidget* parent = nullptr);

    // Seconds after midnight on the quarter-hour grid; 86400 only for an end field.
    int timeOfDay() const { return seconds_; }
    // Shows the time rounded to the grid and kept in the field's range; does not report it.
    void setTimeOfDay(double seconds);

    // The nearest multiple of 900 seconds, halves away from zero.
    static double roundedToGrid(double seconds);

    void stepBy(int steps) override;

signals:
    // A step, or finished typing that changed the time: the new time of day.
    void timeOfDayEdited(int seconds);

protected:
    StepEnabled stepEnabled() const override;

private:
    int lowest() const;
    int highest() const;
    void display(int seconds);
    void commitTyping();

    Role role_;
    int seconds_ = 0;
};

}  // namespace kestovar::ui
