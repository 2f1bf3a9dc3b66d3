/*
 * Holds the one table of bucket levels, from which minute(), hour() and day() pick by position, so
 * the order of the rows must not change.
 */
#include "app/history/HistoryLevel.h"

#include <fmt/format.h>

namespace kestovar {

const std::vector<HistoryLevel>& HistoryLevel::all() {
    // Times are in seconds: the hour row's 604800 keeps finer buckets for 7 days (7 * 86400).
    static const std::vector<HistoryLevel> levels{
        {0, TimeAlignment::minute, 60, 864000, 7200, -1, -1, 50},
        {1, TimeAlignment::hour, 3600, 4320000, 36000, 604800, 50, 5},
        {2, TimeAlignment::day, 86400, 31622400, 86400, 3024000, 20, 2},
    };
    return levels;
}

const HistoryLevel& HistoryLevel::minute() { return all()[0]; }
const HistoryLevel& HistoryLevel::hour() { return all()[1]; }
const HistoryLevel& HistoryLevel::day() { return all()[2]; }

std::string HistoryLevel::description() const {
    return fmt::format("Level: {} Align: {}", index, caseName(timeAlign));
}

}  // namespace kestovar
