#include "app/history/HistoryAggregation.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "app/history/Bucket.h"
#include "app/history/HistoryLog.h"
#include "app/history/Sample.h"

namespace kestovar {
namespace {

// Sums the samples of the unlinked, live source buckets inside the slice per
// application, domain and session, ranks the domains of each application,
// session and side by total, and adds the kept ranks plus one folded row per
// side into the destination bucket. UNION ALL: a folded row equal to a kept
// one must not collapse into it.
std::string aggregationStatement() {
    using B = Bucket::Columns;
    using S = Sample::Columns;
    return fmt::format(
        "WITH buckets AS (SELECT {bucket}.{bid} FROM {bucket} WHERE {bstart} >= :startTime AND {bstart} <= :endTime "
        "AND {bend} <= :endTime AND {blevel} = :fromLevel AND {bparent} IS NULL AND {bdeleted} = 0),\n"
        "bucketAggregate AS (SELECT SUM({in}) AS {in}, SUM({out}) AS {out}, SUM({inf}) AS {inf}, SUM({outf}) AS {outf}, "
        "{app}, {bkt}, {dom}, {ses}, SUM({in} + {out} + {inf} + {outf}) AS total, domain.remote FROM {sample} "
        "LEFT JOIN domain ON {dom} = domain.id WHERE {sample}.{bkt} IN buckets GROUP BY {app}, {dom}, {ses}),\n"
        "ranked AS (SELECT *, DENSE_RANK() OVER (PARTITION BY {app}, {ses}, remote ORDER BY total DESC) rank FROM "
        "bucketAggregate)\n"
        "INSERT INTO {sample} ({in}, {out}, {inf}, {outf}, {app}, {bkt}, {dom}, {ses})\n"
        "SELECT {in}, {out}, {inf}, {outf}, {app}, :bucketId AS {bkt}, {dom}, {ses} FROM ranked WHERE rank <= "
        ":cutoffRank GROUP BY {app}, {dom}, {ses}\n"
        "UNION ALL\n"
        "SELECT SUM({in}) AS {in}, SUM({out}) AS {out}, SUM({inf}) AS {inf}, SUM({outf}) AS {outf}, {app}, :bucketId "
        "AS {bkt}, CASE remote WHEN 1 THEN :remoteOthersDomainId WHEN 0 THEN :localOthersDomainId END AS {dom}, {ses} "
        "FROM ranked WHERE rank > :cutoffRank GROUP by {app}, {ses}, remote\n"
        "ON CONFLICT({app}, {bkt}, {dom}, {ses}) DO UPDATE SET {in}={in}+excluded.{in}, {out}={out}+excluded.{out}, "
        "{inf}={inf}+excluded.{inf}, {outf}={outf}+excluded.{outf}",
        fmt::arg("bucket", Bucket::tableName), fmt::arg("bid", B::id), fmt::arg("bstart", B::startTime),
        fmt::arg("bend", B::endTime), fmt::arg("blevel", B::level), fmt::arg("bparent", B::parentId),
        fmt::arg("bdeleted", B::deleted), fmt::arg("sample", Sample::tableName), fmt::arg("in", S::input),
        fmt::arg("out", S::output), fmt::arg("inf", S::inputFiltered), fmt::arg("outf", S::outputFiltered),
        fmt::arg("app", S::appId), fmt::arg("bkt", S::bucketId), fmt::arg("dom", S::domainId),
        fmt::arg("ses", S::sessionId));
}

std::int64_t countOf(SQLite::Database& db, const std::string& sql, std::int64_t id) {
    SQLite::Statement query(db, sql);
    query.bind(1, id);
    query.executeStep();
    return query.getColumn(0).getInt64();
}

}  // namespace

bool HistoryAggregation::run() {
    const auto& levels = HistoryLevel::all();
    for (const auto& level : levels) {
        if (level.index >= levels.back().index) break;
        const auto& parent = levels.at(static_cast<size_t>(level.index + 1));
        std::int64_t from = 0;
        if (auto lastParent = Bucket::latest(parent, false, db_)) {
            from = lastParent->endTime;
        } else if (auto first = Bucket::earliest(level, true, db_)) {
            from = first->startTime;
        } else {
            continue;
        }
        const auto last = Bucket::latest(level, true, db_);
        if (!last) continue;
        const std::int64_t to = last->endTime - level.aggregationTime;
        if (to < from) continue;
        const DateInterval interval{Date::sinceReferenceDate(static_cast<double>(from)),
                                    Date::sinceReferenceDate(static_cast<double>(to))};
        if (!aggregate(interval, level, parent)) {
            historyLog().info("----- Periodic aggregation tasks ran for {:f}, will resume later -----",
                              budget_.elapsed());
            return true;
        }
    }
    historyLog().info("----- Periodic aggregation tasks done in {:f} -----", budget_.elapsed());
    return false;
}

bool HistoryAggregation::aggregate(const DateInterval& interval, const HistoryLevel& fromLevel,
                                   const HistoryLevel& toLevel) {
    if (rawValue(toLevel.timeAlign) <= rawValue(fromLevel.timeAlign)) {
        historyLog().error("Attempt to aggregate to a lower or identical level, ignoring…");
        return false;
    }
    historyLog().info("Will try aggregation from level {} to level {}, interval = {}", fromLevel.index, toLevel.index,
                      interval.description());
    if (interval.duration() < static_cast<double>(toLevel.bucketSize)) {
        historyLog().info("Interval size {:f} is smaller than requested destination bucket {}", interval.duration(),
                          toLevel.bucketSize);
    }
    const auto slices = slicesAlignment(interval, toLevel.timeAlign, Rounding::down, calendar_);
    if (!slices.empty() && slices.back().end >= slices.front().start) {
        historyLog().info("Actual aggregation from level {} to level {}, interval = {}", fromLevel.index,
                          toLevel.index, DateInterval{slices.front().start, slices.back().end}.description());
    }
    SQLite::Statement statement(db_, aggregationStatement());
    const auto localOthers = Domain::findOrInsert(std::nullopt, std::nullopt, false, db_, domains_);
    const auto remoteOthers = Domain::findOrInsert(std::nullopt, std::nullopt, true, db_, domains_);
    // startTime is bounded on both sides so that the look-up stays within the slice.
    SQLite::Statement link(db_, fmt::format("UPDATE {0} SET {1} = ? WHERE {2} >= ? AND {2} <= ? AND {3} <= ? AND {4} = ? "
                                            "AND {1} IS NULL AND {5} = 0",
                                            Bucket::tableName, Bucket::Columns::parentId, Bucket::Columns::startTime,
                                            Bucket::Columns::endTime, Bucket::Columns::level,
                                            Bucket::Columns::deleted));
    const std::string sampleCount =
        fmt::format("SELECT COUNT(*) FROM {} WHERE {} = ?", Sample::tableName, Sample::Columns::bucketId);
    const std::string childCount =
        fmt::format("SELECT COUNT(*) FROM {} WHERE {} = ?", Bucket::tableName, Bucket::Columns::parentId);

    for (const auto& slice : slices) {
        const std::int64_t s = wholeSeconds(slice.start);
        const std::int64_t e = wholeSeconds(slice.end);
        historyLog().info("Bucket ({}) : {} (Domains kept={})", toLevel.index, slice.description(),
                          toLevel.keptTopDomains);
        const Bucket destination = Bucket::findOrCreate(s, e, toLevel.index, false, false, db_);
        const std::int64_t destinationId = *destination.id;

        statement.reset();
        statement.bind(":startTime", s);
        statement.bind(":endTime", e);
        statement.bind(":fromLevel", fromLevel.index);
        statement.bind(":bucketId", destinationId);
        statement.bind(":cutoffRank", toLevel.keptTopDomains);
        statement.bind(":localOthersDomainId", localOthers);
        statement.bind(":remoteOthersDomainId", remoteOthers);
        statement.exec();

        link.reset();
        link.bind(1, destinationId);
        link.bind(2, s);
        link.bind(3, e);
        link.bind(4, e);
        link.bind(5, fromLevel.index);
        link.exec();

        const auto samples = countOf(db_, sampleCount, destinationId);
        const auto children = countOf(db_, childCount, destinationId);
        if (children == 0) {
            historyLog().info("New bucket has no children, marking as lowest, sample count = {}", samples);
            SQLite::Statement lowest(db_, fmt::format("UPDATE {} SET {} = 1 WHERE {} = ?", Bucket::tableName,
                                                      Bucket::Columns::lowest, Bucket::Columns::id));
            lowest.bind(1, destinationId);
            lowest.exec();
        } else {
            historyLog().debug("New bucket samples = {}", samples);
        }
        if (budget_.exhausted()) {
            historyLog().info("Aggregation time exceeded limit, will resume later");
            return false;
        }
    }
    return true;
}

}  // namespace kestovar
