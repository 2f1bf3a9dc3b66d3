#include "app/history/HistoryAggregation.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "app/history/Bucket.h"
#include "app/history/HistoryLog.h"
#include "app/history/Sample.h"
#include "app/history/SqlValues.h"

namespace kestovar {
namespace {

// Sums the samples of the unlinked, live source buckets inside the slice per
// application, domain and session, ranks the domains of each application,
// session and side by total, and adds the kept ranks plus one folded row per
// side into the destination bucket. UNION ALL: a folded row equal to a kept
// one must not collapse into it. The kept rows are one per application,
// domain and session already, so they need no second grouping.
// The unlinked live source buckets of one slice: those that start inside it
// (a source that runs past the slice's end still goes into the slice it
// starts in, so that none is left behind for ever).
std::string sourceCondition() {
    using B = Bucket::Columns;
    return fmt::format("{0} >= :startTime AND {0} < :endTime AND {1} = :fromLevel AND {2} IS NULL AND {3} = 0",
                       B::startTime, B::level, B::parentId, B::deleted);
}

std::string aggregationStatement() {
    using B = Bucket::Columns;
    using S = Sample::Columns;
    return fmt::format(
        "WITH buckets AS (SELECT {bucket}.{bid} FROM {bucket} WHERE {sources}),\n"
        "bucketAggregate AS (SELECT SUM({in}) AS {in}, SUM({out}) AS {out}, SUM({inf}) AS {inf}, SUM({outf}) AS {outf}, "
        "{app}, {bkt}, {dom}, {ses}, SUM({in} + {out} + {inf} + {outf}) AS total, domain.remote FROM {sample} "
        "LEFT JOIN domain ON {dom} = domain.id WHERE {sample}.{bkt} IN buckets GROUP BY {app}, {dom}, {ses}),\n"
        "ranked AS (SELECT *, DENSE_RANK() OVER (PARTITION BY {app}, {ses}, remote ORDER BY total DESC) rank FROM "
        "bucketAggregate)\n"
        "INSERT INTO {sample} ({in}, {out}, {inf}, {outf}, {app}, {bkt}, {dom}, {ses})\n"
        "SELECT {in}, {out}, {inf}, {outf}, {app}, :bucketId AS {bkt}, {dom}, {ses} FROM ranked WHERE rank <= "
        ":cutoffRank\n"
        "UNION ALL\n"
        "SELECT SUM({in}) AS {in}, SUM({out}) AS {out}, SUM({inf}) AS {inf}, SUM({outf}) AS {outf}, {app}, :bucketId "
        "AS {bkt}, CASE remote WHEN 1 THEN :remoteOthersDomainId WHEN 0 THEN :localOthersDomainId END AS {dom}, {ses} "
        "FROM ranked WHERE rank > :cutoffRank GROUP by {app}, {ses}, remote\n"
        "ON CONFLICT({app}, {bkt}, {dom}, {ses}) DO UPDATE SET {in}={in}+excluded.{in}, {out}={out}+excluded.{out}, "
        "{inf}={inf}+excluded.{inf}, {outf}={outf}+excluded.{outf}",
        fmt::arg("bucket", Bucket::tableName), fmt::arg("bid", B::id), fmt::arg("sources", sourceCondition()),
        fmt::arg("sample", Sample::tableName), fmt::arg("in", S::input), fmt::arg("out", S::output),
        fmt::arg("inf", S::inputFiltered), fmt::arg("outf", S::outputFiltered), fmt::arg("app", S::appId),
        fmt::arg("bkt", S::bucketId), fmt::arg("dom", S::domainId), fmt::arg("ses", S::sessionId));
}

void bindSlice(SQLite::Statement& statement, std::int64_t s, std::int64_t e, const HistoryLevel& fromLevel) {
    statement.reset();
    statement.bind(":startTime", s);
    statement.bind(":endTime", e);
    statement.bind(":fromLevel", fromLevel.index);
}

std::int64_t countOf(SQLite::Statement& query, std::int64_t id) {
    query.reset();
    query.bind(1, id);
    query.executeStep();
    return query.getColumn(0).getInt64();
}

const HistoryLevel& levelOf(std::int64_t index) {
    const auto& levels = HistoryLevel::all();
    return levels.at(static_cast<size_t>(std::clamp<std::int64_t>(index, 0, levels.back().index)));
}

}  // namespace

struct HistoryAggregation::Statements {
    explicit Statements(SQLite::Database& db)
        : aggregate(db, aggregationStatement()),
          link(db, fmt::format("UPDATE {} SET {} = :bucketId WHERE {}", Bucket::tableName, Bucket::Columns::parentId,
                               sourceCondition())),
          sources(db, fmt::format("SELECT {} FROM {} WHERE {}", Bucket::Columns::id, Bucket::tableName,
                                  sourceCondition())),
          sampleCount(db, fmt::format("SELECT COUNT(*) FROM {} WHERE {} = ?", Sample::tableName,
                                      Sample::Columns::bucketId)),
          childCount(db, fmt::format("SELECT COUNT(*) FROM {} WHERE {} = ?", Bucket::tableName,
                                     Bucket::Columns::parentId)),
          parentOf(db, fmt::format("SELECT {}, {} FROM {} WHERE {} = ?", Bucket::Columns::parentId,
                                   Bucket::Columns::level, Bucket::tableName, Bucket::Columns::id)),
          setLowest(db, fmt::format("UPDATE {} SET {} = ? WHERE {} = ?", Bucket::tableName, Bucket::Columns::lowest,
                                    Bucket::Columns::id)) {}

    SQLite::Statement aggregate;
    SQLite::Statement link;
    SQLite::Statement sources;
    SQLite::Statement sampleCount;
    SQLite::Statement childCount;
    SQLite::Statement parentOf;
    SQLite::Statement setLowest;
};

HistoryAggregation::HistoryAggregation(SQLite::Database& db, const Calendar& calendar, Domain::IdCacheType& domains,
                                       const TimeBudget& budget, std::int64_t now)
    : db_(db), calendar_(calendar), domains_(domains), budget_(budget), now_(now) {}

HistoryAggregation::~HistoryAggregation() = default;

bool HistoryAggregation::run() {
    const auto& levels = HistoryLevel::all();
    for (const auto& level : levels) {
        if (level.index >= levels.back().index) break;
        const auto& parent = levels.at(static_cast<size_t>(level.index + 1));
        // A bucket that ends after now was stamped by a clock running ahead:
        // it waits for its time, and it does not push the end of the work
        // past the traffic recorded since.
        const auto last = Bucket::latest(level, true, now_, db_);
        if (!last) continue;
        const std::int64_t to = last->endTime - level.aggregationTime;
        // Resume after the last coarse bucket, or earlier where finer buckets
        // were left behind it (the clock was set back, or a coarse bucket was
        // made while the clock ran ahead): they go into the buckets that exist.
        std::optional<std::int64_t> from;
        if (auto lastParent = Bucket::latest(parent, false, db_)) from = lastParent->endTime;
        if (auto first = Bucket::earliest(level, true, db_); first && (!from || first->startTime < *from)) {
            from = first->startTime;
        }
        if (!from || to < *from) continue;
        const DateInterval interval{Date::sinceReferenceDate(static_cast<double>(*from)),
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

void HistoryAggregation::addInto(std::int64_t destinationId, std::int64_t cutoffRank, std::int64_t s, std::int64_t e,
                                 const HistoryLevel& fromLevel) {
    auto& statement = statements_->aggregate;
    bindSlice(statement, s, e, fromLevel);
    statement.bind(":bucketId", destinationId);
    statement.bind(":cutoffRank", cutoffRank);
    statement.bind(":localOthersDomainId", localOthers_);
    statement.bind(":remoteOthersDomainId", remoteOthers_);
    statement.exec();
}

void HistoryAggregation::fillSlice(std::int64_t s, std::int64_t e, const HistoryLevel& fromLevel,
                                   const HistoryLevel& toLevel) {
    auto& st = *statements_;
    const Bucket destination = Bucket::findOrCreate(s, e, toLevel.index, false, false, db_);
    const std::int64_t destinationId = *destination.id;
    // Only a bucket that existed can be flagged lowest or linked already.
    const std::int64_t samplesBefore = destination.lowest ? countOf(st.sampleCount, destinationId) : 0;

    addInto(destinationId, toLevel.keptTopDomains, s, e, fromLevel);
    // A destination that was rolled up already: what it gets now goes into
    // its coarser buckets too, or their totals would miss it.
    for (auto ancestor = destination.parentId; ancestor;) {
        st.parentOf.reset();
        st.parentOf.bind(1, *ancestor);
        if (!st.parentOf.executeStep()) break;
        const auto next = optionalInt64(st.parentOf.getColumn(0));
        const auto& ancestorLevel = levelOf(st.parentOf.getColumn(1).getInt64());
        addInto(*ancestor, ancestorLevel.keptTopDomains, s, e, fromLevel);
        ancestor = next;
    }

    if (destination.lowest && samplesBefore > 0) {
        // The destination holds older traffic whose finer buckets are gone, so
        // it stays the lowest; the sources, now counted in it, go.
        std::vector<std::int64_t> late;
        bindSlice(st.sources, s, e, fromLevel);
        while (st.sources.executeStep()) late.push_back(st.sources.getColumn(0).getInt64());
        for (auto id : late) Bucket::markSubtreeDeleted(id, db_);
        if (!late.empty()) {
            historyLog().info("Added {} late bucket(s) into lowest bucket {}, marked them for deletion", late.size(),
                              destinationId);
        }
    } else {
        bindSlice(st.link, s, e, fromLevel);
        st.link.bind(":bucketId", destinationId);
        const int linked = st.link.exec();
        if (linked > 0 && destination.lowest) {
            // An empty bucket made ahead of its traffic: its children are now the finest data.
            st.setLowest.reset();
            st.setLowest.bind(1, 0);
            st.setLowest.bind(2, destinationId);
            st.setLowest.exec();
        }
    }

    const auto samples = countOf(st.sampleCount, destinationId);
    const auto children = countOf(st.childCount, destinationId);
    if (children == 0) {
        historyLog().info("New bucket has no children, marking as lowest, sample count = {}", samples);
        st.setLowest.reset();
        st.setLowest.bind(1, 1);
        st.setLowest.bind(2, destinationId);
        st.setLowest.exec();
    } else {
        historyLog().debug("New bucket samples = {}", samples);
    }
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
    if (!statements_) statements_ = std::make_unique<Statements>(db_);
    localOthers_ = Domain::findOrInsert(std::nullopt, std::nullopt, false, db_, domains_);
    remoteOthers_ = Domain::findOrInsert(std::nullopt, std::nullopt, true, db_, domains_);

    for (const auto& slice : slices) {
        const std::int64_t s = wholeSeconds(slice.start);
        const std::int64_t e = wholeSeconds(slice.end);
        historyLog().info("Bucket ({}) : {} (Domains kept={})", toLevel.index, slice.description(),
                          toLevel.keptTopDomains);
        fillSlice(s, e, fromLevel, toLevel);
        if (budget_.exhausted()) {
            historyLog().info("Aggregation time exceeded limit, will resume later");
            return false;
        }
    }
    return true;
}

}  // namespace kestovar
