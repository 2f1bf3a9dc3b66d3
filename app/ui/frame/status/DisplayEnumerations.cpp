/*
 * Turns the display enumerations into text, picks the UI mode from the filter state and report
 * period, and translates periods to and from picker indices. Two mappers pair a function for each
 * direction; the report one expects periods that have passed through reportPeriodShown(). Nothing
 * here keeps state, and values outside the known ones fall back to a default.
 */
#include "app/ui/frame/status/DisplayEnumerations.h"

namespace kestovar::ui {

std::string_view description(UIMode mode) {
    switch (mode) {
        case UIMode::filter: return "filter";
        case UIMode::monitor: return "monitor";
        case UIMode::liveReport: return "live report";
        case UIMode::report: return "report";
    }
    // Reached only by a value that matches no enumerator, such as one cast from a stored number.
    return "filter";
}

std::string_view description(TrafficCounterType type) {
    switch (type) {
        case TrafficCounterType::undefined: return "undefined";
        case TrafficCounterType::session: return "session (filtered only)";
        case TrafficCounterType::today: return "today (filtered only)";
        case TrafficCounterType::week: return "week (filtered only)";
        case TrafficCounterType::month: return "month (filtered only)";
        case TrafficCounterType::liveMonitor: return "live monitor";
        case TrafficCounterType::sessionAll: return "session (all data)";
        case TrafficCounterType::todayAll: return "today (all data)";
        case TrafficCounterType::weekAll: return "week (all data)";
        case TrafficCounterType::monthAll: return "month (all data)";
    }
    return "undefined";
}

std::string_view description(AppSortOrder order) {
    switch (order) {
        case AppSortOrder::undefined: return "undefined";
        case AppSortOrder::dataUsage: return "data usage";
        case AppSortOrder::name: return "name";
        case AppSortOrder::lastActivity: return "last activity";
        case AppSortOrder::stateThenUsage: return "state then usage";
    }
    return "undefined";
}

std::string_view description(TrafficViewType type) {
    switch (type) {
        case TrafficViewType::none: return "None";
        case TrafficViewType::lastActivity: return "Last activity";
        case TrafficViewType::bandwidthCombined: return "Bandwidth (combined)";
        case TrafficViewType::bandwidthSeparate: return "Bandwidth (separate)";
    }
    return "None";
}

UIMode uiModeFor(FilterMode sessionFilterMode, bool globalFilter, TrafficCounterType reportPeriod) {
    // Filtering wins over the period: under lockdown, todayAll still gives filter; with neither
    // lockdown nor the global filter it gives liveReport.
    if (sessionFilterMode == FilterMode::lockdown || globalFilter) return UIMode::filter;
    if (reportPeriod == TrafficCounterType::liveMonitor) return UIMode::monitor;
    // Relies on the order of the enumerators: the all-data periods must stay at sessionAll or
    // after it, and the filtered ones before it.
    if (reportPeriod >= TrafficCounterType::sessionAll) return UIMode::liveReport;
    return UIMode::report;
}

namespace {

int mapHistory(TrafficCounterType value) {
    switch (value) {
        case TrafficCounterType::today: return 2;
        case TrafficCounterType::week: return 3;
        case TrafficCounterType::month: return 4;
        // Session shares index 1 with the periods this picker does not offer, so todayAll goes to
        // 1 and comes back as session.
        default: return 1;
    }
}

TrafficCounterType unmapHistory(int index) {
    switch (index) {
        case 2: return TrafficCounterType::today;
        case 3: return TrafficCounterType::week;
        case 4: return TrafficCounterType::month;
        default: return TrafficCounterType::session;
    }
}

// All-data periods use 3 to 5 and filtered ones 8 to 11. A change here needs the same change in
// unmapReport(), or a choice would come back as another period.
int mapReport(TrafficCounterType value) {
    switch (value) {
        case TrafficCounterType::todayAll: return 3;
        case TrafficCounterType::weekAll: return 4;
        case TrafficCounterType::monthAll: return 5;
        case TrafficCounterType::session: return 8;
        case TrafficCounterType::today: return 9;
        case TrafficCounterType::week: return 10;
        case TrafficCounterType::month: return 11;
        default: return 0;  // liveMonitor, and what reportPeriodShown() turns into it
    }
}

TrafficCounterType unmapReport(int index) {
    switch (index) {
        case 3: return TrafficCounterType::todayAll;
        case 4: return TrafficCounterType::weekAll;
        case 5: return TrafficCounterType::monthAll;
        // mapReport() never gives 6 or 7; both read as session, which maps back to 8.
        case 6:
        case 7:
        case 8: return TrafficCounterType::session;
        case 9: return TrafficCounterType::today;
        case 10: return TrafficCounterType::week;
        case 11: return TrafficCounterType::month;
        default: return TrafficCounterType::liveMonitor;
    }
}

}  // namespace

const PeriodPickerMapper historyPeriodPickerMapper{mapHistory, unmapHistory};
const PeriodPickerMapper reportPeriodPickerMapper{mapReport, unmapReport};

// Folds the two periods without an entry of their own in mapReport() into liveMonitor, so the
// period shown agrees with index 0.
TrafficCounterType reportPeriodShown(TrafficCounterType period) {
    if (period == TrafficCounterType::sessionAll || period == TrafficCounterType::undefined)
        return TrafficCounterType::liveMonitor;
    return period;
}

std::string weekdaySymbol(int column, int firstWeekday, const std::array<std::string, 7>& symbols) {
    // firstWeekday counts from 1 and the symbols from 0: with firstWeekday 2, column 0 gives index
    // 1 and column 6 wraps to 0. The added 7 keeps a negative sum in range, as % keeps the sign:
    // column -2 with firstWeekday 1 gives 5.
    const int index = ((column + firstWeekday - 1) % 7 + 7) % 7;
    return symbols[static_cast<std::size_t>(index)];
}

}  // namespace kestovar::ui
