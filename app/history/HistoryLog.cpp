/*
 * Builds each logger on first use and returns that same instance afterwards.
 */
#include "app/history/HistoryLog.h"

namespace kestovar {

const Logger& historyLog() {
    static const Logger log("History");
    return log;
}

const Logger& sessionLog() {
    static const Logger log("Session");
    return log;
}

}  // namespace kestovar
