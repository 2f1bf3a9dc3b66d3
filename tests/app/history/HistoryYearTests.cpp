// A year of use on the manual clock: bursts of minute samples every day, the
// periodic tasks several times a day, both changes of summer time, one save
// made while the clock ran a month ahead, the clock set back two hours, and a
// second writer killed in the middle of its save followed by a crash of our
// own. Afterwards every minute's bytes are in the totals at every level.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <map>
#include <random>

#include "HistoryTestSupport.h"

namespace kestovar::testing {
namespace {

constexpr double minute = 60;
constexpr double hour = 3600;
constexpr double day = 86400;

// Writes into the history file from a forked child with its own connection
// until it is killed; reports on the pipe once its transaction is large.
[[noreturn]] void writeUntilKilled(const std::string& file, int ready) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) _exit(2);
    sqlite3_busy_timeout(db, 5000);
    // A small cache, so that the open transaction spills pages into the log.
    sqlite3_exec(db, "PRAGMA cache_size = -64", nullptr, nullptr, nullptr);
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) _exit(3);
    sqlite3_exec(db, "INSERT INTO bucket (startTime, endTime, level, lowest) VALUES (1, 61, 0, 1)", nullptr, nullptr,
                 nullptr);
    const sqlite3_int64 bucketId = sqlite3_last_insert_rowid(db);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO sample (input, output, inputFiltered, outputFiltered, appId, bucketId, domainId, "
                       "sessionId) VALUES (1000000, 1000000, 0, 0, 1, ?, ?, 1)",
                       -1, &insert, nullptr);
    for (sqlite3_int64 i = 1;; ++i) {
        sqlite3_reset(insert);
        sqlite3_bind_int64(insert, 1, bucketId);
        sqlite3_bind_int64(insert, 2, 100000 + i);
        if (sqlite3_step(insert) != SQLITE_DONE) _exit(4);
        if (i == 20000) {
            const char byte = 1;
            if (write(ready, &byte, 1) != 1) _exit(5);
        }
    }
}

struct YearModel {
    std::map<std::int64_t, std::int64_t> minuteBytes;  // bucket start -> bytes written into it
    std::map<std::int64_t, std::int64_t> profileBytes;  // written
    std::int64_t written = 0;
    // Saves that failed (their interval's bucket existed) and wait for the next one.
    std::int64_t carried = 0;
    std::map<std::int64_t, std::int64_t> carriedProfiles;
    int collisions = 0;
};

class HistoryYear : public ::testing::Test {
protected:
    // 2024-01-01 00:00 in Berlin: the year holds both changes of summer time.
    const Date firstDay = Date::sinceUnixEpoch(1704063600);
    StoreHarness harness{"Europe/Berlin", firstDay};
    std::shared_ptr<HistoryStore> store = harness.open();
    YearModel model;
    std::mt19937 random{2024};
    UUID session;
    std::int64_t profile = 1;

    std::int64_t pick(std::int64_t n) { return std::uniform_int_distribution<std::int64_t>(0, n - 1)(random); }

    void setClock(Date now) { harness.clock->setNow(now); }

    bool bucketExists(std::int64_t start, std::int64_t end) {
        auto db = harness.connect();
        return countRows(db, fmt::format("SELECT COUNT(*) FROM bucket WHERE startTime = {} AND endTime = {} AND "
                                         "deleted = 0",
                                         start, end)) > 0;
    }

    // One sample set for the minute that ends now.
    void saveMinuteEndingNow() {
        const Date end = harness.clock->now();
        SampleSet set;
        set.interval = DateInterval{end - minute, end};
        set.sessionId = session;
        set.sessionType = Session::SessionType::filtering;
        set.profileId = profile;
        std::int64_t bytes = 0;
        DomainTraffic browser;
        for (int i = 0; i < 3; ++i) {
            const auto c = delta(1 + pick(5000), 1 + pick(500), pick(4) == 0 ? pick(100) : 0, 0);
            browser[fmt::format("site{}.example.com", std::min(pick(60), pick(60)))] += c;
            bytes += total(c.value);
        }
        set.entries["app.browser"].remote = std::move(browser);
        const auto mail = delta(1 + pick(2000), 1 + pick(200));
        set.entries["app.mail"].remote = DomainTraffic{{std::string("imap.example.org"), mail}};
        bytes += total(mail.value);
        if (pick(3) == 0) {
            const auto nas = delta(1 + pick(100));
            set.entries["app.backup"].local = DomainTraffic{{std::string("nas.local"), nas}};
            bytes += total(nas.value);
        }
        const std::int64_t start = wholeSeconds(set.interval.start);
        const bool collides = bucketExists(start, wholeSeconds(end));
        std::promise<void> done;
        store->save(std::move(set), [&done] { done.set_value(); });
        done.get_future().get();
        model.carried += bytes;
        model.carriedProfiles[profile] += bytes;
        if (collides) {
            ++model.collisions;  // kept for the next save
            return;
        }
        model.minuteBytes[start] += model.carried;
        model.written += model.carried;
        for (const auto& [id, b] : model.carriedProfiles) model.profileBytes[id] += b;
        model.carried = 0;
        model.carriedProfiles.clear();
    }

    // Five minutes of traffic, the first ending at `start`.
    void burst(Date start) {
        for (int k = 0; k < 5; ++k) {
            setClock(start + k * minute);
            saveMinuteEndingNow();
        }
    }

    void cycle(Date at) {
        setClock(at);
        harness.runCycle(*store);
    }

    void quiesce() {
        for (int i = 0; i < 4; ++i) {
            harness.callbacks->flush();
            store->waitForPendingWork();
        }
    }

    static std::int64_t reportTotal(const TrafficByApp& traffic) {
        std::int64_t sum = 0;
        for (const auto& [app, sides] : traffic) {
            for (const auto& [name, d] : sides.local) sum += total(d.value);
            for (const auto& [name, d] : sides.remote) sum += total(d.value);
        }
        return sum;
    }

    void expectTotals(const std::string& where) {
        quiesce();
        EXPECT_EQ(reportTotal(harness.traffic(*store, everything(), false)), model.written) << where;
        EXPECT_EQ(reportTotal(harness.traffic(*store, everything(), true)), model.written) << where;
        for (const auto& [id, bytes] : model.profileBytes) {
            const auto totals = harness.profile(*store, id, Date::sinceReferenceDate(-4e9));
            EXPECT_EQ(total(totals.local) + total(totals.remote), bytes) << where << " profile " << id;
        }
    }

    // Every live bucket of every level holds exactly the bytes of the minutes in its time.
    void expectEveryLevel(const std::string& where) {
        quiesce();
        const auto& calendar = *harness.calendar;
        std::map<std::int64_t, std::int64_t> hourBytes, dayBytes;
        for (const auto& [start, bytes] : model.minuteBytes) {
            const Date hourStart = calendar.startOfHour(Date::sinceReferenceDate(static_cast<double>(start)));
            hourBytes[wholeSeconds(hourStart)] += bytes;
            dayBytes[wholeSeconds(calendar.startOfDay(hourStart))] += bytes;
        }
        auto db = harness.connect();
        // What the aggregation has not reached yet: the newest hours before now.
        const std::int64_t now = wholeSeconds(harness.clock->now());
        const std::int64_t newestMinute = countRows(
            db, fmt::format("SELECT MAX(endTime) FROM bucket WHERE level = 0 AND endTime <= {}", now));
        const std::int64_t newestHour =
            countRows(db, fmt::format("SELECT MAX(endTime) FROM bucket WHERE level = 1 AND endTime <= {}", now));
        struct Level {
            int index;
            std::int64_t checkedUpTo;
            const std::map<std::int64_t, std::int64_t>* expected;
        };
        const Level levels[] = {{0, now, &model.minuteBytes},
                                {1, newestMinute - 3 * 3600, &hourBytes},
                                {2, newestHour - 36000 - 86400, &dayBytes}};
        for (const auto& level : levels) {
            SQLite::Statement buckets(
                db, "SELECT bucket.id, startTime, COALESCE(SUM(input + output + inputFiltered + outputFiltered), 0) "
                    "FROM bucket LEFT JOIN sample ON bucketId = bucket.id WHERE level = ? AND deleted = 0 AND "
                    "endTime <= ? GROUP BY bucket.id");
            buckets.bind(1, level.index);
            buckets.bind(2, level.checkedUpTo);
            int checked = 0;
            while (buckets.executeStep()) {
                const std::int64_t start = buckets.getColumn(1).getInt64();
                const auto it = level.expected->find(start);
                const std::int64_t expected = it == level.expected->end() ? 0 : it->second;
                EXPECT_EQ(buckets.getColumn(2).getInt64(), expected)
                    << where << " level " << level.index << " bucket " << buckets.getColumn(0).getInt64() << " "
                    << describeDate(Date::sinceReferenceDate(static_cast<double>(start)));
                if (HasFailure()) return;
                ++checked;
            }
            EXPECT_GT(checked, level.index == 2 ? 300 : 20) << where << " level " << level.index;
        }
    }

    void openDaySession(std::int64_t dayIndex) {
        session = UUID::random();
        profile = 1 + dayIndex % 2;
        store->openSession(harness.clock->now(), session, Session::SessionType::filtering, profile);
    }

    // The child writes into the file beside our store and is killed mid-save;
    // then our own process "crashes" (the store goes without closing its
    // session) and starts again.
    void killAWriterMidSaveAndCrash() {
        quiesce();
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            writeUntilKilled(harness.file().string(), ready[1]);
        }
        close(ready[1]);
        char byte = 0;
        const bool reported = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(reported) << "the child stopped before its save was large";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        EXPECT_GT(std::filesystem::file_size(harness.file().string() + "-wal"), 0u);
        // Our store writes on after the writer died holding the lock.
        burst(harness.clock->now() + 10 * minute);
        store.reset();
        store = harness.open();
        ASSERT_TRUE(store);
        EXPECT_FALSE(store->takeRecoveryNotice());
        auto db = harness.connect();
        EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM sample WHERE domainId > 100000"), 0);
        EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM session WHERE endTime IS NULL"), 0);
        SQLite::Statement check(db, "PRAGMA integrity_check");
        ASSERT_TRUE(check.executeStep());
        EXPECT_EQ(check.getColumn(0).getString(), "ok");
    }
};

TEST_F(HistoryYear, EveryMinutesBytesAreInTheTotalsAtEveryLevel) {
    ASSERT_TRUE(store);
    const auto& calendar = *harness.calendar;
    constexpr int days = 365;
    constexpr int aheadDay = 100;   // 10 April: one save with the clock a month ahead
    constexpr int backDay = 200;    // 19 July: the clock is set back two hours
    constexpr int crashDay = 250;   // 7 September: a writer killed mid-save, then our crash
    const int springForward = 90;   // 31 March
    const int fallBack = 300;       // 27 October
    for (int d = 0; d < days; ++d) {
        const Date midnight = calendar.startOfDay(firstDay + d * day + 12 * hour);
        const Date second17 = midnight + 17.0;
        if (d == springForward || d == fallBack) {
            // In the hour that is skipped or repeated.
            burst(midnight + 2.5 * hour + 17.0);
        }
        // Cycles through the day; bursts in three random hours.
        cycle(midnight + 3 * hour);
        std::vector<int> hours{7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
        std::shuffle(hours.begin(), hours.end(), random);
        hours.resize(3);
        std::sort(hours.begin(), hours.end());
        if (d == backDay) hours = {8, 10, 16};
        setClock(second17 + hours[0] * hour);
        openDaySession(d);
        for (size_t i = 0; i < hours.size(); ++i) {
            const double late = d == backDay ? 0 : static_cast<double>(pick(40));
            burst(second17 + hours[i] * hour + late * minute);
            if (d == aheadDay && i == 1) {
                const Date now = harness.clock->now();
                setClock(now + 30 * day);
                saveMinuteEndingNow();
                harness.runCycle(*store);
                setClock(now + 10 * minute);
            }
            if (d == backDay && i == 0) burst(second17 + 8 * hour + 5 * minute);
            if (d == backDay && i == 1) {
                // Two hours back: the next minutes repeat the morning's intervals
                // exactly, so their saves fail and their traffic waits for a later one.
                setClock(harness.clock->now() - 2 * hour);
                burst(second17 + 8 * hour + 5 * minute);
            }
            if (d == crashDay && i == 0) killAWriterMidSaveAndCrash();
            if (i == 1) cycle(harness.clock->now() + minute);
        }
        // Across the next midnight.
        if (d % 10 == 0 || d == springForward || d == fallBack) {
            burst(calendar.startOfTomorrow(midnight) - 3 * minute + 17);
        }
        store->closeSession(harness.clock->now(), session);
        cycle(std::max(harness.clock->now(), midnight + 21 * hour));
        if (d % 30 == 29 || d == aheadDay + 1 || d == backDay || d == crashDay) {
            expectTotals(fmt::format("day {}", d));
            if (HasFailure()) return;
        }
    }
    // The year ends with a quiet week: the last minutes roll up too.
    for (int h = 6; h <= 7 * 24; h += 6) cycle(harness.clock->now() + 6 * hour);
    EXPECT_EQ(model.carried, 0);
    EXPECT_GE(model.collisions, 5);  // the morning repeated after the clock went back
    expectTotals("end");
    expectEveryLevel("end");
    auto db = harness.connect();
    // The cleanup kept the file to days, a few weeks of hours and days of minutes.
    EXPECT_GT(countRows(db, "SELECT COUNT(*) FROM bucket WHERE level = 2 AND deleted = 0"), 300);
    EXPECT_LT(countRows(db, "SELECT COUNT(*) FROM bucket WHERE level = 0 AND deleted = 0"), 300);
}

}  // namespace
}  // namespace kestovar::testing
