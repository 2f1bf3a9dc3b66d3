#pragma once
// The two menus of the top bar's period picker as plain items: the history
// menu while filtering is on (a caption and the filtered periods), the report
// menu while it is off (the live monitor, then all traffic and filtered traffic
// under their captions). Positions are those the period pickers' mappers use.
#include <string>
#include <vector>

namespace kestovar::ui {

struct PeriodMenuItem {
    enum class Kind { caption, period, separator } kind;
    std::string text;     // localized; empty for a separator
    std::string comment;  // what the translator was told
    bool enabled;         // only periods can be chosen
};

std::vector<PeriodMenuItem> historyPeriodMenu();
std::vector<PeriodMenuItem> reportPeriodMenu();

}  // namespace kestovar::ui
