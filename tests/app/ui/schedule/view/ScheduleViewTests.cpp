/*
 * Drives a real schedule view inside a scroll view with synthetic mouse and key events, then
 * checks what it shows, what it selects and which delegate calls it makes. The fixture connects
 * source, layout, view and delegate, sets a manual clock and scrolls to a known place. Expected
 * frames come from the layout itself, so few positions are written out. Points are in the view's
 * content coordinates, which cover the whole day's height and not just the part in sight.
 * Time-driven behaviour moves on when a test advances the clock, and queued work runs in
 * processAll.
 */
#include "app/ui/schedule/view/ScheduleView.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QAccessible>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "app/ui/frame/controls/views/KVScrollView.h"
#include "app/ui/schedule/layout/ScheduleViewLayout.h"
#include "app/ui/schedule/view/HourMarkerView.h"
#include "app/ui/schedule/view/ScheduledActivationView.h"
#include "tests/app/ui/schedule/view/ScheduleViewTestSupport.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui {
namespace {

using test::sendScheduleMouse;
using test::viewTestPeriod;

// One period, index 0, Monday 09:00 to 11:00, is there at the start of each test. Tests that need
// others append to or replace the source's list and refresh the view.
class ScheduleViewTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the window and the view inside it go first, while
    // the layout, source and delegate they point to still exist. The clock, declared first,
    // outlives them all.
    test::UiClock uiClock;
    ScheduleViewLayout layout{Calendar::fixed("Europe/Berlin", 2)};
    test::ListScheduleSource source;
    test::RecordingScheduleDelegate delegate;
    QWidget window;
    QPushButton* before = nullptr;
    KVScrollView* scroll = nullptr;
    ScheduleView* view = nullptr;
    QPushButton* after = nullptr;

    // The reference date is 2001-01-01 00:00 UTC, so nine hours later is 10:00 in Berlin, an hour
    // ahead in winter. That puts the present in the middle of the Monday period.
    void SetUp() override {
        // Monday 2001-01-01, 10:00 in Berlin.
        uiClock.clock().setNow(Date::sinceReferenceDate(9 * 3600));
        source.profiles[1] = {"Work", ScheduleColor{0.2, 0.4, 0.9, 1}};
        // Monday (the first column) 09:00 to 11:00.
        source.periods = {viewTestPeriod(2, 9, 2, 1)};
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        before = new QPushButton(QStringLiteral("Before"), &window);
        scroll = new KVScrollView(&window);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // The fixed height makes the visible part known: scrolled to 400, it ends at 800.
        scroll->setFixedHeight(400);
        view = new ScheduleView;
        // The scroll view takes ownership of the view, which is why it was created without a
        // parent.
        scroll->setWidget(view);
        // Created after the view has joined the window, because Qt's tab chain follows that order:
        // Before, the schedule, After. The keyboard test relies on it.
        after = new QPushButton(QStringLiteral("After"), &window);
        column->addWidget(before);
        column->addWidget(scroll);
        column->addWidget(after);
        window.resize(460, 480);

        layout.setDataSource(&source);
        view->setScheduleLayout(&layout);
        view->setDataSource(&source);
        view->setDelegate(&delegate);
        delegate.source = &source;
        scroll->setDelegate(view);
        window.show();
        test::processAll();
        // The view needs its full document height before the scroll bar is set, since a scroll bar
        // clamps its value to its current range.
        view->refresh(true);
        // 07:00 to about 14:00 in sight: the Monday block from 515 to 625.
        scroll->verticalScrollBar()->setValue(400);
        test::processAll();
        // Drops whatever the set-up caused, so a test finds only its own calls.
        delegate.calls.clear();
    }
    // The scroll view's delegate is the view it also owns. Detaching it first keeps the scroll
    // view from calling into it while the window is taking both down.
    void TearDown() override { scroll->setDelegate(nullptr); }

    // Asks the layout about the source's present values, not the view, so after an edit this is
    // where the period ought to be, even before the view has caught up.
    QRectF frameOf(int index) const { return layout.attributesForItem(source.periods.at(index), index).frame; }
    void press(const QPointF& p) { sendScheduleMouse(view, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton); }
    void move(const QPointF& p) { sendScheduleMouse(view, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton); }
    void release(const QPointF& p) { sendScheduleMouse(view, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton); }
    // Qt delivers a double click as press, release, double-click, release. The first pair is an
    // ordinary click, so clear and select calls are recorded as well, and tests pick out the call
    // they want by name.
    void doubleClick(const QPointF& p) {
        press(p);
        release(p);
        sendScheduleMouse(view, QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
        release(p);
    }
    // An empty place: Tuesday at the Monday block's height.
    QPointF emptyPoint() const { return frameOf(0).center() + QPointF(layout.dayWidth(), 0); }
};

// Follows one item widget through three states: in place, floating once its period is out of
// sight, and hidden in the pool. Comparing pointers proves that the same widget is reused and not
// made anew.
TEST_F(ScheduleViewTest, ShowsOnlyWhatMeetsTheVisibleRectangleAndReusesViews) {
    ASSERT_NE(view->itemView(0), nullptr);
    EXPECT_EQ(view->itemView(0)->geometry(), frameOf(0).toAlignedRect());
    EXPECT_EQ(view->itemView(0)->configuration().informativeText, QStringLiteral("Work"));
    EXPECT_EQ(view->itemView(0)->configuration().title, QStringLiteral("09:00"));
    EXPECT_EQ(view->height(), static_cast<int>(layout.documentHeight()));
    const size_t markersInSight = view->decorationViews().size();
    // Two hours take 110 points, so an hour takes 55 and 400 points show a little over 7 hours.
    // Fewer than 25 markers means that the view didn't make one for each hour line of the day.
    EXPECT_GE(markersInSight, 7u);
    EXPECT_LT(markersInSight, 25u);

    ScheduledActivationView* shown = view->itemView(0);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    test::processAll();
    // Far below, the block is a floating sliver under the header.
    ASSERT_TRUE(view->visibleItemLayoutAttributes().count(0));
    EXPECT_TRUE(view->visibleItemLayoutAttributes().at(0).isFloating);
    EXPECT_EQ(view->itemView(0), shown) << "the same view serves the sliver";

    // With floating off, an out-of-sight period has no attributes and so no view. The plain
    // refresh is enough to apply the changed setting.
    layout.keepClosestUnreachableItemsFloating = false;
    view->refresh();
    EXPECT_EQ(view->itemView(0), nullptr);
    // The old pointer may still be read because recycling hides the widget and doesn't delete it.
    EXPECT_FALSE(shown->isVisible()) << "recycled";
    layout.keepClosestUnreachableItemsFloating = true;
    scroll->verticalScrollBar()->setValue(400);
    test::processAll();
    EXPECT_EQ(view->itemView(0), shown) << "taken back from the pool";
    EXPECT_TRUE(shown->isVisible());
}

TEST_F(ScheduleViewTest, PeriodsLieAboveTheHourLinesAndBelowThePresentsLine) {
    ScheduledActivationView* item = view->itemView(0);
    ASSERT_NE(item, nullptr);
    const auto markers = view->decorationViews();
    const auto children = view->children();
    // Qt paints sibling widgets in the order of the children list, so a higher index lies on top.
    const auto stackPosition = [&](QObject* child) { return children.indexOf(child); };
    int hourLines = 0;
    bool present = false;
    for (HourMarkerView* marker : markers) {
        // A dot position above 0 tells the present's line from the hour lines, which are markers
        // of the same class.
        if (marker->dotPosition() > 0) {
            present = true;
            EXPECT_GT(stackPosition(marker), stackPosition(item)) << "the present's line on top";
        } else {
            ++hourLines;
            EXPECT_LT(stackPosition(marker), stackPosition(item)) << "hour lines below";
        }
    }
    EXPECT_GT(hourLines, 0);
    EXPECT_TRUE(present) << "10:00 of the manual clock's Monday is in sight";
}

// The present's line on top of everything, but never through a period's start time: where it
// crosses the band of a time it breaks, and it goes on over the rest of the week.
TEST_F(ScheduleViewTest, ThePresentsLineBreaksWhereItWouldStrikeThroughAStartTime) {
    // Monday 10:00 is now: one period began 5 minutes ago (the line meets its time), one at 9:00
    // on Tuesday (the line crosses its body well below its time), Wednesday is empty.
    source.periods = {viewTestPeriod(2, 9.0 + 55.0 / 60, 1, 1), viewTestPeriod(3, 9, 2, 1)};
    // The periods were replaced as a whole. At 55 points an hour, five minutes put the line about
    // 4.6 points below the top of Monday's block, within the band of its start time.
    view->refresh(true);
    test::processAll();
    HourMarkerView* present = nullptr;
    for (HourMarkerView* marker : view->decorationViews())
        if (marker->dotPosition() > 0) present = marker;
    ASSERT_NE(present, nullptr);
    ASSERT_NE(view->itemView(0), nullptr);
    ASSERT_NE(view->itemView(1), nullptr);
    ASSERT_TRUE(view->itemView(0)->titleShown());
    // The marker's own y plus the line's offset within it gives the pixel row in the view's
    // coordinates. The check below adds 0.5 to test the middle of that row.
    const int row = static_cast<int>(std::floor(present->y() + present->lineY()));
    ASSERT_TRUE(view->itemView(0)->titleBand().translated(view->itemView(0)->pos()).contains(
        QPointF(view->itemView(0)->x() + 10, row + 0.5)))
        << "the fixture puts the line on Monday's start time";

    // The grab covers the whole view, so view coordinates serve directly as pixel positions, given
    // one pixel per point.
    const QImage picture = view->grab().toImage();
    const QColor red = present->lineColor();
    // Gives the part of the row from left up to, but not including, right whose pixels lie within
    // 40 of the line's colour in each channel. The tolerance allows for blending, and the lower
    // bound of 1 prevents a division by zero.
    const auto redShare = [&](int left, int right) {
        int reds = 0;
        for (int x = left; x < right; ++x) {
            const QColor pixel = picture.pixelColor(x, row);
            if (std::abs(pixel.red() - red.red()) < 40 && std::abs(pixel.green() - red.green()) < 40 &&
                std::abs(pixel.blue() - red.blue()) < 40)
                ++reds;
        }
        return double(reds) / std::max(1, right - left);
    };
    struct Case {
        const char* name;
        QRect column;
        bool struck;
    };
    const QRect monday = view->itemView(0)->geometry();
    const QRect tuesday = view->itemView(1)->geometry();
    // Wednesday has no item view to ask, so Tuesday's block is shifted right by its own width.
    const QRect wednesday = tuesday.translated(tuesday.width(), 0);
    const Case cases[] = {{"Monday, over the start time", monday, false},
                          {"Tuesday, over the period's body", tuesday, true},
                          {"Wednesday, no period", wednesday, true}};
    for (const Case& c : cases) {
        // A few pixels at each side are skipped to keep the columns' borders out of the count. A
        // struck column may still miss up to a tenth, but over the start time not one pixel may be
        // red, so the line has to break across the whole measured width and not just behind the
        // digits.
        const double share = redShare(c.column.left() + 4, c.column.right() - 3);
        if (c.struck)
            EXPECT_GT(share, 0.9) << c.name;
        else
            EXPECT_EQ(share, 0.0) << c.name;
    }
}

// The period is clicked where its sliver lies, not at its true place, which is out of sight above.
TEST_F(ScheduleViewTest, ClickingAFloatingSliverSelectsItsPeriodAsFloating) {
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    test::processAll();
    const auto& sliver = view->visibleItemLayoutAttributes().at(0);
    ASSERT_TRUE(sliver.isFloating);
    press(sliver.frame.center());
    release(sliver.frame.center());
    const auto selected = delegate.named("select");
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].index, 0);
    EXPECT_TRUE(selected[0].floating) << "so the pane scrolls the whole period into sight";
}

// The limits differ and are exclusive: more than 2 points starts a move from a period, more than 4
// an insert from empty space. A click on a period still ends with "end", whereas a refused insert
// doesn't.
TEST_F(ScheduleViewTest, ASmallMoveIsAClickAndABiggerOneADrag) {
    const struct {
        const char* name;
        bool onItem;
        double distance;
        std::vector<std::string> calls;
    } cases[] = {
        {"1.5 from a period: a click", true, 1.5, {"clear", "select", "end"}},
        {"2.0 from a period: still a click", true, 2.0, {"clear", "select", "end"}},
        {"2.5 from a period: a move", true, 2.5, {"clear", "select", "willBegin", "drag", "end"}},
        {"4.0 from empty space: nothing", false, 4.0, {"clear"}},
        {"4.5 from empty space: an insert", false, 4.5, {"clear", "insert"}},
    };
    for (const auto& c : cases) {
        delegate.calls.clear();
        const QPointF start = c.onItem ? frameOf(0).center() : emptyPoint();
        const QPointF moved = start + QPointF(0, c.distance);
        press(start);
        move(moved);
        // The first move beyond the limit only begins the drag; the second one sends the
        // translation. That is why "drag" appears once for two moves.
        move(moved);
        release(moved);
        EXPECT_EQ(delegate.names(), c.calls) << c.name;
        EXPECT_EQ(view->selectionSet(), c.onItem ? std::set<int>{0} : std::set<int>{}) << c.name;
        EXPECT_EQ(view->itemView(0)->isSelected(), c.onItem) << c.name;
    }
    // Measured as a straight line: 1.5 across and 1.5 down is more than 2.
    delegate.calls.clear();
    press(frameOf(0).center());
    // The distance is the square root of 1.5² + 1.5², about 2.12, though neither direction alone
    // passes 2.
    move(frameOf(0).center() + QPointF(1.5, 1.5));
    release(frameOf(0).center() + QPointF(1.5, 1.5));
    EXPECT_EQ(delegate.named("willBegin").size(), 1u);
}

// The recording delegate leaves the period where it is, so the frame read at the start holds for
// all the cases.
TEST_F(ScheduleViewTest, APressOnAnEdgeBandResizesThatEdgeAndElsewhereMoves) {
    const QRectF frame = frameOf(0);
    const struct {
        const char* name;
        QPointF start;
        std::string call;
        std::optional<ItemEdge> edge;
    } cases[] = {
        {"top band", {frame.center().x(), frame.top() + 3}, "resize", ItemEdge::top},
        {"bottom band", {frame.center().x(), frame.bottom() - 3}, "resize", ItemEdge::bottom},
        {"middle", frame.center(), "drag", std::nullopt},
    };
    for (const auto& c : cases) {
        delegate.calls.clear();
        press(c.start);
        move(c.start + QPointF(0, 10));
        move(c.start + QPointF(1, 20));
        release(c.start + QPointF(1, 20));
        // Two moves give one call, as the first only starts the drag. Its translation is (1, 20),
        // the full way from the press, and not (1, 10), the step since the previous move.
        const auto acts = delegate.named(c.call);
        ASSERT_EQ(acts.size(), 1u) << c.name;
        EXPECT_EQ(acts[0].index, 0) << c.name;
        EXPECT_EQ(acts[0].edge, c.edge) << c.name;
        EXPECT_EQ(acts[0].point, QPointF(1, 20)) << c.name << ": measured from the press";
        EXPECT_EQ(delegate.named("willBegin").at(0).point, c.start) << c.name;
    }
}

TEST_F(ScheduleViewTest, TheCursorShowsAResizeOverAnEdgeBand) {
    const QRectF frame = frameOf(0);
    // No button is held, so these are hovering moves and start no drag.
    sendScheduleMouse(view, QEvent::MouseMove, {frame.center().x(), frame.top() + 2}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(view->cursor().shape(), Qt::SizeVerCursor);
    sendScheduleMouse(view, QEvent::MouseMove, frame.center(), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
}

// The new period is Tuesday 10:00 for a quarter of an hour, under the empty point. Five points
// pass the limit of 4 and trigger the insert, after which the same drag goes on as a resize of the
// new period's bottom edge.
TEST_F(ScheduleViewTest, ADragOnEmptySpaceInsertsAPeriodThatGrowsWithThePointer) {
    delegate.periodToInsert = viewTestPeriod(3, 10, 0.25);
    const QPointF start = emptyPoint();
    press(start);
    move(start + QPointF(0, 5));
    ASSERT_EQ(delegate.named("insert").size(), 1u);
    EXPECT_EQ(delegate.named("insert")[0].point, start) << "at the press point";
    // The source held one period, so the appended one has index 1, and the view selects it without
    // a second press.
    EXPECT_EQ(view->selectionSet(), std::set<int>{1});
    EXPECT_EQ(delegate.named("select").back().index, 1);
    move(start + QPointF(0, 30));
    const auto resizes = delegate.named("resize");
    ASSERT_EQ(resizes.size(), 1u);
    EXPECT_EQ(resizes[0].index, 1);
    EXPECT_EQ(resizes[0].edge, ItemEdge::bottom);
    // The translation counts from the original press and includes the 5 points that triggered the
    // insert.
    EXPECT_EQ(resizes[0].point, QPointF(0, 30));
    release(start + QPointF(0, 30));
    EXPECT_EQ(delegate.names().back(), "end");
}

// An overshoot of 30 points scrolls 30 points a step. Counting from the second move, there is one
// step at once and then one for each full tenth of a second.
TEST_F(ScheduleViewTest, ADragHeldBeyondTheEdgeScrollsEveryTenthOfASecond) {
    QScrollBar* bar = scroll->verticalScrollBar();
    const QPointF start = frameOf(0).center();
    // 30 points below the visible rectangle's bottom.
    const QPointF beyond(start.x(), bar->value() + scroll->viewport()->height() + 30);
    press(start);
    move(beyond);
    ASSERT_TRUE(view->autoscrollRunning());
    const int scrolledFrom = bar->value();
    move(beyond);
    EXPECT_EQ(bar->value(), scrolledFrom + 30);
    ASSERT_EQ(delegate.named("drag").size(), 1u);
    const double firstTranslation = delegate.named("drag").back().point.y();
    // The pointer stays put on the screen while the content moves up by 30 under it, so in content
    // coordinates it is 30 further from the press.
    EXPECT_DOUBLE_EQ(firstTranslation, beyond.y() + 30 - start.y()) << "the scrolled content counts";

    // Held still: each tenth of a second scrolls on and sends a larger translation.
    uiClock.advance(0.04);
    EXPECT_EQ(delegate.named("drag").size(), 1u);
    // 0.04 and 0.07 make 0.11 seconds, just past the first tick, so exactly one more step has run.
    uiClock.advance(0.07);
    ASSERT_EQ(delegate.named("drag").size(), 2u);
    EXPECT_EQ(bar->value(), scrolledFrom + 60);
    EXPECT_DOUBLE_EQ(delegate.named("drag").back().point.y(), firstTranslation + 30);
    // At 0.41 seconds four ticks have passed. With the move's own step that makes 5 drags and 5 ×
    // 30 = 150 points.
    uiClock.advance(0.3);
    EXPECT_EQ(delegate.named("drag").size(), 5u);
    EXPECT_EQ(bar->value(), scrolledFrom + 150);

    release(beyond);
    EXPECT_FALSE(view->autoscrollRunning());
    uiClock.advance(1.0);
    EXPECT_EQ(delegate.named("drag").size(), 5u) << "nothing after the release";
    EXPECT_EQ(bar->value(), scrolledFrom + 150);
}

TEST_F(ScheduleViewTest, HidingTheViewMidDragStopsTheAutoscroll) {
    const QPointF start = frameOf(0).center();
    press(start);
    // The block's centre is at 570, so 600 further down is 1170, well beyond the visible end at
    // 800.
    move(start + QPointF(0, 600));
    ASSERT_TRUE(view->autoscrollRunning());
    window.hide();
    EXPECT_FALSE(view->autoscrollRunning());
    // No release is ever sent. Hiding alone must end the drag, so the count taken here has to stay
    // the same while the clock runs on.
    const auto drags = delegate.named("drag").size();
    uiClock.advance(0.5);
    EXPECT_EQ(delegate.named("drag").size(), drags);
    EXPECT_FALSE(view->isDragging());
}

TEST_F(ScheduleViewTest, DoubleClicksOpenAPeriodOrAddOneOnEmptySpace) {
    doubleClick(frameOf(0).center());
    const auto onItem = delegate.named("doubleClickItem");
    ASSERT_EQ(onItem.size(), 1u);
    EXPECT_EQ(onItem[0].index, 0);
    EXPECT_EQ(onItem[0].itemView, view->itemView(0));
    EXPECT_TRUE(delegate.named("doubleClickAt").empty());

    delegate.calls.clear();
    doubleClick(emptyPoint());
    const auto onEmpty = delegate.named("doubleClickAt");
    ASSERT_EQ(onEmpty.size(), 1u);
    EXPECT_EQ(onEmpty[0].point, emptyPoint());
    EXPECT_TRUE(delegate.named("doubleClickItem").empty());
    // The period opened above was still selected; the press on empty space has cleared it.
    EXPECT_TRUE(view->selectionSet().empty());
}

// Only presses are sent, so the menu is asked for on the press, not the release. The period is
// selected before its menu is requested, and a press on the background clears that selection
// first.
TEST_F(ScheduleViewTest, RightClicksAskForTheMenuOfAPeriodOrOfTheBackground) {
    sendScheduleMouse(view, QEvent::MouseButtonPress, frameOf(0).center(), Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(delegate.names(), (std::vector<std::string>{"clear", "select", "itemMenu"}));
    delegate.calls.clear();
    sendScheduleMouse(view, QEvent::MouseButtonPress, emptyPoint(), Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(delegate.names(), (std::vector<std::string>{"clear", "backgroundMenu"}));
    EXPECT_TRUE(view->selectionSet().empty());
}

// List order and keyboard order differ on purpose: the indexes run 0, 2, 1, 3, since the view goes
// by day and start time. The week begins on Monday, so Sunday comes last although its day number
// is 1.
TEST_F(ScheduleViewTest, TheKeyboardReachesEveryPeriodAndEachIsNamed) {
    source.profiles[2] = {"Home", ScheduleColor{0.9, 0.5, 0.1, 1}};
    // Keyboard order: Monday 09:00, Monday 13:00, Wednesday 22:00 (out of sight), Sunday 07:00.
    source.periods.push_back(viewTestPeriod(4, 22, 1, 2));
    source.periods.push_back(viewTestPeriod(2, 13, 1));
    ActivationPeriod off = viewTestPeriod(1, 7, 1);
    off.activationType = 1;
    source.periods.push_back(off);
    view->refresh(true);
    // Keyboard focus needs an active window. Starting from the button before the schedule, the
    // first Tab has to enter it at the earliest period.
    QApplication::setActiveWindow(&window);
    before->setFocus();
    test::processAll();

    const struct {
        int index;
        const char* name;
    } expected[] = {{0, "Monday: Profile Work. Starts at 09:00"},
                    {2, "Monday: Profile Automatic. Starts at 13:00"},
                    {1, "Wednesday: Profile Home. Starts at 22:00"},
                    {3, "Sunday: Profile Off. Starts at 07:00"}};
    for (const auto& e : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        test::processAll();
        EXPECT_EQ(view->selectionSet(), std::set<int>{e.index}) << e.name;
        ScheduledActivationView* item = view->itemView(e.index);
        // Wednesday 22:00 lies out of sight and has no full view until Tab reaches it, so a view
        // here shows that moving the focus also scrolled and created the item.
        ASSERT_NE(item, nullptr) << e.name << ": scrolled into sight";
        EXPECT_EQ(QApplication::focusWidget(), item) << e.name;
        EXPECT_TRUE(view->visibleRect().intersects(QRectF(item->geometry()))) << e.name;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromUtf8(e.name));
        EXPECT_EQ(accessible->text(QAccessible::Description), QStringLiteral("Activation event"));
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), after) << "past the last period, on to the next control";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    // Tabbing out left the selection in place, and it decides where the focus comes back in.
    EXPECT_EQ(QApplication::focusWidget(), view->itemView(3)) << "back onto the selected period";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(view->selectionSet(), std::set<int>{1});

    // Arrows: down and up through the week's order, left and right to the nearest period of another day.
    const struct {
        Qt::Key key;
        int index;
    } arrows[] = {{Qt::Key_Up, 2}, {Qt::Key_Up, 0}, {Qt::Key_Right, 1}, {Qt::Key_Left, 2}, {Qt::Key_Down, 1}};
    for (const auto& a : arrows) {
        QTest::keyClick(QApplication::focusWidget(), a.key);
        EXPECT_EQ(view->selectionSet(), std::set<int>{a.index}) << a.key;
        EXPECT_EQ(QApplication::focusWidget(), view->itemView(a.index)) << a.key;
    }
    delegate.calls.clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_EQ(delegate.named("doubleClickItem").size(), 1u) << "Return opens the period";
    EXPECT_EQ(delegate.named("doubleClickItem")[0].index, 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(view->selectionSet().empty());
}

// The press action goes through the accessibility interface without any mouse event, yet has to
// both select the period and open it. The state is read from the same interface before and after,
// so it must follow the selection live.
TEST_F(ScheduleViewTest, AScreenReaderSeesASelectableItemItCanOpen) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view->itemView(0));
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::ListItem);
    EXPECT_TRUE(accessible->state().selectable);
    EXPECT_FALSE(accessible->state().selected);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(view->selectionSet(), std::set<int>{0});
    EXPECT_TRUE(accessible->state().selected);
    const auto opened = delegate.named("doubleClickItem");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].index, 0);
    EXPECT_EQ(opened[0].itemView, view->itemView(0));
}

TEST_F(ScheduleViewTest, ReloadingMovesAnEditedPeriodsView) {
    // The edit goes straight into the source and the view hears nothing of it until the reload.
    // The checks follow without processAll, so geometry and title must be updated before
    // reloadItems returns.
    source.periods[0].startTime = 10 * 3600;
    view->reloadItems({0});
    EXPECT_EQ(view->itemView(0)->geometry(), frameOf(0).toAlignedRect());
    EXPECT_EQ(view->itemView(0)->configuration().title, QStringLiteral("10:00"));
}

// The view held an item and markers from the set-up, so this checks that they are cleared away,
// and that a full refresh copes with a null layout.
TEST_F(ScheduleViewTest, WithoutALayoutNothingShows) {
    view->setScheduleLayout(nullptr);
    view->refresh(true);
    EXPECT_EQ(view->itemView(0), nullptr);
    EXPECT_TRUE(view->decorationViews().empty());
    EXPECT_TRUE(view->visibleItemLayoutAttributes().empty());
}

}  // namespace
}  // namespace kestovar::ui
