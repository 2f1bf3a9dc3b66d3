// The report and data-limit queries and the time frames.
#include <future>

#include "HistoryTestSupport.h"
#include "app/history/HistoryTotals.h"
#include "app/history/Sample.h"
#include "platform/log/Log.h"

namespace kestovar::testing {
namespace {

// The harness clock stands still at this time until a test moves it, so intervals ending "now" can
// be compared exactly.
class HistoryQueryTest : public ::testing::Test {
protected:
    // Wednesday 2024-03-20 12:00 UTC (13:00 in Berlin).
    StoreHarness harness;
    std::shared_ptr<HistoryStore> store = harness.open();
    Date now = referenceNow();

    // Records one minute for one application and waits until the store is done. Session, type and
    // profile are given with each call, so a test can save into a session it opened before or into
    // one the store has not met.
    void save(const UUID& session, Session::SessionType type, std::int64_t profile, Date start,
              const std::string& app, DomainTraffic remote, DomainTraffic local = {}) {
        SampleSet set;
        set.interval = DateInterval{start, start + 60.0};
        set.sessionId = session;
        set.sessionType = type;
        set.profileId = profile;
        set.entries[app].remote = std::move(remote);
        if (!local.empty()) set.entries[app].local = std::move(local);
        // The callback refers to this local, so waiting for it is also what keeps it alive long
        // enough.
        std::promise<void> done;
        store->save(std::move(set), [&] { done.set_value(); });
        done.get_future().get();
    }

    // Runs the whole report for a time frame, errors included, whereas intervalOf below looks only
    // at the interval chosen for it.
    HistoryResult<TrafficByApp> frame(HistoryTimeFrame f, Session::SessionType type, int billingDay = 1) {
        return harness.await<TrafficByApp>(
            [&](auto done) { store->trafficByAppAndDomain(f, billingDay, type, false, done); });
    }

    // Finding the interval needs a database connection, so it runs inside a read. The read is
    // synchronous, and the local is filled before it is returned. No value means that there is no
    // such interval.
    std::optional<DateInterval> intervalOf(HistoryTimeFrame f, Session::SessionType type, int billingDay = 1) {
        std::optional<DateInterval> interval;
        store->database()->syncRead([&](SQLite::Database& db) { interval = store->dateInterval(f, billingDay, type, db); });
        return interval;
    }
};

TEST_F(HistoryQueryTest, TrafficIsSummedPerApplicationSideAndDomain) {
    const UUID filtering = UUID::random();
    const UUID monitoring = UUID::random();
    save(filtering, Session::SessionType::filtering, 1, now - 600, "app.one", {{"a.example.com", delta(10, 1)}},
         {{"nas.local", delta(2)}});
    save(filtering, Session::SessionType::filtering, 1, now - 540, "app.one",
         {{"a.example.com", delta(5, 1)}, {std::nullopt, delta(7)}});
    save(monitoring, Session::SessionType::monitoring, 2, now - 480, "app.one", {{"a.example.com", delta(100)}});
    save(monitoring, Session::SessionType::monitoring, 2, now - 420, "app.two", {{"b.example.com", delta(1)}});

    // Set up before the first report, whose timing line is looked for below.
    LogCapture log;
    const auto all = harness.traffic(*store, everything(), false, Session::SessionType::both);
    ASSERT_EQ(all.size(), 2u);
    // Three buckets from two sessions meet in this entry: 10 + 5 + 100 = 115 in and 1 + 1 = 2 out.
    const auto& a = all.at("app.one").remote.at("a.example.com").value;
    EXPECT_EQ(a.input, 115);
    EXPECT_EQ(a.output, 2);
    // The last activity is the end of the latest bucket, not its start: the third save begins at
    // now - 480 and lasts 60 seconds. The later minute of app.two does not count for app.one.
    EXPECT_EQ(a.lastActivity, static_cast<double>(wholeSeconds(now - 420)));
    EXPECT_EQ(all.at("app.one").remote.at(std::nullopt).value.input, 7);
    EXPECT_EQ(all.at("app.one").local.at("nas.local").value.input, 2);
    // The timing line follows the delivery: wait for the read to end.
    store->waitForPendingWork();
    EXPECT_TRUE(log.contains("History", "trafficByAppAndDomain(inInterval:sessionType:highResolution:onComplete:) for "
                                        "interval "));

    // Only the filtering session is left, with 10 + 5 = 15. app.two was seen in the monitoring
    // session alone and disappears altogether.
    const auto filteringOnly = harness.traffic(*store, everything(), false, Session::SessionType::filtering);
    EXPECT_EQ(filteringOnly.size(), 1u);
    EXPECT_EQ(filteringOnly.at("app.one").remote.at("a.example.com").value.input, 15);

    // A bucket starting one second before the interval is left out.
    const auto partial = harness.traffic(*store, DateInterval{now - 599, now}, false);
    // The first bucket starts at now - 600 and is dropped whole, not in part, which leaves 5 +
    // 100.
    EXPECT_EQ(partial.at("app.one").remote.at("a.example.com").value.input, 105);
    EXPECT_TRUE(harness.traffic(*store, DateInterval{now, now + 60}, false).empty());
}

TEST_F(HistoryQueryTest, ProfileTotalsCountSessionsRunningAcrossTheStart) {
    const Date periodStart = now - 3600;
    const UUID before = UUID::random();   // began a minute before the period
    const UUID after = UUID::random();
    const UUID otherProfile = UUID::random();
    // Opened explicitly, so the session's row has its type and profile before any traffic refers
    // to it.
    store->openSession(periodStart - 60, before, Session::SessionType::filtering, 1);
    // This minute ends exactly where the period starts and must not count; the next one starts
    // exactly there and must.
    save(before, Session::SessionType::filtering, 1, periodStart - 60, "app", {{"a.example.com", delta(1000)}});
    save(before, Session::SessionType::filtering, 1, periodStart, "app", {{"a.example.com", delta(10)}},
         {{"nas.local", delta(3)}});
    store->openSession(periodStart + 1, after, Session::SessionType::filtering, 1);
    save(after, Session::SessionType::filtering, 1, periodStart + 60, "app", {{"a.example.com", delta(20)}});
    // Output only, so that the input sums stay as they are while the saved set names a type other
    // than its session's.
    save(after, Session::SessionType::monitoring, 1, periodStart + 120, "app", {{"a.example.com", delta(0, 4)}});
    save(otherProfile, Session::SessionType::filtering, 2, periodStart + 180, "app", {{"a.example.com", delta(500)}});

    const auto filtering = harness.profile(*store, 1, periodStart, Session::SessionType::filtering);
    // 10 from the older session and 20 from the newer one. The 1000 lie before the start and the
    // 500 belong to profile 2.
    EXPECT_EQ(filtering.remote.input, 30);  // both sessions' traffic since the start
    EXPECT_EQ(filtering.local.input, 3);
    // The latest bucket of profile 1 starts at 120 seconds and ends at 180. Profile 2 has a later
    // one, which must not show here.
    EXPECT_EQ(filtering.remote.lastActivity, static_cast<double>(wholeSeconds(periodStart + 180)));
    // The session row is "filtering"; the set's own type does not matter for it.
    const auto both = harness.profile(*store, 1, periodStart, Session::SessionType::both);
    EXPECT_EQ(both.remote.output, 4);
    const auto monitoring = harness.profile(*store, 1, periodStart, Session::SessionType::monitoring);
    EXPECT_EQ(total(monitoring.remote), 0);
    // A profile without sessions gives zeros and a last activity of 0 instead of an error.
    const auto none = harness.profile(*store, 3, periodStart, Session::SessionType::both);
    EXPECT_EQ(total(none.local) + total(none.remote), 0);
    EXPECT_EQ(none.remote.lastActivity, 0.0);
}

// A sample may lack a domain or a session (a record inserted as it is, or a
// file of an earlier release): the reports count it instead of failing.
// Without a domain it has no side and counts as local traffic under no name,
// beside the nameless local row; without a session it has no type and counts
// only where every session type does.
TEST_F(HistoryQueryTest, SamplesWithoutADomainOrASessionAreCounted) {
    // One row for each way a sample can be incomplete, with the sums expected from each kind of
    // query.
    struct Case {
        const char* name;
        bool withDomain;
        bool withSession;
        std::int64_t bothLocal, bothRemote;            // "(others)" local, a.example.com remote
        std::int64_t filteringLocal, filteringRemote;  // the same for filtering sessions only
        std::int64_t profileLocal, profileRemote;
    };
    // Every case starts from 10 remote and 7 nameless local, and the incomplete sample adds 100.
    // Without a domain it goes to the local side: 7 + 100 = 107. With a domain but no session it
    // makes 10 + 100 = 110 remote, yet only for both types together. Filtering and profile totals
    // stay at 10, as they need a session to match.
    const Case cases[] = {
        {"without a domain", false, true, 107, 10, 107, 10, 107, 10},
        {"without a session", true, false, 7, 110, 7, 10, 7, 10},
        {"without either", false, false, 107, 10, 7, 10, 7, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreHarness caseHarness;
        // Replaces the fixture's store, because save() writes through that member.
        store = caseHarness.open();
        const UUID session = UUID::random();
        save(session, Session::SessionType::filtering, 1, now - 600, "app.one", {{"a.example.com", delta(10)}},
             {{std::nullopt, delta(7)}});
        // The store must be finished before a second connection writes to the same file.
        store->waitForPendingWork();
        {
            auto db = caseHarness.connect();
            Sample extra;
            extra.input = 100;
            // A single save was made, so there is one application, one bucket and one session, and
            // MIN simply picks it.
            extra.appId = countRows(db, "SELECT MIN(appId) FROM sample");
            extra.bucketId = countRows(db, "SELECT MIN(bucketId) FROM sample");
            if (c.withDomain) extra.domainId = countRows(db, "SELECT id FROM domain WHERE name = 'a.example.com'");
            if (c.withSession) extra.sessionId = countRows(db, "SELECT MIN(sessionId) FROM sample");
            extra.insert(db);
            // Looked up in sampleAll because the complete and the incomplete records have to be
            // found in the same place. The insert has filled in the id.
            EXPECT_EQ(countRows(db, fmt::format("SELECT COUNT(*) FROM sampleAll WHERE id = {}", *extra.id)), 1);
        }
        for (const bool high : {false, true}) {
            SCOPED_TRACE(high ? "high resolution" : "low resolution");
            const auto both = caseHarness.traffic(*store, everything(), high, Session::SessionType::both);
            ASSERT_EQ(both.size(), 1u);
            const auto& app = both.at("app.one");
            // One entry, not two: a sample without a domain joins the traffic of the nameless
            // local row.
            ASSERT_EQ(app.local.size(), 1u);
            EXPECT_EQ(app.local.at(std::nullopt).value.input, c.bothLocal);
            EXPECT_EQ(app.remote.at("a.example.com").value.input, c.bothRemote);
            // The extra sample shares the bucket of the first, which began at now - 600 and ended
            // a minute later.
            EXPECT_EQ(app.local.at(std::nullopt).value.lastActivity, static_cast<double>(wholeSeconds(now - 540)));
            const auto filtering = caseHarness.traffic(*store, everything(), high, Session::SessionType::filtering);
            EXPECT_EQ(filtering.at("app.one").local.at(std::nullopt).value.input, c.filteringLocal);
            EXPECT_EQ(filtering.at("app.one").remote.at("a.example.com").value.input, c.filteringRemote);
        }
        const auto profile = caseHarness.profile(*store, 1, now - 3600);
        EXPECT_EQ(profile.local.input, c.profileLocal);
        EXPECT_EQ(profile.remote.input, c.profileRemote);
        // The member outlives the harness of this round, so the store is let go before that
        // harness is destroyed.
        store.reset();
    }
}

TEST_F(HistoryQueryTest, BucketsMarkedForThePurgeAreNotCountedBesideTheirParent) {
    const UUID session = UUID::random();
    save(session, Session::SessionType::filtering, 1, now - 600, "app", {{"a.example.com", delta(10)}});
    store->waitForPendingWork();
    {
        // The minute was rolled up into an hour and then marked deleted, its hour flagged lowest.
        auto db = harness.connect();
        db.exec(fmt::format("INSERT INTO bucket (id, startTime, endTime, level, lowest) VALUES (500, {}, {}, 1, 1)",
                            wholeSeconds(now) - 3600, wholeSeconds(now)));
        // Copies the minute's samples into the hour, so for now the same 10 are stored twice.
        db.exec("INSERT INTO sample (input, output, inputFiltered, outputFiltered, appId, bucketId, domainId, "
                "sessionId) SELECT input, output, inputFiltered, outputFiltered, appId, 500, domainId, sessionId FROM "
                "sample");
        // Cutting the link to the parent along with the mark leaves "deleted" as the only sign
        // that the minute is no longer to be counted.
        db.exec("UPDATE bucket SET deleted = 1, parentId = NULL WHERE level = 0");
    }
    for (bool high : {false, true}) {
        const auto traffic = harness.traffic(*store, everything(), high);
        // Counting both levels would give 20. Neither resolution may bring back the marked minute.
        EXPECT_EQ(traffic.at("app").remote.at("a.example.com").value.input, 10) << high;
    }
    EXPECT_EQ(harness.profile(*store, 1, now - 7200).remote.input, 10);
}

TEST_F(HistoryQueryTest, SessionTimeFrames) {
    // With no session recorded, the request fails with an error of its own instead of delivering
    // an empty report.
    EXPECT_EQ(frame(HistoryTimeFrame::thisSession, Session::SessionType::both).error().historyError,
              HistoryError::intervalDoesNotExist);
    EXPECT_EQ(frame(HistoryTimeFrame::lastSession, Session::SessionType::filtering).error().description,
              "Interval does not exist");

    // Two closed sessions, the later one of the other type, and two left open, so that each choice
    // below has a wrong candidate to pass over.
    const UUID closed = UUID::random();
    store->openSession(now - 3000, closed, Session::SessionType::filtering, 1);
    store->closeSession(now - 2000, closed);
    const UUID otherType = UUID::random();
    store->openSession(now - 1900, otherType, Session::SessionType::monitoring, 1);
    store->closeSession(now - 1800, otherType);
    const UUID older = UUID::random();
    const UUID newer = UUID::random();
    store->openSession(now - 1500, older, Session::SessionType::monitoring, 1);
    store->openSession(now - 1000, newer, Session::SessionType::monitoring, 1);

    // The open session that started last is taken, with the present as its end. Both open ones are
    // monitoring, so the requested type plays no part here.
    EXPECT_EQ(intervalOf(HistoryTimeFrame::thisSession, Session::SessionType::filtering),
              (DateInterval{now - 1000, now}));
    // Here the type does decide: the monitoring session closed at now - 1800 is more recent but is
    // passed over.
    EXPECT_EQ(intervalOf(HistoryTimeFrame::lastSession, Session::SessionType::filtering),
              (DateInterval{now - 3000, now - 2000}));
    // "both" is not read as "either" for the last session, so nothing is found although closed
    // sessions exist.
    EXPECT_EQ(intervalOf(HistoryTimeFrame::lastSession, Session::SessionType::both), std::nullopt);

    // A closed session whose end lies before its start has no interval.
    const UUID reversed = UUID::random();
    store->openSession(now - 100, reversed, Session::SessionType::filtering, 1);
    store->closeSession(now - 200, reversed);
    // The reversed session is now the last one, and the answer is no interval; the search does not
    // fall back to the one before it.
    EXPECT_EQ(intervalOf(HistoryTimeFrame::lastSession, Session::SessionType::filtering), std::nullopt);

    // Saved into the newest open session and inside its interval, so the report for the time frame
    // has something to find.
    save(newer, Session::SessionType::monitoring, 1, now - 900, "app", {{"a.example.com", delta(5)}});
    const auto result = frame(HistoryTimeFrame::thisSession, Session::SessionType::both);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().at("app").remote.at("a.example.com").value.input, 5);
}

TEST_F(HistoryQueryTest, CalendarTimeFrames) {
    // Berlin, Wednesday 20 March 2024 13:00 local; Monday is the first weekday.
    EXPECT_EQ(describeDate(intervalOf(HistoryTimeFrame::today, Session::SessionType::both)->start),
              "2024-03-19 23:00:00 +0000");
    EXPECT_EQ(intervalOf(HistoryTimeFrame::today, Session::SessionType::both)->end, now);
    // The week began on Monday the 18th.
    EXPECT_EQ(describeDate(intervalOf(HistoryTimeFrame::thisWeek, Session::SessionType::both)->start),
              "2024-03-17 23:00:00 +0000");
    EXPECT_EQ(describeDate(intervalOf(HistoryTimeFrame::thisMonth, Session::SessionType::both, 1)->start),
              "2024-02-29 23:00:00 +0000");
    // The 31st has not come yet in March, so the period began in February. That month has 29 days
    // in 2024, and the day is cut to the 29th.
    EXPECT_EQ(describeDate(intervalOf(HistoryTimeFrame::thisMonth, Session::SessionType::both, 31)->start),
              "2024-02-28 23:00:00 +0000");
    // A billing day that no month has is cut to the month's last day in the same way.
    EXPECT_EQ(describeDate(intervalOf(HistoryTimeFrame::thisMonth, Session::SessionType::both, 45)->start),
              "2024-02-28 23:00:00 +0000");
    // On the billing day itself a new period has already begun, so it starts with today.
    EXPECT_EQ(describeDate(intervalOf(HistoryTimeFrame::thisMonth, Session::SessionType::both, 20)->start),
              "2024-03-19 23:00:00 +0000");
    // A few seconds after midnight, today is those few seconds long.
    harness.clock->setNow(Date::sinceUnixEpoch(1710889200 + 5));
    EXPECT_EQ(intervalOf(HistoryTimeFrame::today, Session::SessionType::both)->duration(), 5.0);
    EXPECT_EQ(description(HistoryTimeFrame::thisMonth), std::string("This month"));
}

TEST(HistoryTotals, ProfileTotalsDescribeThemselves) {
    // The last two values are seconds since the start of 2001, so 0 and 60 print as the first two
    // minutes of that year.
    const ProfileTotals totals{10, 20, 0, 0, true, 0, 60};
    EXPECT_EQ(totals.description(), "input:10 output:20 inputFiltered:0 outputFiltered:0 remote:true startTime:2001-01-01 "
                                    "00:00:00 +0000 endTimer:2001-01-01 00:01:00 +0000");
}

// The text itself is the value, so a trailing space or another case is a different value and gives
// no error code. Rewording a message changes what it can be matched with.
TEST(HistoryErrors, RawValuesRoundTripExactly) {
    EXPECT_EQ(historyErrorFromRawValue("Bucket already exists"), HistoryError::bucketAlreadyExists);
    EXPECT_EQ(historyErrorFromRawValue("Bucket already exists "), std::nullopt);
    EXPECT_EQ(historyErrorFromRawValue("bucket already exists"), std::nullopt);
    EXPECT_EQ(rawValue(HistoryError::inconsistentTimeInterval),
              "Inconsistent time interval, end must be greater or equal to start");
}

}  // namespace
}  // namespace kestovar::testing
