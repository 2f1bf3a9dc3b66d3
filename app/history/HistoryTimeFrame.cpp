/*
 * Maps each report period to its fixed English label.
 */
#include "app/history/HistoryTimeFrame.h"

namespace kestovar {

const char* description(HistoryTimeFrame frame) {
    switch (frame) {
        case HistoryTimeFrame::thisSession: return "This session";
        case HistoryTimeFrame::lastSession: return "Last session";
        case HistoryTimeFrame::today: return "Today";
        case HistoryTimeFrame::thisWeek: return "This week";
        case HistoryTimeFrame::thisMonth: return "This month";
    }
    // Reached only by a value cast from outside the enumerators, such as 7.
    return "";
}

}  // namespace kestovar
