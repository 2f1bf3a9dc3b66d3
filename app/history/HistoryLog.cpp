#include "app/history/HistoryLog.h"

namespace kestovar {

const Logger& historyLog() {
    static const Logger log("History");
    return log;
}

}  // namespace kestovar
