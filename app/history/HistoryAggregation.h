#pragma once
// Copies the traffic of finer buckets into aligned hour and day buckets,
// keeping the top domains of each application, session and side and folding
// the rest into the nameless "other domains" rows.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <limits>
#include <memory>
#include <vector>

#include "app/calendar/Calendar.h"
#include "app/calendar/DateInterval.h"
#include "app/history/Domain.h"
#include "app/history/HistoryLevel.h"
#include "app/history/TimeBudget.h"

namespace kestovar {

struct SliceSources;
class DomainRanking;

class HistoryAggregation {
public:
    // `now` in whole seconds: buckets ending after it were stamped by a clock
    // that ran ahead and wait until the time has come.
    HistoryAggregation(SQLite::Database& db, const Calendar& calendar, Domain::IdCacheType& domains,
                       const TimeBudget& budget, std::int64_t now = std::numeric_limits<std::int64_t>::max());
    ~HistoryAggregation();

    // Walks minute -> hour -> day. True when it stopped on the budget (the
    // next run resumes where it stopped), false when every level was done.
    bool run();

    // Aggregates [from, to] of `from` level into the `to` level; false means stop.
    bool aggregate(const DateInterval& interval, const HistoryLevel& fromLevel, const HistoryLevel& toLevel);

private:
    struct Statements;
    // The rows the destination gains when it had none (rows of one key are one).
    std::int64_t addInto(std::int64_t destinationId, std::int64_t cutoffRank, const DomainRanking& ranking);
    void fillSlice(std::int64_t s, std::int64_t e, const SliceSources& sources, const HistoryLevel& toLevel);
    // The buckets it linked.
    std::int64_t link(std::int64_t destinationId, const std::vector<std::int64_t>& bucketIds);

    SQLite::Database& db_;
    const Calendar& calendar_;
    Domain::IdCacheType& domains_;
    const TimeBudget& budget_;
    std::int64_t now_;
    std::int64_t localOthers_ = 0;
    std::int64_t remoteOthers_ = 0;
    std::unique_ptr<Statements> statements_;
};

}  // namespace kestovar
