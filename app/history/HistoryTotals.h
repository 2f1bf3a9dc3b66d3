#pragma once
// The rows of the history's report statements, read by column position.
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kestovar {

// One application and domain of a report, without the last activity.
struct Totals {
    std::int64_t input = 0;
    std::int64_t output = 0;
    std::int64_t inputFiltered = 0;
    std::int64_t outputFiltered = 0;
    std::optional<std::string> name;
    std::optional<std::string> base;
    bool remote = false;
    std::string app;
    std::int64_t sessionType = 0;

    static Totals fromRow(SQLite::Statement& row);
};

// One application and domain of the traffic report.
struct TimedTotals : Totals {
    std::int64_t lastAct = 0;

    static TimedTotals fromRow(SQLite::Statement& row);
};

// One class of traffic (local or remote) of a profile's totals.
struct ProfileTotals {
    std::int64_t input = 0;
    std::int64_t output = 0;
    std::int64_t inputFiltered = 0;
    std::int64_t outputFiltered = 0;
    bool remote = false;
    std::int64_t minStartTime = 0;
    std::int64_t maxEndTime = 0;

    static ProfileTotals fromRow(SQLite::Statement& row);
    // "input:10 output:20 inputFiltered:0 outputFiltered:0 remote:true startTime:... endTimer:..."
    std::string description() const;
};

}  // namespace kestovar
