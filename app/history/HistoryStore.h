#pragma once
// The usage history: the single owner of "history.sqlite3" (or an in-memory
// database). It opens and migrates the database, records sessions and
// sample sets, aggregates, cleans, vacuums and purges on a periodic timer,
// repairs sessions left open by an earlier run, and answers the report and
// data-limit queries on its reader connections.
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "app/calendar/Calendar.h"
#include "app/history/HistoryDatabase.h"
#include "app/history/HistoryIdCaches.h"
#include "app/history/HistoryLevel.h"
#include "app/history/HistoryRecovery.h"
#include "app/history/HistoryResult.h"
#include "app/history/HistorySettings.h"
#include "app/history/HistoryTimeFrame.h"
#include "app/history/SampleSet.h"
#include "platform/dispatch/DispatchSource.h"
#include "platform/reactive/Published.h"

namespace kestovar {

class HistoryStore : public std::enable_shared_from_this<HistoryStore> {
public:
    using Level = HistoryLevel;

    static constexpr bool useDatabasePool = true;
    static constexpr double maxVacuumPeriod = 604800;
    static constexpr double cleanupPeriod = 300;
    static constexpr double firstPeriodicTaskDelay = 30;
    static constexpr double maxAggregationStepTime = 2.0;
    static constexpr double maxCleanupStepTime = 2.0;
    static constexpr double maxPurgeStepTime = 0.5;
    static constexpr const char* historyFile = "history.sqlite3";
    // Sample sets kept for the next save after a failed one (one day of minutes).
    static constexpr size_t maxCarriedSampleSets = 1440;

    // What the store works with; empty members take the process's own.
    struct Environment {
        std::shared_ptr<HistorySettings> settings;     // HistorySettings::standard()
        std::shared_ptr<Clock> clock;                  // Clock::current()
        std::shared_ptr<const Calendar> calendar;      // sharedCalendar()
        std::shared_ptr<DispatchQueue> callbackQueue;  // the main queue: query results, the purge hop
        std::shared_ptr<DispatchQueue> timerQueue;     // the global queue: the periodic timer's handler
    };

    // The file in the application's data folder. Opening does not fail: a
    // damaged file is set aside and a new one started; a file that cannot be
    // opened at all is left alone and the store keeps this run's history in
    // memory. Either way recoveryNotice() says so.
    static HistoryResult<std::shared_ptr<HistoryStore>> open(Environment environment = {});
    static HistoryResult<std::shared_ptr<HistoryStore>> openFile(const std::filesystem::path& file,
                                                                 Environment environment = {});
    static HistoryResult<std::shared_ptr<HistoryStore>> openInMemory(Environment environment = {});

    ~HistoryStore();

    bool inMemory() const { return database_->inMemory(); }

    // What the user is to be told about the opening, until it is taken.
    const Published<std::optional<HistoryRecovery>>& recoveryNotice() const { return recovery_; }
    // The notice, once: later calls answer none.
    std::optional<HistoryRecovery> takeRecoveryNotice();
    const std::shared_ptr<HistoryDatabase>& database() const { return database_; }

    // Sessions: written before these return; failures are logged.
    void openSession(Date start, const UUID& uuid, Session::SessionType type, std::int64_t profileId);
    void closeSession(Date end, const UUID& uuid);

    // Saves the set on the writer and returns at once; the completion runs
    // after the write (on the writer queue) with its outcome. A set for an
    // interval saved before (the clock stepped back, or two zero-length
    // samples within one second) adds into that interval's bucket and into the
    // coarser buckets it was rolled up into. A failed save writes nothing and
    // keeps nothing: the caller still holds the traffic and saves it again.
    using SaveCompletion = std::function<void(HistoryResult<HistoryDone>)>;
    void save(SampleSet set, SaveCompletion completion);
    // The same for a caller that keeps nothing: a set that could not be written
    // is carried into the next save, so no traffic is lost.
    void save(SampleSet set, std::function<void()> completion = {});
    // The same, telling the completion whether this set was written now (a
    // failure: it is carried, and written with the next save that succeeds).
    void saveCarryingFailures(SampleSet set, SaveCompletion completion);

    // One aggregation run; the result says whether it stopped on its time budget.
    void runAggregation(std::function<void(HistoryResult<bool>)> completion);
    // The cleanup, vacuum and purge that follow every aggregation run; `done` runs after the purge.
    void runCleanup(std::function<void()> done = {});
    // What the timer runs: aggregation, then cleanup, vacuum and purge.
    void runPeriodicTasks(std::function<void()> done = {});
    void startPeriodicTasks();
    // Called after each periodic run (tests).
    void setPeriodicTasksObserver(std::function<void()> observer);
    bool periodicTasksStarted() const;

    // Where a report reads. Beside the writes (the default): on a reader
    // connection, seeing whatever is committed when it starts. After the
    // writes: in the writer's order, seeing every save handed over before it
    // and none handed over after it, its answer delivered after the
    // completions of the saves it sees; it waits for the writes before it
    // (an aggregation step included).
    enum class ReadOrder { besideWrites, afterWrites };

    // Reports: the callback runs once, on the callback queue.
    using TrafficCallback = std::function<void(HistoryResult<TrafficByApp>)>;
    void trafficByAppAndDomain(const DateInterval& interval, Session::SessionType type, bool highResolution,
                               TrafficCallback onComplete, ReadOrder order = ReadOrder::besideWrites);
    void trafficByAppAndDomain(HistoryTimeFrame frame, int billingStartDay, Session::SessionType type,
                               bool highResolution, TrafficCallback onComplete,
                               ReadOrder order = ReadOrder::besideWrites);
    void profileTotals(std::int64_t profileId, Session::SessionType type, const DateInterval& since,
                       std::function<void(HistoryResult<ProfileTraffic>)> onComplete,
                       ReadOrder order = ReadOrder::besideWrites);
    // The interval of a time frame now, read in `db` on the calling thread.
    std::optional<DateInterval> dateInterval(HistoryTimeFrame frame, int billingStartDay, Session::SessionType type,
                                             SQLite::Database& db) const;

    // The privacy pane's list: remote domains with a name (not "::"), by base then name.
    // The callback runs once, on the callback queue.
    void allDomains(std::function<void(HistoryResult<std::vector<Domain>>)> onComplete);
    // Erases domains: every row whose base is one of `base`, and every row (remote
    // and local) named one of `subDomains`. Their samples move into the nameless
    // "others" domain of their side (traffic totals stay), their rows go, and the
    // erased names are overwritten in the file and its write-ahead log. Empty
    // names erase nothing. One transaction: an error undoes all of it and is
    // reported. The callback runs once, on the callback queue.
    void anonymizeDomains(std::vector<std::string> base, std::vector<std::string> subDomains,
                          std::function<void(HistoryResult<HistoryDone>)> onComplete);

    // Waits for the writes and reads queued so far (tests, shutdown).
    void waitForPendingWork() const;
    // Stops the periodic tasks and closes the database for good once the work queued so far has
    // run, leaving no -wal or -shm file (HistoryDatabase::close). What the application does before
    // it ends.
    void close();

private:
    HistoryStore(std::shared_ptr<HistoryDatabase> database, Environment environment);
    static HistoryResult<std::shared_ptr<HistoryStore>> finishOpening(std::shared_ptr<HistoryDatabase> database,
                                                                      Environment environment);
    static HistoryResult<std::shared_ptr<HistoryStore>> tryOpenFile(const std::filesystem::path& file,
                                                                    const Environment& environment);
    static HistoryResult<std::shared_ptr<HistoryStore>> openInMemoryAfter(HistoryRecovery recovery,
                                                                          Environment environment);
    void setRecoveryNotice(HistoryRecovery recovery);
    // The file check, migrations and open-time upkeep; fails when the file is
    // damaged or the schema could not be brought up to date.
    HistoryResult<HistoryDone> migrate();
    void startRepair();
    void saveSet(SampleSet set, bool carryOnFailure, SaveCompletion completion);
    void vacuumIfDue(SQLite::Database& db, int markedCount);
    void startPurge(HistoryResult<int> cleanup, std::function<void()> done);
    void checkpoint(std::function<void()> done);
    template <typename T>
    void deliver(std::function<void(HistoryResult<T>)> callback, HistoryResult<T> result) const {
        if (!callback) return;
        env_.callbackQueue->async([callback = std::move(callback), result = std::move(result)]() mutable {
            callback(std::move(result));
        });
    }
    void checkpointAfterErasing(std::function<void()> done);
    void read(ReadOrder order, HistoryDatabase::ReadJob job);
    void deliverReadFailure(const TrafficCallback& onComplete, std::exception_ptr error) const;
    void readTraffic(SQLite::Database& db, const DateInterval& interval, Session::SessionType type,
                     bool highResolution, const TrafficCallback& onComplete) const;

    std::shared_ptr<HistoryDatabase> database_;
    Environment env_;
    HistoryIdCaches caches_;                // writer queue only
    std::deque<SampleSet> carriedSets_;     // writer queue only
    mutable std::mutex timerMutex_;
    std::shared_ptr<DispatchSourceTimer> periodicTaskTimer_;
    std::function<void()> periodicObserver_;
    std::mutex recoveryMutex_;
    Published<std::optional<HistoryRecovery>> recovery_{std::nullopt};
};

}  // namespace kestovar
