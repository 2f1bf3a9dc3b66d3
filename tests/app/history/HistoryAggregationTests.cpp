// Rolling minute buckets up into hours and days.
#include <future>
#include <map>

#include "HistoryTestSupport.h"
#include "app/history/Bucket.h"
#include "app/history/HistoryAggregation.h"
#include "app/history/HistoryIdCaches.h"

namespace kestovar::testing {
namespace {

// Checks that minute buckets roll up into hours and days without losing traffic or counting it
// twice. Tests save one-minute sample sets through the store, then start a rollup through the
// store, through the harness's cycle or directly on a database connection, and compare bucket and
// sample rows or reports with the bytes saved. The fixture's tests share one session id, which a
// test may swap to save for another session. Work queued in the store has to finish before a
// separate connection reads the tables. The daylight saving test builds its own harness, as it
// needs another time zone.
class HistoryAggregationTest : public ::testing::Test {
protected:
    // 2024-03-20 00:00 UTC; the calendar is UTC so hours are plain.
    Date day = Date::sinceUnixEpoch(1710892800);
    StoreHarness harness{"UTC", day};
    std::shared_ptr<HistoryStore> store = harness.open();
    UUID session = UUID::random();

    // Saves exactly one minute of remote traffic for one application, under whatever session id
    // the fixture holds at the time of the call.
    void saveMinute(Date start, std::map<std::optional<std::string>, StatisticsDelta> remote,
                    const std::string& app = "app.one") {
        SampleSet set;
        set.interval = DateInterval{start, start + 60.0};
        set.sessionId = session;
        set.sessionType = Session::SessionType::filtering;
        set.profileId = 1;
        set.entries[app].remote = std::move(remote);
        store->save(std::move(set));
    }

    // SUM over no rows is NULL in SQL, so COALESCE turns a level without samples into 0.
    std::int64_t sumOfLevel(SQLite::Database& db, int level) {
        return countRows(db, fmt::format("SELECT COALESCE(SUM(input + output + inputFiltered + outputFiltered), 0) "
                                         "FROM sample JOIN bucket ON bucketId = bucket.id WHERE level = {}",
                                         level));
    }

    HistoryResult<bool> aggregate() {
        return harness.await<bool>([&](auto done) { store->runAggregation(done); });
    }
};

TEST_F(HistoryAggregationTest, AFoldedRowEqualToAKeptRowIsNotLost) {
    // 49 big domains, the nameless row with 30 bytes at rank 50, and two small
    // domains (10 + 20 bytes) folded into it: the folded row equals the kept one.
    std::map<std::optional<std::string>, StatisticsDelta> traffic;
    // These run from 1000 to 1048 bytes, so all 49 rank above the nameless row's 30.
    for (int i = 0; i < 49; ++i) traffic[fmt::format("big{}.example.com", i)] = delta(1000 + i);
    traffic[std::nullopt] = delta(30);
    traffic["small1.example.com"] = delta(10);
    traffic["small2.example.com"] = delta(20);
    saveMinute(day + 3600.0, traffic);
    // A rollup leaves the newest two hours in minutes. This later minute ends at 05:01, which puts
    // the limit at 03:01 and lets the hour from 01:00 be rolled up.
    saveMinute(day + 5 * 3600.0, {{"late.example.com", delta(1)}});
    harness.clock->setNow(day + 6 * 3600.0);
    ASSERT_TRUE(aggregate().ok());
    store->waitForPendingWork();

    auto db = harness.connect();
    const auto hourId =
        countRows(db, fmt::format("SELECT id FROM bucket WHERE level = 1 AND startTime = {}", wholeSeconds(day) + 3600));
    // The kept 30 bytes and the folded 10 + 20 have the same key and counters. Were they treated
    // as duplicates, 30 would be stored instead of 60.
    EXPECT_EQ(countRows(db, fmt::format("SELECT input FROM sample JOIN domain ON domainId = domain.id WHERE bucketId "
                                        "= {} AND name IS NULL AND remote = 1",
                                        hourId)),
              60);
    // 49 big domains and a single nameless row.
    EXPECT_EQ(countRows(db, fmt::format("SELECT COUNT(*) FROM sample WHERE bucketId = {}", hourId)), 50);
    // Compares the hour with the minutes that name it as their parent, so bytes dropped from any
    // domain would show.
    EXPECT_EQ(countRows(db, fmt::format("SELECT SUM(input) FROM sample WHERE bucketId = {}", hourId)),
              countRows(db, fmt::format("SELECT SUM(input) FROM sample JOIN bucket ON bucketId = bucket.id WHERE "
                                        "level = 0 AND parentId = {}",
                                        hourId)));
}

TEST_F(HistoryAggregationTest, SourcesAlreadyRolledUpOrMarkedDeletedAreNotCountedAgain) {
    const Date hour = day + 7200.0;
    saveMinute(hour, {{"a.example.com", delta(100)}});
    saveMinute(hour + 60.0, {{"a.example.com", delta(20)}});
    saveMinute(hour + 120.0, {{"a.example.com", delta(3)}});
    store->waitForPendingWork();
    auto db = harness.connect();
    const auto base = wholeSeconds(hour);
    // The second minute was already rolled up elsewhere, the third is marked for the purge.
    db.exec(fmt::format("INSERT INTO bucket (id, startTime, endTime, level, lowest) VALUES (900, {}, {}, 1, 0)",
                        base - 3600, base + 3600));
    db.exec(fmt::format("UPDATE bucket SET parentId = 900 WHERE level = 0 AND startTime = {}", base + 60));
    // Three minutes of one hour now differ only in state: the first is free, the second has a
    // parent and the third is marked deleted.
    db.exec(fmt::format("UPDATE bucket SET deleted = 1 WHERE level = 0 AND startTime = {}", base + 120));

    HistoryIdCaches caches;
    const TimeBudget budget(harness.clock, 2.0);
    HistoryAggregation aggregation(db, *harness.calendar, caches.domains, budget);
    EXPECT_TRUE(aggregation.aggregate({hour, hour + 3600.0}, HistoryLevel::minute(), HistoryLevel::hour()));
    // Bucket 900 starts an hour earlier, so this start time finds the bucket made by the call
    // above.
    const auto hourId = countRows(db, fmt::format("SELECT id FROM bucket WHERE level = 1 AND startTime = {}", base));
    // Only the first minute counts. Taking in the second would give 120, and all three 123.
    EXPECT_EQ(countRows(db, fmt::format("SELECT SUM(input) FROM sample WHERE bucketId = {}", hourId)), 100);
    // The second minute must also keep its parent. Moving it to the new hour would tie it to a
    // bucket that doesn't hold its bytes.
    EXPECT_EQ(countRows(db, fmt::format("SELECT parentId FROM bucket WHERE level = 0 AND startTime = {}", base + 60)),
              900);
    EXPECT_EQ(countRows(db, fmt::format("SELECT parentId IS NULL FROM bucket WHERE level = 0 AND startTime = {}",
                                        base + 120)),
              1);
}

TEST_F(HistoryAggregationTest, AggregatesUpToTheNewestTwoHoursAndResumesWithoutCountingTwice) {
    // Traffic at 01:10, 03:30 and 06:20; the newest two hours stay in minutes.
    saveMinute(day + 4200.0, {{"a.example.com", delta(1)}});
    saveMinute(day + 12600.0, {{"b.example.com", delta(2)}});
    saveMinute(day + 22800.0, {{"c.example.com", delta(4)}});
    store->waitForPendingWork();
    auto db = harness.connect();
    HistoryIdCaches caches;
    {
        // The budget lasts for two destination buckets.
        const TimeBudget budget(std::make_shared<SteppingClock>(), 2.0);
        // True means the budget ended the run with work left. The two hours finished by then stay
        // in the database, and the next run goes on from them.
        EXPECT_TRUE(HistoryAggregation(db, *harness.calendar, caches.domains, budget).run());
    }
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM bucket WHERE level = 1"), 2);
    {
        const TimeBudget budget(harness.clock, 2.0);
        // False means the run reached its end. The second call has nothing left to roll up and
        // must not add the same minutes again.
        EXPECT_FALSE(HistoryAggregation(db, *harness.calendar, caches.domains, budget).run());
        EXPECT_FALSE(HistoryAggregation(db, *harness.calendar, caches.domains, budget).run());
    }
    // Hours 01:00, 02:00 and 03:00 (06:21 minus 2 h lies in 04:00); the empty one is lowest.
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM bucket WHERE level = 1"), 3);
    EXPECT_EQ(countRows(db, "SELECT MAX(endTime) FROM bucket WHERE level = 1"), wholeSeconds(day) + 4 * 3600);
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM bucket WHERE level = 1 AND lowest = 1"), 1);
    // 1 + 2 from the minutes at 01:10 and 03:30. The 4 bytes from 06:20 are still only in their
    // minute, the one without a parent below.
    EXPECT_EQ(sumOfLevel(db, 1), 3);
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM bucket WHERE level = 0 AND parentId IS NULL"), 1);
    // No day yet: the last hour ends less than a day after the first.
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM bucket WHERE level = 2"), 0);
}

TEST_F(HistoryAggregationTest, LocalAndRemoteAndSessionsAreRankedApart) {
    // 60 remote domains in one hour keep 50 ranks; the local side and another
    // session keep theirs.
    std::map<std::optional<std::string>, StatisticsDelta> remote;
    // Totals run from 100 to 159, so the 50 kept domains are those from 110 up, and r0 to r9 fold.
    for (int i = 0; i < 60; ++i) remote[fmt::format("r{}.example.com", i)] = delta(100 + i);
    saveMinute(day, remote);
    {
        SampleSet set;
        set.interval = DateInterval{day + 60.0, day + 120.0};
        set.sessionId = session;
        set.sessionType = Session::SessionType::filtering;
        set.profileId = 1;
        set.entries["app.one"].local = DomainTraffic{{"printer.local", delta(5)}};
        store->save(std::move(set));
    }
    // The exchange puts a new id in the fixture and hands back the first one, which is restored
    // after the next save. Despite its name, the variable holds the first session's id.
    const UUID other = std::exchange(session, UUID::random());
    saveMinute(day + 180.0, {{"r0.example.com", delta(7)}});
    session = other;
    // Ends at 03:01, so the two-hour limit falls at 01:01 and the whole hour from 00:00 can be
    // rolled up.
    saveMinute(day + 3 * 3600.0, {{"late.example.com", delta(1)}});
    harness.clock->setNow(day + 4 * 3600.0);
    ASSERT_TRUE(aggregate().ok());
    store->waitForPendingWork();
    auto db = harness.connect();
    const auto hourId = countRows(db, fmt::format("SELECT id FROM bucket WHERE startTime = {} AND level = 1",
                                                  wholeSeconds(day)));
    const auto rows = [&](const std::string& where) {
        return countRows(db, fmt::format("SELECT COUNT(*) FROM sample JOIN domain ON domainId = domain.id WHERE "
                                         "bucketId = {} AND {}",
                                         hourId, where));
    };
    EXPECT_EQ(rows("remote = 1 AND name IS NOT NULL"), 51);  // 50 of the first session, 1 of the second
    EXPECT_EQ(rows("remote = 1 AND name IS NULL"), 1);
    EXPECT_EQ(rows("remote = 0"), 1);
    EXPECT_EQ(countRows(db, fmt::format("SELECT input FROM sample JOIN domain ON domainId = domain.id WHERE bucketId "
                                        "= {} AND name IS NULL",
                                        hourId)),
              100 + 101 + 102 + 103 + 104 + 105 + 106 + 107 + 108 + 109);
    // In the first session r0 has the lowest total, 100, and is folded. In the second its 7 bytes
    // are the only remote traffic, so it keeps its name.
    EXPECT_EQ(rows("name = 'r0.example.com'"), 1);  // only the second session's
}

// Sums of every application's traffic in a report.
std::int64_t reportTotal(const TrafficByApp& traffic) {
    std::int64_t sum = 0;
    for (const auto& [app, sides] : traffic) {
        for (const auto& [name, d] : sides.local) sum += total(d.value);
        for (const auto& [name, d] : sides.remote) sum += total(d.value);
    }
    return sum;
}

TEST_F(HistoryAggregationTest, OneSaveWithTheClockAMonthAheadLosesNothingBehindIt) {
    std::int64_t saved = 0;
    const auto saveAt = [&](Date start, std::int64_t bytes) {
        // The clock is set to the end of the minute being saved, so at that moment the sample
        // doesn't reach into the future.
        harness.clock->setNow(start + 60.0);
        saveMinute(start, {{"a.example.com", delta(bytes)}});
        saved += bytes;
    };
    saveAt(day + 600.0, 100);
    saveAt(day + 3000.0, 22);
    harness.runCycle(*store);
    // The clock runs a month ahead for one save and one periodic run...
    saveAt(day + 30 * 86400.0, 200);
    harness.runCycle(*store);
    // ...and is put right: the traffic of the next twelve days goes behind the
    // buckets made while it was ahead.
    for (int d = 0; d < 12; ++d) {
        const Date morning = day + 4 * 3600.0 + d * 86400.0;
        saveAt(morning, 10 + d);
        saveAt(morning + 5 * 3600.0, 1);
        // Runs at 10:00, 16:00, 22:00 and 04:00 the next day, so each day's two minutes get
        // several chances to be rolled up.
        for (int h = 6; h <= 24; h += 6) {
            harness.clock->setNow(morning + h * 3600.0);
            harness.runCycle(*store);
        }
    }
    store->waitForPendingWork();
    // 100 + 22 + 200 bytes, then 10 to 21 for the mornings (186) and 12 single bytes, make 520.
    // The two reports and the profile's total must each reach it, whichever buckets they read.
    EXPECT_EQ(reportTotal(harness.traffic(*store, everything(), false)), saved);
    EXPECT_EQ(reportTotal(harness.traffic(*store, everything(), true)), saved);
    EXPECT_EQ(total(harness.profile(*store, 1, Date::sinceReferenceDate(-4e9)).remote), saved);
    auto db = harness.connect();
    // Every minute behind the month-ahead one was rolled up, but for the
    // newest two hours, which wait as always.
    const std::int64_t now = wholeSeconds(harness.clock->now());
    // The inner query takes the newest minute that has already ended. Without the bound on now it
    // would pick the month-ahead minute, and the last minute saved, which is still waiting, would
    // be counted as missed.
    EXPECT_EQ(countRows(db, fmt::format("SELECT COUNT(*) FROM bucket WHERE level = 0 AND parentId IS NULL AND deleted = 0 "
                                        "AND endTime < (SELECT MAX(endTime) FROM bucket WHERE level = 0 AND endTime <= "
                                        "{}) - 7200",
                                        now)),
              0);
}

TEST_F(HistoryAggregationTest, TheBudgetCountsFromTheStartOfItsOwnTransaction) {
    for (int h = 0; h < 4; ++h) saveMinute(day + h * 3600.0, {{"a.example.com", delta(1)}});
    saveMinute(day + 8 * 3600.0, {{"a.example.com", delta(1)}});
    harness.clock->setNow(day + 9 * 3600.0);
    store->waitForPendingWork();
    // The run waits three seconds for the writer: more than its whole budget.
    std::promise<void> release;
    // Shared, because the queued function keeps its own copy of the future and a plain future
    // can't be copied.
    auto held = release.get_future().share();
    store->database()->writerQueue()->async([held] { held.wait(); });
    std::promise<HistoryResult<bool>> outcome;
    store->runAggregation([&](HistoryResult<bool> result) { outcome.set_value(result); });
    // The clock has to move before the release. The three seconds then pass while the run is still
    // queued, and none of them after the writer is free.
    harness.clock->advance(3.0);
    release.set_value();
    // Blocks until the callback has run, which also keeps the promise it refers to alive long
    // enough.
    const auto result = outcome.get_future().get();
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result.value()) << "stopped on a budget spent waiting";
    auto db = harness.connect();
    // Hours 00:00 to 05:00: 08:01 minus the newest two hours lies in 06:00.
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM bucket WHERE level = 1"), 6);
}

TEST(HistoryAggregationDays, DayBucketsRunBetweenLocalMidnightsAcrossDaylightSaving) {
    struct Case {
        const char* name;
        double firstDay;  // local midnight, Unix seconds
        int days;
    };
    // The clocks change on the second day of each case, so that day has 23 hours in the first and
    // 25 in the second.
    const Case cases[] = {
        {"spring forward", 1711753200, 4},  // 30 March 2024 00:00 CET
        {"fall back", 1729893600, 4},       // 26 October 2024 00:00 CEST
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreHarness harness("Europe/Berlin", Date::sinceUnixEpoch(c.firstDay));
        auto store = harness.open();
        ASSERT_TRUE(store);
        const auto& calendar = *harness.calendar;
        // One minute of traffic at half past every hour, the bytes telling the local day apart.
        std::map<double, std::int64_t> perDay;  // local midnight -> bytes
        Date minute = Date::sinceUnixEpoch(c.firstDay) + 1800.0;
        // The extra half day keeps the sum clear of midnight when the offset changes. Exactly four
        // days after 26 October 00:00 CEST is 29 October 23:00 CET, whose start of day is one too
        // early; with half a day more it falls on 30 October.
        const Date end = calendar.startOfDay(Date::sinceUnixEpoch(c.firstDay) + (c.days + 0.5) * 86400.0) + 12 * 3600.0;
        const UUID session = UUID::random();
        // Steps by elapsed time, not by wall clock, so the short day gets 23 minutes of traffic
        // and the long one 25.
        for (; minute < end; minute = minute + 3600.0) {
            const auto parts = calendar.components(minute);
            // 31 March at 03:30 gives 3103 bytes. An hour counted in the wrong day therefore
            // changes the totals of both days.
            const std::int64_t bytes = parts.day * 100 + parts.hour;
            SampleSet set;
            set.interval = DateInterval{minute, minute + 60.0};
            set.sessionId = session;
            set.sessionType = Session::SessionType::filtering;
            set.entries["app"].remote = DomainTraffic{{"a.example.com", delta(bytes)}};
            store->save(std::move(set));
            perDay[calendar.startOfDay(minute).timeIntervalSinceReferenceDate()] += bytes;
        }
        harness.clock->setNow(end);
        harness.runCycle(*store);
        store->waitForPendingWork();
        auto db = harness.connect();
        SQLite::Statement days(db, "SELECT startTime, endTime FROM bucket WHERE level = 2 ORDER BY startTime");
        int checked = 0;
        while (days.executeStep()) {
            const Date start = Date::sinceReferenceDate(static_cast<double>(days.getColumn(0).getInt64()));
            const Date stop = Date::sinceReferenceDate(static_cast<double>(days.getColumn(1).getInt64()));
            EXPECT_EQ(calendar.startOfDay(start), start) << describeDate(start);
            // Adding 86400 seconds to the start would miss the next midnight by an hour on the day
            // of the change.
            EXPECT_EQ(calendar.startOfTomorrow(start), stop) << describeDate(start);
            // The report of that local day holds exactly its own traffic.
            const auto traffic = harness.traffic(*store, DateInterval{start, stop}, false);
            EXPECT_EQ(reportTotal(traffic), perDay[start.timeIntervalSinceReferenceDate()]) << describeDate(start);
            ++checked;
        }
        // Without this the test would pass when no day bucket was made at all, as the loop would
        // check nothing.
        EXPECT_GE(checked, 2);
    }
}

}  // namespace
}  // namespace kestovar::testing
