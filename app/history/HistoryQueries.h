#pragma once
// The report statements of the history: traffic per application and domain
// over an interval, and a profile's totals since a start time. Both count
// only live buckets, so traffic of a bucket that is marked for the purge is
// not counted again beside the coarser bucket that holds it.
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/calendar/Calendar.h"
#include "app/history/HistoryTimeFrame.h"
#include "app/history/SampleSet.h"
#include "app/history/Session.h"
#include "platform/dispatch/Clock.h"

namespace kestovar {

struct HistoryQueries {
    static std::string trafficStatement(Session::SessionType type, bool highResolution);
    static TrafficByApp trafficByAppAndDomain(SQLite::Database& db, std::int64_t startTime, std::int64_t endTime,
                                              Session::SessionType type, bool highResolution);

    static std::string profileStatement(Session::SessionType type);
    static ProfileTraffic profileTotals(SQLite::Database& db, std::int64_t profileId, Session::SessionType type,
                                        std::int64_t startTime);

    // The interval of a time frame now; none when it has none.
    static std::optional<DateInterval> dateInterval(HistoryTimeFrame frame, int billingStartDay,
                                                    Session::SessionType type, SQLite::Database& db, const Clock& clock,
                                                    const Calendar& calendar);
};

}  // namespace kestovar
