/*
 * Checks where the week layout puts periods, hour lines and the present time, and how it turns
 * points back into days and times. The fixture joins a clock set by hand, a Berlin calendar whose
 * week starts on Monday and a list of periods; a test sets the zoom, prepares the layout, then
 * asks for attributes and compares frames. The expected numbers follow one scale: midnight lies at
 * y = 20, an hour is 55 high times the zoom, and the hours column and each day are 55 wide in a
 * 440 wide view. Preparing has to come before the questions, since it fixes the column width and
 * the day's height.
 */
#include "app/ui/schedule/layout/ScheduleViewLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/dispatch/Clock.h"

namespace kestovar::ui {
namespace {

// Every period of each day, sorted by start: more than the data side hands
// out near a window, so the layout's own choice of slivers is what is tested.
class LayoutTestSource final : public ScheduleLayoutSource {
public:
    // A period's place in this list is the index the layout reports back. periodAt() hands out
    // pointers into it, so they hold only until the list is changed.
    std::vector<ActivationPeriod> periods;
    int periodCount() const override { return static_cast<int>(periods.size()); }
    const ActivationPeriod* periodAt(int index) const override {
        return index >= 0 && index < periodCount() ? &periods[index] : nullptr;
    }
    LayoutPeriodsByDay periodsByDay(double, double, bool) const override {
        LayoutPeriodsByDay byDay;
        // The index is stored beside the period before sorting, so it still names the place in
        // `periods` and not the place within the day.
        for (int i = 0; i < periodCount(); ++i) byDay[periods[i].dayOfWeek].push_back({i, periods[i]});
        for (auto& [day, list] : byDay)
            std::stable_sort(list.begin(), list.end(),
                             [](const auto& a, const auto& b) { return a.period.startTime < b.period.startTime; });
        return byDay;
    }
};

// Days count from 1 = Sunday, and start and length are given in hours but stored in seconds. An
// activation type of 1 is what the layout reports as off.
ActivationPeriod layoutTestPeriod(int day, double startHours, double hours, bool off = false) {
    ActivationPeriod p;
    p.dayOfWeek = day;
    p.startTime = startHours * 3600;
    p.duration = hours * 3600;
    p.activationType = off ? 1 : 0;
    return p;
}

// 2024-03-31 10:00 in Berlin, the morning the clocks went forward (08:00 UTC).
constexpr double springForwardMorning = 1711872000;
// 2024-10-27 10:00 in Berlin, the morning the clocks went back (09:00 UTC).
constexpr double fallBackMorning = 1730019600;

// The clock and the calendar are declared before the layout because members are built in that
// order and the layout takes both.
class ScheduleViewLayoutTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Date::sinceUnixEpoch(springForwardMorning));
    std::shared_ptr<const Calendar> berlinMondayFirst = Calendar::fixed("Europe/Berlin", 2);
    ScheduleViewLayout layout{berlinMondayFirst, clock};
    LayoutTestSource source;
    ScheduleColors colors = ScheduleColors::fromPalette(QPalette());

    // The zoom is set first so that preparing works with it. The default width of 440 leaves (440
    // - 55) / 7 = 55 for each day.
    void prepare(double zoom, double width = 440) {
        layout.setZoomLevel(zoom);
        layout.prepare(QSizeF(width, 0), colors);
    }
    std::vector<ScheduleViewLayoutAttributes> items(const std::vector<ScheduleViewLayoutAttributes>& all) {
        std::vector<ScheduleViewLayoutAttributes> out;
        for (const auto& a : all)
            if (a.category == ElementCategory::item) out.push_back(a);
        return out;
    }
    std::vector<int> hourMarkers(const std::vector<ScheduleViewLayoutAttributes>& all) {
        std::vector<int> out;
        for (const auto& a : all)
            if (a.kind == decoration::hourMarker) out.push_back(a.index->item);
        return out;
    }
    // Ask for this after prepare(), as the height follows the zoom.
    QRectF wholeDay() const { return QRectF(0, 0, 440, layout.documentHeight()); }
};

TEST_F(ScheduleViewLayoutTest, PreparingSizesTheDayAndThinsHoursOutByZoom) {
    const struct {
        double zoom;
        double contentHeight;
        int decimation;
    } cases[] = {{1.0, 1320, 1}, {2.0, 2640, 1}, {0.5, 660, 2}, {0.25, 330, 3}, {0.15, 198, 5}, {0.1, 132, 6},
                 // A zoom of 0, below 0 or none would make the day 0 high and divide by zero: the least zoom.
                 {0.0, 132, 6}, {-1.0, 132, 6}, {NAN, 1320, 1}};
    // The day is 24 * 55 * zoom high. At 0.25 an hour is only 13.75 high, so every third line is
    // kept and the lines stand 41.25 apart. Zooms of 0 and -1 come out as 0.1, which gives 132,
    // while NAN comes out as 1, which gives 1320.
    for (const auto& c : cases) {
        prepare(c.zoom);
        EXPECT_DOUBLE_EQ(layout.contentHeight(), c.contentHeight) << c.zoom;
        EXPECT_EQ(layout.hourDecimationFactor(), c.decimation) << c.zoom;
        EXPECT_DOUBLE_EQ(layout.dayWidth(), 55) << c.zoom;
        EXPECT_TRUE(std::isfinite(layout.hourMarkerHeightTimeInterval())) << c.zoom;
    }
}

TEST_F(ScheduleViewLayoutTest, PeriodsGetTheirColumnTimeAndHeightAtEachZoom) {
    const struct {
        const char* name;
        ActivationPeriod period;
        double zoom;
        QRectF frame;
        bool off;
    } cases[] = {
        {"first weekday 01:00 for 1.5 h", layoutTestPeriod(2, 1, 1.5), 1.0, QRectF(55, 75, 55, 82.5), false},
        {"same at half zoom", layoutTestPeriod(2, 1, 1.5), 0.5, QRectF(55, 47.5, 55, 41.25), false},
        {"same at double zoom", layoutTestPeriod(2, 1, 1.5), 2.0, QRectF(55, 130, 55, 165), false},
        {"Sunday last in a Monday week", layoutTestPeriod(1, 9, 8), 1.0, QRectF(385, 515, 55, 440), false},
        {"an off period", layoutTestPeriod(4, 22, 2, true), 1.0, QRectF(165, 1230, 55, 110), true},
        {"day 0 in Sunday's column", layoutTestPeriod(0, 0, 1), 1.0, QRectF(385, 20, 55, 55), false},
        {"day 9 in Saturday's column", layoutTestPeriod(9, 0, 1), 1.0, QRectF(330, 20, 55, 55), false},
        {"a start past the day on the bottom line", layoutTestPeriod(3, 25, 1), 1.0, QRectF(110, 1340, 55, 55), false},
        {"an end at 24:00 on the bottom line", layoutTestPeriod(3, 23, 1), 1.0, QRectF(110, 1285, 55, 55), false},
    };
    // A frame's top is 20 + 55 * zoom * start and its height 55 * zoom * hours: 01:00 for 1.5 h at
    // half zoom gives 47.5 and 41.25. Days outside 1 to 7 are clamped, not wrapped: 0 becomes
    // Sunday and 9 Saturday, where wrapping would give Saturday and Monday. A start at 25 h is
    // held at 24:00, y = 1340, but keeps its full height and so reaches past the day.
    for (const auto& c : cases) {
        prepare(c.zoom);
        const auto a = layout.attributesForItem(c.period, 4);
        EXPECT_EQ(a.frame, c.frame) << c.name;
        EXPECT_EQ(a.isOff, c.off) << c.name;
        EXPECT_EQ(a.index, ElementIndex::period(4)) << c.name;
        EXPECT_EQ(a.category, ElementCategory::item) << c.name;
        EXPECT_FALSE(a.isFloating) << c.name;
    }
}

TEST_F(ScheduleViewLayoutTest, ColumnsFollowTheCalendarsFirstWeekday) {
    ScheduleViewLayout sundayFirst(Calendar::fixed("Europe/Berlin", 1), clock);
    sundayFirst.prepare(QSizeF(440, 0), colors);
    EXPECT_EQ(sundayFirst.attributesForItem(layoutTestPeriod(1, 0, 1), 0).frame.x(), 55);
    EXPECT_EQ(sundayFirst.attributesForItem(layoutTestPeriod(7, 0, 1), 0).frame.x(), 385);
}

TEST_F(ScheduleViewLayoutTest, DayOfWeekUnderXClampsToTheFirstAndLastColumns) {
    prepare(1.0);
    const struct {
        double x;
        int weekday;
    } cases[] = {{0, 2}, {54, 2}, {55, 2}, {109.9, 2}, {110, 3}, {250, 5}, {384.9, 7}, {385, 1}, {440, 1}, {900, 1}};
    // The column is the whole part of (x - 55) / 55, so a border belongs to the day on its right:
    // 109.9 is still Monday, 110 is Tuesday. The hours column counts as the first day, and x =
    // 440, which would be an eighth column, as the last.
    for (const auto& c : cases) {
        EXPECT_EQ(layout.dayOfWeekAtX(c.x), c.weekday) << c.x;
    }
}

TEST_F(ScheduleViewLayoutTest, AViewNoWiderThanTheHoursColumnStillAnswers) {
    // These widths leave nothing, or less than nothing, for the seven days: 30 - 55 is -25. The
    // day width must stay positive all the same and each x must give a real weekday; which one is
    // left open.
    for (double width : {0.0, 30.0, 55.0}) {
        prepare(1.0, width);
        EXPECT_GT(layout.dayWidth(), 0) << width;
        for (double x : {-10.0, 0.0, 55.0, 100.0}) {
            const int day = layout.dayOfWeekAtX(x);
            EXPECT_GE(day, 1) << width << " " << x;
            EXPECT_LE(day, 7) << width << " " << x;
        }
    }
}

TEST_F(ScheduleViewLayoutTest, YAndTimeConvertBothWaysWithinTheDay) {
    prepare(0.5);
    const struct {
        double seconds, y;
    } cases[] = {{0, 20}, {3600, 47.5}, {43200, 350}, {86400, 680}};
    // Half zoom makes an hour 27.5 high, so noon lies at 20 + 12 * 27.5 = 350 and the day's end at
    // 680.
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(layout.yForTime(c.seconds), c.y) << c.seconds;
        EXPECT_DOUBLE_EQ(layout.timeAtY(c.y), c.seconds) << c.y;
    }
    // Points above midnight or below 24:00 give the nearest end of the day, so a drag beyond the
    // grid cannot yield a time outside it.
    EXPECT_DOUBLE_EQ(layout.timeAtY(-100), 0);
    EXPECT_DOUBLE_EQ(layout.timeAtY(5000), 86400);
}

TEST_F(ScheduleViewLayoutTest, HourLinesAreColouredByTimeOfDayAndThinnedOut) {
    clock->setNow(Date::sinceUnixEpoch(springForwardMorning + 1800));  // 10:30, near no hour
    prepare(1.0);
    const auto all = layout.attributesForElements(wholeDay());
    const auto hours = hourMarkers(all);
    // Both ends of the day have a line, 0 and 24, hence 25.
    ASSERT_EQ(hours.size(), 25u);
    for (const auto& a : all) {
        if (a.kind != decoration::hourMarker) continue;
        const int h = a.index->item;
        // 8 and 18 themselves still count as day; night is up to 7 and from 19 on.
        const QColor expected = h < 8 || h > 18 ? colors.hourLineNight : h == 12 ? colors.hourLineNoon : colors.hourLineDay;
        EXPECT_EQ(a.lineColor, expected) << h;
        // The frame is 10 high with the hour at its middle: 08:00 lies at 460, so its frame runs
        // from 455 to 465.
        EXPECT_EQ(a.frame, QRectF(0, 20 + 55 * h - 5, 440, 10)) << h;
        // Hour lines lie below everything else: periods are at 0, floating slivers at 10 and the
        // present time at 100.
        EXPECT_EQ(a.zIndex, -20);
        EXPECT_EQ(a.dotPosition, -1);
        EXPECT_FALSE(a.textIsHidden) << h;
    }

    const struct {
        double zoom;
        std::vector<int> hours;
    } thinned[] = {{0.15, {0, 5, 10, 15, 20}}, {0.1, {0, 6, 12, 18, 24}}, {0.5, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24}}};
    // Counting starts at midnight. A step of 5 does not divide 24, so the last line is 20 and the
    // day's end has none; steps of 2 and 6 do reach 24.
    for (const auto& c : thinned) {
        prepare(c.zoom);
        EXPECT_EQ(hourMarkers(layout.attributesForElements(wholeDay())), c.hours) << c.zoom;
    }
}

// Periods are stored as wall-clock seconds after midnight; on the days the clocks
// change, the time elapsed since midnight is an hour off the clock on the wall.
TEST_F(ScheduleViewLayoutTest, ThePresentIsPlacedByTheWallClockOnDaysTheClocksChange) {
    const struct {
        const char* name;
        double unixSeconds;
        int weekday;
    } cases[] = {{"spring forward, Sunday 10:00", springForwardMorning, 1},
                 {"fall back, Sunday 10:00", fallBackMorning, 1},
                 {"an ordinary Monday 10:00", springForwardMorning + 8 * 86400 - 3600 * 0, 2}};
    prepare(1.0);
    for (const auto& c : cases) {
        // The clock moves without another prepare(), so the present has to be read when the
        // attributes are asked for. The Monday case shows it: its dot must leave Sunday's column.
        clock->setNow(Date::sinceUnixEpoch(c.unixSeconds));
        const auto wall = ScheduleViewLayout::wallTime(clock->now(), *berlinMondayFirst);
        // Time elapsed since midnight would be 9 h (32400) in spring and 11 h (39600) in autumn,
        // one hour line off either way.
        EXPECT_DOUBLE_EQ(wall.timeOfDay, 36000) << c.name;
        EXPECT_EQ(wall.weekday, c.weekday) << c.name;

        const auto all = layout.attributesForElements(wholeDay());
        EXPECT_DOUBLE_EQ(layout.now(), 36000) << c.name;
        const auto current = std::find_if(all.begin(), all.end(), [](const auto& a) { return a.kind == decoration::currentHourMarker; });
        ASSERT_NE(current, all.end()) << c.name;
        EXPECT_EQ(current->frame, QRectF(0, 20 + 10 * 55 - 5, 440, 10)) << c.name;
        EXPECT_DOUBLE_EQ(current->representedTimeOfDay, 36000) << c.name;
        // The dot stands at the left edge of today's column: 385 for Sunday, the last of a Monday
        // week, and 55 for Monday.
        EXPECT_DOUBLE_EQ(current->dotPosition, 55 + 55 * (c.weekday == 1 ? 6 : 0)) << c.name;
        EXPECT_EQ(current->zIndex, 100);
        EXPECT_EQ(current->lineColor, colors.currentTime);
        // The 10:00 label gives way to the present's; 09:00 and 11:00 keep theirs.
        for (const auto& a : all) {
            if (a.kind != decoration::hourMarker) continue;
            EXPECT_EQ(a.textIsHidden, a.index->item == 10) << c.name << " hour " << a.index->item;
        }
    }
}

TEST_F(ScheduleViewLayoutTest, OutOfSightPeriodsFloatAsSliversAtTheEdgesOfTheRectangle) {
    // Monday (column 0): 02-03 behind the header, 10-11 in sight, 20-21 and 22-23 below.
    source.periods = {layoutTestPeriod(2, 22, 1), layoutTestPeriod(2, 10, 1), layoutTestPeriod(2, 2, 1),
                      layoutTestPeriod(2, 20, 1)};
    layout.setDataSource(&source);
    layout.coveredTop = ScheduleViewLayout::headerHeight;  // a header floating over the view
    prepare(1.0);
    // 08:00 lies at 20 + 8 * 55 = 460 and 14:00 at 790.
    const QRectF visible(0, 460, 440, 330);  // 08:00 to 14:00
    const auto all = items(layout.attributesForElements(visible));
    // Of the four periods one is in sight, and at most one sliver floats at each edge for a day,
    // so the one at 22:00 (index 0) is left out.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].index->item, 1);
    EXPECT_FALSE(all[0].isFloating);
    EXPECT_EQ(all[0].zIndex, 0);

    // 600 merely tells the two slivers apart: the upper one starts at 451, the lower at 784.
    const auto below = std::find_if(all.begin(), all.end(), [](const auto& a) { return a.isFloating && a.frame.y() > 600; });
    ASSERT_NE(below, all.end());
    EXPECT_EQ(below->index->item, 3) << "of the two below, the one that starts earlier";
    // The sliver keeps its full height of 55 and is only moved: its top is 790 - 6, so 6 points
    // show above the lower edge.
    EXPECT_EQ(below->frame, QRectF(55, 784, 55, 55));
    EXPECT_EQ(below->zIndex, 10);

    const auto above = std::find_if(all.begin(), all.end(), [](const auto& a) { return a.isFloating && a.frame.y() < 600; });
    ASSERT_NE(above, all.end());
    EXPECT_EQ(above->index->item, 2);
    EXPECT_EQ(above->frame.bottom(), 460 + 40 + 6) << "its last 6 points show below the header";

    // With the header laid out above the view (the default), nothing is covered: the sliver shows at the very top.
    layout.coveredTop = 0;
    // No prepare() is needed after changing coveredTop; it takes effect with the next question.
    const auto uncovered = items(layout.attributesForElements(visible));
    const auto top = std::find_if(uncovered.begin(), uncovered.end(), [](const auto& a) { return a.isFloating && a.frame.y() < 600; });
    ASSERT_NE(top, uncovered.end());
    EXPECT_EQ(top->frame.bottom(), 460 + 6);
    // Put back so that the last check differs from the first in the floating switch alone.
    layout.coveredTop = ScheduleViewLayout::headerHeight;

    layout.keepClosestUnreachableItemsFloating = false;
    const auto plain = items(layout.attributesForElements(visible));
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].index->item, 1);
}

TEST_F(ScheduleViewLayoutTest, ASliverYieldsToAVisiblePeriodOfItsDay) {
    // Tuesday: 12:00-14:30 reaches past the bottom of 08:00-14:00; 20:00 floats below it.
    source.periods = {layoutTestPeriod(3, 12, 2.5), layoutTestPeriod(3, 20, 1)};
    layout.setDataSource(&source);
    prepare(1.0);
    const auto all = items(layout.attributesForElements(QRectF(0, 460, 440, 330)));
    ASSERT_EQ(all.size(), 2u);
    const auto& sliver = all[1];
    ASSERT_TRUE(sliver.isFloating);
    EXPECT_EQ(sliver.index->item, 1);
    // At the edge the sliver would start at 790 - 6 = 784, but the visible period ends at 817.5.
    // It moves down by the 33.5 of overlap, which takes it wholly below the rectangle, yet it is
    // still returned.
    EXPECT_DOUBLE_EQ(sliver.frame.top(), 20 + 14.5 * 55) << "pushed down by the overlap, to the visible period's end";
}

}  // namespace
}  // namespace kestovar::ui
