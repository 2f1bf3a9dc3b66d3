/*
 * Answers traffic and profile questions from the history database asynchronously and hands each
 * result, or a failure, to the caller's callback. Explicit dates are checked before anything is
 * queued; a job then goes through read(), which picks how it is ordered against writes. Inside the
 * job a null database is answered with the failure built from the accompanying exception, and
 * otherwise HistoryQueries works out the answer. Each job holds a shared pointer to the store,
 * which keeps the store alive until the job is gone and requires it to be owned by a shared_ptr
 * beforehand.
 */
#include "app/history/HistoryLog.h"
#include "app/history/HistoryQueries.h"
#include "app/history/HistoryStore.h"
#include "app/history/TimeBudget.h"

namespace kestovar {

void HistoryStore::read(ReadOrder order, HistoryDatabase::ReadJob job) {
    if (order == ReadOrder::afterWrites)
        database_->asyncReadAfterWrites(std::move(job));
    else
        database_->asyncRead(std::move(job));
}

void HistoryStore::trafficByAppAndDomain(const DateInterval& interval, Session::SessionType type, bool highResolution,
                                         TrafficCallback onComplete, ReadOrder order) {
    // Unusable bounds are answered here without queuing a job, so wholeSeconds() in readTraffic()
    // only sees dates that passed this check.
    if (!isUsableDate(interval.start) || !isUsableDate(interval.end)) {
        deliver<TrafficByApp>(std::move(onComplete), HistoryFailure::of(HistoryError::intervalDoesNotExist));
        return;
    }
    auto self = shared_from_this();
    // The interval is captured by value because the job can run after the caller's reference has
    // ended.
    read(order, [self, interval, type, highResolution, onComplete = std::move(onComplete)](
                    SQLite::Database* db, std::exception_ptr error) {
        if (!db) {
            self->deliverReadFailure(onComplete, error);
            return;
        }
        self->readTraffic(*db, interval, type, highResolution, onComplete);
    });
}

void HistoryStore::deliverReadFailure(const TrafficCallback& onComplete, std::exception_ptr error) const {
    const auto failure = HistoryFailure::from(error);
    historyLog().error("Error reading in database: {}", failure.description);
    deliver<TrafficByApp>(onComplete, failure);
}

void HistoryStore::readTraffic(SQLite::Database& db, const DateInterval& interval, Session::SessionType type,
                               bool highResolution, const TrafficCallback& onComplete) const {
    // Started before the query and read after deliver(), so the logged time covers both the query
    // and handing over the result.
    const TimeBudget timing(env_.clock, 0);
    try {
        auto result = HistoryQueries::trafficByAppAndDomain(db, wholeSeconds(interval.start),
                                                            wholeSeconds(interval.end), type, highResolution);
        deliver<TrafficByApp>(onComplete, std::move(result));
    } catch (...) {
        const auto failure = HistoryFailure::from(std::current_exception());
        historyLog().error("Error fetching results: {}", failure.description);
        deliver<TrafficByApp>(onComplete, failure);
        // A failed query ends here, so it logs its error but no duration.
        return;
    }
    // The lower bound of zero keeps a negative elapsed time out of the log: -0.2 is printed as
    // 0.000000s.
    historyLog().info("{} for interval {} took {:f}s",
                      "trafficByAppAndDomain(inInterval:sessionType:highResolution:onComplete:)",
                      interval.description(), std::max(0.0, timing.elapsed()));
}

// Takes the open database because it is meant to run inside a read job; the clock and calendar
// come from the store's environment. The caller reports an empty result as intervalDoesNotExist.
std::optional<DateInterval> HistoryStore::dateInterval(HistoryTimeFrame frame, int billingStartDay,
                                                       Session::SessionType type, SQLite::Database& db) const {
    return HistoryQueries::dateInterval(frame, billingStartDay, type, db, *env_.clock, *env_.calendar);
}

// The period's bounds are read in the same job as its traffic: the caller (the popover's period
// picker, on the main queue) never waits on the database.
void HistoryStore::trafficByAppAndDomain(HistoryTimeFrame frame, int billingStartDay, Session::SessionType type,
                                         bool highResolution, TrafficCallback onComplete, ReadOrder order) {
    auto self = shared_from_this();
    read(order, [self, frame, billingStartDay, type, highResolution, onComplete = std::move(onComplete)](
                    SQLite::Database* db, std::exception_ptr error) {
        if (!db) {
            self->deliverReadFailure(onComplete, error);
            return;
        }
        std::optional<DateInterval> interval;
        try {
            interval = self->dateInterval(frame, billingStartDay, type, *db);
        } catch (...) {
            self->deliver<TrafficByApp>(onComplete, HistoryFailure::from(std::current_exception()));
            return;
        }
        // The empty case must be tested first, since the date checks dereference the optional. The
        // bounds come from the database and the calendar here, so they can only be checked inside
        // the job.
        if (!interval || !isUsableDate(interval->start) || !isUsableDate(interval->end)) {
            self->deliver<TrafficByApp>(onComplete, HistoryFailure::of(HistoryError::intervalDoesNotExist));
            return;
        }
        self->readTraffic(*db, *interval, type, highResolution, onComplete);
    });
}

// Only the start of `since` counts: its end is neither checked nor passed to the query. The start
// is reduced to whole seconds before queuing, so the job carries a plain integer instead of the
// interval.
void HistoryStore::profileTotals(std::int64_t profileId, Session::SessionType type, const DateInterval& since,
                                 std::function<void(HistoryResult<ProfileTraffic>)> onComplete, ReadOrder order) {
    if (!isUsableDate(since.start)) {
        deliver<ProfileTraffic>(std::move(onComplete), HistoryFailure::of(HistoryError::intervalDoesNotExist));
        return;
    }
    const std::int64_t start = wholeSeconds(since.start);
    auto self = shared_from_this();
    read(order, [self, profileId, type, start, onComplete = std::move(onComplete)](SQLite::Database* db,
                                                                                 std::exception_ptr error) {
        if (!db) {
            const auto failure = HistoryFailure::from(error);
            historyLog().error("Error reading in database: {}", failure.description);
            self->deliver<ProfileTraffic>(onComplete, failure);
            return;
        }
        try {
            self->deliver<ProfileTraffic>(onComplete, HistoryQueries::profileTotals(*db, profileId, type, start));
        } catch (...) {
            const auto failure = HistoryFailure::from(std::current_exception());
            historyLog().error("Error fetching results: {}", failure.description);
            self->deliver<ProfileTraffic>(onComplete, failure);
        }
    });
}

}  // namespace kestovar
