// Opening the store, sessions and saving sample sets.
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>

#include "HistoryTestSupport.h"
#include "app/history/SampleWriter.h"
#include "platform/log/Log.h"
#include "shared/settings/Keys.h"

namespace kestovar::testing {
namespace {

// Drives a HistoryStore through its public calls and then checks the result with plain SQL over a
// separate connection to the same database file. The fixture helpers build one-minute sample sets
// and turn the store's asynchronous saves into blocking calls, so most tests save, wait, then
// query. Failures are provoked with SQLite triggers that refuse a chosen input value, and time
// passes only when a test moves the harness clock. The members depend on declaration order: the
// store is opened from the harness, so it has to be created after it and is destroyed before it.
class HistoryStoreTest : public ::testing::Test {
protected:
    StoreHarness harness;
    std::shared_ptr<HistoryStore> store = harness.open();
    UUID session = UUID::random();
    Date t = referenceNow();

    // Builds one minute of filtering traffic for app.one under profile 7, the values the SQL
    // checks look for. The end is fixed at start + 60, so a test that needs another interval
    // overwrites it before saving.
    SampleSet set(Date start, DomainTraffic remote, std::optional<DomainTraffic> local = std::nullopt) {
        SampleSet s;
        s.interval = DateInterval{start, start + 60.0};
        s.sessionId = session;
        s.sessionType = Session::SessionType::filtering;
        s.profileId = 7;
        s.entries["app.one"].remote = std::move(remote);
        s.entries["app.one"].local = std::move(local);
        return s;
    }

    // Blocks until the save completes, whatever its outcome. The callback takes no argument, and
    // that decides what a failure does: traffic saved this way is carried into the next save
    // instead of being dropped. Use saveAndReport where the outcome matters.
    void saveAndWait(SampleSet s) {
        std::promise<void> done;
        store->save(std::move(s), [&done] { done.set_value(); });
        done.get_future().get();
    }

    // The callback's parameter selects the reporting form of save. A caller that receives the
    // error owns the traffic again, so the store keeps none of it after a failure.
    HistoryResult<HistoryDone> saveAndReport(SampleSet s) {
        std::promise<HistoryResult<HistoryDone>> done;
        store->save(std::move(s), [&done](HistoryResult<HistoryDone> result) { done.set_value(std::move(result)); });
        return done.get_future().get();
    }

    // The condition is pasted into the SQL as it stands, so it can name columns of both sample and
    // domain. COALESCE turns the NULL that SUM gives for no rows into 0, which lets tests compare
    // against 0 directly.
    std::int64_t inputOf(SQLite::Database& db, const std::string& where) {
        return countRows(db, "SELECT COALESCE(SUM(input), 0) FROM sample JOIN domain ON domainId = domain.id "
                             "WHERE " + where);
    }
};

TEST_F(HistoryStoreTest, SavesOnlyNonZeroDeltasUnderTheirSideAndDomain) {
    // Four deltas go in and three samples come out, because the zero one is left out. A nullopt
    // domain is stored as a domain row with a NULL name, so its 3 bytes still join and are
    // counted.
    saveAndWait(set(t, {{"www.example.com", delta(10, 5)}, {"zero.example.com", delta(0)}, {std::nullopt, delta(3)}},
                    DomainTraffic{{"nas.local", delta(4)}}));
    auto db = harness.connect();
    EXPECT_EQ(inputOf(db, "name = 'www.example.com' AND remote = 1 AND base = 'example.com'"), 10);
    EXPECT_EQ(inputOf(db, "name IS NULL AND remote = 1"), 3);
    EXPECT_EQ(inputOf(db, "name = 'nas.local' AND remote = 0"), 4);
    // The zero delta's domain row exists, but no sample of it.
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM domain WHERE name = 'zero.example.com'"), 1);
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM sample"), 3);
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM bucket WHERE level = 0 AND lowest = 1"), 1);
    // A session that was never opened gets a row without times.
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM session WHERE startTime IS NULL AND endTime IS NULL AND type = 1 "
                            "AND profileId = 7"),
              1);
}

TEST_F(HistoryStoreTest, ForeignKeysAreEnforcedInsideTheStoresWrites) {
    std::int64_t enforced = 0;
    store->database()->syncWrite([&](SQLite::Database& db) {
        enforced = countRows(db, "PRAGMA foreign_keys");
        // No bucket has the id 424242, so the insert must fail on its parentId.
        EXPECT_THROW(db.exec("INSERT INTO bucket (startTime, endTime, level, parentId) VALUES (0, 60, 0, 424242)"),
                     SQLite::Exception);
    });
    EXPECT_EQ(enforced, 1);
}

TEST_F(HistoryStoreTest, AnIntervalSavedAgainAddsIntoItsBucket) {
    // The wall clock stepped back a minute; two zero-length samples within one second.
    const Date zero = t + 0.2;
    const struct {
        DateInterval first, second;
    } cases[] = {
        {{t, t + 60.0}, {t, t + 60.0}},
        {{zero, zero}, {zero + 0.5, zero + 0.5}},
    };
    // Each case saves 10 and then 5, and must end with one bucket holding one sample of 15. A
    // second bucket or a second sample would mean that the repeated interval was not matched to
    // the first.
    for (const auto& c : cases) {
        auto db = harness.connect();
        // Samples go before buckets because they refer to them through bucketId.
        db.exec("DELETE FROM sample");
        db.exec("DELETE FROM bucket");
        for (const auto& [interval, input] : {std::pair{c.first, 10}, std::pair{c.second, 5}}) {
            auto s = set(interval.start, {{"a.example.com", delta(input)}});
            // Replaces the one-minute interval from set(), which the zero-length case cannot use.
            s.interval = interval;
            const auto result = saveAndReport(std::move(s));
            EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().description);
        }
        EXPECT_EQ(inputOf(db, "name = 'a.example.com'"), 15);
        EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM bucket"), 1);
        EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM sample"), 1);
    }
}

TEST_F(HistoryStoreTest, AnIntervalSavedAgainAfterItsRollUpAddsIntoItsCoarserBucketsToo) {
    saveAndWait(set(t, {{"a.example.com", delta(10)}}));
    saveAndWait(set(t + 3 * 3600.0, {{"a.example.com", delta(1)}}));
    // Moves the clock past the second save so that the cycle finds the minute at t old enough to
    // roll up.
    harness.clock->setNow(t + 3 * 3600.0 + 60);
    harness.runCycle(*store);
    auto db = harness.connect();
    // Sums the input of the buckets at one level whose range contains t, with the end exclusive.
    // The single byte saved at t + 3 h falls outside the minute at t and so does not disturb the
    // sums.
    const auto levelInput = [&](int level) {
        return countRows(db, fmt::format("SELECT COALESCE(SUM(input), 0) FROM sample JOIN bucket ON bucketId = "
                                         "bucket.id WHERE level = {} AND startTime <= {} AND endTime > {}",
                                         level, wholeSeconds(t), wholeSeconds(t)));
    };
    ASSERT_EQ(levelInput(1), 10) << "the minute was rolled up";
    harness.clock->setNow(t + 30);  // the clock stepped back three hours
    EXPECT_TRUE(saveAndReport(set(t, {{"a.example.com", delta(5)}})).ok());
    // The fine bucket is still there after the roll-up, so the late 5 has to reach both levels: 10
    // + 5 = 15 in each. Adding it to level 0 alone would leave the coarser sum at 10.
    EXPECT_EQ(levelInput(0), 15);
    EXPECT_EQ(levelInput(1), 15);
    // 10 + 5 + 1 = 16. The minute at t now exists at two levels, and a total that added both would
    // give 31.
    EXPECT_EQ(harness.profile(*store, 7, t - 86400.0).remote.input, 16);
}

TEST_F(HistoryStoreTest, AFailedSaveIsReportedAndKeepsNothingForItsCaller) {
    {
        auto db = harness.connect();
        // A trigger is part of the database schema, so one created over this connection also fires
        // for the store's writer. It refuses only an input of 666, which lets the later save of
        // 667 through.
        db.exec("CREATE TRIGGER refuse BEFORE INSERT ON sample WHEN NEW.input = 666 BEGIN SELECT RAISE(ABORT, "
                "'refused'); END");
    }
    const auto failed = saveAndReport(set(t, {{"a.example.com", delta(666)}}));
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().description.find("refused"), std::string::npos);
    auto s = set(t, {});
    // The end lies before the start, so this set is rejected for its interval and never depends on
    // the trigger.
    s.interval = DateInterval{t, t - 1.0};
    const auto backwards = saveAndReport(std::move(s));
    ASSERT_FALSE(backwards.ok());
    EXPECT_EQ(backwards.error().historyError, HistoryError::inconsistentTimeInterval);
    // The caller saves the traffic again with the next minute: it is counted once.
    EXPECT_TRUE(saveAndReport(set(t + 60.0, {{"a.example.com", delta(667)}})).ok());
    auto db = harness.connect();
    // If the store had kept the refused 666, this would be 1333. The single bucket shows that the
    // failed saves left no empty bucket either.
    EXPECT_EQ(inputOf(db, "name = 'a.example.com'"), 667);
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM bucket"), 1);
}

TEST_F(HistoryStoreTest, AFailedSaveWithoutAReportCarriesItsTrafficIntoTheNextSave) {
    LogCapture log;
    {
        auto db = harness.connect();
        db.exec("CREATE TRIGGER refuse BEFORE INSERT ON sample WHEN NEW.input = 5 BEGIN SELECT RAISE(ABORT, "
                "'refused'); END");
    }
    // Saved without a result parameter, so nobody but the store can retry these 5 bytes.
    saveAndWait(set(t, {{"a.example.com", delta(5)}}));
    EXPECT_TRUE(log.contains("History", "Error updating bucket: refused"));
    auto db = harness.connect();
    EXPECT_EQ(inputOf(db, "name = 'a.example.com'"), 0);
    db.exec("DROP TRIGGER refuse");
    saveAndWait(set(t + 60.0, {{"a.example.com", delta(1)}}));
    // The 5 carried over plus the new 1. They share the bucket of the second save, since the
    // bucket of the refused one was rolled back with it.
    EXPECT_EQ(inputOf(db, "name = 'a.example.com'"), 6);
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM bucket"), 1);
}

// The sessions count traffic taken for a sample until its save completes: a
// totals answer must hold exactly the saves whose completions came before it.
// Read beside the writes, an answer given while a save waited for the writer
// lacked it, and the completion came after.
TEST_F(HistoryStoreTest, AQueryAfterTheWritesSeesTheSavesBeforeItAndAnswersAfterTheirCompletions) {
    for (const bool profile : {false, true}) {
        SCOPED_TRACE(profile ? "profile totals" : "traffic by application");
        session = UUID::random();
        store->openSession(t, session, Session::SessionType::filtering, 7);
        std::mutex mutex;
        std::vector<std::string> events;
        // Save completions are posted to the callbacks queue and recorded there, while the query
        // answers record themselves directly. The mutex guards events for both.
        auto note = [&](std::string event) {
            harness.callbacks->async([&, event] {
                std::lock_guard lock(mutex);
                events.push_back(event);
            });
        };
        // The writer is busy (an aggregation step, say) while the save and the query are handed over.
        std::promise<void> busy;
        auto released = busy.get_future().share();
        // Occupies the writer until busy is fulfilled, so the save, the query and the second save
        // all queue up behind it in a known order. The shared future is captured by value, so the
        // blocked job holds its own copy.
        store->database()->asyncWrite([released](SQLite::Database&) { released.wait(); }, nullptr);
        store->saveCarryingFailures(set(t, {{"a.example.com", delta(1000)}}),
                                    [&](const HistoryResult<HistoryDone>& r) { note(r.ok() ? "written" : "failed"); });
        if (profile) {
            store->profileTotals(
                7, Session::SessionType::filtering, DateInterval{t - 3600, t + 3600},
                [&](HistoryResult<ProfileTraffic> r) {
                    std::lock_guard lock(mutex);
                    events.push_back("answer " + std::to_string(r.ok() ? total(r.value().remote) : -1));
                },
                HistoryStore::ReadOrder::afterWrites);
        } else {
            store->trafficByAppAndDomain(
                everything(), Session::SessionType::filtering, false,
                [&](HistoryResult<TrafficByApp> r) {
                    // Starts at -1 so that a failed query reads differently from an answer that
                    // holds no traffic.
                    std::int64_t bytes = -1;
                    if (r.ok()) {
                        bytes = 0;
                        for (const auto& [key, app] : r.value())
                            for (const auto& [domain, d] : app.remote) bytes += total(d.value);
                    }
                    std::lock_guard lock(mutex);
                    events.push_back("answer " + std::to_string(bytes));
                },
                HistoryStore::ReadOrder::afterWrites);
        }
        // Handed over after the query: not in its answer.
        store->saveCarryingFailures(set(t + 60.0, {{"a.example.com", delta(50)}}),
                                    [&](const HistoryResult<HistoryDone>& r) { note(r.ok() ? "written" : "failed"); });
        busy.set_value();
        // The order matters: pending work can still post completions, so the callbacks queue is
        // flushed only after that work is done. Otherwise the last "written" could be absent from
        // events.
        store->waitForPendingWork();
        harness.callbacks->flush();
        std::lock_guard lock(mutex);
        // An answer of 0 would mean the query overtook the first save, and 1050 that it included
        // the second one. An answer listed first would mean it came before the completion it
        // depends on.
        EXPECT_EQ(events, (std::vector<std::string>{"written", "answer 1000", "written"}));
        // The next case starts on an empty history.
        harness.connect().exec("DELETE FROM sample");
        // Only the samples were deleted, so the second case moves on an hour to write into new
        // buckets. Its range starts an hour before the new t, which is the first case's t, so
        // samples left there would be counted.
        t = t + 3600.0;
    }
}

// The popover asks for a period's traffic on the main queue: the call hands the whole read to the
// store's queues, the period's bounds included, so it returns while the store is busy writing.
TEST_F(HistoryStoreTest, AQueryForAPeriodReturnsAtOnceWhileTheStoreIsBusy) {
    for (const bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory ? "in memory" : "file");
        auto busyStore = inMemory ? harness.openInMemory() : store;
        const UUID current = UUID::random();
        busyStore->openSession(t - 600.0, current, Session::SessionType::filtering, 7);
        std::promise<void> busy;
        auto released = busy.get_future().share();
        busyStore->database()->asyncWrite([released](SQLite::Database&) { released.wait(); }, nullptr);
        std::promise<HistoryResult<TrafficByApp>> answer;
        // The query runs on its own thread so that a call that blocks shows up as a timeout here
        // instead of hanging the test.
        auto caller = std::async(std::launch::async, [&] {
            busyStore->trafficByAppAndDomain(HistoryTimeFrame::thisSession, 1, Session::SessionType::filtering,
                                             false, [&answer](HistoryResult<TrafficByApp> r) {
                                                 answer.set_value(std::move(r));
                                             },
                                             HistoryStore::ReadOrder::afterWrites);
        });
        // A guard against a hang, not a measure: the call must not wait for the writer at all.
        const bool returnedWhileBusy = caller.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        // Must come before caller.get(): if the call did wait for the writer, joining first would
        // never return. The answer also needs the writer freed, because it was asked for after the
        // writes.
        busy.set_value();
        caller.get();
        EXPECT_TRUE(returnedWhileBusy);
        const auto result = answer.get_future().get();
        EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().description);
    }
}

TEST_F(HistoryStoreTest, RolledBackWritesLeaveNoCachedIdsBehind) {
    // A save that fails after inserting its domain row: the row is rolled
    // back, so the next save must not reuse its id.
    saveAndWait(set(t, {{"first.example.com", delta(1)}}));
    {
        auto db = harness.connect();
        db.exec("CREATE TRIGGER failOnce BEFORE INSERT ON sample WHEN NEW.input = 666 BEGIN SELECT RAISE(ABORT, "
                "'refused'); END");
    }
    // Inserts the new domain row first and then fails on the sample, so the whole transaction is
    // undone while the store has already seen the row's id.
    saveAndWait(set(t + 60.0, {{"new.example.com", delta(666)}}));
    {
        auto db = harness.connect();
        // Confirms the setup: the domain row really is gone, so any id remembered for it would
        // point at nothing.
        EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM domain WHERE name = 'new.example.com'"), 0);
        db.exec("DROP TRIGGER failOnce");
    }
    saveAndWait(set(t + 120.0, {{"new.example.com", delta(2)}}));
    auto db = harness.connect();
    // The refused 666 was saved without a report and is carried along, so the next save writes 668
    // in all. The check after it finds samples whose domainId has no row, which is what a stale
    // cached id would produce.
    EXPECT_EQ(inputOf(db, "name = 'new.example.com'"), 666 + 2);
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM sample WHERE domainId NOT IN (SELECT id FROM domain)"), 0);
}

TEST_F(HistoryStoreTest, RecordingDisabledWritesNothingButStillCompletes) {
    harness.settings->setDisableHistoryRecording(true);
    LogCapture log;
    store->openSession(t, session, Session::SessionType::filtering, 1);
    // Returning from this call is part of the test: a store that skipped the completion along with
    // the write would block here for ever.
    saveAndWait(set(t, {{"a.example.com", delta(10)}}));
    store->closeSession(t + 60.0, session);
    EXPECT_TRUE(log.contains("History recording is disabled, session start not saved"));
    EXPECT_TRUE(log.contains("History recording is disabled, sample not saved"));
    EXPECT_TRUE(log.contains("History recording is disabled, session end not saved"));
    auto db = harness.connect();
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM sample"), 0);
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM session"), 0);
}

TEST_F(HistoryStoreTest, SessionsOpenOnceAndCloseWithTheirLength) {
    LogCapture log;
    store->openSession(t + 0.9, session, Session::SessionType::monitoring, 3);
    store->openSession(t + 500, session, Session::SessionType::filtering, 4);  // kept as first opened
    // Times are cut to whole seconds before they are subtracted: 0.9 becomes 0 and 120.5 becomes
    // 120, giving 120, where the raw difference is 119.6. The rows are read right after this call,
    // so the test relies on the session calls having written before they return.
    store->closeSession(t + 120.5, session);
    auto db = harness.connect();
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM session"), 1);
    EXPECT_EQ(countRows(db, "SELECT endTime - startTime FROM session"), 120);
    // Packs two columns into one number: monitoring is type 0 and the profile is 3, giving 3. Had
    // the second open replaced the first, filtering (1) and profile 4 would give 14.
    EXPECT_EQ(countRows(db, "SELECT type * 10 + profileId FROM session"), 3);
    EXPECT_TRUE(log.contains("Session", "Closing session, length = 120"));
    store->closeSession(t - 10, session);
    EXPECT_TRUE(log.contains("Session", "Session length is negative, incorrect end time."));
    log.clear();
    // Closing an unknown session is ignored without a log record. The log is cleared just before
    // so that earlier messages do not count.
    store->closeSession(t, UUID::random());
    EXPECT_TRUE(log.records().empty());
}

// What the application does before it ends: the saves handed over are written, every connection
// closes (the readers too), and what the log held is in the file; no -wal or -shm stays.
TEST_F(HistoryStoreTest, ClosingWritesWhatIsQueuedAndLeavesNoLogBehind) {
    const auto companions = [&] {
        std::vector<std::string> found;
        for (const char* suffix : {"-wal", "-shm"})
            if (std::filesystem::exists(harness.file().string() + suffix)) found.push_back(suffix);
        return found;
    };
    store->openSession(t, session, Session::SessionType::filtering, 7);
    saveAndWait(set(t, {{"example.com", delta(100)}}));
    harness.traffic(*store, DateInterval{t, t + 3600}, true);  // a reader connection is open now
    store->save(set(t + 60, {{"example.com", delta(1)}}));     // still queued as the store closes
    // Both files must exist at this point, otherwise finding none after close() would prove
    // nothing.
    ASSERT_EQ(companions(), (std::vector<std::string>{"-wal", "-shm"}));

    store->close();
    EXPECT_EQ(companions(), std::vector<std::string>{});
    // Connects only after the companion files were checked, because using a write-ahead-log
    // database can create them again.
    auto db = harness.connect();
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM session"), 1);
    // 100 from the completed save plus 1 from the save that was still queued when close() was
    // called.
    EXPECT_EQ(inputOf(db, "name = 'example.com' AND remote = 1"), 101);

    // Work that comes later fails as an error; nothing is written, nothing crashes.
    EXPECT_FALSE(saveAndReport(set(t + 120, {{"example.com", delta(5)}})).ok());
    EXPECT_FALSE(harness
                     .await<TrafficByApp>([&](auto done) {
                         store->trafficByAppAndDomain(DateInterval{t, t + 3600}, Session::SessionType::both, true,
                                                      done);
                     })
                     .ok());
    EXPECT_EQ(inputOf(db, "name = 'example.com' AND remote = 1"), 101);
}

TEST_F(HistoryStoreTest, InMemoryStoreWorksWithoutATimer) {
    auto memory = harness.openInMemory();
    ASSERT_TRUE(memory);
    EXPECT_TRUE(memory->inMemory());
    EXPECT_FALSE(memory->periodicTasksStarted());
    std::promise<void> done;
    // saveAndWait is tied to the fixture's file store, so this save brings its own promise.
    memory->save(set(t, {{"a.example.com", delta(10)}}), [&] { done.set_value(); });
    done.get_future().get();
    const auto traffic = harness.traffic(*memory, everything(), false);
    ASSERT_EQ(traffic.count("app.one"), 1u);
    EXPECT_EQ(traffic.at("app.one").remote.at("a.example.com").value.input, 10);
}

TEST_F(HistoryStoreTest, PeriodicTasksStartAfterTheRepairAndRunEveryFiveMinutes) {
    EXPECT_TRUE(store->periodicTasksStarted());
    std::mutex mutex;
    std::condition_variable changed;
    int runs = 0;
    store->setPeriodicTasksObserver([&] {
        std::lock_guard lock(mutex);
        ++runs;
        changed.notify_all();
    });
    // Advances the clock and returns the total number of runs so far. The steps below add up to
    // 29, 30, 329, 330 and 630 seconds, so the first run is due at 30 s and the following ones 300
    // s apart.
    const auto runsAfter = [&](double seconds, int expected) {
        harness.clock->advance(seconds);
        std::unique_lock lock(mutex);
        // A run that is due has finished before this returns; one that is not
        // due must not come (the timer fires on the clock's step, if at all).
        changed.wait_for(lock, std::chrono::seconds(expected > runs ? 10 : 0), [&] { return runs >= expected; });
        // The observer takes this mutex too, so holding it while waiting for the queues could
        // deadlock with a run in progress.
        lock.unlock();
        harness.callbacks->flush();
        store->waitForPendingWork();
        // The work just waited for may have posted further callbacks, so a stray run is counted
        // only after this second flush.
        harness.callbacks->flush();
        std::lock_guard again(mutex);
        return runs;
    };
    EXPECT_EQ(runsAfter(29, 0), 0);
    EXPECT_EQ(runsAfter(1, 1), 1);
    EXPECT_EQ(runsAfter(299, 1), 1);
    EXPECT_EQ(runsAfter(1, 2), 2);
    EXPECT_EQ(runsAfter(300, 3), 3);
}

TEST_F(HistoryStoreTest, OutOfRangeCountersAreClampedAndTheRollupStillSums) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    LogCapture log;
    saveAndWait(set(t, {{"huge.example.com", delta(max, -5, 10, min)}}));
    // Input above maxCounter is cut down to it, and a negative value becomes 0. The -1000
    // therefore counts as a zero delta and gets no sample.
    saveAndWait(set(t + 60.0, {{"huge.example.com", delta(max, max)}, {"negative.example.com", delta(-1000)}}));
    EXPECT_TRUE(log.contains("History", "Out-of-range traffic counters"));
    auto db = harness.connect();
    EXPECT_EQ(inputOf(db, "name = 'huge.example.com'"), 2 * SampleWriter::maxCounter);
    EXPECT_EQ(countRows(db, "SELECT MIN(MIN(output, inputFiltered), outputFiltered) FROM sample"), 0);
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM sample JOIN domain ON domainId = domain.id WHERE name = "
                            "'negative.example.com'"),
              0);
    // The rollup's sums fit: aggregation succeeds and keeps every byte.
    saveAndWait(set(t + 3 * 3600.0, {{"later.example.com", delta(1)}}));
    harness.clock->setNow(t + 4 * 3600.0);
    const auto result = harness.await<bool>([&](auto done) { store->runAggregation(done); });
    ASSERT_TRUE(result.ok()) << result.error().description;
    // At t + 4 h the minute saved at t + 3 h is not yet in level 1, so its single byte is missing
    // from this sum, which holds exactly the two clamped counters.
    EXPECT_EQ(countRows(db, "SELECT SUM(input) FROM sample JOIN bucket ON bucketId = bucket.id WHERE level = 1"),
              2 * SampleWriter::maxCounter);
}

TEST_F(HistoryStoreTest, DatesThatAreNotUsableAreRefusedNotCast) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Converting a double that is NaN or outside the integer's range is undefined behaviour in
    // C++, so each of these must be caught before any cast. The list covers NaN, both infinities
    // and finite values too large on either side.
    for (const double seconds : {nan, inf, -inf, 1e300, -1e20}) {
        SCOPED_TRACE(seconds);
        const Date bad = Date::sinceReferenceDate(seconds);
        EXPECT_FALSE(isUsableDate(bad));
        EXPECT_THROW(wholeSeconds(bad), std::out_of_range);
        EXPECT_EQ(describeDate(bad), "invalid date");
        EXPECT_THROW(harness.calendar->startOfDay(bad), std::out_of_range);
        EXPECT_THROW(harness.calendar->components(bad), std::out_of_range);

        LogCapture log;
        SampleSet refused = set(t, {{"a.example.com", delta(1)}});
        // Only the end is bad and the start stays valid, so a check of the start alone would let
        // the set through.
        refused.interval.end = bad;
        saveAndWait(std::move(refused));
        EXPECT_TRUE(log.contains("History", "Sample set refused"));
        const auto report = harness.await<TrafficByApp>([&](auto done) {
            store->trafficByAppAndDomain(DateInterval{t, bad}, Session::SessionType::both, false, done);
        });
        ASSERT_FALSE(report.ok());
        EXPECT_EQ(report.error().historyError, HistoryError::intervalDoesNotExist);
        store->openSession(bad, session, Session::SessionType::filtering, 1);
        EXPECT_TRUE(log.contains("History", "Unable to open session: Date out of range"));
    }
    EXPECT_TRUE(isUsableDate(Date::distantFuture()));
    // Fractions are cut towards zero, so -0.9 gives 0, where rounding down would give -1.
    EXPECT_EQ(wholeSeconds(Date::sinceReferenceDate(-0.9)), 0);
    auto db = harness.connect();
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM sample"), 0);
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM session"), 0);
}

}  // namespace
}  // namespace kestovar::testing

namespace kestovar::testing {
namespace {

TEST(HistorySettings, StandardSettingsReadAndWriteTheUsersKeys) {
    TempDir config;
    // Points the settings at a temporary folder before they are first used, so the test neither
    // reads nor changes the real user's values.
    setenv("KESTOVAR_CONFIG_DIR", config.path().c_str(), 1);
    auto settings = HistorySettings::standard();
    EXPECT_FALSE(settings->disableHistoryRecording());
    EXPECT_EQ(settings->lastHistoryVacuum(), Date::distantPast());
    settings->setLastHistoryVacuum(referenceNow());
    EXPECT_EQ(settings->lastHistoryVacuum(), referenceNow());
    // Writes through the key and not the settings object, which shows that the existing object
    // reads the stored value afresh instead of one kept from its creation.
    keys::disableHistoryRecording().write(true);
    EXPECT_TRUE(settings->disableHistoryRecording());
    keys::disableHistoryRecording().remove();
    keys::lastHistoryVacuum().remove();
}

TEST(HistorySettings, TheStoreLivesInTheApplicationDataFolder) {
    TempDir data;
    // Set before the store is opened, because open() gets no explicit path here and has to work
    // out the folder from the environment.
    setenv("XDG_DATA_HOME", (data.path() / "share").c_str(), 1);
    StoreHarness harness;
    auto result = HistoryStore::open(harness.environment());
    ASSERT_TRUE(result.ok());
    result.value()->waitForPendingWork();
    EXPECT_TRUE(std::filesystem::exists(data.path() / "share" / "kestovar" / "history.sqlite3"));
    // The variable belongs to the whole process, so it is cleared to keep later tests from being
    // sent to a folder that is removed with data.
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace kestovar::testing
