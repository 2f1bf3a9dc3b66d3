#pragma once
// Copies the traffic of finer buckets into aligned hour and day buckets,
// keeping the top domains of each application, session and side and folding
// the rest into the nameless "other domains" rows.
#include <SQLiteCpp/Database.h>

#include "app/calendar/Calendar.h"
#include "app/calendar/DateInterval.h"
#include "app/history/Domain.h"
#include "app/history/HistoryLevel.h"
#include "app/history/TimeBudget.h"

namespace kestovar {

class HistoryAggregation {
public:
    HistoryAggregation(SQLite::Database& db, const Calendar& calendar, Domain::IdCacheType& domains,
                       const TimeBudget& budget)
        : db_(db), calendar_(calendar), domains_(domains), budget_(budget) {}

    // Walks minute -> hour -> day. True when it stopped on the budget (the
    // next run resumes where it stopped), false when every level was done.
    bool run();

    // Aggregates [from, to] of `from` level into the `to` level; false means stop.
    bool aggregate(const DateInterval& interval, const HistoryLevel& fromLevel, const HistoryLevel& toLevel);

private:
    SQLite::Database& db_;
    const Calendar& calendar_;
    Domain::IdCacheType& domains_;
    const TimeBudget& budget_;
};

}  // namespace kestovar
