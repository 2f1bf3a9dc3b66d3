// Sessions and minute samples end to end: the controller on a ManualClock,
// the real presentation tree and a real history file in a temporary folder.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "SessionTreeSupport.h"
#include "app/history/HistorySettings.h"
#include "shared/settings/Keys.h"
#include "tests/platform/defaults/DefaultsTestSupport.h"

namespace kestovar {
namespace {

using namespace testing;

// A time of 2024-03-20 (UTC).
Date at(int hour, int minute, int second) {
    // The base is noon of that day, so hours before 12 give a negative offset. at(13, 2, 10) is
    // 1710936000 + 3600 + 120 + 10 = 1710939730.
    return Date::sinceUnixEpoch(1710936000.0 + (hour - 12) * 3600 + minute * 60 + second);
}
// Expected times take the same whole-second form as the integer time columns, so they compare
// exactly with rows read back from the file.
std::int64_t stored(Date date) { return wholeSeconds(date); }
// The whole amount goes into the first counter and the others stay zero, so adding the counters up
// gives n back.
StatisticsStruct bytes(std::int64_t n) { return StatisticsStruct{n, 0, 0, 0, 0}; }

// Keeps a tally beside the real history: feed() books bytes both in the tree and in perApp and
// perProfile, clock steps and status changes make the controller sample them, and the queries
// below read the file back for comparison. The controller is created, told of statuses and
// released through q.run(), on the queue it works on.
class SessionSamplingTest : public ::testing::Test {
protected:
    void SetUp() override {
        HistoryStore::Environment env;
        env.settings = std::make_shared<FixedHistorySettings>();
        env.clock = q.clock;
        env.calendar = q.calendar;
        // History answers arrive on the controller's own queue, which is why settle() has to flush
        // that queue as well as wait for the store.
        env.callbackQueue = q.queue;
        env.timerQueue = DispatchQueue::make("test.sessions.history-timer");
        auto opened = HistoryStore::openFile(dir.path() / "history.sqlite3", env);
        ASSERT_TRUE(opened.ok());
        store = opened.value();
        store->waitForPendingWork();
        for (const char* app : {"app1", "app2", "app3"}) tree.addApp(app);
        q.run([&] { controller = SessionController::make(tree.presentation, store, q.environment()); });
    }
    // The controller goes first, while the store is still there to take its last writes. settle()
    // then skips the null controller and waits for the store before that is released too.
    void TearDown() override {
        q.run([&] { controller.reset(); });
        settle();
        store.reset();
    }

    // Writes done, their answers delivered, and what those asked for too.
    void settle() {
        // The order follows the work: samples reach the store, the store finishes them, and the
        // flush delivers the answers. An answer may ask for more work, which the next round picks
        // up.
        for (int i = 0; i < 3; ++i) {
            if (controller) controller->waitForPendingSamples();
            if (store) store->waitForPendingWork();
            q.queue->flush();
        }
    }
    // Bytes fed before this call belong to the old profile and bytes fed after it to the new one.
    // currentProfile moves only after the controller has handled the change, and settle() sees the
    // old session's closing sample written before the test goes on.
    void status(bool filter, std::int64_t profile) {
        q.run([&] { controller->activationStatusChanged(activation(filter, profile)); });
        currentProfile = profile;
        settle();
    }
    // The clock moves by the whole amount in one call, so the tests stop at each whole minute
    // where a sample is due.
    void advance(double seconds) {
        q.advance(seconds);
        settle();
    }
    // The tally uses currentProfile, so this is meant for times when a profile is active; a test
    // without one books on the tree directly and writes its expected sums out.
    void feed(const std::string& app, std::int64_t n) {
        tree.book(app, app + ".example.com", bytes(n));
        perApp[app] += n;
        perProfile[currentProfile] += n;
    }

    // A second, read-only connection to the file the store still has open. The busy timeout lets a
    // query wait up to five seconds for a lock instead of failing at once.
    SQLite::Database database() const {
        SQLite::Database db((dir.path() / "history.sqlite3").string(), SQLite::OPEN_READONLY);
        db.setBusyTimeout(5000);
        return db;
    }
    // Sums of the minute samples by one column of the query's joins.
    template <typename Key>
    std::map<Key, std::int64_t> minuteSums(const std::string& key, const std::string& join) const {
        auto db = database();
        // Inner joins drop a sample whose app, session or bucket row is absent, so a broken link
        // shows up as missing bytes. Only level 0 is summed. The statement hides the fixture's
        // member q inside this function.
        SQLite::Statement q(db, "SELECT " + key + ", SUM(s.input + s.output + s.inputFiltered + s.outputFiltered) "
                                "FROM sample s " + join + " JOIN bucket b ON b.id = s.bucketId WHERE b.level = 0 "
                                "GROUP BY " + key);
        std::map<Key, std::int64_t> sums;
        while (q.executeStep()) {
            // The branch for the other key type must not be compiled at all: an integer does not
            // convert to a string key, nor a string to an integer one.
            if constexpr (std::is_same_v<Key, std::string>)
                sums[q.getColumn(0).getString()] = q.getColumn(1).getInt64();
            else
                sums[q.getColumn(0).getInt64()] = q.getColumn(1).getInt64();
        }
        return sums;
    }
    std::map<std::string, std::int64_t> storedPerApp() const {
        return minuteSums<std::string>("a.key", "JOIN appEntry a ON a.id = s.appId");
    }
    std::map<std::int64_t, std::int64_t> storedPerProfile() const {
        return minuteSums<std::int64_t>("se.profileId", "JOIN session se ON se.id = s.sessionId");
    }
    // An end of nullopt stands for a NULL endTime. In the expected rows, type 1 is a filtering
    // session and type 0 a monitoring one.
    struct SessionRow {
        std::int64_t start;
        std::optional<std::int64_t> end;
        std::int64_t type;
        std::int64_t profile;
        bool operator==(const SessionRow&) const = default;
    };
    std::vector<SessionRow> sessions() const {
        auto db = database();
        // Sorted by id and not by start time, because a clock that steps back gives a later
        // session an earlier start.
        SQLite::Statement q(db, "SELECT startTime, endTime, type, profileId FROM session ORDER BY id");
        std::vector<SessionRow> rows;
        while (q.executeStep()) {
            std::optional<std::int64_t> end;
            // Reading a NULL column as an integer would give 0, which would look like a real end
            // time.
            if (!q.getColumn(1).isNull()) end = q.getColumn(1).getInt64();
            rows.push_back({q.getColumn(0).getInt64(), end, q.getColumn(2).getInt64(), q.getColumn(3).getInt64()});
        }
        return rows;
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> minuteBuckets() const {
        auto db = database();
        // Sorted by id for the same reason as the sessions; buckets marked deleted are left out.
        SQLite::Statement q(db, "SELECT startTime, endTime FROM bucket WHERE level = 0 AND deleted = 0 ORDER BY id");
        std::vector<std::pair<std::int64_t, std::int64_t>> rows;
        while (q.executeStep()) rows.emplace_back(q.getColumn(0).getInt64(), q.getColumn(1).getInt64());
        return rows;
    }

    // Declared first and so destroyed last, after the objects that use the history file in it.
    TempDir dir;
    ControllerQueue q;
    // Initialised from q.queue, so it has to stay declared after q.
    TreeOnQueue tree{q.queue};
    std::shared_ptr<HistoryStore> store;
    std::shared_ptr<SessionController> controller;
    std::int64_t currentProfile = 0;
    std::map<std::string, std::int64_t> perApp;
    std::map<std::int64_t, std::int64_t> perProfile;
    LogCapture logs;
};

// Walks five sessions through each kind of boundary and then checks that every byte fed is stored
// once, under the right app and profile. Profile 1 gets 100 + 50 + 70 + 30 + 5 = 255, profile 2
// gets 7 + 11 + 13 + 17 = 48, and profile 3 gets 19.
TEST_F(SessionSamplingTest, FilterProfileBillingDaySleepAndAClockStepBackLoseNoMinute) {
    status(true, 1);  // 12:00:20: session A, filtering
    feed("app1", 100);
    advance(40);  // 12:01:00
    feed("app1", 50);
    feed("app2", 70);
    advance(60);  // 12:02:00
    advance(10);
    status(false, 1);  // 12:02:10: session B, monitoring
    feed("app2", 30);
    advance(50);  // 12:03:00
    feed("app1", 5);
    advance(15);
    status(false, 2);  // 12:03:15: session C, another profile; app1's 5 bytes close B
    // A new billing day in the middle of session C must not split it: the expected rows keep one
    // session from 12:03:15 to 12:04:30 and one bucket from 12:03:15 to 12:04:00.
    ASSERT_TRUE(keys::billingStartDay().write(15));
    settle();
    feed("app1", 7);
    advance(45);  // 12:04:00
    feed("app3", 11);
    advance(30);  // 12:04:30: the system goes to sleep

    // The token stands for the right to delay the sleep. The test moves its only strong reference
    // away and keeps a weak one, so held expires exactly when the last receiver lets go.
    auto hold = std::make_shared<int>(0);
    std::weak_ptr<int> held = hold;
    q.systemLastSleep = q.clock->now();
    q.sleep->willSleep(std::move(hold));
    settle();
    EXPECT_TRUE(held.expired()) << "the sleep waits only until the closing sample is written";
    q.run([&] { EXPECT_FALSE(controller->samplingTimerRunning()); });

    advance(3600);  // 13:04:30: nothing is sampled while asleep
    q.sleep->didWake();
    settle();  // session D
    feed("app3", 13);
    advance(30);  // 13:05:00

    // D's last sample ended at 13:05:00, so its closing sample would run backwards to 13:02:10.
    // The expected bucket starts at the whole minute before the end instead, 13:02:00 to 13:02:10,
    // and takes app2's 17 bytes for profile 2. D's own row keeps an end earlier than its start.
    q.clock->setNow(at(13, 2, 10));  // the clock steps back three minutes
    feed("app2", 17);
    status(false, 3);  // session E: D's closing sample has a reversed interval
    feed("app1", 19);
    advance(50);  // 13:03:00
    advance(10);
    q.run([&] { controller->closeSession(q.clock->now()); });  // termination
    settle();

    EXPECT_EQ(storedPerApp(), (std::map<std::string, std::int64_t>(perApp.begin(), perApp.end())));
    EXPECT_EQ(storedPerProfile(), perProfile);
    // Checks the tally itself against fixed numbers, so that an error in feed() or status() cannot
    // make both sides agree by accident.
    EXPECT_EQ(perProfile, (std::map<std::int64_t, std::int64_t>{{1, 255}, {2, 48}, {3, 19}}));
    EXPECT_EQ(sessions(), (std::vector<SessionRow>{
                              {stored(at(12, 0, 20)), stored(at(12, 2, 10)), 1, 1},
                              {stored(at(12, 2, 10)), stored(at(12, 3, 15)), 0, 1},
                              {stored(at(12, 3, 15)), stored(at(12, 4, 30)), 0, 2},
                              {stored(at(13, 4, 30)), stored(at(13, 2, 10)), 0, 2},
                              {stored(at(13, 2, 10)), stored(at(13, 3, 10)), 0, 3},
                          }));
    using M = std::pair<std::int64_t, std::int64_t>;
    auto minute = [](Date a, Date b) { return M{stored(a), stored(b)}; };
    // Intervals without traffic get a bucket too: 12:02:00 to 12:02:10 and 13:03:00 to 13:03:10
    // hold no bytes.
    EXPECT_EQ(minuteBuckets(), (std::vector<M>{
                                   minute(at(12, 0, 20), at(12, 1, 0)),
                                   minute(at(12, 1, 0), at(12, 2, 0)),
                                   minute(at(12, 2, 0), at(12, 2, 10)),
                                   minute(at(12, 2, 10), at(12, 3, 0)),
                                   minute(at(12, 3, 0), at(12, 3, 15)),
                                   minute(at(12, 3, 15), at(12, 4, 0)),
                                   minute(at(12, 4, 0), at(12, 4, 30)),
                                   minute(at(13, 4, 30), at(13, 5, 0)),
                                   minute(at(13, 2, 0), at(13, 2, 10)),
                                   minute(at(13, 2, 10), at(13, 3, 0)),
                                   minute(at(13, 3, 0), at(13, 3, 10)),
                               }));
    EXPECT_TRUE(logs.contains("Sample interval start / end reversed, ignoring"));
}

TEST_F(SessionSamplingTest, AMinuteWrittenTwiceAfterTheClockSteppedBackLosesNothing) {
    // Set before the first status, so the session starts on a whole minute and its first bucket is
    // exactly 12:00:00 to 12:01:00, the one written again later.
    q.clock->setNow(at(12, 0, 0));
    status(true, 1);
    feed("app1", 10);
    advance(60);  // 12:01:00
    feed("app1", 20);
    q.clock->setNow(at(12, 0, 0));
    // The 20 bytes fed at 12:01:00 are still unsampled here and have to go to profile 1, making 10
    // + 20 = 30. Profile 2 then gets 30 in the repeated minute and 40 in the next.
    status(true, 2);  // closes with a reversed interval; the new session's first minute is written already
    feed("app2", 30);
    advance(60);  // 12:01:00 again: that bucket exists
    feed("app2", 40);
    advance(60);  // 12:02:00
    q.run([&] { controller->closeSession(q.clock->now()); });
    settle();
    EXPECT_EQ(storedPerProfile(), (std::map<std::int64_t, std::int64_t>{{1, 30}, {2, 70}}));
    EXPECT_EQ(storedPerApp(), (std::map<std::string, std::int64_t>{{"app1", 30}, {"app2", 70}}));
}

TEST_F(SessionSamplingTest, DeltasWaitInTheTreeUntilAProfileIsKnown) {
    q.run([&] { controller->activationStatusChanged(activation(true, std::nullopt)); });
    settle();
    // Booked past feed(), which would count the bytes for profile 0.
    tree.book("app1", "a.example.com", bytes(10));
    advance(40);
    EXPECT_TRUE(logs.contains("Missing profile id"));
    EXPECT_TRUE(minuteBuckets().empty());
    status(true, 4);
    advance(60);
    // The 10 bytes booked before any profile was known are credited to the first one that is.
    EXPECT_EQ(storedPerProfile(), (std::map<std::int64_t, std::int64_t>{{4, 10}}));

    // A sample asked for with no session open leaves the traffic for the next session.
    q.run([&] { controller->closeSession(q.clock->now()); });
    tree.book("app1", "a.example.com", bytes(5));
    q.run([&] { controller->recordSample(); });
    EXPECT_TRUE(logs.contains("No session"));
    status(true, 5);
    advance(60);
    EXPECT_EQ(storedPerProfile(), (std::map<std::int64_t, std::int64_t>{{4, 10}, {5, 5}}));
}

// Every reconnection to the filter program wipes the tree and builds it anew.
// The bundles took their unsampled bytes with them: 700 + 300 booked, 700 in
// the history, and live totals reloaded after the refresh missing the 300.
TEST_F(SessionSamplingTest, ARefreshBetweenTwoSamplesKeepsEveryByteInTheHistoryAndTheTotals) {
    status(true, 1);  // 12:00:20
    feed("app1", 700);
    feed("app2", 40);
    advance(40);  // 12:01:00: the first sample
    feed("app1", 300);
    feed("app2", 2);
    tree.fullRefresh();
    feed("app1", 5);  // after the refresh, on the new bundle
    // The model is in step again: the totals are reloaded at once.
    q.run([&] { controller->updateGlobalStatistics(); });
    settle();
    // The history holds 700 + 40 from the first sample, while 300 + 2 from before the refresh and
    // 5 from after it are still unsampled. The totals need both parts: 1005 + 42 = 1047.
    EXPECT_EQ(tree.remoteTotal("app1"), 1005);
    EXPECT_EQ(tree.remoteTotal("app2"), 42);
    EXPECT_EQ(tree.remoteTotal("__RootBundle"), 1047);

    advance(60);  // 12:02:00: the second sample
    EXPECT_EQ(storedPerApp(), (std::map<std::string, std::int64_t>{{"app1", 1005}, {"app2", 42}}));
    // The same bytes have now moved from unsampled to stored, so a second reload must give the
    // same totals; a larger number would mean they were counted twice.
    q.run([&] { controller->updateGlobalStatistics(); });
    settle();
    EXPECT_EQ(tree.remoteTotal("app1"), 1005);
    EXPECT_EQ(tree.remoteTotal("__RootBundle"), 1047);
    q.run([&] { controller->closeSession(q.clock->now()); });
    settle();
    EXPECT_EQ(storedPerApp(), (std::map<std::string, std::int64_t>(perApp.begin(), perApp.end())));
}

TEST_F(SessionSamplingTest, SamplesFollowWholeMinutesOfTheClock) {
    status(true, 1);  // 12:00:20
    q.run([&] { EXPECT_TRUE(controller->samplingTimerRunning()); });
    // 12:00:59, one second short. The first sample is due at the whole minute and not 60 seconds
    // after the session began, so the first bucket is only 40 seconds long.
    advance(39);
    EXPECT_TRUE(minuteBuckets().empty()) << "no sample before the next whole minute";
    advance(1);
    advance(60);
    advance(60);
    using M = std::pair<std::int64_t, std::int64_t>;
    EXPECT_EQ(minuteBuckets(), (std::vector<M>{{stored(at(12, 0, 20)), stored(at(12, 1, 0))},
                                               {stored(at(12, 1, 0)), stored(at(12, 2, 0))},
                                               {stored(at(12, 2, 0)), stored(at(12, 3, 0))}}));
}

}  // namespace
}  // namespace kestovar
