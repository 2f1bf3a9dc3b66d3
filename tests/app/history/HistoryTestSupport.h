#pragma once
// Shared fixtures of the history tests: a temporary folder, a store on a
// ManualClock with a fixed calendar and in-memory settings, and helpers to
// wait for callbacks and read the database directly.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app/history/HistoryStore.h"
#include "tests/support/TempDir.h"
#include "platform/dispatch/Clock.h"

namespace kestovar::testing {

// 2024-03-20 12:00:00 UTC, a Wednesday.
inline Date referenceNow() { return Date::sinceUnixEpoch(1710936000); }

struct StoreHarness {
    explicit StoreHarness(const std::string& timeZone = "Europe/Berlin", Date now = referenceNow());

    HistoryStore::Environment environment() const;
    // Opens (or reopens) the store on the temporary file and waits for its repair.
    std::shared_ptr<HistoryStore> open();
    std::shared_ptr<HistoryStore> openInMemory();
    std::filesystem::path file() const { return dir.path() / "history.sqlite3"; }
    // A connection of the test's own to the file.
    SQLite::Database connect() const;

    // Waits for a query answer delivered on the callback queue.
    template <typename T>
    HistoryResult<T> await(const std::function<void(std::function<void(HistoryResult<T>)>)>& call) {
        std::promise<HistoryResult<T>> promise;
        auto future = promise.get_future();
        call([&promise](HistoryResult<T> result) { promise.set_value(std::move(result)); });
        return future.get();
    }
    TrafficByApp traffic(HistoryStore& store, const DateInterval& interval, bool highResolution,
                         Session::SessionType type = Session::SessionType::both);
    ProfileTraffic profile(HistoryStore& store, std::int64_t profileId, Date since,
                           Session::SessionType type = Session::SessionType::both);
    // Aggregation, cleanup, vacuum and purge, waited for.
    void runCycle(HistoryStore& store);

    TempDir dir;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<const Calendar> calendar;
    std::shared_ptr<FixedHistorySettings> settings;
    std::shared_ptr<DispatchQueue> callbacks;
};

StatisticsDelta delta(std::int64_t input, std::int64_t output = 0, std::int64_t inputFiltered = 0,
                      std::int64_t outputFiltered = 0);
std::int64_t total(const StatisticsStruct& s);
// A whole interval covering every stored time.
DateInterval everything();
std::int64_t countRows(SQLite::Database& db, const std::string& sql);
// Every row the query answers, one line each: every value with its storage class.
std::vector<std::string> rowsWithStorageClasses(SQLite::Database& db, const std::string& sql);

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

}  // namespace kestovar::testing
