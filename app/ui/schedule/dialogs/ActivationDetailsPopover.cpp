/*
 * Shows one period's details in a popup and hands every edit to the delegate as it is made. The
 * owner sets the period's id first and then calls showBeside(), which refills the profiles, loads
 * the fields and places the popup. The edit slots share one pattern: return while filling_ is set,
 * tell the delegate, then reload the fields from the schedule. Hiding the popup clears the id, so
 * it has to be set again before the next showing.
 */
#include "app/ui/schedule/dialogs/ActivationDetailsPopover.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QScreen>
#include <QSignalBlocker>

#include "app/calendar/Calendar.h"
#include "app/ui/schedule/dialogs/ScheduleText.h"
#include "app/ui/schedule/dialogs/WeekdayNames.h"

namespace kestovar::ui {

// The delegate is kept as a plain pointer and not owned, so it must outlive its use here.
// Qt::Popup makes this a window of its own even with a parent, hence the global coordinates in
// showBeside().
ActivationDetailsPopover::ActivationDetailsPopover(ActivationDetailsDelegate* delegate,
                                                   SchedulableProfiles::NameSource profileNames, QWidget* parent)
    : QFrame(parent, Qt::Popup), delegate_(delegate), profiles_(std::move(profileNames)) {
    setObjectName(QStringLiteral("ActivationDetailsController"));
    setFrameShape(QFrame::StyledPanel);
    setAccessibleName(scheduleText("Activation details", "Activation details popover accessibility name"));

    start_ = new ScheduleTimeEdit(ScheduleTimeEdit::Role::start, this);
    end_ = new ScheduleTimeEdit(ScheduleTimeEdit::Role::end, this);
    start_->setAccessibleName(scheduleText("Start time", "Activation details start time accessibility name"));
    end_->setAccessibleName(scheduleText("End time", "Activation details end time accessibility name"));

    day_ = new QComboBox(this);
    day_->setAccessibleName(scheduleText("Day", "Activation details day accessibility name"));
    // The rows follow the calendar's week, while each carries its weekday number as item data.
    // Reading and selecting a day go by that number, so they hold for any first weekday.
    const int firstWeekday = sharedCalendar()->firstWeekday();
    for (int position = 0; position < 7; ++position) {
        const int weekday = weekdayAtPosition(position, firstWeekday);
        day_->addItem(standaloneWeekdayName(weekday), weekday);
    }

    repeat_ = new QComboBox(this);
    repeat_->addItem(scheduleText("None", "Activation repeat type none"));
    repeat_->addItem(scheduleText("Every day", "Activation repeat type every day"));
    repeat_->setAccessibleName(scheduleText("Repeat", "Activation details repetition accessibility name"));

    type_ = new QComboBox(this);
    type_->addItem(scheduleText("Force on", "Activation details type force on"));
    type_->addItem(scheduleText("Force off", "Activation details type force off"));
    type_->setAccessibleName(scheduleText("Activation", "Activation details type accessibility name"));

    profile_ = new QComboBox(this);
    profile_->setAccessibleName(scheduleText("Profile", "Activation details profile accessibility name"));

    auto* form = new QFormLayout(this);
    auto* times = new QHBoxLayout;
    times->addWidget(start_);
    times->addWidget(end_);
    form->addRow(scheduleText("Time:", "Activation details times label"), times);
    form->addRow(scheduleText("Day:", "Activation details day label"), day_);
    form->addRow(scheduleText("Repeat:", "Activation details repetition label"), repeat_);
    form->addRow(scheduleText("Activation:", "Activation details type label"), type_);
    form->addRow(scheduleText("Profile:", "Activation details profile label"), profile_);

    // Connected after the pop-ups got their items, since the first item added to an empty
    // QComboBox moves its index from -1 to 0 and signals that. Start, end and day share a slot
    // because the delegate takes them in one call.
    connect(start_, &ScheduleTimeEdit::timeOfDayEdited, this, &ActivationDetailsPopover::timesChanged);
    connect(end_, &ScheduleTimeEdit::timeOfDayEdited, this, &ActivationDetailsPopover::timesChanged);
    connect(day_, &QComboBox::currentIndexChanged, this, &ActivationDetailsPopover::timesChanged);
    connect(repeat_, &QComboBox::currentIndexChanged, this, &ActivationDetailsPopover::repeatChanged);
    connect(type_, &QComboBox::currentIndexChanged, this, &ActivationDetailsPopover::typeChanged);
    connect(profile_, &QComboBox::currentIndexChanged, this, &ActivationDetailsPopover::profileChanged);
}

void ActivationDetailsPopover::showBeside(const QRect& anchor) {
    profiles_.reload();
    // Before reloadFields(), which selects a row of this list.
    profiles_.fill(*profile_);
    reloadFields();
    // No id was set, or reloadFields() found the period gone and cleared it.
    if (!periodId_) return;
    adjustSize();
    // QRect::right() is the last column inside the anchor: with left 100 and width 50 it is 149,
    // so the popup starts at 150.
    QPoint origin(anchor.right() + 1, anchor.center().y() - height() / 2);
    if (const QScreen* screen = QApplication::screenAt(anchor.center())) {
        const QRect area = screen->availableGeometry();
        // Too little room on the right: the left side.
        if (origin.x() + width() > area.right()) origin.setX(anchor.left() - width());
        // std::clamp needs its upper bound at or above the lower one, which std::max ensures for a
        // popup taller than the screen. With top 0, bottom 599 and height 700 the bound is 0
        // instead of -101.
        origin.setY(std::clamp(origin.y(), area.top(), std::max(area.top(), area.bottom() - height())));
    }
    move(origin);
    show();
}

void ActivationDetailsPopover::reloadFields() {
    if (!delegate_ || !periodId_) return;
    const auto details = delegate_->activationDetails(*periodId_);
    if (!details) {
        // The period went (removed, cut or undone): nothing left to show.
        periodId_.reset();
        // Hiding a visible popup runs hideEvent() and so emits closed(). One not shown yet stays
        // hidden, and showBeside() stops at the cleared id.
        close();
        return;
    }
    // Setting an index signals just as a user's choice does. Without this guard, loading a period
    // would send its values back to the delegate as edits.
    filling_ = true;
    const QSignalBlocker quietStart(start_), quietEnd(end_), quietDay(day_), quietRepeat(repeat_), quietType(type_),
        quietProfile(profile_);
    start_->setTimeOfDay(details->start);
    end_->setTimeOfDay(details->end);
    day_->setCurrentIndex(day_->findData(details->dayOfWeek));
    repeat_->setCurrentIndex(details->repeatsEveryDay ? 1 : 0);
    type_->setCurrentIndex(details->forceOff ? 1 : 0);
    // A period that forces off has no profile to show, so the pop-up is left empty and disabled.
    profile_->setCurrentIndex(details->forceOff ? -1 : profiles_.position(details->profileName));
    profile_->setEnabled(!details->forceOff);
    filling_ = false;
}

// With no day selected the data is an invalid QVariant, which gives 0.
int ActivationDetailsPopover::shownDay() const { return day_->currentData().toInt(); }

// The answer may come after the user was asked, when the popup may be deleted, hidden or showing
// another period. The QPointer and the remembered id make such a late answer do nothing; the empty
// id of a hidden popup equals no asked one.
void ActivationDetailsPopover::typeChanged() {
    if (filling_ || !delegate_ || !periodId_) return;
    const std::int64_t asked = *periodId_;
    QPointer<ActivationDetailsPopover> self(this);
    delegate_->activationShouldChange(type_->currentIndex() == 1, asked, [self, asked](bool) {
        // Declined or applied: the control shows what the period is now.
        if (self && self->periodId_ == asked) self->reloadFields();
    });
}

// The owner may set a new id during the call, so this reloads whichever period is set now instead
// of comparing with the asked one: asked about 5 and pointed at 9, the popup shows 9.
void ActivationDetailsPopover::repeatChanged() {
    if (filling_ || !delegate_ || !periodId_) return;
    const std::int64_t asked = *periodId_;
    QPointer<ActivationDetailsPopover> self(this);
    delegate_->activationRepeatDidChange(repeat_->currentIndex() == 1, asked);
    // Whatever the owner did (or is still asking): the controls show the schedule.
    if (self && self->periodId_) self->reloadFields();
}

// Row 0 has no stored name, so choosing "Automatic" sends none.
void ActivationDetailsPopover::profileChanged() {
    if (filling_ || !delegate_ || !periodId_) return;
    const std::int64_t asked = *periodId_;
    delegate_->activationProfileDidChange(profiles_.storedName(profile_->currentIndex()), asked);
    if (periodId_ == asked) reloadFields();
}

// Sends the day and both times even if just one changed. If the end of a period from 3600 to 7200
// is set to 9000 and the owner refuses, the reload puts 7200 back.
void ActivationDetailsPopover::timesChanged() {
    if (filling_ || !delegate_ || !periodId_) return;
    const std::int64_t asked = *periodId_;
    const bool moved = delegate_->activationTimesDidChange(shownDay(), asked, start_->timeOfDay(), end_->timeOfDay());
    if (!moved) QApplication::beep();
    if (periodId_ == asked) reloadFields();
}

void ActivationDetailsPopover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    // A popup out of sight stands for no period: whoever shows it again names one.
    periodId_.reset();
    // Sent after the id is cleared, so a listener that asks for the represented period gets none.
    emit closed();
}

}  // namespace kestovar::ui
