/*
 * Builds two fixed item lists through small factories that set kind and enabled flag together, so
 * captions and separators cannot be chosen. Each call localizes the texts again and returns a new
 * list. Order matters: captions and separators count as positions, so adding, removing or moving
 * an item shifts those after it, and the pickers' mappers must follow.
 */
#include "app/ui/usage/topbar/PeriodMenus.h"

#include "platform/bundle/Localized.h"

namespace kestovar::ui {
namespace {

PeriodMenuItem periodMenuCaption(const char* text, const char* comment) {
    return {PeriodMenuItem::Kind::caption, localized(text, comment), comment, false};
}

PeriodMenuItem periodMenuPeriod(const char* text, const char* comment) {
    return {PeriodMenuItem::Kind::period, localized(text, comment), comment, true};
}

PeriodMenuItem periodMenuSeparator() { return {PeriodMenuItem::Kind::separator, {}, {}, false}; }

// Shared so that both menus look up a period with the same text and comment.
constexpr const char* kPeriodMenuTodayComment = "Time range picker 'Today' item";
constexpr const char* kPeriodMenuWeekComment = "Time range picker 'This week' item";
constexpr const char* kPeriodMenuMonthComment = "Time range picker 'This month' item";

}  // namespace

// The caption holds position 0, so the periods run from 1 (This session) to 4 (This month).
std::vector<PeriodMenuItem> historyPeriodMenu() {
    return {
        periodMenuCaption("Data used:", "Time range picker 'data used' item"),
        periodMenuPeriod("This session", "Time range picker 'This session' item"),
        periodMenuPeriod("Today", kPeriodMenuTodayComment),
        periodMenuPeriod("This week", kPeriodMenuWeekComment),
        periodMenuPeriod("This month", kPeriodMenuMonthComment),
    };
}

std::vector<PeriodMenuItem> reportPeriodMenu() {
    // Both captions share one comment, as the translations already do.
    constexpr const char* captionComment = "Time range picker caption for total data used reports";
    // Today stands at positions 3 (total) and 9 (filtered) with identical text and comment, so
    // only the position tells them apart.
    return {
        periodMenuPeriod("Live monitor", "Time range picker 'Live monitor' item"),
        periodMenuSeparator(),
        periodMenuCaption("Total data:", captionComment),
        periodMenuPeriod("Today", kPeriodMenuTodayComment),
        periodMenuPeriod("This week", kPeriodMenuWeekComment),
        periodMenuPeriod("This month", kPeriodMenuMonthComment),
        periodMenuSeparator(),
        periodMenuCaption("Filtered data:", captionComment),
        // A past session, not the running one: its translation must not borrow "This session"'s.
        periodMenuPeriod("Last session", "Time range picker 'Last session' item"),
        periodMenuPeriod("Today", kPeriodMenuTodayComment),
        periodMenuPeriod("This week", kPeriodMenuWeekComment),
        periodMenuPeriod("This month", kPeriodMenuMonthComment),
    };
}

}  // namespace kestovar::ui
