/*
 * Runs the weekly schedule pane from loading the schedule to storing it. Each showing builds a
 * chain of session, data source and adapter over the store's contents, and the view and layout
 * read the week through the adapter. Commands, drags and the details popup change the data source,
 * then refresh the view; the edits reach the store in save(), which also announces them. Questions
 * are answered later through callbacks, so these hold a guarded pointer to the pane and look
 * periods up again by row id. dropSession() takes the chain down in reverse order.
 */
#include "app/ui/schedule/pane/SchedulePaneController.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/scheduling/SchedulingController.h"
#include "app/ui/frame/controls/views/KVScrollView.h"
#include "app/ui/preferences/window/PaneIcons.h"
#include "app/ui/schedule/dialogs/ActivationDetailsPopover.h"
#include "app/ui/schedule/dialogs/RangeAssistantDialog.h"
#include "app/ui/schedule/dialogs/ScheduleText.h"
#include "app/ui/schedule/view/ScheduleDataSourceAdapter.h"
#include "app/ui/schedule/view/ScheduleView.h"
#include "app/ui/schedule/view/ScheduledActivationView.h"
#include "app/ui/schedule/view/WeekHeaderView.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchSource.h"
#include "platform/notify/NotificationCenter.h"
#include "shared/settings/Keys.h"

namespace kestovar::ui {
namespace {

constexpr double kPaneDaySeconds = ScheduleViewDataSource::secondsPerDay;
// The present time stands this far below the top of the visible area when the pane appears.
constexpr double kPresentTimeOffset = 60;
constexpr int kPaneMinimumZoom = 50;
constexpr int kPaneMaximumZoom = 400;

// The view numbers its items with int, the data source with std::size_t.
std::set<int> paneIndexSet(const IndexSet& indexes) {
    std::set<int> result;
    for (std::size_t index : indexes) result.insert(static_cast<int>(index));
    return result;
}

}  // namespace

SchedulePaneController::SchedulePaneController(SchedulePaneEnvironment env, QWidget* parent)
    : PreferencePane(parent),
      env_(std::move(env)),
      layout_(env_.calendar ? env_.calendar : sharedCalendar(), env_.clock ? env_.clock : Clock::current()) {
    // The layout got the same fallbacks in its initialiser; filling them in here as well lets the
    // rest of the class dereference the calendar and the clock without checking.
    if (!env_.calendar) env_.calendar = sharedCalendar();
    if (!env_.clock) env_.clock = Clock::current();
    setObjectName(QStringLiteral("ProgrammedActivationPreferences"));
    setAccessibleName(toolbarLabel());

    scroll_ = new KVScrollView(this);
    // The view sizes itself to the day at the zoom and to the viewport's width.
    scroll_->setWidgetResizable(false);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_ = new ScheduleView;
    view_->setAccessibleName(scheduleText("Weekly schedule", "Schedule view accessibility name"));
    view_->setScheduleLayout(&layout_);
    view_->setDelegate(this);
    scroll_->setWidget(view_);
    scroll_->setDelegate(view_);
    // The header stays above the week while it scrolls.
    header_ = new WeekHeaderView(this);
    header_->setFixedHeight(WeekHeaderView::preferredHeight);
    // The scroll bar can appear, vanish or change width without a call to this class, and
    // eventFilter then refits the header.
    scroll_->verticalScrollBar()->installEventFilter(this);

    // The names are fetched through a callback because the session is replaced with each showing;
    // without one the list is empty.
    popover_ = new ActivationDetailsPopover(this, [this] {
        std::vector<std::string> names;
        if (session_) {
            for (const ScheduleProfile& profile : session_->profiles()) names.push_back(profile.displayedName);
        }
        return names;
    }, this);

    buildActions();

    addButton_ = new QToolButton(this);
    addButton_->setText(QStringLiteral("+"));
    addButton_->setAccessibleName(scheduleText("Add", "Schedule add button accessibility name"));
    addButton_->setPopupMode(QToolButton::MenuButtonPopup);
    auto* addMenu = new QMenu(addButton_);
    addMenu->addAction(actions_.add);
    addMenu->addAction(actions_.addRange);
    addButton_->setMenu(addMenu);
    connect(addButton_, &QToolButton::clicked, this, &SchedulePaneController::addActivationNow);

    removeButton_ = new QToolButton(this);
    removeButton_->setText(QStringLiteral("\u2212"));
    removeButton_->setAccessibleName(scheduleText("Remove", "Schedule remove button accessibility name"));
    removeButton_->setPopupMode(QToolButton::MenuButtonPopup);
    auto* removeMenu = new QMenu(removeButton_);
    removeMenu->addAction(actions_.remove);
    removeMenu->addAction(actions_.removeAll);
    removeButton_->setMenu(removeMenu);
    connect(removeButton_, &QToolButton::clicked, this, &SchedulePaneController::removeSelectedActivations);

    zoomSlider_ = new QSlider(Qt::Horizontal, this);
    zoomSlider_->setRange(kPaneMinimumZoom, kPaneMaximumZoom);
    zoomSlider_->setSingleStep(10);
    zoomSlider_->setPageStep(50);
    zoomSlider_->setAccessibleName(scheduleText("Zoom", "Schedule zoom accessibility name"));
    zoomSlider_->setMaximumWidth(160);
    // The slider just writes the setting. The observer registered in paneWillAppear picks the
    // change up and calls applyZoomLevel, so a change of the setting from elsewhere takes the same
    // path.
    connect(zoomSlider_, &QSlider::valueChanged, this, [](int value) { keys::scheduleZoom().write(value); });

    failureLabel_ = new QLabel(this);
    failureLabel_->setTextFormat(Qt::PlainText);
    failureLabel_->setWordWrap(true);
    failureLabel_->hide();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->addWidget(failureLabel_);
    column->setSpacing(0);
    column->addWidget(header_);
    column->addWidget(scroll_, 1);
    column->addSpacing(8);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(addButton_);
    buttons->addWidget(removeButton_);
    buttons->addStretch(1);
    buttons->addWidget(new QLabel(scheduleText("Zoom:", "Schedule zoom label"), this));
    buttons->addWidget(zoomSlider_);
    column->addLayout(buttons);
    column->addLayout(paneHelpRow(this, toolbarLabel(), helpAnchor(), env_.openHelp));
    setPreferredSize(QSize(760, 560));
    // There is no data source yet, so this switches the commands off until paneWillAppear has
    // loaded a schedule.
    updateActions();
}

SchedulePaneController::~SchedulePaneController() {
    // The view is a child widget, which Qt deletes in the base class destructor, after this
    // class's members are gone. Its pointers to the delegate and the adapter are therefore cleared
    // here, while the things they lead to still exist.
    if (minuteTimer_) minuteTimer_->cancel();
    scroll_->verticalScrollBar()->removeEventFilter(this);
    view_->setDelegate(nullptr);
    view_->setDataSource(nullptr);
    layout_.setDataSource(nullptr);
}

QString SchedulePaneController::identifier() const { return QStringLiteral("ProgrammedActivationPreferences"); }

QString SchedulePaneController::toolbarLabel() const {
    return scheduleText("Scheduler", "Toolbar item name for the scheduled activation preferences pane");
}

QIcon SchedulePaneController::toolbarImage() const {
    return paneIcon({QStringLiteral("x-office-calendar"), QStringLiteral("office-calendar"),
                     QStringLiteral("appointment-new")},
                    PaneGlyph::calendar);
}

QString SchedulePaneController::helpAnchor() const { return QStringLiteral("ProgrammingPreferences"); }

// A callback in the environment takes precedence over the stored setting.
bool SchedulePaneController::alwaysOn() const { return env_.alwaysOn ? env_.alwaysOn() : keys::alwaysOn().read(); }

void SchedulePaneController::buildActions() {
    // Builds one command: the action is a child of the pane, triggers a member function, and is
    // added to the pane itself, because a Qt shortcut works through a widget that holds its
    // action. The shortcut context limits it to times when the pane or one of its children has the
    // focus.
    auto make = [this](const QString& text, void (SchedulePaneController::*run)(),
                       QKeySequence keys = QKeySequence()) {
        auto* action = new QAction(text, this);
        if (!keys.isEmpty()) {
            action->setShortcut(keys);
            action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        }
        connect(action, &QAction::triggered, this, run);
        addAction(action);
        return action;
    };
    actions_.add = make(scheduleText("Add Activation", "Schedule add activation menu item"),
                        &SchedulePaneController::addActivationNow, QKeySequence(QKeySequence::New));
    actions_.addRange = make(scheduleText("Add Activations\u2026", "Schedule add range menu item"),
                             &SchedulePaneController::presentRangeAssistant, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    actions_.remove = make(scheduleText("Remove", "Schedule remove menu item"),
                           &SchedulePaneController::removeSelectedActivations, QKeySequence(QKeySequence::Delete));
    // Replaces the single shortcut given above with two. Passing Delete to make() still matters,
    // since the shortcut context is set there just for actions that come with a key.
    actions_.remove->setShortcuts({QKeySequence(QKeySequence::Delete), QKeySequence(Qt::Key_Backspace)});
    actions_.removeAll = make(scheduleText("Remove All\u2026", "Schedule remove all menu item"),
                              &SchedulePaneController::confirmRemoveAll);
    actions_.unlink = make(scheduleText("Unlink\u2026", "Schedule unlink menu item"),
                           &SchedulePaneController::confirmUnlink);
    actions_.copy = make(scheduleText("Copy", "Schedule copy menu item"), &SchedulePaneController::copySelection,
                         QKeySequence(QKeySequence::Copy));
    actions_.cut = make(scheduleText("Cut", "Schedule cut menu item"), &SchedulePaneController::cutSelection,
                        QKeySequence(QKeySequence::Cut));
    actions_.paste = make(scheduleText("Paste", "Schedule paste menu item"), &SchedulePaneController::pasteClipboard,
                          QKeySequence(QKeySequence::Paste));
    actions_.pasteHere = make(scheduleText("Paste Here", "Schedule paste here menu item"),
                              &SchedulePaneController::pasteAtContextMenuLocation);
    actions_.undo = make(scheduleText("Undo", "Schedule undo menu item"), &SchedulePaneController::undoLastChange,
                         QKeySequence(QKeySequence::Undo));
    actions_.details = make(scheduleText("Get Info", "Schedule details menu item"),
                            &SchedulePaneController::showDetailsForSelection, QKeySequence(Qt::CTRL | Qt::Key_I));

    contextMenu_ = new QMenu(this);
    contextMenu_->addAction(actions_.details);
    contextMenu_->addSeparator();
    contextMenu_->addAction(actions_.cut);
    contextMenu_->addAction(actions_.copy);
    // The same action sits in both menus, so whichever menu opens has to set contextMenuPoint_
    // first; pasteAtContextMenuLocation reads it.
    contextMenu_->addAction(actions_.pasteHere);
    contextMenu_->addSeparator();
    contextMenu_->addAction(actions_.unlink);
    contextMenu_->addAction(actions_.remove);

    backgroundMenu_ = new QMenu(this);
    backgroundMenu_->addAction(actions_.add);
    backgroundMenu_->addAction(actions_.addRange);
    backgroundMenu_->addAction(actions_.pasteHere);
    backgroundMenu_->addSeparator();
    backgroundMenu_->addAction(actions_.undo);
    backgroundMenu_->addAction(actions_.removeAll);
}

void SchedulePaneController::updateActions() {
    // Derived afresh from the data source, the clipboard and the selection, so this must run after
    // a change to one of them. Without a data source everything comes out disabled.
    const ScheduleCommandsEnabled on = commands_.enabled(!view_->selectionSet().empty());
    actions_.copy->setEnabled(on.copy);
    actions_.cut->setEnabled(on.cut);
    actions_.details->setEnabled(on.details);
    actions_.unlink->setEnabled(on.unlink);
    actions_.remove->setEnabled(on.remove);
    actions_.paste->setEnabled(on.paste);
    actions_.pasteHere->setEnabled(on.paste);
    actions_.add->setEnabled(on.add);
    actions_.addRange->setEnabled(on.addRange);
    actions_.removeAll->setEnabled(on.removeAll);
    actions_.undo->setEnabled(on.undo);
    addButton_->setEnabled(on.add);
    removeButton_->setEnabled(on.remove);
}

// Showing and leaving

void SchedulePaneController::paneWillAppear() {
    // Starts from nothing even if an earlier session is still there, so a failed load below leaves
    // an empty pane and not the previous schedule.
    dropSession();
    // A missing store is turned into a store error with no details and takes the same path as a
    // failed read.
    auto loaded = env_.store ? ScheduleEditSession::load(*env_.store)
                             : std::variant<ScheduleEditSession, StoreError>(StoreError{});
    if (auto* error = std::get_if<StoreError>(&loaded)) {
        log_.error("Unable to read the schedule: {}", error->description);
        failureLabel_->setText(scheduleText("The schedule could not be read.", "Schedule read failure") +
                               QLatin1Char(' ') + QString::fromStdString(error->description));
        failureLabel_->show();
        updateActions();
        return;
    }
    failureLabel_->hide();
    // Built from the bottom up: the data source works on the session and the adapter on the data
    // source. They live on the heap so that the raw pointers handed to the commands, the layout
    // and the view stay valid until dropSession.
    session_ = std::make_unique<ScheduleEditSession>(std::move(std::get<ScheduleEditSession>(loaded)));
    dataSource_ = std::make_unique<ScheduleViewDataSource>(*session_);
    commands_.setDataSource(dataSource_.get());
    adapter_ = std::make_unique<ScheduleDataSourceAdapter>(*dataSource_);
    layout_.setDataSource(adapter_.get());
    view_->setDataSource(adapter_.get());

    zoomPercent_ = keys::scheduleZoom().read();
    {
        // Without the blocker, setValue would write the setting back. The slider also confines the
        // value to its range: a stored 450 shows as 400 there, while the setting keeps 450 and the
        // layout is given 4.5.
        const QSignalBlocker quiet(zoomSlider_);
        zoomSlider_->setValue(static_cast<int>(zoomPercent_));
    }
    layout_.setZoomLevel(static_cast<double>(zoomPercent_) / 100.0);
    // The new data and zoom have to be laid out before scrolling, because the scroll position
    // depends on the height of the document.
    view_->refresh(true);
    scrollToPresent();
    // The window lays the pane out only once it shows it: scrolled again then.
    QMetaObject::invokeMethod(this, &SchedulePaneController::scrollToPresent, Qt::QueuedConnection);
    startMinuteTimer();
    // The week is what the pane is for: the keyboard starts there (Tab and the arrows reach the periods).
    view_->setFocus(Qt::OtherFocusReason);
    QPointer<SchedulePaneController> self(this);
    // Registered after the first zoom has been applied, and held in a member so that dropSession
    // can end it by assigning an empty observation.
    zoomObservation_ = keys::scheduleZoom().observe([self](const std::int64_t& percent) {
        if (self) self->applyZoomLevel(percent);
    });
    updateActions();
}

void SchedulePaneController::paneDidDisappear() {
    // The window asked commitEditing() first; a write refused there was shown and kept or dropped then.
    std::string failure;
    // There is no question to ask at this point: a failure is logged, and the unsaved edits go
    // with the session in the next step.
    if (!save(&failure)) log_.error("Unable to save schedule in context, {}", failure);
    dropSession();
}

void SchedulePaneController::dropSession() {
    // First, while the session still exists, because endDrag closes the undo group that an
    // interrupted drag left open.
    endDrag();
    // Ends the zoom observation before the layout and the view lose their data.
    zoomObservation_ = DefaultsObservation();
    if (minuteTimer_) {
        minuteTimer_->cancel();
        minuteTimer_.reset();
    }
    view_->stopAutoscroll();
    popover_->setRepresentedPeriod(std::nullopt);
    popover_->hide();
    // An open range assistant works through this pane as its delegate, so it is dismissed along
    // with the session.
    if (rangeAssistant_) rangeAssistant_->reject();
    view_->deselectAll();
    // From here the order matters: the readers let go of the adapter, then adapter, data source
    // and session are destroyed, each before the object it was built on.
    view_->setDataSource(nullptr);
    layout_.setDataSource(nullptr);
    adapter_.reset();
    commands_.setDataSource(nullptr);
    dataSource_.reset();
    session_.reset();
    updateActions();
}

bool SchedulePaneController::save(std::string* failure) {
    // True means that nothing stands in the way of leaving, which includes having no session or no
    // changes; in those cases no notification is posted either.
    if (!session_ || !session_->hasChanges() || !env_.store) return true;
    if (dragGroupOpen_) endDrag();
    // The outcome holds an error when the write failed and is empty on success. On failure the
    // session keeps its changes, so the caller can offer to go on editing.
    const StoreOutcome outcome = session_->apply(*env_.store);
    if (outcome) {
        if (failure) *failure = outcome->description;
        return false;
    }
    // Only once the schedule is in the store: whoever recomputes on the notice reads the new one.
    NotificationCenter& center = env_.notificationCenter ? *env_.notificationCenter : NotificationCenter::defaultCenter();
    center.post(kActivationSchedulingChangedNotification);
    return true;
}

// Answers through `done`: at once when the save succeeds, otherwise after the user has chosen
// between keeping and discarding the edits. A true answer after a failed save means that the
// session was reverted first.
void SchedulePaneController::commitEditing(std::function<void(bool mayLeave)> done) {
    std::string failure;
    if (save(&failure)) {
        done(true);
        return;
    }
    log_.error("Unable to save schedule in context, {}", failure);
    // A question is already open, so leaving is refused without stacking a second one on top of
    // it.
    if (alert_) {
        done(false);
        return;
    }
    QPointer<SchedulePaneController> self(this);
    ScheduleAlertTexts texts{
        scheduleText("The schedule could not be saved.", "Schedule save failure message"),
        QString::fromStdString(failure),
        {scheduleText("Keep Editing", "Schedule save failure keep button"),
         scheduleText("Discard Changes", "Schedule save failure discard button")}};
    // Keep Editing is the answer on Escape as well: the edits are never dropped unasked.
    std::swap(texts.buttons[0], texts.buttons[1]);
    // After the swap the first button is Discard Changes, so firstAlertButton here means
    // discarding. Another answer leaves the edits alone and reports that the pane must stay.
    ask(texts, [self, done = std::move(done)](int answer) {
        if (!self) return;
        if (answer == firstAlertButton && self->session_) {
            self->session_->revert();
            self->afterEdit({});
            done(true);
            return;
        }
        done(false);
    });
}

// Time and place

double SchedulePaneController::timeOfDayAtY(double y) const { return layout_.timeAtY(y); }

double SchedulePaneController::snappedTimeOfDayAtY(double y) const {
    // Rounding to the grid comes first and the clamp second, so the result lies within 0 to 86400
    // even if rounding went past an end of the day.
    return std::clamp(ScheduleViewDataSource::roundToGrid(timeOfDayAtY(y)), 0.0, kPaneDaySeconds);
}

void SchedulePaneController::scrollToPresent() {
    // Also covers the queued call from paneWillAppear, which may arrive after the session has been
    // dropped.
    if (!dataSource_) return;
    // Wall-clock time, as the layout draws it: at 14:00 the view is scrolled so that the 14:00
    // line stands 60 points below the top.
    scrollToTime(ScheduleViewLayout::wallTime(env_.clock->now(), *env_.calendar).timeOfDay, kPresentTimeOffset);
}

void SchedulePaneController::scrollToTime(double seconds, double offset) {
    // The scroll bar's range follows the document's new height only once the scroll area has laid it out.
    QCoreApplication::sendPostedEvents(scroll_, QEvent::LayoutRequest);
    fitHeaderToScrollBar();
    // The offset is in points, not seconds, so it is taken off after the time has become a y.
    // Early times can make the result negative, which the next step raises to 0.
    const double y = layout_.yForTime(std::clamp(seconds, 0.0, kPaneDaySeconds)) - offset;
    scroll_->verticalScrollBar()->setValue(static_cast<int>(std::lround(std::max(0.0, y))));
}

void SchedulePaneController::fitHeaderToScrollBar() {
    // The header's day columns over the week's: room for the vertical scroll bar while it shows.
    const QScrollBar* bar = scroll_->verticalScrollBar();
    header_->setRightMargin(bar->isVisibleTo(scroll_) ? bar->width() : 0);
}

bool SchedulePaneController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->verticalScrollBar() &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide || event->type() == QEvent::Resize))
        fitHeaderToScrollBar();
    // The event is only watched here; it still goes to the base class and on to the scroll bar.
    return PreferencePane::eventFilter(watched, event);
}

void SchedulePaneController::scrollToPeriod(std::optional<std::size_t> index) {
    if (!index) return;
    view_->ensureItemVisible(static_cast<int>(*index));
}

// Applies a changed zoom setting while keeping the time at the middle of the visible area in the
// middle. It runs from the setting's observer, not straight from the slider.
void SchedulePaneController::applyZoomLevel(std::int64_t percent) {
    if (!dataSource_) return;
    zoomPercent_ = percent;
    {
        // The change may have come from the slider or from elsewhere. Blocking the signal keeps
        // this update from writing the setting again.
        const QSignalBlocker quiet(zoomSlider_);
        zoomSlider_->setValue(static_cast<int>(percent));
    }
    const QRectF before = view_->visibleRect();
    // Must be read before the layout takes the new zoom, since the same y stands for a different
    // time afterwards.
    const double centre = timeOfDayAtY(before.center().y());
    popover_->close();
    layout_.setZoomLevel(static_cast<double>(percent) / 100.0);
    view_->refresh(true);
    const QRectF after = view_->visibleRect();
    // Measured at the new zoom. If the middle was 12:00 (43200) and 8 hours (28800 s) now fit, the
    // top goes to 43200 - 14400 = 28800, which is 08:00. scrollToTime clamps results before
    // midnight.
    const double shownSpan = timeOfDayAtY(after.bottom()) - timeOfDayAtY(after.top());
    scrollToTime(centre - 0.5 * shownSpan, 0);
}

void SchedulePaneController::startMinuteTimer() {
    // A timer left from an earlier start is cancelled, so two never refresh the view side by side.
    if (minuteTimer_) minuteTimer_->cancel();
    minuteTimer_ = DispatchSourceTimer::make(DispatchQueue::main(), env_.clock);
    QPointer<SchedulePaneController> self(this);
    minuteTimer_->setEventHandler([self] {
        // Only the present-time line moves.
        if (self && self->dataSource_) self->view_->refresh(false);
    });
    // The first firing is set for the next full minute of the wall clock and the rest follow 60
    // seconds apart, so the line moves when the minute changes, give or take the 200 ms of leeway.
    minuteTimer_->schedule(Deadline::wallClock(env_.calendar->nextMinute(env_.clock->now())), 60.0,
                           std::chrono::milliseconds(200));
    minuteTimer_->resume();
}

// Shared steps

std::set<std::int64_t> SchedulePaneController::selectedIds() const {
    // Row ids, not positions, because an edit can shift positions. Callers take them before
    // editing and hand them to afterEdit. A selected position outside the current list is skipped.
    std::set<std::int64_t> ids;
    if (!dataSource_) return ids;
    const auto& periods = dataSource_->activations();
    for (int index : view_->selectionSet()) {
        if (index >= 0 && static_cast<std::size_t>(index) < periods.size())
            ids.insert(periods[static_cast<std::size_t>(index)].rowId);
    }
    return ids;
}

std::optional<std::int64_t> SchedulePaneController::idAt(std::optional<std::size_t> index) const {
    if (!dataSource_ || !index || *index >= dataSource_->activations().size()) return std::nullopt;
    return dataSource_->activations()[*index].rowId;
}

// Brings the view, selection, popup and commands up to date after an edit. The selection to keep
// comes as ids: with ids 10, 11 and 12 at positions 0, 1 and 2, keeping 12 while 10 is removed
// selects position 1. An empty set clears the selection.
void SchedulePaneController::afterEdit(const std::set<std::int64_t>& keptSelection, bool invalidatingLayout) {
    if (!dataSource_) return;
    // The refresh has to come first, because the check below asks which items the view shows after
    // the edit.
    view_->refresh(invalidatingLayout);
    // Positions moved with the removals: the selection follows the periods, and only those still shown.
    std::set<int> selection;
    for (std::int64_t id : keptSelection) {
        const auto index = dataSource_->indexOf(id);
        if (index && view_->visibleItemLayoutAttributes().contains(static_cast<int>(*index)))
            selection.insert(static_cast<int>(*index));
    }
    view_->setSelectionSet(selection);
    if (popover_->isVisible()) popover_->reloadFields();
    updateActions();
}

// The lighter counterpart of afterEdit for changes to existing periods, such as a drag step: it
// reloads the given items and leaves the selection and the commands alone.
void SchedulePaneController::reloadChanged(const IndexSet& changed) {
    view_->reloadItems(paneIndexSet(changed));
    view_->refresh(false);
    if (popover_->isVisible()) popover_->reloadFields();
}

// Shows an alert without waiting for it and returns at once. The answer arrives in `answered`,
// which is called even if the pane has gone in the meantime, so callbacks that touch the pane must
// check for that themselves.
QMessageBox* SchedulePaneController::ask(const ScheduleAlertTexts& texts, std::function<void(int)> answered) {
    QPointer<SchedulePaneController> self(this);
    QMessageBox* box = showScheduleAlert(this, texts, [self, answered = std::move(answered)](int answer) {
        if (self) {
            // Cleared before `answered` runs, so that a callback which asks a further question
            // does not have its new alert_ wiped.
            self->alert_ = nullptr;
            self->regainKeyboard();
        }
        if (answered) answered(answer);
    });
    alert_ = box;
    return box;
}

void SchedulePaneController::regainKeyboard() {
    // Without a window manager nobody hands the keyboard back to the window once a dialog over it closes.
    if (!isVisible()) return;
    window()->activateWindow();
    view_->setFocus(Qt::OtherFocusReason);
}

void SchedulePaneController::showScheduleFullAlert() { ask(scheduleFullTexts(), {}); }

// Commands

void SchedulePaneController::addActivationNow() {
    // Where the present line is: the wall-clock weekday and time of day, as the scheduler reads periods.
    const auto now = ScheduleViewLayout::wallTime(env_.clock->now(), *env_.calendar);
    // Taken before the insertion, which may shift the positions the selection is made of.
    const auto kept = selectedIds();
    finishCommand(commands_.addNow(now.weekday, now.timeOfDay), kept);
}

// The common end of add, copy, cut and paste: it turns an outcome into a sound, an alert, a
// refresh and a scroll. The refresh comes before the scroll so that a new period has its place in
// the layout by the time the view looks for it.
void SchedulePaneController::finishCommand(const ScheduleCommands::Outcome& outcome,
                                           const std::set<std::int64_t>& keptSelection) {
    if (outcome.feedback == ScheduleCommands::Feedback::beep) QApplication::beep();
    if (outcome.feedback == ScheduleCommands::Feedback::scheduleFull) showScheduleFullAlert();
    if (outcome.edited) afterEdit(keptSelection);
    if (outcome.scrollTo) scrollToPeriod(outcome.scrollTo);
    updateActions();
}

void SchedulePaneController::presentRangeAssistant() {
    if (!dataSource_ || rangeAssistant_) return;
    RangeAssistantEnvironment env;
    env.delegate = this;
    // Asked through the session at the time of the call, since the names belong to the schedule
    // being edited.
    env.profileNames = [this] {
        std::vector<std::string> names;
        if (session_) {
            for (const ScheduleProfile& profile : session_->profiles()) names.push_back(profile.displayedName);
        }
        return names;
    };
    env.alwaysOn = [this] { return alwaysOn(); };
    env.calendar = env_.calendar;
    env.clock = env_.clock;
    auto* assistant = new RangeAssistantDialog(std::move(env), this);
    rangeAssistant_ = assistant;
    connect(assistant, &QDialog::finished, this, [this, assistant] {
        // Deferred deletion, because the dialog is still in the middle of emitting this signal.
        assistant->deleteLater();
        regainKeyboard();
    });
    assistant->open();
}

// Adds the periods the assistant asks for and tells it what came of it. Overlaps get an answer of
// their own, so that the assistant can call again with removingIntersections set once they may be
// removed.
RangeAnswer SchedulePaneController::addActivationRange(const RangeRequest& request, bool removingIntersections) {
    if (!dataSource_) return {RangeAnswer::Kind::failed, 0, {}};
    // The request carries raw day choices. A value that stands for no choice is refused before the
    // schedule is touched.
    const auto from = rangeDayChoiceFromRaw(static_cast<int>(request.startDay));
    const auto to = rangeDayChoiceFromRaw(static_cast<int>(request.endDay));
    if (!from || !to) return {RangeAnswer::Kind::failed, 0, {}};
    const auto kept = selectedIds();
    const RangeOutcome outcome = dataSource_->addRange(*from, *to, request.forceOff, request.profileName,
                                                       removingIntersections, request.startTime, request.endTime);
    if (outcome.refusal == RangeRefusal::intersections) return {RangeAnswer::Kind::intersects, 0, {}};
    if (outcome.refusal || outcome.added.empty()) {
        return {RangeAnswer::Kind::failed, 0,
                scheduleText("These days and times do not make a period of at least 15 minutes.",
                             "Range assistant invalid range reason")
                    .toStdString()};
    }
    afterEdit(kept);
    return {RangeAnswer::Kind::added, static_cast<int>(outcome.added.size()), {}};
}

void SchedulePaneController::removeSelectedActivations() {
    if (!dataSource_) return;
    // Taken before the removal: the question acts on these periods, by id, whatever happens meanwhile.
    const auto ids = selectedIds();
    // A selection without repetitions is gone when this returns. Otherwise nothing has been
    // removed yet and the question below decides.
    switch (commands_.removeSelection(view_->selectionSet())) {
        case ScheduleCommands::RemoveStep::beep:
            QApplication::beep();
            return;
        case ScheduleCommands::RemoveStep::removed:
            popover_->close();
            afterEdit({});
            return;
        case ScheduleCommands::RemoveStep::askAboutRepetitions:
            break;
    }
    QPointer<SchedulePaneController> self(this);
    ask(removeRepetitionsTexts(), [self, ids](int answer) {
        if (!self || !self->dataSource_) return;
        using Answer = ScheduleCommands::RepetitionsAnswer;
        // Button order from the texts: first all, second selected. Other answers count as cancel,
        // so an unexpected one removes nothing.
        const Answer chosen = answer == firstAlertButton       ? Answer::all
                              : answer == firstAlertButton + 1 ? Answer::selected
                                                               : Answer::cancel;
        self->commands_.answerRemoveRepetitions(ids, chosen);
        self->popover_->close();
        // Cancelling restores the selection as it was when the question was put; after a removal
        // nothing stays selected.
        self->afterEdit(answer == firstAlertButton + 2 ? ids : std::set<std::int64_t>{});
    });
}

void SchedulePaneController::confirmRemoveAll() {
    if (!dataSource_) return;
    QPointer<SchedulePaneController> self(this);
    ask(removeAllTexts(), [self](int answer) {
        if (!self || !self->dataSource_ || answer != firstAlertButton) return;
        std::set<std::int64_t> all;
        // Collected when the answer comes, not when the question is put, so periods changed or
        // added in between are covered too.
        for (const ActivationPeriod& period : self->dataSource_->activations()) all.insert(period.rowId);
        self->dataSource_->removePeriods(all);
        self->afterEdit({});
    });
}

void SchedulePaneController::confirmUnlink() {
    if (!dataSource_ || view_->selectionSet().empty()) return;
    // With several periods selected, the one at the lowest position is unlinked. Its id is kept
    // because the position may change while the question is open.
    const auto id = idAt(static_cast<std::size_t>(*view_->selectionSet().begin()));
    if (!id) return;
    QPointer<SchedulePaneController> self(this);
    const std::int64_t unlinked = *id;
    ask(unlinkTexts(), [self, unlinked](int answer) {
        if (!self || !self->dataSource_ || answer != firstAlertButton) return;
        const auto index = self->dataSource_->indexOf(unlinked);
        const ActivationPeriod* period = self->session_->period(unlinked);
        // Checked again after the answer: the period may have been removed or may have lost its
        // link in the meantime.
        if (!index || !period || self->dataSource_->linkKind(*period) == LinkKind::none) return;
        // Out of its group in place (same id), the rest of the group relinked: one undo step.
        const auto kept = self->selectedIds();
        self->dataSource_->unlinkItem(*index);
        self->afterEdit(kept);
    });
}

// Copying edits nothing, so finishCommand does not reach afterEdit and the empty set leaves the
// selection untouched.
void SchedulePaneController::copySelection() { finishCommand(commands_.copy(view_->selectionSet()), {}); }

// Here the empty set does count: a successful cut is an edit, and afterEdit clears the selection.
void SchedulePaneController::cutSelection() { finishCommand(commands_.cut(view_->selectionSet()), {}); }

void SchedulePaneController::paste(std::optional<int> day, std::optional<double> start, bool beepOnFailure) {
    const auto kept = selectedIds();
    // The command takes the opposite flag: `quiet` suppresses the beep.
    finishCommand(commands_.paste(day, start, !beepOnFailure), kept);
}

void SchedulePaneController::pasteClipboard() { paste(std::nullopt, std::nullopt, true); }

void SchedulePaneController::pasteAtContextMenuLocation() {
    if (!commands_.clipboard()) return;
    // Without a clicked place the item goes to its own day and time.
    if (!contextMenuPoint_) {
        paste(std::nullopt, std::nullopt, false);
        return;
    }
    // The day comes from the column under the point, and the time is passed on as clicked, without
    // rounding it to the grid here.
    paste(layout_.dayOfWeekAtX(contextMenuPoint_->x()), timeOfDayAtY(contextMenuPoint_->y()), false);
}

void SchedulePaneController::undoLastChange() {
    if (!session_ || !session_->canUndo()) {
        QApplication::beep();
        return;
    }
    const auto kept = selectedIds();
    // A group still open from a drag is closed first, so that the undo takes back the whole drag
    // as one step.
    if (dragGroupOpen_) endDrag();
    session_->undo();
    afterEdit(kept);
}

void SchedulePaneController::showDetailsForSelection() {
    // The popup describes a single period, so with none or several selected nothing happens.
    if (!dataSource_ || view_->selectionSet().size() != 1) return;
    const int index = *view_->selectionSet().begin();
    ScheduledActivationView* item = view_->itemView(index);
    if (!item || popover_->isVisible()) return;
    popover_->setRepresentedPeriod(idAt(static_cast<std::size_t>(index)));
    popover_->showBeside(QRect(item->mapToGlobal(QPoint(0, 0)), item->size()));
}

// The schedule view's calls

void SchedulePaneController::scheduleViewDidClearSelection(ScheduleView&) {
    updateActions();
    popover_->close();
}

void SchedulePaneController::scheduleViewDidSelectItem(ScheduleView&, int index, bool isFloating) {
    updateActions();
    // A floating item is a thin sliver standing in for a period out of sight; selecting it scrolls
    // to the period itself.
    if (isFloating) view_->ensureItemVisible(index);
}

void SchedulePaneController::scheduleViewShowContextMenuForItem(ScheduleView&, int index,
                                                                 const QPoint& globalPosition) {
    updateActions();
    const ActivationPeriod* period = adapter_ ? adapter_->periodAt(index) : nullptr;
    // Unlink is hidden, not just disabled, for a period without a link. `period` is null when
    // there is no adapter, so the data source is not consulted in that case.
    actions_.unlink->setVisible(period && dataSource_->linkKind(*period) != LinkKind::none);
    // The menu opens at a screen position, but the layout works in the view's own coordinates.
    contextMenuPoint_ = QPointF(view_->mapFromGlobal(globalPosition));
    contextMenu_->popup(globalPosition);
}

void SchedulePaneController::scheduleViewShowBackgroundContextMenu(ScheduleView&, const QPointF& point,
                                                                   const QPoint& globalPosition) {
    updateActions();
    contextMenuPoint_ = point;
    backgroundMenu_->popup(globalPosition);
}

void SchedulePaneController::scheduleViewWillBeginDraggingItem(ScheduleView&, int index, const QPointF& from) {
    const ActivationPeriod* period = adapter_ ? adapter_->periodAt(index) : nullptr;
    if (!period) return;
    // The whole drag is one user action: one undo step.
    if (!dragGroupOpen_) {
        session_->beginUndoGroup(localized("Move Activation", "Undo action name: schedule period dragged"));
        dragGroupOpen_ = true;
    }
    dragStartPoint_ = from;
    draggedId_ = period->rowId;
    // Later steps add the total movement to this frame, so it has to be the frame from before the
    // first step.
    draggedItemInitialFrame_ = layout_.attributesForItem(*period, index).frame;
}

std::optional<int> SchedulePaneController::scheduleViewInsertItemByDragging(ScheduleView&, const QPointF& from) {
    if (!dataSource_) return std::nullopt;
    const int day = layout_.dayOfWeekAtX(from.x());
    // The latest start leaves room for the whole new period, so drawing near the bottom of a
    // column does not run past midnight.
    const double start = std::min(snappedTimeOfDayAtY(from.y()), kPaneDaySeconds - draggedPeriodDuration);
    // Opened before the insertion, so that creating the period and the dragging that follows are
    // undone together. scheduleViewDidEndDraggingItem closes it.
    session_->beginUndoGroup(localized("New Activation", "Undo action name: schedule period drawn by dragging"));
    dragGroupOpen_ = true;
    const auto index = dataSource_->insertPeriod(day, false, start, draggedPeriodDuration);
    if (!index) {
        // Nothing was inserted, so the group is closed at once instead of waiting for a drag that
        // will not come.
        endDrag();
        showScheduleFullAlert();
        return std::nullopt;
    }
    const ActivationPeriod& period = dataSource_->activations()[*index];
    dragStartPoint_ = from;
    draggedId_ = period.rowId;
    draggedItemInitialFrame_ = layout_.attributesForItem(period, static_cast<int>(*index)).frame;
    view_->refresh(false);
    return static_cast<int>(*index);
}

void SchedulePaneController::scheduleViewDragItem(ScheduleView&, int, const QPointF& translation) {
    // The period is found by id, not by the index the view passes, because its position may have
    // changed since the drag began.
    const ActivationPeriod* period = draggedId_ && session_ ? session_->period(*draggedId_) : nullptr;
    if (!period) {
        log_.info("Dragged object is nil");
        return;
    }
    // From the drag's start, not the last step: the period keeps the offset at which it was grabbed.
    const double latestStart = kPaneDaySeconds - period->duration;
    // A period of 7200 seconds can start at 86400 - 7200 = 79200 at the latest, so dragging its
    // top to 23:00 holds it at 22:00.
    const double start =
        std::clamp(snappedTimeOfDayAtY(draggedItemInitialFrame_.top() + translation.y()), 0.0, latestStart);
    const int day = layout_.dayOfWeekAtX(dragStartPoint_.x() + translation.x());
    // Small pointer movements often land on the same grid step; these end here without an edit.
    if (start == period->startTime && day == period->dayOfWeek) return;
    const auto index = dataSource_->indexOf(*draggedId_);
    const IndexSet changed = index ? dataSource_->moveItem(*index, day, start, period->duration) : IndexSet{};
    // An empty set means that the move changed nothing. The period stays at its last accepted
    // place and the cursor shows the refusal, while the drag goes on.
    if (changed.empty()) {
        view_->setCursor(Qt::ForbiddenCursor);
        return;
    }
    view_->setCursor(Qt::ArrowCursor);
    reloadChanged(changed);
}

// Moves one edge of the dragged period and leaves it to the data source to accept the new time. As
// when dragging, the edge is worked out from the initial frame plus the total movement, so
// rounding does not add up over the steps.
void SchedulePaneController::scheduleViewResizeItem(ScheduleView&, int, ItemEdge edge, const QPointF& translation) {
    const ActivationPeriod* period = draggedId_ && session_ ? session_->period(*draggedId_) : nullptr;
    if (!period) return;
    const auto index = dataSource_->indexOf(*draggedId_);
    if (!index) return;
    IndexSet changed;
    if (edge == ItemEdge::top) {
        const double start = snappedTimeOfDayAtY(draggedItemInitialFrame_.top() + translation.y());
        if (start == period->startTime) return;
        changed = dataSource_->setStartTime(start, *index);
    } else {
        const double end = snappedTimeOfDayAtY(draggedItemInitialFrame_.bottom() + translation.y());
        // The end is not stored but is the start plus the duration: a start of 32400 with 5400
        // seconds ends at 37800, 10:30.
        if (end == period->startTime + period->duration) return;
        changed = dataSource_->setEndTime(end, *index);
    }
    if (changed.empty()) {
        view_->setCursor(Qt::ForbiddenCursor);
        return;
    }
    reloadChanged(changed);
    view_->setCursor(Qt::SizeVerCursor);
}

// Forgets the drag and closes its undo group. It may be called with no drag under way, as
// dropSession does, because the group is closed only if one is open.
void SchedulePaneController::endDrag() {
    draggedId_.reset();
    draggedItemInitialFrame_ = QRectF();
    dragStartPoint_ = QPointF();
    if (dragGroupOpen_ && session_) session_->endUndoGroup();
    dragGroupOpen_ = false;
}

void SchedulePaneController::scheduleViewDidEndDraggingItem(ScheduleView&, int) {
    endDrag();
    view_->setCursor(Qt::ArrowCursor);
    updateActions();
}

void SchedulePaneController::scheduleViewDidDoubleClickItem(ScheduleView&, int index, QWidget* itemView) {
    updateActions();
    if (popover_->isVisible() || !itemView) return;
    popover_->setRepresentedPeriod(idAt(static_cast<std::size_t>(index)));
    popover_->showBeside(QRect(itemView->mapToGlobal(QPoint(0, 0)), itemView->size()));
}

void SchedulePaneController::scheduleViewDidDoubleClickAt(ScheduleView&, const QPointF& point) {
    if (!dataSource_) return;
    const int day = layout_.dayOfWeekAtX(point.x());
    const double start = snappedTimeOfDayAtY(point.y());
    const auto kept = selectedIds();
    auto outcome = commands_.addNow(day, start);
    // The period may still have landed elsewhere if the place was taken, but the view stays where
    // it is.
    outcome.scrollTo.reset();  // it is where the user double-clicked
    finishCommand(outcome, kept);
}

// The details popup's calls

std::optional<ActivationDetails> SchedulePaneController::activationDetails(std::int64_t periodId) {
    // No details when the period has gone, for example after an undo while the popup is open.
    const ActivationPeriod* period = session_ ? session_->period(periodId) : nullptr;
    if (!period) return std::nullopt;
    ActivationDetails details;
    details.dayOfWeek = period->dayOfWeek;
    details.start = period->startTime;
    details.end = period->startTime + period->duration;
    // Other kinds of link do not count as repeating every day.
    details.repeatsEveryDay = dataSource_->linkKind(*period) == LinkKind::repetition;
    details.forceOff = period->activationType == static_cast<int>(ActivationPeriod::ActivationType::forceOff);
    if (const ScheduleProfile* profile = dataSource_->profileOf(*period)) details.profileName = profile->displayedName;
    return details;
}

// Switches a period between forcing on and forcing off, with a question first when it would force
// off while the always-on setting is in effect. Each path here ends by telling `applied` whether
// the period really changed, so the popup can follow.
void SchedulePaneController::activationShouldChange(bool forceOff, std::int64_t periodId,
                                                    std::function<void(bool)> applied) {
    QPointer<SchedulePaneController> self(this);
    // Shared by the direct and the confirmed path. It holds the id and not an index, and looks the
    // period up when it runs.
    auto apply = [self, forceOff, periodId, applied] {
        // The period may have gone while the user was asked.
        const auto index = self && self->dataSource_ ? self->dataSource_->indexOf(periodId) : std::nullopt;
        if (!index) {
            applied(false);
            return;
        }
        const IndexSet changed = self->dataSource_->setActivationType(
            forceOff ? ActivationPeriod::ActivationType::forceOff : ActivationPeriod::ActivationType::forceOn, *index);
        if (!changed.empty()) self->reloadChanged(changed);
        applied(!changed.empty());
    };
    if (forceOff && alwaysOn()) {
        ask(forceOffWhileAlwaysOnTexts(), [apply, applied](int answer) {
            if (answer == firstAlertButton) {
                apply();
            } else {
                applied(false);
            }
        });
        return;
    }
    apply();
}

bool SchedulePaneController::activationTimesDidChange(int dayOfWeek, std::int64_t periodId, double start, double end) {
    // An end before the start gives a negative length and is refused by the same test as a period
    // that is too short.
    if (!dataSource_ || end - start < ScheduleViewDataSource::minimumDuration) return false;
    const auto index = dataSource_->indexOf(periodId);
    if (!index) return false;
    const IndexSet changed = dataSource_->moveItem(*index, dayOfWeek, start, end - start);
    if (changed.empty()) return false;
    reloadChanged(changed);
    // Looked up again because the move may have changed the period's position.
    scrollToPeriod(dataSource_->indexOf(periodId));
    // What really happened: a linked period may take the time yet stay on its day.
    const ActivationPeriod* period = session_->period(periodId);
    return period && period->dayOfWeek == dayOfWeek && period->startTime == start &&
           period->startTime + period->duration == end;
}

void SchedulePaneController::activationRepeatDidChange(bool everyDay, std::int64_t periodId) {
    if (!dataSource_) return;
    const auto index = dataSource_->indexOf(periodId);
    if (!index) return;
    const auto type = everyDay ? ActivationPeriod::RepeatType::everyDay : ActivationPeriod::RepeatType::none;
    const auto kept = selectedIds();
    // The first attempt is not allowed to remove periods in the way. If it is not applied, the
    // user is asked and the second attempt below passes true.
    const RepeatOutcome outcome = dataSource_->setRepeatType(type, *index, false);
    if (outcome.applied) {
        finishRepeatChange(outcome, kept);
        return;
    }
    QPointer<SchedulePaneController> self(this);
    ask(removeIntersectionsTexts(), [self, type, periodId](int answer) {
        if (!self || !self->dataSource_) return;
        const auto again = self->dataSource_->indexOf(periodId);
        if (answer == firstAlertButton && again) {
            // Taken anew, since the selection may have changed while the question was open.
            const auto keptNow = self->selectedIds();
            self->finishRepeatChange(self->dataSource_->setRepeatType(type, *again, true), keptNow);
            return;
        }
        // Cancelled: the popup shows the repetition as it is.
        if (self->popover_->isVisible()) self->popover_->reloadFields();
    });
}

// Ends both attempts at changing the repetition. An attempt that was not applied just makes the
// popup reload, so that it shows the stored state again.
void SchedulePaneController::finishRepeatChange(const RepeatOutcome& outcome,
                                                const std::set<std::int64_t>& keptSelection) {
    if (!outcome.applied) {
        if (popover_->isVisible()) popover_->reloadFields();
        return;
    }
    // The outcome names the period the popup should now show; its id is read before the refresh
    // and may differ from the one the popup had.
    const auto id = idAt(outcome.index);
    if (popover_->isVisible()) {
        if (id) {
            popover_->setRepresentedPeriod(id);
        } else {
            popover_->close();
        }
    }
    // The other days of a repetition that went are no longer selected (afterEdit keeps only periods there).
    afterEdit(keptSelection);
}

void SchedulePaneController::activationProfileDidChange(const std::optional<std::string>& storedName,
                                                        std::int64_t periodId) {
    if (!dataSource_) return;
    const auto index = dataSource_->indexOf(periodId);
    if (!index) return;
    // The view and an open popup are refreshed even when nothing changed, so the popup goes back
    // to the profile that is really set.
    reloadChanged(dataSource_->setProfile(storedName, *index));
}

}  // namespace kestovar::ui
