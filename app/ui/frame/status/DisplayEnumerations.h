#pragma once
// The small value types by which the popover decides what it shows: the list's
// UI mode, the descriptions of the stored period, sort and traffic-view types,
// and the index mappings of the two period pickers.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/model/PresentationAppTreeModel.h"
#include "shared/settings/StoredEnums.h"

namespace kestovar::ui {

enum class UIMode : std::uint8_t { filter, monitor, liveReport, report };

std::string_view description(UIMode mode);
std::string_view description(TrafficCounterType type);
std::string_view description(AppSortOrder order);
std::string_view description(TrafficViewType type);

// The list's mode, first match wins: a locked-down session or the global filter
// on filters; otherwise the report period decides.
UIMode uiModeFor(FilterMode sessionFilterMode, bool globalFilter, TrafficCounterType reportPeriod);

// A picker's value/index mapping: `map` gives the menu position that shows a
// value, `unmap` the value a chosen position stands for.
struct PeriodPickerMapper {
    int (*map)(TrafficCounterType);
    TrafficCounterType (*unmap)(int);
};
extern const PeriodPickerMapper historyPeriodPickerMapper;
extern const PeriodPickerMapper reportPeriodPickerMapper;

// The report menu has no item for `sessionAll` or `undefined`; a report period
// is held as one the menu shows, so the menu never says "Live monitor" over
// data of another period. Every other value is kept.
TrafficCounterType reportPeriodShown(TrafficCounterType period);

// The weekday title of a week display's column: symbols[(column + firstWeekday - 1) mod 7],
// with the seven symbols Sunday first.
std::string weekdaySymbol(int column, int firstWeekday, const std::array<std::string, 7>& symbols);

}  // namespace kestovar::ui
