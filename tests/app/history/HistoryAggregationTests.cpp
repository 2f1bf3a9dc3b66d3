// Rolling minute buckets up into hours and days.
#include "HistoryTestSupport.h"
#include "app/history/Bucket.h"
#include "app/history/HistoryAggregation.h"
#include "app/history/HistoryIdCaches.h"

namespace kestovar::testing {
namespace {

// A clock whose monotonic time moves one second at every reading, so that a
// time budget runs out after a known number of steps.
class SteppingClock final : public Clock {
public:
    Date now() const override { return Date::sinceReferenceDate(0); }
    Duration uptime() const override { return kestovar::seconds(static_cast<double>(++ticks_)); }
    Token schedule(Deadline, std::function<void()>) override { return 0; }
    void cancel(Token) override {}

private:
    mutable std::int64_t ticks_ = 0;
};

class HistoryAggregationTest : public ::testing::Test {
protected:
    // 2024-03-20 00:00 UTC; the calendar is UTC so hours are plain.
    Date day = Date::sinceUnixEpoch(1710892800);
    StoreHarness harness{"UTC", day};
    std::shared_ptr<HistoryStore> store = harness.open();
    UUID session = UUID::random();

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
    for (int i = 0; i < 49; ++i) traffic[fmt::format("big{}.example.com", i)] = delta(1000 + i);
    traffic[std::nullopt] = delta(30);
    traffic["small1.example.com"] = delta(10);
    traffic["small2.example.com"] = delta(20);
    saveMinute(day + 3600.0, traffic);
    saveMinute(day + 5 * 3600.0, {{"late.example.com", delta(1)}});
    ASSERT_TRUE(aggregate().ok());
    store->waitForPendingWork();

    auto db = harness.connect();
    const auto hourId =
        countRows(db, fmt::format("SELECT id FROM bucket WHERE level = 1 AND startTime = {}", wholeSeconds(day) + 3600));
    EXPECT_EQ(countRows(db, fmt::format("SELECT input FROM sample JOIN domain ON domainId = domain.id WHERE bucketId "
                                        "= {} AND name IS NULL AND remote = 1",
                                        hourId)),
              60);
    EXPECT_EQ(countRows(db, fmt::format("SELECT COUNT(*) FROM sample WHERE bucketId = {}", hourId)), 50);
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
    db.exec(fmt::format("UPDATE bucket SET deleted = 1 WHERE level = 0 AND startTime = {}", base + 120));

    HistoryIdCaches caches;
    const TimeBudget budget(harness.clock, 2.0);
    HistoryAggregation aggregation(db, *harness.calendar, caches.domains, budget);
    EXPECT_TRUE(aggregation.aggregate({hour, hour + 3600.0}, HistoryLevel::minute(), HistoryLevel::hour()));
    const auto hourId = countRows(db, fmt::format("SELECT id FROM bucket WHERE level = 1 AND startTime = {}", base));
    EXPECT_EQ(countRows(db, fmt::format("SELECT SUM(input) FROM sample WHERE bucketId = {}", hourId)), 100);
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
        EXPECT_TRUE(HistoryAggregation(db, *harness.calendar, caches.domains, budget).run());
    }
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM bucket WHERE level = 1"), 2);
    {
        const TimeBudget budget(harness.clock, 2.0);
        EXPECT_FALSE(HistoryAggregation(db, *harness.calendar, caches.domains, budget).run());
        EXPECT_FALSE(HistoryAggregation(db, *harness.calendar, caches.domains, budget).run());
    }
    // Hours 01:00, 02:00 and 03:00 (06:21 minus 2 h lies in 04:00); the empty one is lowest.
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM bucket WHERE level = 1"), 3);
    EXPECT_EQ(countRows(db, "SELECT MAX(endTime) FROM bucket WHERE level = 1"), wholeSeconds(day) + 4 * 3600);
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM bucket WHERE level = 1 AND lowest = 1"), 1);
    EXPECT_EQ(sumOfLevel(db, 1), 3);
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM bucket WHERE level = 0 AND parentId IS NULL"), 1);
    // No day yet: the last hour ends less than a day after the first.
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM bucket WHERE level = 2"), 0);
}

TEST_F(HistoryAggregationTest, LocalAndRemoteAndSessionsAreRankedApart) {
    // 60 remote domains in one hour keep 50 ranks; the local side and another
    // session keep theirs.
    std::map<std::optional<std::string>, StatisticsDelta> remote;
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
    const UUID other = std::exchange(session, UUID::random());
    saveMinute(day + 180.0, {{"r0.example.com", delta(7)}});
    session = other;
    saveMinute(day + 3 * 3600.0, {{"late.example.com", delta(1)}});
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
    EXPECT_EQ(rows("name = 'r0.example.com'"), 1);  // only the second session's
}

}  // namespace
}  // namespace kestovar::testing
