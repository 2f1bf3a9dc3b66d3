/*
 * Gathers a type, a profile, days and times into a RangeRequest and hands it to the delegate on
 * OK. Up to two questions can come first, one about forcing off while always on and one about
 * periods in the way; each is answered in a callback that carries the request on. alert_ marks
 * that a question or failure is up and holds back further OKs. The dialog is accepted only in
 * finishWith(), once periods were added. Meanwhile firstDayChanged() keeps the last day's pop-up
 * in step with the first.
 */
#include "app/ui/schedule/dialogs/RangeAssistantDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ui/schedule/dialogs/ScheduleAlerts.h"
#include "app/ui/schedule/dialogs/ScheduleText.h"
#include "app/ui/schedule/dialogs/WeekdayNames.h"
#include "platform/dispatch/Clock.h"

namespace kestovar::ui {
namespace {

constexpr int kRangeChoiceRole = Qt::UserRole + 1;
// The row of the first single weekday, after three ranges and the separator. It depends on the
// order in which fillRangeDayPopUp() adds its rows.
constexpr int kRangeFirstDayRow = 4;

// Each row but the separator carries its RangeDayChoice as item data, because weekday rows follow
// the calendar and need not match the enum's numbers: where Monday (2) is listed first, row 4
// holds choice 5.
void fillRangeDayPopUp(QComboBox& popUp, int firstWeekday) {
    popUp.addItem(scheduleText("On weekdays", "On weekdays repetition item"),
                  static_cast<int>(RangeDayChoice::weekdays));
    popUp.addItem(scheduleText("On weekends", "On weekends repetition item"),
                  static_cast<int>(RangeDayChoice::weekends));
    popUp.addItem(scheduleText("Every day", "Every day repetition item"), static_cast<int>(RangeDayChoice::everyDay));
    popUp.insertSeparator(popUp.count());
    for (int position = 0; position < 7; ++position) {
        const int day = weekdayAtPosition(position, firstWeekday);
        popUp.addItem(standaloneWeekdayName(day), static_cast<int>(singleDayChoice(day)));
    }
}

// None without a selection and also on the separator, which has no data of its own.
std::optional<RangeDayChoice> rangeChoiceAt(const QComboBox& popUp) {
    const QVariant value = popUp.currentData();
    if (popUp.currentIndex() < 0 || !value.isValid()) return std::nullopt;
    return static_cast<RangeDayChoice>(value.toInt());
}

}  // namespace

// env_ is declared before profiles_, so it is already filled when profiles_ copies the name source
// from it.
RangeAssistantDialog::RangeAssistantDialog(RangeAssistantEnvironment env, QWidget* parent)
    : QDialog(parent), env_(std::move(env)), profiles_(env_.profileNames) {
    // Both are filled in here because the code below uses them without a check.
    if (!env_.calendar) env_.calendar = sharedCalendar();
    if (!env_.clock) env_.clock = Clock::current();
    setObjectName(QStringLiteral("RangeAssistantViewController"));
    setWindowTitle(scheduleText("Add Activations", "Range assistant window title"));
    setWindowModality(Qt::WindowModal);

    type_ = new QComboBox(this);
    type_->addItem(scheduleText("Force on", "Range assistant activation type force on"));
    type_->addItem(scheduleText("Force off", "Range assistant activation type force off"));
    type_->setAccessibleName(scheduleText("Activation", "Range assistant activation type accessibility name"));

    profile_ = new QComboBox(this);
    profile_->setAccessibleName(scheduleText("Profile", "Range assistant profile accessibility name"));
    profiles_.reload();
    profiles_.fill(*profile_);
    profile_->setCurrentIndex(0);

    enableDay_ = new QComboBox(this);
    disableDay_ = new QComboBox(this);
    enableDay_->setAccessibleName(scheduleText("From", "Range assistant first day accessibility name"));
    disableDay_->setAccessibleName(scheduleText("To", "Range assistant last day accessibility name"));
    const int firstWeekday = env_.calendar->firstWeekday();
    fillRangeDayPopUp(*enableDay_, firstWeekday);
    fillRangeDayPopUp(*disableDay_, firstWeekday);
    // The same state firstDayChanged() gives for a range of days, set by hand because nothing is
    // connected yet.
    enableDay_->setCurrentIndex(0);
    disableDay_->setCurrentIndex(0);
    disableDay_->setEnabled(false);
    // A range of days needs no last day: the last day's pop-up only mirrors it, so it is shown only
    // from a single first day on, with "to" between the two.
    lastDayJoin_ = new QLabel(scheduleText("to", "Range assistant between first and last day"), this);
    lastDayJoin_->setTextFormat(Qt::PlainText);
    lastDayJoin_->setBuddy(disableDay_);
    setLastDayShown(false);

    enableTime_ = new ScheduleTimeEdit(ScheduleTimeEdit::Role::start, this);
    disableTime_ = new ScheduleTimeEdit(ScheduleTimeEdit::Role::end, this);
    enableTime_->setAccessibleName(scheduleText("Start time", "Range assistant start time accessibility name"));
    disableTime_->setAccessibleName(scheduleText("End time", "Range assistant end time accessibility name"));
    // From the present quarter hour on the wall clock, for an hour; the start field stops at 23:45, so
    // late in the evening the period still ends on its own day.
    const Calendar::Components now = env_.calendar->components(env_.clock->now());
    enableTime_->setTimeOfDay(now.hour * 3600 + now.minute * 60 + now.second);
    // Counts from the value the start field took, which may differ from the time it was given.
    // From 23:45 (85500) an hour would reach 89100, so the end is cut to the end of the day.
    disableTime_->setTimeOfDay(std::min(enableTime_->timeOfDay() + 3600, ScheduleTimeEdit::daySeconds));

    auto* form = new QFormLayout;
    form->addRow(scheduleText("Activation:", "Range assistant activation type label"), type_);
    form->addRow(scheduleText("Profile:", "Range assistant profile label"), profile_);
    auto* days = new QHBoxLayout;
    days->addWidget(enableDay_);
    days->addWidget(lastDayJoin_);
    days->addWidget(disableDay_);
    form->addRow(scheduleText("Days:", "Range assistant days label"), days);
    auto* times = new QHBoxLayout;
    times->addWidget(enableTime_);
    times->addWidget(disableTime_);
    times->addStretch(1);
    form->addRow(scheduleText("Time:", "Range assistant times label"), times);

    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(scheduleText("OK", "Range assistant OK button"), QDialogButtonBox::AcceptRole);
    cancel_ = buttons->addButton(scheduleText("Cancel", "Range assistant cancel button"), QDialogButtonBox::RejectRole);
    ok_->setDefault(true);
    auto* column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addWidget(buttons);

    connect(type_, &QComboBox::currentIndexChanged, this, &RangeAssistantDialog::typeChanged);
    connect(enableDay_, &QComboBox::currentIndexChanged, this, &RangeAssistantDialog::firstDayChanged);
    // OK leads to okClicked() and not to accept(), as the delegate may still refuse the request.
    connect(ok_, &QPushButton::clicked, this, &RangeAssistantDialog::okClicked);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// Reads the last day even while its pop-up is hidden: for a range it mirrors the first, so "On
// weekends" gives weekends as both startDay and endDay. The two times go out as they are, without
// being compared.
std::optional<RangeRequest> RangeAssistantDialog::request() const {
    const auto first = rangeChoiceAt(*enableDay_);
    const auto last = rangeChoiceAt(*disableDay_);
    if (!first || !last) return std::nullopt;
    RangeRequest request;
    request.startDay = *first;
    request.endDay = *last;
    request.forceOff = type_->currentIndex() == 1;
    // The stored name: the default profile is listed as "Default" but stored under its reserved name.
    if (!request.forceOff) request.profileName = profiles_.storedName(profile_->currentIndex());
    request.startTime = enableTime_->timeOfDay();
    request.endTime = disableTime_->timeOfDay();
    return request;
}

// Whether the profile pop-up is enabled tells which type it was last set for, so its selection
// changes only when the type really does. Forcing off leaves it empty at -1.
void RangeAssistantDialog::typeChanged() {
    const bool forceOn = type_->currentIndex() == 0;
    if (forceOn && !profile_->isEnabled()) {
        profile_->setEnabled(true);
        profile_->setCurrentIndex(0);
    } else if (!forceOn && profile_->isEnabled()) {
        profile_->setEnabled(false);
        profile_->setCurrentIndex(-1);
    }
}

// Hides or shows the ranges and the separator in the last day's list. The rows stay in the model,
// so row numbers and item data remain valid while they are hidden.
void RangeAssistantDialog::setRangeRowsHidden(bool hidden) {
    rangeRowsHidden_ = hidden;
    if (auto* list = qobject_cast<QListView*>(disableDay_->view())) {
        for (int row = 0; row < kRangeFirstDayRow; ++row) list->setRowHidden(row, hidden);
    }
}

void RangeAssistantDialog::setLastDayShown(bool shown) {
    lastDayJoin_->setVisible(shown);
    disableDay_->setVisible(shown);
}

void RangeAssistantDialog::firstDayChanged() {
    const auto first = rangeChoiceAt(*enableDay_);
    if (!first) return;
    // Compares the choice and not the row: the ranges are 0 to 2, and single days start at 4 for
    // Sunday.
    const bool singleDay = static_cast<int>(*first) >= static_cast<int>(singleDayChoice(1));
    if (singleDay) {
        if (!rangeRowsHidden_) setRangeRowsHidden(true);
        // Coming from a range, the last day still stands on one of the rows just hidden, so it
        // moves to the first weekday listed. A weekday chosen earlier is kept when only the first
        // day changes to another weekday.
        if (disableDay_->currentIndex() < kRangeFirstDayRow) disableDay_->setCurrentIndex(kRangeFirstDayRow);
        disableDay_->setEnabled(true);
        setLastDayShown(true);
    } else {
        if (rangeRowsHidden_) setRangeRowsHidden(false);
        disableDay_->setEnabled(false);
        // The same row means the same range in both pop-ups, as both were filled alike. request()
        // relies on this for endDay.
        disableDay_->setCurrentIndex(enableDay_->currentIndex());
        setLastDayShown(false);
    }
}

void RangeAssistantDialog::okClicked() {
    // While a question or failure is up, another OK does nothing, so a second request cannot start
    // beside the first.
    if (alert_) return;
    const auto asked = request();
    if (!asked) return;
    QPointer<RangeAssistantDialog> self(this);
    // Runs at once or from the answer to the always-on question. It holds a copy of the request
    // made at the click, so the answer applies to those values, and a guarded pointer in case the
    // dialog is gone by then.
    auto add = [self, asked = *asked] {
        if (!self) return;
        if (!self->env_.delegate) {
            self->showFailure({});
            return;
        }
        // The first try may not remove anything. An intersects answer means nothing was added, so
        // asking the user and trying again cannot add the periods twice.
        const RangeAnswer answer = self->env_.delegate->addActivationRange(asked, false);
        if (answer.kind != RangeAnswer::Kind::intersects) {
            self->finishWith(answer);
            return;
        }
        self->alert_ = showScheduleAlert(self, removeIntersectionsTexts(), [self, asked](int choice) {
            if (!self) return;
            // Cleared before the second try, which may fail and store a new alert here; clearing
            // it afterwards would lose that one.
            self->alert_ = nullptr;
            // Cancel keeps the assistant open with its values.
            if (choice == firstAlertButton) self->addRemovingIntersections(asked);
        });
    };
    // Forcing the filter off overrides keeping it on at all times: asked first, as for one period.
    if (asked->forceOff && env_.alwaysOn && env_.alwaysOn()) {
        // Nothing has been sent to the delegate yet; add() runs only if the user confirms.
        alert_ = showScheduleAlert(this, forceOffWhileAlwaysOnTexts(), [self, add](int choice) {
            if (!self) return;
            // Cleared first because add() may put up the next question and store it in alert_.
            self->alert_ = nullptr;
            if (choice == firstAlertButton) add();
        });
        return;
    }
    add();
}

// The second try, with removal allowed. Its answer goes straight to finishWith(), so the user is
// not asked about intersections again.
void RangeAssistantDialog::addRemovingIntersections(const RangeRequest& request) {
    if (!env_.delegate) {
        showFailure({});
        return;
    }
    finishWith(env_.delegate->addActivationRange(request, true));
}

// An answer of added with a count of 0 is treated as a failure too, and the dialog stays open.
void RangeAssistantDialog::finishWith(const RangeAnswer& answer) {
    if (answer.kind == RangeAnswer::Kind::added && answer.count > 0) {
        accept();
        return;
    }
    showFailure(QString::fromStdString(answer.reason));
}

// An empty reason is replaced by a general sentence, which also serves when there is no delegate.
// The alert is kept in alert_ until it is dismissed.
void RangeAssistantDialog::showFailure(const QString& reason) {
    QApplication::beep();
    const QString said = reason.isEmpty()
                             ? scheduleText("No activation was added.", "Range assistant nothing added reason")
                             : reason;
    QPointer<RangeAssistantDialog> self(this);
    alert_ = showScheduleAlert(
        this,
        scheduleFailureTexts(scheduleText("The activations could not be added.", "Range assistant failure message"),
                             said),
        [self](int) {
            if (self) self->alert_ = nullptr;
        });
}

}  // namespace kestovar::ui
