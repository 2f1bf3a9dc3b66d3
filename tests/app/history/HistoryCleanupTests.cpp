// Marking, vacuum and purge of old history; the repair of unfinished sessions.
#include <future>

#include "HistoryTestSupport.h"
#include "app/history/Bucket.h"
#include "app/history/HistoryCleanup.h"
#include "app/history/HistoryIdCaches.h"
#include "app/history/SqlValues.h"
#include "platform/log/Log.h"

namespace kestovar::testing {
namespace {

constexpr std::int64_t day = 86400;

class HistoryCleanupTest : public ::testing::Test {
protected:
    StoreHarness harness{"UTC"};
    std::shared_ptr<HistoryStore> store = harness.open();
    SQLite::Database db = harness.connect();
    std::int64_t now = wholeSeconds(referenceNow());

    std::int64_t bucket(std::int64_t start, std::int64_t end, int level, bool lowest = false,
                        std::optional<std::int64_t> parent = std::nullopt) {
        SQLite::Statement insert(db, "INSERT INTO bucket (startTime, endTime, level, lowest, parentId) VALUES (?, ?, ?, "
                                     "?, ?)");
        insert.bind(1, start);
        insert.bind(2, end);
        insert.bind(3, level);
        insert.bind(4, lowest ? 1 : 0);
        if (parent) insert.bind(5, *parent);
        insert.exec();
        return db.getLastInsertRowid();
    }
    std::int64_t count(const std::string& where) { return countRows(db, "SELECT COUNT(*) FROM bucket WHERE " + where); }
    int mark() {
        HistoryIdCaches caches;
        return HistoryCleanup::markLevels(db, now, TimeBudget(harness.clock, 2.0));
    }
};

TEST_F(HistoryCleanupTest, ChildrenOfHoursOlderThanAWeekAreMarkedFiveParentsAtATime) {
    // Eight aggregated hours, each with two minutes, ending 8 days ago and earlier; one recent hour.
    std::vector<std::int64_t> hours;
    for (int i = 0; i < 8; ++i) {
        const std::int64_t start = now - 8 * day - (8 - i) * 3600;
        const auto h = bucket(start, start + 3600, 1);
        bucket(start, start + 60, 0, true, h);
        bucket(start + 60, start + 120, 0, true, h);
        hours.push_back(h);
    }
    bucket(now - 3600, now, 1, true);
    LogCapture log;
    EXPECT_EQ(mark(), 5);
    EXPECT_EQ(count("level = 0 AND deleted = 1 AND parentId IS NULL"), 10);
    EXPECT_EQ(count("level = 1 AND lowest = 1"), 6);
    EXPECT_TRUE(log.contains("Marked 5 aggregated children bucket(s) for deletion"));
    EXPECT_FALSE(log.contains("Cleaning Level 0"));  // the run stopped at the hour level
    EXPECT_EQ(mark(), 3);
    EXPECT_EQ(count("level = 0 AND deleted = 0"), 0);
}

TEST_F(HistoryCleanupTest, StaleDaysGoTwoPerRunAndEndTheRunAtTheDayLevel) {
    for (int i = 0; i < 3; ++i) bucket(now - (400 + i) * day, now - (399 + i) * day, 2, true);
    const auto recent = bucket(now - day, now, 2, true);
    // An hour old enough to go too: it waits, as each run stops where it marked.
    const auto staleHour = bucket(now - 100 * day, now - 100 * day + 3600, 1, true, recent);
    bucket(now - 3600, now, 1, true, recent);
    const auto minute = bucket(now - 60, now, 0, true);
    const auto purge = [this] { db.exec("DELETE FROM bucket WHERE deleted = 1"); };
    LogCapture log;
    EXPECT_EQ(mark(), 2);  // days have no parent: what counts is what was marked
    EXPECT_EQ(count("level = 2 AND deleted = 1"), 2);
    EXPECT_TRUE(log.contains("Removed 2 stale bucket(s)"));
    EXPECT_FALSE(log.contains("Cleaning Level 1"));
    EXPECT_EQ(count(fmt::format("id IN ({}, {}, {}) AND deleted = 0", recent, staleHour, minute)), 3);
    purge();
    EXPECT_EQ(mark(), 1);  // the third day
    EXPECT_EQ(count("level = 2 AND deleted = 0"), 1);
    purge();
    EXPECT_EQ(mark(), 1);  // nothing left at the day level: the hour below
    EXPECT_EQ(count(fmt::format("id = {} AND deleted = 1", staleHour)), 1);
    // A bucket marked earlier and not purged yet is no progress: the run goes on to the finer levels.
    log.clear();
    EXPECT_EQ(mark(), 0);
    EXPECT_TRUE(log.contains("Cleaning Level 0"));
}

TEST_F(HistoryCleanupTest, ABucketStampedInTheFutureDoesNotAgeTheRest) {
    for (int i = 1; i <= 3; ++i) bucket(now - i * day, now - i * day + 60, 0, true);
    bucket(now + 400 * day, now + 400 * day + 60, 0, true);  // the clock was far ahead once
    bucket(now + 400 * day, now + 401 * day, 2, true);
    EXPECT_EQ(mark(), 0);
    EXPECT_EQ(count("deleted = 1"), 0);
}

TEST_F(HistoryCleanupTest, PurgeDeletesFiftyMarkedBucketsThenUnusedDomains) {
    for (int i = 0; i < 120; ++i) {
        const auto id = bucket(now - 1000 * 60 + i * 60, now - 1000 * 60 + i * 60 + 60, 0, true);
        db.exec(fmt::format("UPDATE bucket SET deleted = 1 WHERE id = {}", id));
    }
    for (int i = 0; i < 60; ++i) db.exec(fmt::format("INSERT INTO domain (name, remote) VALUES ('d{}.example', 1)", i));
    HistoryIdCaches caches;
    const TimeBudget budget(harness.clock, 0.5);
    EXPECT_EQ(HistoryCleanup::purge(db, caches.domains, budget), 50);
    EXPECT_EQ(HistoryCleanup::purge(db, caches.domains, budget), 50);
    EXPECT_EQ(HistoryCleanup::purge(db, caches.domains, budget), 20);
    EXPECT_EQ(count("1"), 0);
    EXPECT_EQ(HistoryCleanup::purge(db, caches.domains, budget), 50);
    EXPECT_EQ(HistoryCleanup::purge(db, caches.domains, budget), 10);
    EXPECT_EQ(HistoryCleanup::purge(db, caches.domains, budget), 0);
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM domain WHERE name IS NULL"), 2);  // never removed
}

TEST_F(HistoryCleanupTest, ThePurgeBudgetCountsFromItsOwnTransaction) {
    for (int i = 0; i < 60; ++i) {
        const auto id = bucket(now - 1000 * 60 + i * 60, now - 1000 * 60 + i * 60 + 60, 0, true);
        db.exec(fmt::format("UPDATE bucket SET deleted = 1 WHERE id = {}", id));
    }
    // Hold the callback queue (where the purge is scheduled) and then the
    // writer, so that a second passes between scheduling the purge and its start.
    std::promise<void> releaseCallbacks, releaseWriter;
    auto callbacksHeld = releaseCallbacks.get_future().share();
    auto writerHeld = releaseWriter.get_future().share();
    harness.callbacks->async([callbacksHeld] { callbacksHeld.wait(); });
    std::promise<void> finished;
    LogCapture log;
    store->runCleanup([&finished] { finished.set_value(); });
    store->database()->writerQueue()->flush();  // the level cleanup; the vacuum step is queued
    store->database()->writerQueue()->flush();  // the vacuum step; the purge start waits on the callbacks
    store->database()->writerQueue()->async([writerHeld] { writerHeld.wait(); });
    releaseCallbacks.set_value();
    harness.callbacks->flush();  // the purge is scheduled behind the held writer
    harness.clock->advance(1.0);
    releaseWriter.set_value();
    finished.get_future().get();
    EXPECT_TRUE(log.contains("50 purged buckets"));
    EXPECT_EQ(count("deleted = 1"), 10);
}

TEST_F(HistoryCleanupTest, VacuumRunsOnlyAfterMarkingAndAWeekAfterTheLastOne) {
    auto cycleWithOneMarked = [&] {
        const auto start = now - 30 * day;
        const auto h = bucket(start, start + 3600, 1);
        bucket(start, start + 60, 0, true, h);
        bucket(now - 60, now, 1, true);
        LogCapture log;
        harness.runCycle(*store);
        return log.contains("Vacuum done");
    };
    harness.settings->setLastHistoryVacuum(referenceNow() - 3 * day);
    EXPECT_FALSE(cycleWithOneMarked());
    harness.settings->setLastHistoryVacuum(referenceNow() - 8 * day);
    EXPECT_TRUE(cycleWithOneMarked());
    EXPECT_EQ(harness.settings->lastHistoryVacuum(), referenceNow());
    // Nothing marked: no vacuum, however long ago the last one was.
    harness.settings->setLastHistoryVacuum(Date::distantPast());
    LogCapture log;
    harness.runCycle(*store);
    EXPECT_FALSE(log.contains("Vacuum done"));
    EXPECT_TRUE(log.contains("0 deleted elements after aggregation"));
}

class HistoryRepairTest : public ::testing::Test {
protected:
    StoreHarness harness{"UTC"};
    Date now = referenceNow();

    std::shared_ptr<HistoryStore> reopen() {
        store.reset();
        return store = harness.open();
    }
    void save(const UUID& session, Date start, std::int64_t input) {
        SampleSet set;
        set.interval = DateInterval{start, start + 60.0};
        set.sessionId = session;
        set.sessionType = Session::SessionType::filtering;
        set.entries["app"].remote = DomainTraffic{{"a.example.com", delta(input)}};
        std::promise<void> done;
        store->save(std::move(set), [&] { done.set_value(); });
        done.get_future().get();
    }
    std::shared_ptr<HistoryStore> store = harness.open();
};

TEST_F(HistoryRepairTest, UnfinishedSessionsEndAtTheirLastMinuteOrGo) {
    const UUID withTraffic = UUID::random();
    const UUID withoutStart = UUID::random();
    const UUID empty = UUID::random();
    const UUID inconsistent = UUID::random();
    const UUID rolledUp = UUID::random();
    store->openSession(now, withTraffic, Session::SessionType::filtering, 1);
    save(withTraffic, now + 60, 1);
    save(withTraffic, now + 120, 1);
    save(withoutStart, now + 180, 1);
    store->openSession(now, empty, Session::SessionType::filtering, 1);
    store->openSession(now + 10000, inconsistent, Session::SessionType::filtering, 1);
    save(inconsistent, now + 240, 5);
    save(rolledUp, now + 300, 9);
    store->waitForPendingWork();
    {
        // The last session's minutes were rolled up into an hour and purged.
        auto db = harness.connect();
        db.exec("INSERT INTO bucket (id, startTime, endTime, level, lowest) VALUES (900, 0, 3600, 1, 0)");
        db.exec("UPDATE sample SET bucketId = 900 WHERE sessionId = (SELECT MAX(id) FROM session)");
    }
    LogCapture log;
    reopen();
    auto db = harness.connect();
    const auto endOf = [&](const UUID& uuid) {
        SQLite::Statement query(db, "SELECT endTime FROM session WHERE uuid = ?");
        bindUuid(query, 1, uuid);
        return query.executeStep() ? optionalInt64(query.getColumn(0)) : std::optional<std::int64_t>{-1};
    };
    EXPECT_EQ(endOf(withTraffic), wholeSeconds(now + 180));
    EXPECT_EQ(endOf(withoutStart), wholeSeconds(now + 240));
    EXPECT_EQ(endOf(empty), -1);  // deleted
    EXPECT_EQ(endOf(inconsistent), -1);
    EXPECT_EQ(endOf(rolledUp), 3600);
    EXPECT_TRUE(log.contains("Session", fmt::format("Inconsistent TimeInterval ({}, {})", wholeSeconds(now + 10000),
                                                    wholeSeconds(now + 300))));
    EXPECT_TRUE(log.contains("Deleted 1 samples associated with session"));
    EXPECT_TRUE(log.contains("Sessions integrity check done"));
    EXPECT_EQ(countRows(db, "SELECT SUM(input) FROM sample"), 1 + 1 + 1 + 9);
    // The hour has no child naming it: it becomes the lowest.
    EXPECT_EQ(countRows(db, "SELECT lowest FROM bucket WHERE id = 900"), 1);

    log.clear();
    reopen();
    EXPECT_TRUE(log.contains("Checking database for any unfinished session"));
    EXPECT_FALSE(log.contains("Unfinished sessions"));
}

TEST_F(HistoryRepairTest, ASessionThatRanWhileTheClockWasSetBackKeepsItsTraffic) {
    const UUID session = UUID::random();
    store->openSession(now, session, Session::SessionType::filtering, 1);
    save(session, now + 60, 100);
    save(session, now + 120, 100);
    // The clock goes back two hours: the newest minute is not the latest one.
    save(session, now - 7200, 1);
    store->waitForPendingWork();
    reopen();  // after a crash: the session was never closed
    auto db = harness.connect();
    EXPECT_EQ(countRows(db, "SELECT endTime FROM session"), wholeSeconds(now + 180));
    EXPECT_EQ(countRows(db, "SELECT SUM(input) FROM sample"), 201);
}

}  // namespace
}  // namespace kestovar::testing
