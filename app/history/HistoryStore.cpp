/*
 * Opens the history database, falling back to a new file or to memory, and runs the recording and
 * upkeep work on it. Opening goes through the migration and queues the repair, whose completion
 * starts the periodic timer for a file. Saves and upkeep are jobs on the database's writer, each
 * with a completion; the timer's chain is aggregation, marking, vacuum, purge and checkpoint, each
 * queued once the step before has ended. These jobs share the id caches and the carried sample
 * sets without a lock, so both must be touched on the writer only. Mutexes guard the timer, its
 * observer and the recovery notice.
 */
#include "app/history/HistoryStore.h"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <vector>

#include "app/history/ApplicationSupport.h"
#include "app/history/Bucket.h"
#include "app/history/HistoryAggregation.h"
#include "app/history/HistoryCleanup.h"
#include "app/history/HistoryLog.h"
#include "app/history/HistoryMigrations.h"
#include "app/history/SampleWriter.h"

namespace kestovar {
namespace {

// Fills only the empty members, so a second call changes nothing. That matters because open(),
// openFile() and openInMemory() each call it and also call one another.
HistoryStore::Environment completed(HistoryStore::Environment env) {
    if (!env.settings) env.settings = HistorySettings::standard();
    if (!env.clock) env.clock = Clock::current();
    if (!env.calendar) env.calendar = sharedCalendar();
    if (!env.callbackQueue) env.callbackQueue = DispatchQueue::main();
    if (!env.timerQueue) env.timerQueue = DispatchQueue::global();
    return env;
}

}  // namespace

// Expects an environment that completed() has filled: the methods below use its members without a
// null check.
HistoryStore::HistoryStore(std::shared_ptr<HistoryDatabase> database, Environment environment)
    : database_(std::move(database)), env_(std::move(environment)) {}

HistoryStore::~HistoryStore() {
    std::shared_ptr<DispatchSourceTimer> timer;
    {
        // The timer is taken out under the lock but cancelled after it is released, so cancel()
        // never runs with timerMutex_ held.
        std::lock_guard lock(timerMutex_);
        timer = std::move(periodicTaskTimer_);
    }
    if (timer) timer->cancel();
    if (database_->inMemory()) historyLog().info("Deinitialized");
}

void HistoryStore::close() {
    std::shared_ptr<DispatchSourceTimer> timer;
    {
        std::lock_guard lock(timerMutex_);
        timer = std::move(periodicTaskTimer_);
    }
    // The timer stops before the database closes, so that it starts no new periodic run on a
    // closed database.
    if (timer) timer->cancel();
    database_->close();
}

HistoryResult<std::shared_ptr<HistoryStore>> HistoryStore::open(Environment environment) {
    environment = completed(std::move(environment));
    const auto folder = applicationSupportDirectory();
    // Without a folder there is no path to try, so the store goes straight to memory, with a
    // notice that gives the reason.
    if (!folder) {
        HistoryRecovery recovery{HistoryRecovery::Kind::unavailable, "no home folder", {}};
        historyLog().error("History database unavailable: {}", recovery.reason);
        return openInMemoryAfter(std::move(recovery), std::move(environment));
    }
    return openFile(*folder / historyFile, std::move(environment));
}

// Tries the file, and on damage moves it away and tries the same path once more. Each other way
// out ends in memory with a notice of kind unavailable.
HistoryResult<std::shared_ptr<HistoryStore>> HistoryStore::openFile(const std::filesystem::path& file,
                                                                     Environment environment) {
    environment = completed(std::move(environment));
    historyLog().info("History file location {}", file.string());
    auto first = tryOpenFile(file, environment);
    if (first.ok()) return first;
    const HistoryFailure failure = first.error();
    if (!isDamage(failure)) {
        // Busy, unreadable or on a full disk: the file may be fine, so it is
        // left alone and this run keeps its history in memory.
        HistoryRecovery recovery{HistoryRecovery::Kind::unavailable, failure.description, {}};
        historyLog().error("History database unavailable: {}", failure.description);
        return openInMemoryAfter(std::move(recovery), std::move(environment));
    }
    historyLog().error("History database is damaged: {}", failure.description);
    // The failed attempt has released its store by now, since tryOpenFile() hands back only the
    // failure. The clock's time goes along with the move.
    const auto aside = moveDamagedFileAside(file, environment.clock->now());
    // The damaged file is still in place, so a second attempt would meet the same damage. This run
    // goes on in memory.
    if (!aside) {
        HistoryRecovery recovery{HistoryRecovery::Kind::unavailable, failure.description, {}};
        return openInMemoryAfter(std::move(recovery), std::move(environment));
    }
    auto fresh = tryOpenFile(file, environment);
    // A second failure goes to memory whatever its kind; nothing is set aside twice.
    if (!fresh.ok()) {
        historyLog().error("History database unavailable: {}", fresh.error().description);
        HistoryRecovery recovery{HistoryRecovery::Kind::unavailable, fresh.error().description, {}};
        return openInMemoryAfter(std::move(recovery), std::move(environment));
    }
    historyLog().info("Started a new history database");
    // The notice carries the first failure as its reason, together with the place the old file was
    // moved to.
    fresh.value()->setRecoveryNotice(HistoryRecovery{HistoryRecovery::Kind::setAside, failure.description, *aside});
    return fresh;
}

// Turns an exception from opening into a failure value, so that openFile() can choose by its kind.
// Failures of the migration come back the same way through finishOpening(). The environment must
// already be completed.
HistoryResult<std::shared_ptr<HistoryStore>> HistoryStore::tryOpenFile(const std::filesystem::path& file,
                                                                        const Environment& environment) {
    std::shared_ptr<HistoryDatabase> database;
    try {
        database = HistoryDatabase::openFile(file.string(), "History");
    } catch (...) {
        const auto failure = HistoryFailure::from(std::current_exception());
        historyLog().error("Unable to open history database: {}", failure.description);
        return failure;
    }
    return finishOpening(std::move(database), environment);
}

HistoryResult<std::shared_ptr<HistoryStore>> HistoryStore::openInMemoryAfter(HistoryRecovery recovery,
                                                                              Environment environment) {
    auto store = openInMemory(std::move(environment));
    // Opening in memory can fail as well; then the caller gets that error and the notice is
    // dropped.
    if (store.ok()) store.value()->setRecoveryNotice(std::move(recovery));
    return store;
}

HistoryResult<std::shared_ptr<HistoryStore>> HistoryStore::openInMemory(Environment environment) {
    std::shared_ptr<HistoryDatabase> database;
    try {
        database = HistoryDatabase::openInMemory("HistoryInMemory");
    } catch (...) {
        return HistoryFailure::from(std::current_exception());
    }
    historyLog().info("Initialized using in-memory database");
    return finishOpening(std::move(database), completed(std::move(environment)));
}

// The order matters: the rollback handler is in place before migrate() makes the first cached
// writes, and the repair is queued only on a schema that is up to date.
HistoryResult<std::shared_ptr<HistoryStore>> HistoryStore::finishOpening(std::shared_ptr<HistoryDatabase> database,
                                                                         Environment environment) {
    // The constructor is private, which rules out make_shared. The shared pointer has to exist
    // before startRepair(), which calls shared_from_this().
    std::shared_ptr<HistoryStore> store(new HistoryStore(std::move(database), std::move(environment)));
    std::weak_ptr<HistoryStore> weak = store;
    // The store owns the database and the database keeps this handler, so a strong pointer here
    // would form a cycle and neither would be freed.
    store->database_->setRollbackHandler([weak] {
        // Runs on the writer: drop every id the rolled-back writes may have cached.
        if (auto self = weak.lock()) self->caches_.clear();
    });
    auto migrated = store->migrate();
    if (!migrated.ok()) {
        // The file is set aside as the failed opening left it.
        store->database_->keepFilesOnClose();
        return migrated.error();
    }
    // Queued before the caller receives the store, so the repair comes ahead of its sessions on
    // the writer. Run later, it would take a session just opened for one left over from an earlier
    // run.
    store->startRepair();
    return store;
}

void HistoryStore::setRecoveryNotice(HistoryRecovery recovery) {
    std::lock_guard lock(recoveryMutex_);
    recovery_.set(std::move(recovery));
}

std::optional<HistoryRecovery> HistoryStore::takeRecoveryNotice() {
    std::lock_guard lock(recoveryMutex_);
    // Reading and clearing happen under one lock, so two callers cannot both receive the notice.
    // An empty notice is not set again.
    auto notice = recovery_.get();
    if (notice) recovery_.set(std::nullopt);
    return notice;
}

// Runs the migrations, makes sure the two nameless domains exist, then compacts the database. An
// error in the first two steps fails the opening; one in the compaction does so only if it means
// damage.
HistoryResult<HistoryDone> HistoryStore::migrate() {
    try {
        database_->syncWriteWithoutTransaction([](SQLite::Database& db) { HistoryMigrations::run(db); });
        database_->syncWrite([this](SQLite::Database& db) {
            // One nameless domain for each value of the flag. Later openings find the rows instead
            // of adding more, and the ids go into the cache for the jobs that follow.
            Domain::findOrInsert(std::nullopt, std::nullopt, true, db, caches_.domains);
            Domain::findOrInsert(std::nullopt, std::nullopt, false, db, caches_.domains);
        });
    } catch (...) {
        // A schema that is not up to date is no state to record traffic in:
        // the opening fails and the file keeps what it had.
        const auto failure = HistoryFailure::from(std::current_exception());
        historyLog().error("Table creation error: {}", failure.description);
        return failure;
    }
    try {
        // Serves as a stopwatch only: elapsed() is read and the limit of 0 is not consulted here.
        const TimeBudget timing(env_.clock, 0);
        // SQLite refuses VACUUM inside a transaction, hence the call without one.
        database_->syncWriteWithoutTransaction([](SQLite::Database& db) { db.exec("VACUUM"); });
        historyLog().info("Database vacuuming completed in {:f}s", timing.elapsed());
    } catch (...) {
        const auto failure = HistoryFailure::from(std::current_exception());
        historyLog().error("Table creation error: {}", failure.description);
        // Damage met by the compaction is damage like any other; a full disk is not.
        const int primary = failure.databaseCode & 0xff;
        // SQLite's extended codes keep the primary code in their low eight bits: 267, a form of
        // SQLITE_CORRUPT, gives 267 & 255 = 11, which is SQLITE_CORRUPT itself. SQLITE_FULL is 13
        // and lets the opening go on.
        if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) return failure;
    }
    return HistoryDone{};
}

// Returns at once. The completion holds the store, which therefore lives at least until the repair
// has ended.
void HistoryStore::startRepair() {
    auto self = shared_from_this();
    database_->asyncWrite([](SQLite::Database& db) { HistoryRepair::run(db); },
                          [self](std::exception_ptr error) {
                              if (error) {
                                  historyLog().error("Unable to check sessions integrity: {}",
                                                     HistoryFailure::from(error).description);
                              } else {
                                  historyLog().info("Sessions integrity check done");
                              }
                              // Reached after a failed repair too, so upkeep does not depend on
                              // it. A store in memory gets no timer.
                              if (!self->inMemory()) self->startPeriodicTasks();
                          });
}

void HistoryStore::openSession(Date start, const UUID& uuid, Session::SessionType type, std::int64_t profileId) {
    if (env_.settings->disableHistoryRecording()) {
        historyLog().info("History recording is disabled, session start not saved");
        return;
    }
    try {
        // Capturing by reference works because syncWrite() returns only after the job has run,
        // while the arguments are still alive.
        database_->syncWrite([&](SQLite::Database& db) {
            // The end is left empty until closeSession(). A row that still has none at the next
            // opening is what HistoryRepair looks for.
            Session::findOrInsert(wholeSeconds(start), std::nullopt, type, uuid, profileId, db, caches_.sessions);
        });
    } catch (...) {
        historyLog().error("Unable to open session: {}", HistoryFailure::from(std::current_exception()).description);
    }
}

void HistoryStore::closeSession(Date end, const UUID& uuid) {
    // If recording is switched off while a session is open, its row keeps an empty end, and the
    // repair at the next opening deals with it.
    if (env_.settings->disableHistoryRecording()) {
        historyLog().info("History recording is disabled, session end not saved");
        return;
    }
    try {
        database_->syncWrite([&](SQLite::Database& db) { Session::close(wholeSeconds(end), uuid, db); });
    } catch (...) {
        historyLog().error("Unable to close session: {}", HistoryFailure::from(std::current_exception()).description);
    }
}

void HistoryStore::save(SampleSet set, SaveCompletion completion) {
    saveSet(std::move(set), false, std::move(completion));
}

void HistoryStore::save(SampleSet set, std::function<void()> completion) {
    // This caller gets no outcome, only the signal that the attempt is over, after a failure as
    // well.
    saveSet(std::move(set), true, [completion = std::move(completion)](const HistoryResult<HistoryDone>&) {
        if (completion) completion();
    });
}

void HistoryStore::saveCarryingFailures(SampleSet set, SaveCompletion completion) {
    saveSet(std::move(set), true, std::move(completion));
}

// Checks the set on the calling thread, then queues one write job. A set turned away by the checks
// has its completion run at once on that thread and is not carried, even when carryOnFailure is
// set.
void HistoryStore::saveSet(SampleSet set, bool carryOnFailure, SaveCompletion completion) {
    const auto finish = [&completion](HistoryResult<HistoryDone> result) {
        if (completion) completion(std::move(result));
    };
    if (env_.settings->disableHistoryRecording()) {
        historyLog().info("History recording is disabled, sample not saved");
        // The user does not want traffic recorded: what was carried goes too.
        auto self = shared_from_this();
        // Goes through the writer queue because a save queued earlier may still be using the
        // carried sets there.
        database_->writerQueue()->async([self] { self->carriedSets_.clear(); });
        finish(HistoryDone{});
        return;
    }
    // Comes before the conversion to whole seconds, so that only usable dates reach
    // wholeSeconds().
    if (!isUsableDate(set.interval.start) || !isUsableDate(set.interval.end)) {
        historyLog().error("Sample set refused: its interval is not a usable date interval");
        finish(HistoryFailure::of(HistoryError::inconsistentTimeInterval));
        return;
    }
    historyLog().info("Saving samples from {} to {}", describeDate(set.interval.start), describeDate(set.interval.end));
    const std::int64_t start = wholeSeconds(set.interval.start);
    const std::int64_t end = wholeSeconds(set.interval.end);
    // Equal seconds pass: a set of zero length is saved, not refused.
    if (end < start) {
        historyLog().error("Error updating bucket: {}", rawValue(HistoryError::inconsistentTimeInterval));
        finish(HistoryFailure::of(HistoryError::inconsistentTimeInterval));
        return;
    }
    auto self = shared_from_this();
    // The write job reads the set and the completion may move it into the carried ones, so both
    // share a single copy.
    auto shared = std::make_shared<SampleSet>(std::move(set));
    database_->asyncWrite(
        [self, shared, start, end](SQLite::Database& db) {
            SampleWriter writer(db, self->caches_);
            // An interval saved before is added into, not refused: its traffic
            // goes into its bucket and into every bucket that bucket was rolled
            // up into, so that no total misses it.
            const Bucket bucket = Bucket::findOrCreate(start, end, HistoryLevel::minute().index, true, false, db);
            // The set's own bucket comes first, then its ancestors. If bucket 12 has the ancestors
            // 40 and 7, the targets are 12, 40 and 7, and the log below counts 2 coarser buckets.
            std::vector<std::int64_t> targets{*bucket.id};
            if (bucket.parentId || bucket.level != HistoryLevel::minute().index) {
                const auto ancestors = Bucket::ancestorIds(bucket, db);
                targets.insert(targets.end(), ancestors.begin(), ancestors.end());
            }
            for (auto target : targets) {
                // The carried sets are written but not removed here, since the transaction can
                // still fail. With 3 targets and 2 carried sets this makes 9 writes.
                writer.write(*shared, target);
                // Traffic of earlier saves that failed goes into this bucket.
                for (const auto& carried : self->carriedSets_) writer.write(carried, target);
            }
            if (targets.size() > 1) {
                historyLog().info("Samples of an interval rolled up already added into {} and {} coarser bucket(s)",
                                  bucket.description(), targets.size() - 1);
            }
        },
        [self, shared, carryOnFailure, completion = std::move(completion)](std::exception_ptr error) {
            if (!error) {
                historyLog().info("History update done");
                if (!self->carriedSets_.empty()) {
                    historyLog().info("Saved {} sample set(s) carried from failed saves", self->carriedSets_.size());
                    // Cleared only once the write has succeeded; after a failure the carried sets
                    // stay for the next save.
                    self->carriedSets_.clear();
                }
                if (completion) completion(HistoryDone{});
                return;
            }
            const auto failure = HistoryFailure::from(error);
            historyLog().error("Error updating bucket: {}", failure.description);
            if (carryOnFailure) {
                // The write job has finished with the set, so it can be moved instead of copied.
                self->carriedSets_.push_back(std::move(*shared));
                // The oldest set is the one to go: with 1440 carried, one more makes 1441, and
                // removing the front brings it back to 1440.
                if (self->carriedSets_.size() > maxCarriedSampleSets) {
                    historyLog().error("Dropping a sample set after {} failed saves", maxCarriedSampleSets);
                    self->carriedSets_.pop_front();
                }
            }
            // The caller hears of the failure even when the set has been carried.
            if (completion) completion(failure);
        });
}

void HistoryStore::runAggregation(std::function<void(HistoryResult<bool>)> completion) {
    historyLog().info("----- Starting periodic aggregation task -----");
    auto self = shared_from_this();
    // This function returns before the job runs, so the flag lives on the heap, shared by the job
    // that sets it and the completion that reads it.
    auto stopped = std::make_shared<bool>(false);
    database_->asyncWrite(
        [self, stopped](SQLite::Database& db) {
            // The budget bounds how long the run holds the writer, so it counts
            // from the start of the transaction, not from the wait for it.
            const TimeBudget budget(self->env_.clock, maxAggregationStepTime);
            *stopped = HistoryAggregation(db, *self->env_.calendar, self->caches_.domains, budget,
                                          wholeSeconds(self->env_.clock->now()))
                           .run();
        },
        [stopped, completion = std::move(completion)](std::exception_ptr error) {
            if (error) {
                const auto failure = HistoryFailure::from(error);
                historyLog().info("Exception during periodic aggregation: {}", failure.description);
                if (completion) completion(failure);
                return;
            }
            if (completion) completion(*stopped);
        });
}

// Marks stale buckets, vacuums if due, then purges. Each step is queued from the completion of the
// one before, so other writes can get in between and no single job holds the writer for the whole
// chain.
void HistoryStore::runCleanup(std::function<void()> done) {
    auto self = shared_from_this();
    auto budget = std::make_shared<TimeBudget>(env_.clock, maxCleanupStepTime);
    auto count = std::make_shared<int>(0);
    const std::int64_t now = wholeSeconds(env_.clock->now());
    database_->asyncWrite(
        [budget, count, now](SQLite::Database& db) { *count = HistoryCleanup::markLevels(db, now, *budget); },
        [self, count, done = std::move(done)](std::exception_ptr error) mutable {
            historyLog().debug("----- Periodic cleanup task done removing stale buckets -----");
            if (error) {
                const auto failure = HistoryFailure::from(error);
                historyLog().debug("Error during cleanup: {}", failure.description);
                // A failed marking skips the vacuum but not the purge, which passes `done` on, so
                // the caller is still told when the chain ends.
                self->startPurge(failure, std::move(done));
                return;
            }
            const int marked = *count;
            self->database_->asyncWriteWithoutTransaction(
                [self, marked](SQLite::Database& db) { self->vacuumIfDue(db, marked); },
                [self, marked, done = std::move(done)](std::exception_ptr) mutable {
                    // The vacuum's error is ignored here because vacuumIfDue() catches and logs
                    // its own. The purge is then started from the callback queue, not from the
                    // writer.
                    self->env_.callbackQueue->async(
                        [self, marked, done = std::move(done)]() mutable { self->startPurge(marked, std::move(done)); });
                });
        });
}

void HistoryStore::vacuumIfDue(SQLite::Database& db, int markedCount) {
    // Without newly marked entries the vacuum waits, however long ago the last one was.
    if (markedCount < 1) return;
    const Date now = env_.clock->now();
    // The limit is 604800 seconds, seven days. A gap of exactly that length is not yet due; one
    // second more is.
    if (now - env_.settings->lastHistoryVacuum() <= maxVacuumPeriod) return;
    historyLog().info("History vacuum interval reached");
    try {
        db.exec("VACUUM");
    } catch (...) {
        historyLog().error("Error during vacuum: {}", HistoryFailure::from(std::current_exception()).description);
        // The stored date stays as it was, so the next run that marks something tries again.
        return;
    }
    historyLog().info("Vacuum done");
    env_.settings->setLastHistoryVacuum(now);
}

// The cleanup's result is used for the log only; the purge runs after a failure too.
void HistoryStore::startPurge(HistoryResult<int> cleanup, std::function<void()> done) {
    if (cleanup.ok()) {
        historyLog().info("{} deleted elements after aggregation", cleanup.value());
    } else {
        historyLog().info("Periodic cleanup failed: {}", cleanup.error().description);
    }
    historyLog().debug("----- Purging deleted entries -----");
    auto self = shared_from_this();
    auto count = std::make_shared<int>(0);
    database_->asyncWrite(
        [self, count](SQLite::Database& db) {
            // The budget bounds how long the purge holds the writer, so it
            // counts from the start of the transaction, not from the wait for it.
            const TimeBudget budget(self->env_.clock, maxPurgeStepTime);
            *count = HistoryCleanup::purge(db, self->caches_.domains, budget);
        },
        [self, count, done = std::move(done)](std::exception_ptr error) mutable {
            historyLog().debug("----- Deleted entries purge completed -----");
            if (error) {
                historyLog().info("Database purge failed: {}", HistoryFailure::from(error).description);
            } else {
                historyLog().info("{} elements marked for deletion removed", *count);
            }
            // Follows a failed purge as well, because `done` is called from the checkpoint.
            self->checkpoint(std::move(done));
        });
}

void HistoryStore::checkpoint(std::function<void()> done) {
    // A database in memory has no write-ahead log to copy back, so `done` runs directly. For a
    // file the checkpoint is queued without a transaction, as SQLite cannot checkpoint inside one.
    // PASSIVE copies what it can without waiting for readers.
    if (inMemory()) {
        if (done) done();
        return;
    }
    // Copies the write-ahead log back into the file here rather than in a save.
    database_->asyncWriteWithoutTransaction(
        [](SQLite::Database& db) { db.exec("PRAGMA wal_checkpoint(PASSIVE)"); },
        [done = std::move(done)](std::exception_ptr error) {
            // A failed checkpoint is logged and the chain still ends normally: the data stays in
            // the log for a later one.
            if (error) historyLog().error("Checkpoint failed: {}", HistoryFailure::from(error).description);
            if (done) done();
        });
}

void HistoryStore::runPeriodicTasks(std::function<void()> done) {
    auto self = shared_from_this();
    // The aggregation's result is dropped on purpose: cleanup follows whether it finished, ran out
    // of time or failed.
    runAggregation([self, done = std::move(done)](HistoryResult<bool>) mutable { self->runCleanup(std::move(done)); });
}

void HistoryStore::startPeriodicTasks() {
    historyLog().info("Starting periodic tasks");
    auto timer = DispatchSourceTimer::make(env_.timerQueue, env_.clock);
    // The first run comes 30 seconds from now, and the later ones follow every 300 seconds.
    timer->schedule(env_.clock->after(firstPeriodicTaskDelay), cleanupPeriod);
    std::weak_ptr<HistoryStore> weak = shared_from_this();
    // The store owns the timer, so a strong pointer in its handler would keep both alive for good.
    timer->setEventHandler([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->runPeriodicTasks([weak] {
            auto store = weak.lock();
            if (!store) return;
            std::function<void()> observer;
            {
                // The observer is copied under the lock and called after it, so it may call
                // setPeriodicTasksObserver() itself without a deadlock.
                std::lock_guard lock(store->timerMutex_);
                observer = store->periodicObserver_;
            }
            if (observer) observer();
        });
    });
    timer->resume();
    std::shared_ptr<DispatchSourceTimer> previous;
    {
        std::lock_guard lock(timerMutex_);
        // A second call replaces the timer, and the old one is cancelled below so that two do not
        // run side by side.
        previous = std::exchange(periodicTaskTimer_, timer);
    }
    if (previous) previous->cancel();
}

void HistoryStore::setPeriodicTasksObserver(std::function<void()> observer) {
    std::lock_guard lock(timerMutex_);
    periodicObserver_ = std::move(observer);
}

bool HistoryStore::periodicTasksStarted() const {
    std::lock_guard lock(timerMutex_);
    // True once startPeriodicTasks() has stored the timer and false again after close(), which
    // moves it out.
    return periodicTaskTimer_ != nullptr;
}

// The purge is queued only after a hop through the callback queue, so one call need not cover a
// whole cleanup chain.
void HistoryStore::waitForPendingWork() const { database_->flush(); }

}  // namespace kestovar
