// The display enumerations: raw values, descriptions, order, the UI-mode
// table and the two period pickers' mappings.
#include <gtest/gtest.h>

#include "app/ui/frame/status/DisplayEnumerations.h"

namespace kestovar::ui {
namespace {

using T = TrafficCounterType;

// The raw value -1 names the undefined case of the period and of the sort order, while the view
// type has no such case and answers with an empty optional. Numbers past the tables, 9 for the
// period and 4 for the two others, are also empty, so a number out of range never turns into a
// case.
TEST(DisplayEnumerations, RawValuesOutsideTheTablesNameNoCase) {
    EXPECT_EQ(enumFromRawValue<T>(-1), T::undefined);
    EXPECT_EQ(enumFromRawValue<AppSortOrder>(-1), AppSortOrder::undefined);
    EXPECT_EQ(enumFromRawValue<TrafficViewType>(-1), std::nullopt);
    EXPECT_EQ(enumFromRawValue<T>(9), std::nullopt);
    EXPECT_EQ(enumFromRawValue<AppSortOrder>(4), std::nullopt);
    EXPECT_EQ(enumFromRawValue<TrafficViewType>(4), std::nullopt);
}

// Comparison follows the order of declaration: liveMonitor lies above month and below sessionAll,
// and undefined lies below the periods with raw values 0 to 8.
TEST(DisplayEnumerations, PeriodsOrderByDeclaration) {
    EXPECT_LT(T::month, T::liveMonitor);
    EXPECT_LT(T::liveMonitor, T::sessionAll);
    // The optional is dereferenced without a check, so each number from 0 to 8 must name a period.
    for (std::int64_t raw = 0; raw <= 8; ++raw) {
        EXPECT_LT(T::undefined, *enumFromRawValue<T>(raw));
    }
}

TEST(DisplayEnumerations, Descriptions) {
    EXPECT_EQ(description(UIMode::liveReport), "live report");
    EXPECT_EQ(description(T::sessionAll), "session (all data)");
    EXPECT_EQ(description(T::month), "month (filtered only)");
    EXPECT_EQ(description(AppSortOrder::stateThenUsage), "state then usage");
    EXPECT_EQ(description(TrafficViewType::bandwidthSeparate), "Bandwidth (separate)");
}

// The table fixes an order of precedence. The global filter or a lockdown session gives filter
// whatever the report is, so weekAll with the global flag is filter and not a live report. Without
// them the report decides: liveMonitor gives monitor, the periods that hold all data give
// liveReport, and the filtered periods and undefined give report.
TEST(DisplayEnumerations, UIModeTable) {
    struct Case {
        FilterMode session;
        bool globalFilter;
        T report;
        UIMode expected;
    };
    const Case cases[] = {
        {FilterMode::normal, false, T::liveMonitor, UIMode::monitor},
        {FilterMode::normal, true, T::liveMonitor, UIMode::filter},
        {FilterMode::lockdown, false, T::liveMonitor, UIMode::filter},
        {FilterMode::lockdown, false, T::monthAll, UIMode::filter},
        {FilterMode::passthrough, false, T::undefined, UIMode::report},
        {FilterMode::normal, false, T::session, UIMode::report},
        {FilterMode::normal, false, T::month, UIMode::report},
        {FilterMode::normal, false, T::sessionAll, UIMode::liveReport},
        {FilterMode::normal, false, T::todayAll, UIMode::liveReport},
        {FilterMode::normal, false, T::monthAll, UIMode::liveReport},
        {FilterMode::normal, true, T::weekAll, UIMode::filter},
    };
    for (const Case& c : cases)
        EXPECT_EQ(uiModeFor(c.session, c.globalFilter, c.report), c.expected)
            << description(c.report) << " global " << c.globalFilter;
}

// This mapping loses information on purpose of display: liveMonitor maps to 1, and 1 unmaps to
// session, so a round trip does not give liveMonitor back. Only the periods with a position of
// their own can survive it.
TEST(DisplayEnumerations, HistoryPickerShowsEveryOtherPeriodOnThisSession) {
    const auto& m = historyPeriodPickerMapper;
    EXPECT_EQ(m.map(T::today), 2);
    EXPECT_EQ(m.map(T::week), 3);
    EXPECT_EQ(m.map(T::month), 4);
    for (T other : {T::undefined, T::session, T::liveMonitor, T::sessionAll, T::weekAll}) {
        EXPECT_EQ(m.map(other), 1);
    }
    EXPECT_EQ(m.unmap(1), T::session);
    EXPECT_EQ(m.unmap(0), T::session);  // the caption stands for nothing else
    EXPECT_EQ(m.unmap(4), T::month);
    // An index past the last position checked above, 4, falls back to session like the caption
    // does.
    EXPECT_EQ(m.unmap(7), T::session);
}

TEST(DisplayEnumerations, ReportPickerPositions) {
    const auto& m = reportPeriodPickerMapper;
    // The positions have gaps: the periods sit at 0, at 3 to 5 and at 8 to 11. sessionAll and
    // undefined have no row here.
    const std::pair<T, int> shown[] = {{T::liveMonitor, 0}, {T::todayAll, 3}, {T::weekAll, 4}, {T::monthAll, 5},
                                       {T::session, 8},     {T::today, 9},    {T::week, 10},   {T::month, 11}};
    for (auto [value, index] : shown) {
        EXPECT_EQ(m.map(value), index) << description(value);
        EXPECT_EQ(m.unmap(index), value) << index;
    }
    for (int index : {1, 2, -1, 12, 40}) {
        EXPECT_EQ(m.unmap(index), T::liveMonitor) << index;
    }
    // The fallback depends on where the gap lies: 6 and 7, just before the filtered group that
    // begins at 8, give session, while 1 and 2 give liveMonitor.
    EXPECT_EQ(m.unmap(6), T::session);
    EXPECT_EQ(m.unmap(7), T::session);
}

// The item the report menu shows must stand for the data the list shows: every
// period the model can hold maps to an item that unmaps to that same period,
// and so to the same UI mode.
TEST(DisplayEnumerations, ReportMenuNeverShowsLiveMonitorOverOtherData) {
    for (std::int64_t raw = -1; raw <= 8; ++raw) {
        // sessionAll and undefined are replaced before the mapping. For them held is already
        // liveMonitor, which maps to 0, and 0 unmaps to liveMonitor again.
        const T held = reportPeriodShown(*enumFromRawValue<T>(raw));
        const T item = reportPeriodPickerMapper.unmap(reportPeriodPickerMapper.map(held));
        EXPECT_EQ(item, held) << raw;
        EXPECT_EQ(uiModeFor(FilterMode::normal, false, item), uiModeFor(FilterMode::normal, false, held)) << raw;
    }
    EXPECT_EQ(reportPeriodShown(T::sessionAll), T::liveMonitor);
    EXPECT_EQ(reportPeriodShown(T::undefined), T::liveMonitor);
    EXPECT_EQ(reportPeriodShown(T::todayAll), T::todayAll);
}

// The first argument is the column, counted from 0, and the second is the first day of the week,
// counted from 1 for Sunday. The symbol's index wraps after seven: column 6 with first day 2 gives
// 6 + 2 - 1 = 7, which wraps to 0, Sun.
TEST(DisplayEnumerations, WeekdayColumns) {
    const std::array<std::string, 7> symbols{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    EXPECT_EQ(weekdaySymbol(0, 2, symbols), "Mon");
    EXPECT_EQ(weekdaySymbol(6, 2, symbols), "Sun");
    EXPECT_EQ(weekdaySymbol(0, 1, symbols), "Sun");
    EXPECT_EQ(weekdaySymbol(6, 1, symbols), "Sat");
}

}  // namespace
}  // namespace kestovar::ui
