// The Scheduler pane offscreen on a real store in a temporary folder and the
// manual clock: leaving writes before announcing, a failed write keeps the
// edits, the popup and the selection follow periods by id through removals,
// cut and undo, Ctrl+Z undoes one user action, and the scheduling controller
// follows what was written.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QMessageBox>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "app/profiles/ActivationPeriod.h"
#include "app/scheduling/ScheduleReading.h"
#include "app/scheduling/SchedulingController.h"
#include "app/ui/frame/controls/views/KVScrollView.h"
#include "app/ui/schedule/dialogs/ActivationDetailsPopover.h"
#include "app/ui/schedule/dialogs/RangeAssistantDialog.h"
#include "app/ui/schedule/layout/ScheduleViewLayout.h"
#include "app/ui/schedule/pane/SchedulePaneController.h"
#include "app/ui/schedule/view/ScheduleView.h"
#include "app/ui/schedule/view/WeekHeaderView.h"
#include "platform/bundle/Localized.h"
#include "platform/dispatch/Clock.h"
#include "platform/notify/NotificationCenter.h"
#include "shared/settings/Keys.h"
#include "tests/app/ui/preferences/profiles/ProfilesPaneTestStore.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui::test {
namespace {

// Weekdays count from Sunday as 1, although the calendar used below starts its week on Monday, so
// Monday is day 2 but column 0.
constexpr int kSun = 1, kMon = 2, kTue = 3, kWed = 4;
constexpr double kH = 3600;
// Monday 18 March 2024, 10:00 UTC.
constexpr double kMondayTen = 1710756000;

// Takes the end for ease of reading and stores the length, so 9 to 10 o'clock becomes a start of
// 32400 and a duration of 3600. Type 1 is force off, 0 force on. The period is linked to no other
// until a caller sets its parent.
ActivationPeriod panePeriod(int day, double start, double end, bool forceOff = false) {
    ActivationPeriod period;
    period.dayOfWeek = day;
    period.startTime = start;
    period.duration = end - start;
    period.activationType = forceOff ? 1 : 0;
    return period;
}

// Gives each test a store, a clock and a notification center of its own and makes panes over them.
// Tests seed the store first, then call makePane(), which loads the schedule into an editing
// session; stored() shows what was written and the pane's data source what is being edited. The
// pane holds plain pointers to the clock and the center, so it must not outlive the fixture.
class SchedulePaneTest : public ::testing::Test {
protected:
    SchedulePaneTest() { clock->setNow(Date::sinceUnixEpoch(kMondayTen)); }
    // Runs queued work while the store, the clock and the center still exist; the members are
    // destroyed after this body.
    ~SchedulePaneTest() override { processAll(); }

    // Writes straight to the store, past the pane. Call it before makePane(), because a pane loads
    // its periods when it is told that it will appear. The returned row id is what tests use to
    // follow the period.
    std::int64_t seed(ActivationPeriod period, std::optional<std::int64_t> profile = std::nullopt) {
        period.profileRowId = profile;
        std::int64_t row = 0;
        const auto error =
            store.store()->edit([&](StoreSession& s) { row = ActivationPeriod::insert(period, s).rowId; });
        EXPECT_FALSE(error) << error->description;
        return row;
    }
    // Every day at these times: the first day the head, the others its children.
    std::vector<std::int64_t> seedEveryDay(double start, double end, int headDay = kMon) {
        std::vector<std::int64_t> ids;
        const auto error = store.store()->edit([&](StoreSession& s) {
            for (int i = 0; i < 7; ++i) {
                // Walks the week from headDay and wraps after Saturday: with Monday (2) as head, i
                // = 5 gives (2 - 1 + 5) % 7 + 1 = 7 and i = 6 gives 1. So ids[0] is Monday, ids[2]
                // Wednesday and ids[6] Sunday.
                ActivationPeriod p = panePeriod((headDay - 1 + i) % 7 + 1, start, end);
                p.repeatType = static_cast<int>(ActivationPeriod::RepeatType::everyDay);
                // The head is inserted first, as its row id is needed for the others; the head
                // itself has no parent.
                if (!ids.empty()) p.parentRowId = ids.front();
                ids.push_back(ActivationPeriod::insert(p, s).rowId);
            }
        });
        EXPECT_FALSE(error) << error->description;
        return ids;
    }
    // Reads the store and not the pane's session, so edits that are not yet written don't show up
    // here.
    std::vector<ActivationPeriod> stored() const {
        std::vector<ActivationPeriod> periods;
        store.store()->performAndWait([&](StoreSession& s) { periods = ActivationPeriod::fetchAll(s); });
        return periods;
    }

    // As the preferences window does, the pane hears it will appear before it is shown; tests that
    // drive its views show it first.
    std::unique_ptr<SchedulePaneController> makePane(bool toldBeforeShown = false) {
        // The environment is filled from the fixture at this moment, so a test that wants another
        // calendar has to set it before the call.
        SchedulePaneEnvironment env;
        env.store = store.store();
        env.openHelp = [this](const std::string& anchor) { helpAnchors.push_back(anchor); };
        // Reads the flag when asked, so a test can flip it after the pane was made.
        env.alwaysOn = [this] { return alwaysOn; };
        env.calendar = calendar;
        env.clock = clock.get();
        env.notificationCenter = &center;
        auto pane = std::make_unique<SchedulePaneController>(std::move(env));
        if (toldBeforeShown) pane->paneWillAppear();
        pane->show();
        pane->activateWindow();
        // Keyboard focus and shortcuts need an active window, and activation arrives as an event
        // some time after the request.
        EXPECT_TRUE(QTest::qWaitForWindowActive(pane.get()));
        if (!toldBeforeShown) pane->paneWillAppear();
        processAll();
        return pane;
    }

    // Presses the button with this exact text in an alert that is already showing. The assertions
    // end only this helper and not the calling test, so a missing alert is reported while the test
    // goes on.
    static void answer(QMessageBox* box, const QString& button) {
        ASSERT_TRUE(box) << "no dialog for " << button.toStdString();
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == button) {
                b->click();
                processAll();
                // Leaves at once: the click may have closed the box, and going on would end in the
                // failure below.
                return;
            }
        }
        FAIL() << "no button " << button.toStdString();
    }

    // Leaves the pane the way its window would and returns the answer, or an empty optional if
    // none came, which differs from both true and false. A failed write puts up an alert before it
    // answers, so the test of that case calls commitEditing() itself.
    static std::optional<bool> commit(SchedulePaneController& pane) {
        std::optional<bool> mayLeave;
        pane.commitEditing([&](bool leave) { mayLeave = leave; });
        processAll();
        return mayLeave;
    }

    // The period's position in the pane's list now.
    static int indexOf(SchedulePaneController& pane, std::int64_t id) {
        // Positions shift with every insertion and removal, so tests keep the id and ask for the
        // position just before they use it. An unknown id is reported and gives -1.
        const auto index = pane.dataSource()->indexOf(id);
        EXPECT_TRUE(index) << id;
        return index ? static_cast<int>(*index) : -1;
    }

    void openPopover(SchedulePaneController& pane, std::int64_t id) {
        pane.detailsPopover()->setRepresentedPeriod(id);
        pane.detailsPopover()->showBeside(QRect(200, 200, 80, 40));
        processAll();
        ASSERT_TRUE(pane.detailsPopover()->isVisible());
    }

    // Declared first and therefore destroyed last, after the store and the notification center.
    ScopedManualClock clock;
    std::shared_ptr<const Calendar> calendar = Calendar::fixed("UTC", 2);
    ProfilesTestStore store;
    NotificationCenter center;
    std::vector<std::string> helpAnchors;
    bool alwaysOn = false;
};

TEST_F(SchedulePaneTest, ThePaneIsTheSchedulerPreferences) {
    auto pane = makePane();
    EXPECT_EQ(pane->identifier(), QStringLiteral("ProgrammedActivationPreferences"));
    EXPECT_EQ(pane->toolbarLabel(), QStringLiteral("Scheduler"));
    EXPECT_EQ(pane->helpAnchor(), QStringLiteral("ProgrammingPreferences"));
    EXPECT_FALSE(pane->addButton()->accessibleName().isEmpty());
    EXPECT_FALSE(pane->removeButton()->accessibleName().isEmpty());
    EXPECT_FALSE(pane->zoomSlider()->accessibleName().isEmpty());
    // Nothing selected: remove is off, add is on.
    EXPECT_TRUE(pane->addButton()->isEnabled());
    EXPECT_FALSE(pane->removeButton()->isEnabled());
    // Compared with Qt's standard keys rather than fixed letters, so the expectation holds on
    // platforms whose usual shortcuts differ.
    EXPECT_EQ(pane->actions().undo->shortcut(), QKeySequence(QKeySequence::Undo));
    EXPECT_EQ(pane->actions().cut->shortcut(), QKeySequence(QKeySequence::Cut));
    EXPECT_EQ(pane->actions().copy->shortcut(), QKeySequence(QKeySequence::Copy));
    EXPECT_EQ(pane->actions().paste->shortcut(), QKeySequence(QKeySequence::Paste));
    EXPECT_EQ(pane->actions().remove->shortcut(), QKeySequence(QKeySequence::Delete));
}

// The weekday names stand over their columns, whose row ends where the week's scroll bar begins,
// whether the week has periods or not and whichever the pane hears first: that it will appear, or
// the window showing it.
TEST_F(SchedulePaneTest, TheDayNamesStandOverTheirColumns) {
    // False has to come first: a seeded period stays in the store for the rounds that follow.
    for (const bool withPeriod : {false, true}) {
        for (const bool toldBeforeShown : {true, false}) {
            SCOPED_TRACE(std::string(withPeriod ? "a period" : "no period") +
                         (toldBeforeShown ? ", told before shown" : ", told once shown"));
            // Seeded once; without the check for an empty store the second round would put another
            // period on the same hours.
            if (withPeriod && stored().empty()) seed(panePeriod(kTue, 9 * kH, 11 * kH));
            auto pane = makePane(toldBeforeShown);
            // With no scroll bar the week and its header would have the same width anyway, and the
            // comparison would prove nothing.
            ASSERT_TRUE(pane->scrollView()->verticalScrollBar()->isVisible()) << "a week taller than the pane";
            const auto labels = pane->weekHeader()->findChildren<QLabel*>();
            ASSERT_EQ(labels.size(), 7);
            const double dayWidth = pane->scheduleLayout().dayWidth();
            ASSERT_GT(dayWidth, 0);
            for (int column = 0; column < 7; ++column) {
                const QLabel* label = labels[column];
                const int labelCentre = label->mapTo(pane.get(), label->rect().center()).x();
                // The hours margin comes before the first column, and the + 0.5 goes to a column's
                // middle. For column 2 that is the margin plus 2.5 day widths.
                const QPoint columnMiddle(
                    static_cast<int>(ScheduleViewLayout::hoursMargin + dayWidth * (column + 0.5)), 0);
                // Both points are mapped to the pane, because the header and the scrolled week
                // have different origins. The 2 pixels allow for rounding to whole pixels.
                EXPECT_NEAR(labelCentre, pane->scheduleView()->mapTo(pane.get(), columnMiddle).x(), 2)
                    << "column " << column;
            }
        }
    }
}

// The order matters to whoever listens: a listener reads the store when the notice arrives, so the
// write must be finished by then.
TEST_F(SchedulePaneTest, LeavingThePaneWritesTheEditBeforeAnnouncingIt) {
    seed(panePeriod(kMon, 9 * kH, 10 * kH));
    std::vector<size_t> storedAtNotice;
    // Notes how many periods are stored at the moment of the notice. An early notice would record
    // 1 here, a late or repeated one would change the length of the list.
    auto observation = center.addObserver(kActivationSchedulingChangedNotification, nullptr,
                                          [&] { storedAtNotice.push_back(stored().size()); });
    auto pane = makePane();
    EXPECT_EQ(commit(*pane), true);
    EXPECT_TRUE(storedAtNotice.empty()) << "nothing edited, nothing announced";

    pane->addActivationNow();
    ASSERT_EQ(pane->dataSource()->activations().size(), 2u);
    EXPECT_EQ(stored().size(), 1u) << "edits stay in memory while the pane is shown";
    EXPECT_EQ(commit(*pane), true);
    // The braces make a list with the single element 2: one notice, at which two periods were
    // stored.
    EXPECT_EQ(storedAtNotice, std::vector<size_t>{2}) << "announced once, after the write";
    pane->paneDidDisappear();
    EXPECT_EQ(storedAtNotice.size(), 1u) << "written already: not announced again";
    // Once hidden, the pane has no session, so nothing may be read through it until the next
    // paneWillAppear().
    EXPECT_EQ(pane->session(), nullptr);

    // The next showing starts from the store.
    pane->paneWillAppear();
    EXPECT_EQ(pane->dataSource()->activations().size(), 2u);
    EXPECT_FALSE(pane->session()->hasChanges());
}

TEST_F(SchedulePaneTest, AFailedWriteIsShownAndTheEditsStay) {
    auto pane = makePane();
    int notices = 0;
    auto observation = center.addObserver(kActivationSchedulingChangedNotification, nullptr, [&] { ++notices; });
    pane->addActivationNow();
    store.failCommits(true);
    std::optional<bool> mayLeave;
    // The answer stays open until the alert is dealt with, so the callback is kept here and looked
    // at after the button was pressed.
    pane->commitEditing([&](bool leave) { mayLeave = leave; });
    processAll();
    ASSERT_TRUE(pane->shownAlert());
    EXPECT_EQ(pane->shownAlert()->text(), QStringLiteral("The schedule could not be saved."));
    answer(pane->shownAlert(), QStringLiteral("Keep Editing"));
    EXPECT_EQ(mayLeave, false);
    EXPECT_EQ(notices, 0);
    // The same session must survive with its changes, since the user goes on editing in it and the
    // later attempt writes from it.
    ASSERT_TRUE(pane->session());
    EXPECT_TRUE(pane->session()->hasChanges());
    EXPECT_TRUE(stored().empty());

    // No new edit is made: the second attempt writes the period added before the failure and sends
    // the one notice.
    store.failCommits(false);
    EXPECT_EQ(commit(*pane), true);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(stored().size(), 1u);
}

// Positions in the list go stale whenever periods leave or come back. The popup therefore keeps a
// row id, and each step here changes the list under it and checks that it shows the same period or
// closes.
TEST_F(SchedulePaneTest, RemoveAllCutAndUndoUnderAnOpenPopupNeverLeaveItOnAnotherPeriod) {
    const auto a = seed(panePeriod(kMon, 9 * kH, 10 * kH));
    const auto b = seed(panePeriod(kTue, 9 * kH, 10 * kH));
    const auto c = seed(panePeriod(kWed, 9 * kH, 10 * kH));
    auto pane = makePane();

    // Remove all with the popup on the last period: no stale position past the end.
    openPopover(*pane, c);
    // Selected by its position, which no longer exists once everything is removed; the selection
    // has to be emptied too.
    pane->scheduleView()->setSelectionSet({indexOf(*pane, c)});
    pane->confirmRemoveAll();
    answer(pane->shownAlert(), QStringLiteral("OK"));
    EXPECT_TRUE(pane->dataSource()->activations().empty());
    EXPECT_FALSE(pane->detailsPopover()->isVisible());
    EXPECT_EQ(pane->detailsPopover()->representedPeriod(), std::nullopt);
    EXPECT_TRUE(pane->scheduleView()->selectionSet().empty());

    // One undo brings all three back under their ids.
    pane->undoLastChange();
    ASSERT_EQ(pane->dataSource()->activations().size(), 3u);
    // The ids must be the old ones, not fresh ones, or anything that follows a period by id would
    // lose it.
    for (auto id : {a, b, c}) {
        EXPECT_TRUE(pane->dataSource()->indexOf(id)) << id;
    }

    // Cut the first period while the popup shows the last: the popup stays on its own period.
    openPopover(*pane, c);
    pane->scheduleView()->setSelectionSet({indexOf(*pane, a)});
    // Removing the first period moves the last one up by a place, so a popup that remembered a
    // position would now point past it.
    pane->cutSelection();
    EXPECT_FALSE(pane->dataSource()->indexOf(a));
    ASSERT_TRUE(pane->detailsPopover()->isVisible());
    EXPECT_EQ(pane->detailsPopover()->representedPeriod(), c);
    // Checks what the popup displays as well as the id it holds.
    EXPECT_EQ(pane->detailsPopover()->dayPopUp()->currentData().toInt(), kWed);

    // Undo of a period made in this showing while the popup shows it: the popup closes.
    pane->scheduleViewDidDoubleClickAt(*pane->scheduleView(),
                                       QPointF(pane->scheduleLayout().xOfColumn(6) + 5,
                                               pane->scheduleLayout().yForTime(15 * kH)));
    // A copy, because the undo below removes the period from the list a reference would point
    // into. It is taken from the end of the list, where the new period stands.
    const ActivationPeriod made = pane->dataSource()->activations().back();
    openPopover(*pane, made.rowId);
    pane->undoLastChange();
    EXPECT_FALSE(pane->dataSource()->indexOf(made.rowId));
    EXPECT_FALSE(pane->detailsPopover()->isVisible());
}

// The selected day is a child of the repetition and not its head, so the cut has to find the whole
// group from any of its members.
TEST_F(SchedulePaneTest, CutTakesTheWholeRepetitionAndPasteBringsItBack) {
    const auto days = seedEveryDay(9 * kH, 10 * kH);
    auto pane = makePane();
    pane->scheduleView()->setSelectionSet({indexOf(*pane, days[2])});
    pane->cutSelection();
    EXPECT_TRUE(pane->dataSource()->activations().empty());
    ASSERT_TRUE(pane->clipboard());
    pane->pasteClipboard();
    ASSERT_EQ(pane->dataSource()->activations().size(), 7u) << "the group comes back, not one period";
    // The pasted periods are not looked up by their former ids; any one of them will do, as its
    // group must count all seven, itself included.
    const ActivationPeriod& any = pane->dataSource()->activations().front();
    EXPECT_EQ(pane->dataSource()->linkedPeriods(any.rowId).size(), 7u);
}

TEST_F(SchedulePaneTest, CtrlZUndoesOneUserAction) {
    const auto id = seed(panePeriod(kMon, 9 * kH, 10 * kH));
    auto pane = makePane();
    ScheduleView& view = *pane->scheduleView();
    ScheduleViewLayout& layout = pane->scheduleLayout();
    // Height of one hour in the layout, measured rather than fixed because it changes with the
    // zoom.
    const double hour = layout.yForTime(10 * kH) - layout.yForTime(9 * kH);
    // The press is at 09:30, in the middle of the period and a little inside Monday's column.
    const QPointF press(layout.xOfColumn(0) + 10, layout.yForTime(9 * kH + 1800));

    // A drag of several steps down and across: one action.
    pane->scheduleViewWillBeginDraggingItem(view, indexOf(*pane, id), press);
    for (int step = 1; step <= 4; ++step)
        pane->scheduleViewDragItem(view, indexOf(*pane, id), QPointF(0, step * hour / 2));
    // Offsets count from the press and not from the previous step. The last one is two hours down
    // and one column across, so 09:00 Monday becomes 11:00 Tuesday; adding up the steps of 0.5, 1,
    // 1.5, 2 and 2 hours would give 16:00.
    pane->scheduleViewDragItem(view, indexOf(*pane, id), QPointF(layout.dayWidth(), 2 * hour));
    pane->scheduleViewDidEndDraggingItem(view, indexOf(*pane, id));
    const ActivationPeriod* moved = pane->session()->period(id);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->startTime, 11 * kH);
    EXPECT_EQ(moved->dayOfWeek, kTue);

    // Drawing a new period out of empty space, then growing it: one action too.
    const QPointF empty(layout.xOfColumn(3) + 10, layout.yForTime(14 * kH));
    // Answers the position of the new period, which the resize calls then use; the gesture stays
    // open until the dragging is ended.
    const auto made = pane->scheduleViewInsertItemByDragging(view, empty);
    ASSERT_TRUE(made);
    pane->scheduleViewResizeItem(view, *made, ItemEdge::bottom, QPointF(0, hour));
    pane->scheduleViewResizeItem(view, *made, ItemEdge::bottom, QPointF(0, 2 * hour));
    pane->scheduleViewDidEndDraggingItem(view, *made);
    ASSERT_EQ(pane->dataSource()->activations().size(), 2u);
    // A period drawn out of empty space starts with a quarter hour (900 seconds). The bottom edge
    // then moved two hours in all, as the offsets here count from the start too.
    EXPECT_EQ(pane->dataSource()->activations()[*made].duration, 2 * kH + 900);

    view.setFocus();
    // Goes through the real shortcut and not undoLastChange(), so the key binding is tested as
    // well.
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    processAll();
    EXPECT_EQ(pane->dataSource()->activations().size(), 1u) << "the drawn period went in one step";
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    processAll();
    EXPECT_EQ(pane->session()->period(id)->startTime, 9 * kH) << "the whole drag went back in one step";
    EXPECT_EQ(pane->session()->period(id)->dayOfWeek, kMon);
    // Two gestures gave two steps, and both are used up; the period seeded in the store is no step
    // of its own.
    EXPECT_FALSE(pane->session()->canUndo());
}

TEST_F(SchedulePaneTest, TheUndoNamesOfDragsAreLocalized) {
    // Marks every translated text with angle brackets, so a name that skipped the translation
    // shows up without them.
    setLocalizationTranslator([](std::string_view text, std::string_view) { return "<" + std::string(text) + ">"; });
    // The translator is global. The destructor resets it even when an assertion leaves the test
    // early, so later tests see plain texts.
    struct Restore {
        ~Restore() { setLocalizationTranslator({}); }
    } restore;
    const auto id = seed(panePeriod(kMon, 9 * kH, 10 * kH));
    auto pane = makePane();
    ScheduleView& view = *pane->scheduleView();
    ScheduleViewLayout& layout = pane->scheduleLayout();
    const double hour = layout.yForTime(10 * kH) - layout.yForTime(9 * kH);

    pane->scheduleViewWillBeginDraggingItem(view, indexOf(*pane, id), QPointF(layout.xOfColumn(0) + 10, layout.yForTime(9 * kH)));
    pane->scheduleViewDragItem(view, indexOf(*pane, id), QPointF(0, hour));
    pane->scheduleViewDidEndDraggingItem(view, indexOf(*pane, id));
    // The name is read after the drag has ended, when the whole gesture stands as one undo step.
    EXPECT_EQ(pane->session()->undoActionName(), "<Move Activation>");

    const auto made = pane->scheduleViewInsertItemByDragging(view, QPointF(layout.xOfColumn(3) + 10, layout.yForTime(14 * kH)));
    ASSERT_TRUE(made);
    pane->scheduleViewDidEndDraggingItem(view, *made);
    EXPECT_EQ(pane->session()->undoActionName(), "<New Activation>");
}

// On the days the clocks change, "add now" puts the period where the present
// line is, and the scheduler holds it at once.
TEST_F(SchedulePaneTest, AddNowOnAClockChangeDayIsHeldByTheSchedulerAtOnce) {
    // Set before makePane(), which hands the calendar to the pane. Berlin skips 02:00-03:00 on 31
    // March 2024 and repeats that hour on 27 October.
    calendar = Calendar::fixed("Europe/Berlin", 2);
    // The start is what a wall clock shows, not the time passed since midnight. At 09:05 on 31
    // March only 8 h 5 min have passed, which would give 08:00; at 22:05 on 27 October it is 23 h
    // 5 min, which would give 23:00.
    const struct {
        const char* name;
        double unix;
        double start;
    } cases[] = {
        {"31 March 2024, 03:05 just after the jump", 1711847100, 3 * kH},
        {"31 March 2024, 09:05", 1711868700, 9 * kH},
        {"27 October 2024, 02:05 in the first pass", 1729987500, 2 * kH},
        {"27 October 2024, 02:05 in the second pass", 1729991100, 2 * kH},
        {"27 October 2024, 22:05 on the long day", 1730063100, 22 * kH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock->setNow(Date::sinceUnixEpoch(c.unix));
        auto pane = makePane();
        pane->addActivationNow();
        // One period in each round: the edit is not written, so the next pane starts from an empty
        // store again.
        ASSERT_EQ(pane->dataSource()->activations().size(), 1u);
        const ActivationPeriod added = pane->dataSource()->activations()[0];
        EXPECT_EQ(added.dayOfWeek, kSun);
        EXPECT_EQ(added.startTime, c.start);

        // Asks the scheduler's own reading with the same clock and calendar, so the pane and the
        // scheduler have to agree on which wall time it is.
        const auto reading = scheduling::readSchedule({added}, clock->now(), *calendar);
        EXPECT_TRUE(reading.current);
        ScheduleViewLayout& layout = pane->scheduleLayout();
        const QRectF drawn = layout.attributesForItem(added, 0).frame;
        const auto line = layout.attributesForDecoration(decoration::currentHourMarker, ElementIndex::currentTime());
        ASSERT_TRUE(line);
        // Compares what is drawn: the point half a column to the right of the line's dot, at the
        // line's height, must lie inside the period's frame.
        EXPECT_TRUE(drawn.contains(QPointF(line->dotPosition + layout.dayWidth() / 2, line->frame.center().y())));
    }
}

TEST_F(SchedulePaneTest, ARepeatingPeriodsTimeAndDayChangeAnswersWhatHappened) {
    const auto days = seedEveryDay(9 * kH, 10 * kH);
    auto pane = makePane();
    // Asks for Monday's period to go to Wednesday 11:00-12:00, a day that already belongs to the
    // repetition.
    const bool answered = pane->activationTimesDidChange(kWed, days[0], 11 * kH, 12 * kH);
    const ActivationPeriod* period = pane->session()->period(days[0]);
    ASSERT_TRUE(period);
    // The expected answer is worked out from the period itself, so an answer of true with nothing
    // changed fails, and so does the opposite.
    const bool happened = period->dayOfWeek == kWed && period->startTime == 11 * kH && period->duration == kH;
    EXPECT_EQ(answered, happened);
    // Every day is taken by the repetition: nothing moved, and the answer says so.
    EXPECT_FALSE(answered);
    EXPECT_EQ(period->dayOfWeek, kMon);
    EXPECT_EQ(period->startTime, 9 * kH);
    // A time change alone goes to every day of the repetition, and is answered as done.
    EXPECT_TRUE(pane->activationTimesDidChange(kMon, days[0], 11 * kH, 12 * kH));
    // Friday was not the period asked about; its new start shows that the time went through the
    // whole group.
    EXPECT_EQ(pane->session()->period(days[4])->startTime, 11 * kH);
    // Too short: refused without asking the schedule.
    EXPECT_FALSE(pane->activationTimesDidChange(kMon, days[0], 11 * kH, 11 * kH + 600));
}

// Turning the repetition off leaves the period it was asked for and removes the other six days.
// The selection is kept by position, so it must be carried over to the new positions or emptied,
// depending on whether its period is still there.
TEST_F(SchedulePaneTest, RepeatNoneLeavesNoRemovedPeriodSelected) {
    for (const bool selectSingle : {false, true}) {
        SCOPED_TRACE(selectSingle ? "a period that stays" : "a day that goes");
        // The store lives through both rounds, so the periods seeded in the first are cleared away
        // before seeding again.
        store.store()->edit([](StoreSession& s) {
            for (const ActivationPeriod& p : ActivationPeriod::fetchAll(s)) ActivationPeriod::remove(p.rowId, s);
        });
        const auto days = seedEveryDay(9 * kH, 10 * kH);
        const auto single = seed(panePeriod(kSun, 12 * kH, 13 * kH));
        auto pane = makePane();
        openPopover(*pane, days[0]);
        // Eight periods shrink to two, so a position of 2 or more from before would point past the
        // end, and a lower one might mean another period.
        const std::int64_t selected = selectSingle ? single : days[3];
        pane->scheduleView()->setSelectionSet({indexOf(*pane, selected)});
        ASSERT_EQ(pane->scheduleView()->selectionSet().size(), 1u);
        pane->activationRepeatDidChange(false, days[0]);
        ASSERT_EQ(pane->dataSource()->activations().size(), 2u);
        if (selectSingle) {
            // The period that stays is still the one selected, at its new position.
            EXPECT_EQ(pane->scheduleView()->selectionSet(), std::set<int>{indexOf(*pane, single)});
        } else {
            EXPECT_TRUE(pane->scheduleView()->selectionSet().empty());
        }
        EXPECT_EQ(pane->detailsPopover()->representedPeriod(), days[0]);
        // The first entry of the repeat menu stands for no repetition, so the popup follows the
        // change as well.
        EXPECT_EQ(pane->detailsPopover()->repeatPopUp()->currentIndex(), 0);
    }
}

// The change waits for the user's answer. The callback tells the popup whether the change was
// applied, so its control can go back after a Cancel.
TEST_F(SchedulePaneTest, ForcingOffWhileAlwaysOnAsksAndCancelKeepsForceOn) {
    const auto id = seed(panePeriod(kMon, 9 * kH, 10 * kH));
    alwaysOn = true;
    auto pane = makePane();
    std::vector<bool> answers;
    pane->activationShouldChange(true, id, [&](bool applied) { answers.push_back(applied); });
    answer(pane->shownAlert(), QStringLiteral("Cancel"));
    pane->activationShouldChange(true, id, [&](bool applied) { answers.push_back(applied); });
    answer(pane->shownAlert(), QStringLiteral("Continue"));
    // One answer for each request, in order: Cancel gives false and Continue true. The second
    // request also shows that a Cancel doesn't block later ones.
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
    EXPECT_EQ(pane->session()->period(id)->activationType, 1);
}

TEST_F(SchedulePaneTest, TheRangeAssistantAddsThroughThePaneAndAFailureIsNoIntersection) {
    auto pane = makePane();
    RangeRequest request;
    request.startDay = RangeDayChoice::weekdays;
    request.endDay = RangeDayChoice::weekdays;
    // The end is earlier than the start, so each range runs past midnight.
    request.startTime = 22 * kH;
    request.endTime = 6 * kH;
    const RangeAnswer added = pane->addActivationRange(request, false);
    EXPECT_EQ(added.kind, RangeAnswer::Kind::added);
    // Five weekdays with two periods each, as a night from 22:00 to 06:00 covers parts of two
    // days.
    EXPECT_EQ(added.count, 10);
    // The same range again finds its own periods in the way.
    EXPECT_EQ(pane->addActivationRange(request, false).kind, RangeAnswer::Kind::intersects);
    // Not a range (the separator row): said as a failure, never as periods in the way.
    RangeRequest invalid = request;
    invalid.startDay = RangeDayChoice::separator;
    const RangeAnswer refused = pane->addActivationRange(invalid, true);
    EXPECT_EQ(refused.kind, RangeAnswer::Kind::failed);
    EXPECT_FALSE(refused.reason.empty());
    // Still the ten from the first request: the one that collided and the one that failed left
    // nothing half added.
    EXPECT_EQ(pane->dataSource()->activations().size(), 10u);
}

// The controller and the pane share the store, the clock and the notification center but don't
// know each other. The edit reaches the controller through the write and the notice that follows
// it, so it takes effect when the pane is left and not before.
TEST_F(SchedulePaneTest, TheSchedulingControllerSwitchesProfilesAtTheEditedTimes) {
    store.addStoredProfile("Work");
    const auto id = seed(panePeriod(kMon, 14 * kH, 15 * kH), store.storedProfile("Work")->rowId);
    SchedulingController::Environment controllerEnv;
    controllerEnv.store = store.store();
    controllerEnv.clock = clock.get();
    controllerEnv.calendar = calendar;
    controllerEnv.notificationCenter = &center;
    const auto controller = SchedulingController::make(controllerEnv);
    processAll();
    // It is 10:00 now and the period starts at 14:00, four hours on.
    ASSERT_EQ(controller->scheduledEvent().value().activationStartDate,
              Date::sinceUnixEpoch(kMondayTen + 4 * kH));

    // The user moves the period to 11:00-12:30 in the popup and leaves the pane.
    auto pane = makePane();
    ASSERT_TRUE(pane->activationTimesDidChange(kMon, id, 11 * kH, 12.5 * kH));
    EXPECT_EQ(commit(*pane), true);
    processAll();
    // The timer must have moved from 14:00 to 11:00; one left at the old time would start the
    // period three hours late.
    EXPECT_EQ(controller->armedEventDate(), Date::sinceUnixEpoch(kMondayTen + kH));

    clock->advance(kH);
    processAll();
    // The filter status has three states: on, off, or empty when no period has a say.
    EXPECT_EQ(controller->scheduledEvent().value().filterStatus, true);
    EXPECT_EQ(controller->scheduledEvent().value().profileName, std::optional<std::string>("Work"));
    // From 11:00 to 12:30, the end of the period, where the status must become empty rather than
    // false.
    clock->advance(1.5 * kH);
    processAll();
    EXPECT_EQ(controller->scheduledEvent().value().filterStatus, std::nullopt);
}


// What snaps is the distance moved, not the pointer. The press is at 09:10, and 36 minutes down
// give 30 minutes and a start of 09:30; snapping the pointer's own time of 09:46 would give 09:45.
TEST_F(SchedulePaneTest, ADragSnapsToTheQuarterHourFromWhereThePeriodWasGrabbed) {
    struct Case {
        const char* name;
        double hours;  // the pointer's way down, in hours of the layout
        double start;
    };
    // 0.625 hours are 37.5 minutes, just between 30 and 45, and go up to 45. The last two rows
    // leave the day: the start stops at 0 above and at 23:00 below, where a period of one hour
    // still ends by midnight.
    const Case cases[] = {
        {"threeQuarters", 0.75, 9.75 * kH},
        {"halfwayBetweenQuartersRoundsUp", 0.625, 9.75 * kH},
        {"thirtySixMinutes", 0.6, 9.5 * kH},
        {"aboveTheDayStopsAtMidnight", -20, 0},
        {"belowTheDayStopsAtItsEnd", 30, 23 * kH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.store()->edit([](StoreSession& s) {
            for (const ActivationPeriod& p : ActivationPeriod::fetchAll(s)) ActivationPeriod::remove(p.rowId, s);
        });
        const auto id = seed(panePeriod(kMon, 9 * kH, 10 * kH));
        auto pane = makePane();
        ScheduleViewLayout& layout = pane->scheduleLayout();
        const double hour = layout.yForTime(10 * kH) - layout.yForTime(9 * kH);
        const QPointF press(layout.xOfColumn(0) + 10, layout.yForTime(9 * kH + 600));
        pane->scheduleViewWillBeginDraggingItem(*pane->scheduleView(), indexOf(*pane, id), press);
        pane->scheduleViewDragItem(*pane->scheduleView(), indexOf(*pane, id), QPointF(0, c.hours * hour));
        pane->scheduleViewDidEndDraggingItem(*pane->scheduleView(), indexOf(*pane, id));
        EXPECT_EQ(pane->session()->period(id)->startTime, c.start);
        // The length must stay an hour, also where the day's edge stops the move; the period is
        // not squeezed.
        EXPECT_EQ(pane->session()->period(id)->duration, kH);
    }
}

TEST_F(SchedulePaneTest, TheMinuteTimerMovesThePresentAndTheZoomFollowsTheSetting) {
    // The zoom is a stored setting that other tests write too, so the test begins from a known
    // value.
    keys::scheduleZoom().write(100);
    const auto id = seed(panePeriod(kMon, 9 * kH, 10 * kH));
    auto pane = makePane();
    const double before = pane->scheduleLayout().now();
    // Two minutes pass on the manual clock. The timer fires on the minute, so the layout's present
    // may lag a little, and a gain of at least one minute is asked for.
    clock->advance(120);
    processAll();
    EXPECT_GE(pane->scheduleLayout().now(), before + 60) << "refreshed on the minute";

    openPopover(*pane, id);
    // Written as a setting, not through the slider, so the layout, the slider and the popup all
    // have to follow the setting. 200 percent is a zoom level of 2.0.
    keys::scheduleZoom().write(200);
    processAll();
    EXPECT_EQ(pane->scheduleLayout().zoomLevel(), 2.0);
    EXPECT_EQ(pane->zoomSlider()->value(), 200);
    EXPECT_FALSE(pane->detailsPopover()->isVisible()) << "zooming closes the popup";
    pane->paneDidDisappear();
    // Hidden: no timer left on the clock for the pane, and the setting no longer moves it.
    keys::scheduleZoom().write(100);
    EXPECT_EQ(pane->scheduleLayout().zoomLevel(), 2.0);
    keys::scheduleZoom().write(100);
}

TEST_F(SchedulePaneTest, EveryControlTheKeyboardReachesHasANameForAScreenReader) {
    seed(panePeriod(kMon, 9 * kH, 10 * kH));
    auto pane = makePane();
    int checked = 0;
    for (QWidget* widget : pane->findChildren<QWidget*>()) {
        // Hidden widgets and those the Tab key passes by are left out, as a keyboard user can't
        // land on them.
        if (!widget->isVisible() || !(widget->focusPolicy() & Qt::TabFocus)) continue;
        if (pane->scheduleView()->isAncestorOf(widget)) continue;  // the view names its own periods
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        ASSERT_TRUE(accessible);
        EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty()) << widget->metaObject()->className();
        ++checked;
    }
    // Without a lower limit the test would also pass when the loop above skipped every widget.
    EXPECT_GE(checked, 4) << "the week, add, remove, zoom, help";
}


// Seven linked days and one period of its own make eight. "All" leaves the single one, "Selected"
// takes one day and leaves seven, and "Cancel" leaves all eight.
TEST_F(SchedulePaneTest, TheDeleteKeyAsksAboutRepetitionsAndActsOnTheAnswer) {
    struct Case {
        const char* name;
        const char* choice;
        size_t left;
    };
    const Case cases[] = {{"all", "All", 1}, {"selected", "Selected", 7}, {"cancel", "Cancel", 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.store()->edit([](StoreSession& s) {
            for (const ActivationPeriod& p : ActivationPeriod::fetchAll(s)) ActivationPeriod::remove(p.rowId, s);
        });
        const auto days = seedEveryDay(9 * kH, 10 * kH);
        const auto single = seed(panePeriod(kSun, 12 * kH, 13 * kH));
        auto pane = makePane();
        // Selected as a click selects: the pane hears of it and offers removal.
        pane->scheduleView()->selectItem(indexOf(*pane, days[1]));
        EXPECT_TRUE(pane->removeButton()->isEnabled());
        pane->scheduleView()->setFocus();
        QTest::keyClick(pane->scheduleView(), Qt::Key_Delete);
        processAll();
        // The alert doesn't block the caller, so it can be looked up and answered here after the
        // key press was handled.
        ASSERT_TRUE(pane->shownAlert());
        EXPECT_EQ(pane->shownAlert()->text(), QStringLiteral("Remove all repetitions?"));
        answer(pane->shownAlert(), QString::fromLatin1(c.choice));
        EXPECT_EQ(pane->dataSource()->activations().size(), c.left);
        EXPECT_TRUE(pane->dataSource()->indexOf(single));
    }
    // A period of its own goes at once.
    auto pane = makePane();
    // The last round's edits were never written, so this pane loads all eight again, with the
    // single period, seeded last, at the end.
    const ActivationPeriod alone = pane->dataSource()->activations().back();
    pane->scheduleView()->setSelectionSet({indexOf(*pane, alone.rowId)});
    pane->removeSelectedActivations();
    EXPECT_EQ(pane->shownAlert(), nullptr);
    EXPECT_FALSE(pane->dataSource()->indexOf(alone.rowId));
}

// Unlinking takes one day out of its repetition without removing it: seven linked days become six
// and one, and the count of periods stays the same.
TEST_F(SchedulePaneTest, TheContextMenuOffersUnlinkOnlyForALinkedPeriodAndUnlinkKeepsTheRest) {
    const auto days = seedEveryDay(9 * kH, 10 * kH);
    const auto single = seed(panePeriod(kSun, 12 * kH, 13 * kH));
    auto pane = makePane();
    const QPoint somewhere = pane->mapToGlobal(QPoint(100, 100));
    pane->scheduleViewShowContextMenuForItem(*pane->scheduleView(), indexOf(*pane, single), somewhere);
    EXPECT_FALSE(pane->actions().unlink->isVisible());
    // The menu stays open after the call that shows it, so it is closed before the next period's
    // menu is asked for.
    pane->contextMenu()->close();
    pane->scheduleViewShowContextMenuForItem(*pane->scheduleView(), indexOf(*pane, days[2]), somewhere);
    EXPECT_TRUE(pane->actions().unlink->isVisible());
    pane->contextMenu()->close();

    pane->scheduleView()->setSelectionSet({indexOf(*pane, days[2])});
    pane->confirmUnlink();
    answer(pane->shownAlert(), QStringLiteral("Continue"));
    ASSERT_EQ(pane->dataSource()->activations().size(), 8u);
    int alone = 0;
    for (const ActivationPeriod& p : pane->dataSource()->activations()) {
        const auto group = pane->dataSource()->linkedPeriods(p.rowId).size();
        // Wednesday is days[2], as the repetition starts on Monday. The other condition leaves out
        // the single period on Sunday at 12:00 but still checks the repetition's own Sunday at
        // 09:00.
        if (p.dayOfWeek == kWed) {
            EXPECT_EQ(group, 1u) << "the unlinked day stands alone";
            EXPECT_EQ(p.startTime, 9 * kH);
            ++alone;
        } else if (p.dayOfWeek != kSun || p.startTime != 12 * kH) {
            EXPECT_EQ(group, 6u) << "the other days stay linked";
        }
    }
    // Makes sure that the Wednesday branch ran, and ran once; otherwise its checks could have been
    // passed over.
    EXPECT_EQ(alone, 1);
    EXPECT_EQ(pane->dataSource()->linkedPeriods(days[2]).size(), 1u) << "the same period, by its id";
    pane->undoLastChange();
    EXPECT_EQ(pane->dataSource()->linkedPeriods(days[2]).size(), 7u) << "one undo step";
}


// A user drags out Monday 09:00-17:00, repeats it every day in the popup, shortens Wednesday there,
// undoes a slip, and leaves the pane: the scheduler follows what was written.
TEST_F(SchedulePaneTest, AUsersWeekFromDragToScheduler) {
    // The controller is made before the pane and with an empty store, so everything it knows later
    // comes from the pane's write.
    SchedulingController::Environment controllerEnv;
    controllerEnv.store = store.store();
    controllerEnv.clock = clock.get();
    controllerEnv.calendar = calendar;
    controllerEnv.notificationCenter = &center;
    const auto controller = SchedulingController::make(controllerEnv);
    processAll();
    EXPECT_EQ(controller->scheduledEvent().value().filterStatus, std::nullopt);

    auto pane = makePane();
    ScheduleView& view = *pane->scheduleView();
    ScheduleViewLayout& layout = pane->scheduleLayout();
    const double hour = layout.yForTime(10 * kH) - layout.yForTime(9 * kH);
    const auto made =
        pane->scheduleViewInsertItemByDragging(view, QPointF(layout.xOfColumn(0) + 10, layout.yForTime(9 * kH)));
    ASSERT_TRUE(made);
    pane->scheduleViewResizeItem(view, *made, ItemEdge::bottom, QPointF(0, 4 * hour));
    // Both offsets count from the start of the gesture. The new period begins with 15 minutes, so
    // 7.75 hours more make 8, from 09:00 to 17:00.
    pane->scheduleViewResizeItem(view, *made, ItemEdge::bottom, QPointF(0, 7.75 * hour));
    pane->scheduleViewDidEndDraggingItem(view, *made);
    // The id is taken now because the position may change once the other days are added.
    const std::int64_t id = pane->dataSource()->activations()[*made].rowId;
    EXPECT_EQ(pane->session()->period(id)->duration, 8 * kH);

    openPopover(*pane, id);
    ActivationDetailsPopover& popup = *pane->detailsPopover();
    // Picks the second entry of the menu as a user would, which repeats the period on all seven
    // days.
    popup.repeatPopUp()->setCurrentIndex(1);
    ASSERT_EQ(pane->dataSource()->activations().size(), 7u);
    // A slip: force off, then undone with Ctrl+Z.
    popup.typePopUp()->setCurrentIndex(1);
    processAll();
    EXPECT_EQ(pane->session()->period(id)->activationType, 1);
    // The popup is closed and the week focused, so that Ctrl+Z goes to the week's undo and not to
    // a control in the popup.
    popup.close();
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    processAll();
    EXPECT_EQ(pane->session()->period(id)->activationType, 0);
    EXPECT_EQ(pane->dataSource()->activations().size(), 7u) << "only the slip was undone";

    EXPECT_EQ(commit(*pane), true);
    processAll();
    // Monday 10:00 now: inside the period; at 17:00 it ends, Tuesday 09:00 it starts again.
    EXPECT_EQ(controller->scheduledEvent().value().filterStatus, true);
    // From 10:00 to 17:00, the end of Monday's period; the end itself no longer counts as inside.
    clock->advance(7 * kH);
    processAll();
    EXPECT_EQ(controller->scheduledEvent().value().filterStatus, std::nullopt);
    // From 17:00 to Tuesday 09:00, so this start comes from the repetition and not from the period
    // that was drawn.
    clock->advance(16 * kH);
    processAll();
    EXPECT_EQ(controller->scheduledEvent().value().filterStatus, true);
}

}  // namespace
}  // namespace kestovar::ui::test
