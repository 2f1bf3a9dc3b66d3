/*
 * Builds the report statements, runs them and folds their rows into totals by application and
 * domain or by side. A statement's text depends on the session type, and the method that runs it
 * must bind exactly the parameters that text contains. dateInterval turns a time frame into start
 * and end dates, from the session table or from the clock and calendar. Stored times are whole
 * seconds since the reference date.
 */
#include "app/history/HistoryQueries.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <vector>

#include "app/history/HistoryTotals.h"
#include "app/history/Sample.h"
#include "app/history/SqlValues.h"
#include "platform/dispatch/Clock.h"

namespace kestovar {
namespace {

// The time of last activity travels as the fifth statistics field, a double, so it is converted
// from whole seconds.
StatisticsDelta deltaOf(const TimedTotals& row) {
    return StatisticsDelta(StatisticsStruct{row.input, row.output, row.inputFiltered, row.outputFiltered,
                                            static_cast<double>(row.lastAct)});
}

// Counts from the reference date, not from the Unix epoch; mixing the two would shift every
// session interval.
Date dateOf(std::int64_t seconds) { return Date::sinceReferenceDate(static_cast<double>(seconds)); }

}  // namespace

// A bucket counts only when it lies wholly inside the interval: for 100 to 200, one of 120 to 180
// counts, while 60 to 120 and 180 to 240 do not. High resolution reads the buckets marked lowest;
// low resolution reads those without a parent, so minutes already linked to an hour are
// represented by that hour and not added twice.
std::string HistoryQueries::trafficStatement(Session::SessionType type, bool highResolution) {
    std::vector<std::string> lines{
        "WITH",
        "   buckets AS (",
        "   SELECT id FROM bucket",
        // startTime <= :endTime adds nothing but lets the look-up stop at the interval's end.
        highResolution ? "   WHERE startTime >= :startTime AND startTime <= :endTime AND endTime <= :endTime AND lowest = 1 "
                         "AND deleted = 0"
                       : "   WHERE startTime >= :startTime AND startTime <= :endTime AND endTime <= :endTime AND parentId "
                         "IS NULL AND deleted = 0",
        ")",
        "SELECT",
        "   SUM(input) AS input,",
        "   SUM(output) AS output,",
        "   SUM(inputFiltered) AS inputFiltered,",
        "   SUM(outputFiltered) AS outputFiltered,",
        "   domain.name,",
        "   domain.base,",
        "   domain.remote,",
        "   appEntry.key,",
        "   session.type,",
        "   MAX(bucket.endTime) AS lastAct",
        // The bucket condition inside: each table is then read by its key.
        fmt::format("FROM {} AS sample", Sample::allRowsWhere("bucketId IN buckets")),
        "LEFT JOIN domain ON domainId = domain.id",
        "LEFT JOIN appEntry ON appId = appEntry.id",
        "LEFT JOIN session ON sessionId = session.id",
        "LEFT JOIN bucket ON bucketId = bucket.id",
        type == Session::SessionType::both ? "" : "WHERE session.type = :sessionType",
        "   GROUP BY appId, domainId",
        "   ORDER BY appId, domainId",
    };
    // For type both, the WHERE entry is an empty string and leaves a blank line, which SQL
    // ignores; the statement then has no :sessionType.
    return fmt::format("{}", fmt::join(lines, "\n"));
}

// Folds the ordered rows into one entry per application, each with a local and a remote map keyed
// by domain name. No matching traffic gives an empty result.
TrafficByApp HistoryQueries::trafficByAppAndDomain(SQLite::Database& db, std::int64_t startTime, std::int64_t endTime,
                                                   Session::SessionType type, bool highResolution) {
    SQLite::Statement query(db, trafficStatement(type, highResolution));
    query.bind(":startTime", startTime);
    query.bind(":endTime", endTime);
    // Must follow the same condition as the statement's text: SQLiteCpp throws when a bound name
    // does not occur in it.
    if (type != Session::SessionType::both) query.bind(":sessionType", rawValue(type));

    TrafficByApp result;
    // Empty until the first row, which tells "no application yet" apart from an application with
    // an empty key.
    std::optional<std::string> currentApp;
    AppDomainTraffic current;
    while (query.executeStep()) {
        const TimedTotals row = TimedTotals::fromRow(query);
        // Rows come ordered by appId, so an application's rows are adjacent and a new key means
        // the previous application is complete. Without that order, a later group would overwrite
        // an earlier one.
        if (currentApp && *currentApp != row.app) {
            result[*currentApp] = std::move(current);
            // A moved-from object has no defined content, so the next application starts from a
            // fresh one.
            current = AppDomainTraffic{};
        }
        currentApp = row.app;
        auto& side = row.remote ? current.remote : current.local;
        // A second row under one name and side: traffic without a domain,
        // beside the nameless local row. Both count.
        if (auto [at, added] = side.try_emplace(row.name, deltaOf(row)); !added) at->second += deltaOf(row);
    }
    // No further row follows to close the last application, so it is stored here; without rows
    // there is nothing to store.
    if (currentApp) result[*currentApp] = std::move(current);
    return result;
}

// There is no upper time limit, and a bucket counts by its start: with a start time of 1000, a
// bucket from 990 to 1050 is left out whole. Grouping by side reduces the result to one row for
// each side that has traffic.
std::string HistoryQueries::profileStatement(Session::SessionType type) {
    // Every session of the profile counts with the traffic it recorded since
    // the start, also one that began before it (a session running across the
    // start of a billing period).
    std::vector<std::string> lines{
        "WITH",
        "   sessions AS (",
        type == Session::SessionType::both
            ? "   SELECT session.id FROM session WHERE profileId = :profileId"
            : "   SELECT session.id FROM session WHERE profileId = :profileId AND type = :sessionType",
        "),",
        "   buckets AS (",
        "   SELECT bucket.id FROM bucket WHERE startTime >= :startTime AND lowest = 1 AND deleted = 0",
        ")",
        "SELECT",
        "   SUM(input),",
        "   SUM(output),",
        "   SUM(inputFiltered),",
        "   SUM(outputFiltered),",
        // Traffic without a domain has no side: it counts as local.
        "   COALESCE(domain.remote, 0),",
        "   MIN(bucket.startTime),",
        "   MAX(bucket.endTime)",
        fmt::format("FROM {} AS sample", Sample::allRowsWhere("sessionId IN sessions AND bucketId IN buckets")),
        "   LEFT JOIN domain on domain.id = domainId",
        "   LEFT JOIN bucket on bucket.id = bucketId",
        "   GROUP BY COALESCE(domain.remote, 0)",
    };
    return fmt::format("{}", fmt::join(lines, "\n"));
}

// Adds up one profile's traffic since startTime, split into local and remote, with the latest
// bucket end as the time of last activity.
ProfileTraffic HistoryQueries::profileTotals(SQLite::Database& db, std::int64_t profileId, Session::SessionType type,
                                             std::int64_t startTime) {
    SQLite::Statement query(db, profileStatement(type));
    query.bind(":startTime", startTime);
    query.bind(":profileId", profileId);
    if (type != Session::SessionType::both) query.bind(":sessionType", rawValue(type));
    std::vector<ProfileTotals> rows;
    while (query.executeStep()) rows.push_back(ProfileTotals::fromRow(query));
    ProfileTraffic traffic;
    // The statement yields one row per side, so assigning is enough and nothing needs adding up. A
    // side without a row keeps its default value.
    for (const auto& row : rows) {
        (row.remote ? traffic.remote : traffic.local) = StatisticsStruct{
            row.input, row.output, row.inputFiltered, row.outputFiltered, static_cast<double>(row.maxEndTime)};
    }
    return traffic;
}

// The session frames read the database; the calendar frames need only the clock and calendar, and
// billingStartDay matters for thisMonth alone. Frames still running end at the present moment.
std::optional<DateInterval> HistoryQueries::dateInterval(HistoryTimeFrame frame, int billingStartDay,
                                                         Session::SessionType type, SQLite::Database& db,
                                                         const Clock& clock, const Calendar& calendar) {
    std::optional<DateInterval> interval;
    switch (frame) {
        case HistoryTimeFrame::thisSession: {
            // A session without an end time is still running; if several are open, the one that
            // started last is taken, whatever its type.
            SQLite::Statement query(db, fmt::format("SELECT {} FROM {} WHERE {} IS NULL ORDER BY {} DESC LIMIT 1",
                                                    Session::selection(), Session::tableName, Session::endTimeColumn,
                                                    Session::startTimeColumn));
            if (!query.executeStep()) return std::nullopt;
            const Session session = Session::fromRow(query);
            // SQLite sorts NULL lowest, so in descending order a session without a start comes
            // first only when no candidate has one.
            if (!session.startTime) return std::nullopt;
            interval = DateInterval{dateOf(*session.startTime), clock.now()};
            break;
        }
        case HistoryTimeFrame::lastSession: {
            // Unlike the running session, the last ended one must also match the given type.
            SQLite::Statement query(db, fmt::format("SELECT {} FROM {} WHERE {} IS NOT NULL AND {} = ? ORDER BY {} "
                                                    "DESC LIMIT 1",
                                                    Session::selection(), Session::tableName, Session::endTimeColumn,
                                                    Session::typeColumn, Session::startTimeColumn));
            query.bind(1, rawValue(type));
            if (!query.executeStep()) return std::nullopt;
            const Session session = Session::fromRow(query);
            // The interval needs both ends, and both columns are optional in Session, so they are
            // checked before being dereferenced.
            if (!session.startTime || !session.endTime) return std::nullopt;
            interval = DateInterval{dateOf(*session.startTime), dateOf(*session.endTime)};
            break;
        }
        case HistoryTimeFrame::today: {
            const Date start = calendar.startOfDay(clock.now());
            interval = DateInterval{start, clock.now()};
            break;
        }
        case HistoryTimeFrame::thisWeek: {
            const Date start = calendar.startOfWeek(clock.now());
            interval = DateInterval{start, clock.now()};
            break;
        }
        case HistoryTimeFrame::thisMonth: {
            // The period begins on the billing day, so it may reach back into the previous
            // calendar month.
            const Date start = calendar.startOfMonthlyPeriod(clock.now(), billingStartDay);
            interval = DateInterval{start, clock.now()};
            break;
        }
    }
    // A clock set back can put now before a stored start: start 500 and now 400 gives none. Equal
    // times pass as an interval of zero length.
    if (interval && interval->end < interval->start) return std::nullopt;
    return interval;
}

}  // namespace kestovar
