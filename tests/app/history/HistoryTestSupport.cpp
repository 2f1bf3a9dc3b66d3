/*
 * Opens history stores on a settable clock and fixed calendar, turns their callback queries into
 * blocking calls, and reads the same database file over separate connections. Each store gets the
 * harness's own clock, settings and queue through environment(), so a test steers an open store by
 * changing those objects. The file must have been opened once by a store before connect() can be
 * used. A failed query records a test failure and yields an empty result.
 */
#include "HistoryTestSupport.h"

#include <random>

#include "platform/log/Log.h"

namespace kestovar::testing {

StoreHarness::StoreHarness(const std::string& timeZone, Date now)
    : clock(std::make_shared<ManualClock>(now)),
      calendar(Calendar::fixed(timeZone, 2)),
      settings(std::make_shared<FixedHistorySettings>()),
      callbacks(DispatchQueue::make("test.history.callbacks")) {}

HistoryStore::Environment StoreHarness::environment() const {
    HistoryStore::Environment env;
    env.settings = settings;
    env.clock = clock;
    env.calendar = calendar;
    env.callbackQueue = callbacks;
    env.timerQueue = callbacks;
    return env;
}

std::shared_ptr<HistoryStore> StoreHarness::open() {
    auto result = HistoryStore::openFile(file(), environment());
    // ASSERT_TRUE needs a function returning void, so the failure is recorded here and the caller
    // has to check for nullptr.
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().description);
    if (!result.ok()) return nullptr;
    result.value()->waitForPendingWork();
    return result.value();
}

std::shared_ptr<HistoryStore> StoreHarness::openInMemory() {
    auto result = HistoryStore::openInMemory(environment());
    EXPECT_TRUE(result.ok());
    if (!result.ok()) return nullptr;
    result.value()->waitForPendingWork();
    return result.value();
}

SQLite::Database StoreHarness::connect() const {
    // Without OPEN_CREATE this throws when the file does not exist yet. The busy timeout and
    // foreign key setting belong to one connection, so each new one needs them again.
    SQLite::Database db(file().string(), SQLite::OPEN_READWRITE);
    db.setBusyTimeout(5000);
    db.exec("PRAGMA foreign_keys = ON");
    return db;
}

TrafficByApp StoreHarness::traffic(HistoryStore& store, const DateInterval& interval, bool highResolution,
                                   Session::SessionType type) {
    auto result = await<TrafficByApp>([&](auto done) { store.trafficByAppAndDomain(interval, type, highResolution, done); });
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().description);
    return result.ok() ? result.value() : TrafficByApp{};
}

ProfileTraffic StoreHarness::profile(HistoryStore& store, std::int64_t profileId, Date since,
                                     Session::SessionType type) {
    // Both ends are the same instant. The two-week test passes -4e9 and expects all of the
    // profile's traffic, so the end is no cut-off.
    auto result = await<ProfileTraffic>(
        [&](auto done) { store.profileTotals(profileId, type, DateInterval{since, since}, done); });
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().description);
    return result.ok() ? result.value() : ProfileTraffic{};
}

void StoreHarness::runCycle(HistoryStore& store) {
    std::promise<void> finished;
    store.runPeriodicTasks([&finished] { finished.set_value(); });
    finished.get_future().get();
}

StatisticsDelta delta(std::int64_t input, std::int64_t output, std::int64_t inputFiltered,
                      std::int64_t outputFiltered) {
    return StatisticsDelta(StatisticsStruct{input, output, inputFiltered, outputFiltered, 0});
}

std::int64_t total(const StatisticsStruct& s) { return s.input + s.output + s.inputFiltered + s.outputFiltered; }

DateInterval everything() {
    return DateInterval{Date::sinceReferenceDate(-4e9), Date::sinceReferenceDate(4e9)};
}

std::int64_t countRows(SQLite::Database& db, const std::string& sql) {
    SQLite::Statement query(db, sql);
    // Only the first column of the first row is read, so any query for one integer works, MAX
    // included; a NULL there reads as 0.
    query.executeStep();
    return query.getColumn(0).getInt64();
}

std::vector<std::string> rowsWithStorageClasses(SQLite::Database& db, const std::string& sql) {
    SQLite::Statement rows(db, sql);
    std::vector<std::string> lines;
    while (rows.executeStep()) {
        std::string line;
        for (int i = 0; i < rows.getColumnCount(); ++i) {
            const auto column = rows.getColumn(i);
            // The type number keeps equal-looking values apart: integer 7 gives "1:7|", text 7
            // gives "3:7|", and NULL gives "5:|" where empty text gives "3:|".
            line += fmt::format("{}:{}|", column.getType(), column.isNull() ? "" : column.getString());
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace kestovar::testing

namespace {
// The history logs every step at info level; keep the test output readable
// (captured lines are still recorded by LogCapture).
const bool quietLogs = [] {
    kestovar::Log::setMinimumLevel(kestovar::LogLevel::error);
    return true;
}();
}  // namespace
