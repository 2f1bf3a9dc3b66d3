// The week in both layout directions: the header's names, the columns the
// periods are drawn in, hit testing and the arrow keys agree on one order.
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "app/ui/frame/controls/views/KVScrollView.h"
#include "app/ui/schedule/layout/ScheduleViewLayout.h"
#include "app/ui/schedule/layout/ScheduleWeekdays.h"
#include "app/ui/schedule/view/ScheduleView.h"
#include "app/ui/schedule/view/ScheduledActivationView.h"
#include "app/ui/schedule/view/WeekHeaderView.h"
#include "tests/app/ui/schedule/view/ScheduleViewTestSupport.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui {
namespace {

using test::sendScheduleMouse;
using test::viewTestPeriod;

class ScheduleDirectionTest : public ::testing::TestWithParam<Qt::LayoutDirection> {
protected:
    test::UiClock uiClock;
    // Monday first: Monday's column is the first one.
    ScheduleViewLayout layout{Calendar::fixed("Europe/Berlin", 2)};
    test::ListScheduleSource source;
    test::RecordingScheduleDelegate delegate;
    Qt::LayoutDirection applicationDirection = QApplication::layoutDirection();
    std::unique_ptr<QWidget> window;
    WeekHeaderView* header = nullptr;
    KVScrollView* scroll = nullptr;
    ScheduleView* view = nullptr;

    void SetUp() override {
        // The direction a right-to-left language gives the whole application.
        QApplication::setLayoutDirection(GetParam());
        uiClock.clock().setNow(Date::sinceReferenceDate(9 * 3600));
        // One period a day, 09:00 to 11:00; period i falls on weekday i + 1 (Sunday first).
        for (int weekday = 1; weekday <= 7; ++weekday) source.periods.push_back(viewTestPeriod(weekday, 9, 2));
        window = std::make_unique<QWidget>();
        window->setLocale(QLocale(QLocale::English, QLocale::UnitedKingdom));
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        // Built as the schedule pane builds it: the header above the scroll view.
        header = new WeekHeaderView(window.get());
        header->setFixedHeight(WeekHeaderView::preferredHeight);
        scroll = new KVScrollView(window.get());
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        scroll->setFixedHeight(400);
        view = new ScheduleView;
        scroll->setWidget(view);
        column->addWidget(header);
        column->addWidget(scroll);
        window->resize(760, 440);
        layout.setDataSource(&source);
        view->setScheduleLayout(&layout);
        view->setDataSource(&source);
        view->setDelegate(&delegate);
        scroll->setDelegate(view);
        window->show();
        test::processAll();
        view->refresh(true);
        scroll->verticalScrollBar()->setValue(400);  // 09:00 to 11:00 in sight
        header->setRightMargin(scroll->verticalScrollBar()->width());
        test::processAll();
    }
    void TearDown() override {
        scroll->setDelegate(nullptr);
        window.reset();
        QApplication::setLayoutDirection(applicationDirection);
    }

    // The weekday a point of the view lies in, by the layout.
    int dayAt(const QPointF& point) const { return layout.dayOfWeekAtX(point.x()); }
    QPointF centreOfDay(int weekday) const {
        const int column = columnOfWeekday(weekday, layout.firstWeekday());
        return QPointF(layout.xOfColumn(column) + layout.dayWidth() / 2, layout.yForTime(10 * 3600));
    }
    // The header's label that names a weekday, in window coordinates.
    QRect headerLabelOf(int weekday) const {
        const QString name = window->locale().standaloneDayName(qtDayOfWeek(weekday), QLocale::LongFormat);
        for (QLabel* label : header->findChildren<QLabel*>())
            if (label->accessibleName() == name) return QRect(label->mapTo(window.get(), QPoint()), label->size());
        return {};
    }
};

TEST_P(ScheduleDirectionTest, EachDaysNameStandsOverTheColumnWhereThatDayIsDrawnAndHit) {
    const char* names[] = {"", "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    for (int weekday = 1; weekday <= 7; ++weekday) {
        SCOPED_TRACE(names[weekday]);
        // Day to x and back.
        const QPointF centre = centreOfDay(weekday);
        EXPECT_EQ(dayAt(centre), weekday);
        // The period drawn there is that day's, and a click there selects it.
        ScheduledActivationView* item = view->itemView(weekday - 1);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(QRectF(item->geometry()).contains(centre));
        const auto hit = view->itemHit(centre);
        ASSERT_TRUE(hit.has_value());
        EXPECT_EQ(hit->first, weekday - 1);
        sendScheduleMouse(view, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
        sendScheduleMouse(view, QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
        EXPECT_EQ(view->selectionSet(), std::set<int>{weekday - 1});
        // The header names that day right above the column.
        const QRect label = headerLabelOf(weekday);
        ASSERT_FALSE(label.isEmpty());
        const QPoint labelCentreInView = view->mapFrom(window.get(), label.center());
        EXPECT_EQ(dayAt(QPointF(labelCentreInView)), weekday)
            << "label centre at x " << label.center().x() << " in the window";
        const QRect itemInWindow(item->mapTo(window.get(), QPoint()), item->size());
        EXPECT_LE(std::abs(label.center().x() - itemInWindow.center().x()), 2);
    }
}

TEST_P(ScheduleDirectionTest, TheArrowKeysGoToTheDayOnTheirSideOfTheScreen) {
    QApplication::setActiveWindow(window.get());
    view->setFocus();
    view->selectItem(3);  // Wednesday, mid-week
    const auto xOfSelected = [&] { return view->itemView(*view->selectionSet().begin())->geometry().center().x(); };
    const struct {
        Qt::Key key;
        int sign;  // of the move on screen
    } steps[] = {{Qt::Key_Right, +1}, {Qt::Key_Right, +1}, {Qt::Key_Left, -1}, {Qt::Key_Left, -1}, {Qt::Key_Left, -1}};
    for (const auto& step : steps) {
        const int before = xOfSelected();
        QTest::keyClick(view, step.key);
        test::processAll();
        ASSERT_EQ(view->selectionSet().size(), 1u);
        const int after = xOfSelected();
        EXPECT_EQ(after - before > 0 ? +1 : -1, step.sign) << "key " << step.key << " moved from x " << before << " to " << after;
        EXPECT_NEAR(std::abs(after - before), layout.dayWidth(), 1.5) << "one column";
    }
}

INSTANTIATE_TEST_SUITE_P(Directions, ScheduleDirectionTest, ::testing::Values(Qt::LeftToRight, Qt::RightToLeft),
                         [](const auto& info) {
                             return std::string(info.param == Qt::RightToLeft ? "RightToLeft" : "LeftToRight");
                         });

}  // namespace
}  // namespace kestovar::ui
