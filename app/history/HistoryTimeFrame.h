#pragma once
// The report periods the user picks, turned into date intervals.
#include <string>

namespace kestovar {

enum class HistoryTimeFrame : int { thisSession = 0, lastSession = 1, today = 2, thisWeek = 3, thisMonth = 4 };

// "This session", "Last session", "Today", "This week", "This month"
const char* description(HistoryTimeFrame frame);

}  // namespace kestovar
