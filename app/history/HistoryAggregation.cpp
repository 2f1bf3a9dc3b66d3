#include "app/history/HistoryAggregation.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "app/history/Bucket.h"
#include "app/history/DomainRanking.h"
#include "app/history/HistoryLog.h"
#include "app/history/RollupScan.h"
#include "app/history/Sample.h"
#include "app/history/SampleUpsert.h"
#include "app/history/SqlValues.h"

namespace kestovar {
namespace {

// Destination slices read in one scan: a day of hours, or 24 days.
constexpr size_t slicesPerScan = 24;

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
        : scan(db),
          upsert(db),
          buckets(db),
          link(db, fmt::format("UPDATE {} SET {} = ? WHERE {} >= ? AND {} <= ?", Bucket::tableName,
                               Bucket::Columns::parentId, Bucket::Columns::id, Bucket::Columns::id)),
          sampleCount(db, fmt::format("SELECT (SELECT COUNT(*) FROM {0} WHERE {2} = ?1) + "
                                      "(SELECT COUNT(*) FROM {1} WHERE {2} = ?1)",
                                      Sample::tableName, Sample::unkeyedTableName, Sample::Columns::bucketId)),
          childCount(db, fmt::format("SELECT COUNT(*) FROM {} WHERE {} = ?", Bucket::tableName,
                                     Bucket::Columns::parentId)),
          parentOf(db, fmt::format("SELECT {}, {} FROM {} WHERE {} = ?", Bucket::Columns::parentId,
                                   Bucket::Columns::level, Bucket::tableName, Bucket::Columns::id)),
          setLowest(db, fmt::format("UPDATE {} SET {} = ? WHERE {} = ?", Bucket::tableName, Bucket::Columns::lowest,
                                    Bucket::Columns::id)) {}

    RollupScan scan;
    SampleUpsert upsert;
    Bucket::Maker buckets;
    SQLite::Statement link;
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

std::int64_t HistoryAggregation::addInto(std::int64_t destinationId, std::int64_t cutoffRank,
                                        const DomainRanking& ranking) {
    auto& upsert = statements_->upsert;
    const auto rows = ranking.rows(cutoffRank, localOthers_, remoteOthers_);
    std::vector<SampleRow> samples;
    samples.reserve(rows.size());
    std::int64_t distinctKeys = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& key = rows[i].key;
        samples.push_back({SampleKey{key.appId, destinationId, key.domainId, key.sessionId}, rows[i].counters});
        // Rows come in key order; a key with a missing id never meets another row.
        const bool complete = key.appId && key.domainId && key.sessionId;
        if (!complete || i == 0 || !(rows[i - 1].key == key)) ++distinctKeys;
    }
    upsert.add(samples);
    return distinctKeys;
}

std::int64_t HistoryAggregation::link(std::int64_t destinationId, const std::vector<std::int64_t>& bucketIds) {
    // The sources are ascending ids, mostly consecutive: one update per stretch.
    auto& statement = statements_->link;
    std::int64_t linked = 0;
    for (size_t first = 0; first < bucketIds.size();) {
        size_t last = first;
        while (last + 1 < bucketIds.size() && bucketIds[last + 1] == bucketIds[last] + 1) ++last;
        statement.reset();
        statement.bind(1, destinationId);
        statement.bind(2, bucketIds[first]);
        statement.bind(3, bucketIds[last]);
        linked += statement.exec();
        first = last + 1;
    }
    return linked;
}

void HistoryAggregation::fillSlice(std::int64_t s, std::int64_t e, const SliceSources& sources,
                                   const HistoryLevel& toLevel) {
    auto& st = *statements_;
    const auto changesBefore = db_.getTotalChanges();
    const Bucket destination = st.buckets.findOrCreate(s, e, toLevel.index, false, false);
    const bool made = db_.getTotalChanges() != changesBefore;
    const std::int64_t destinationId = *destination.id;
    // Only a bucket that existed can be flagged lowest or linked already.
    const std::int64_t samplesBefore = destination.lowest ? countOf(st.sampleCount, destinationId) : 0;

    std::int64_t rowsMade = 0;
    if (!sources.sums.empty()) {
        const DomainRanking ranking(sources.sums);
        rowsMade = addInto(destinationId, toLevel.keptTopDomains, ranking);
        // A destination that was rolled up already: what it gets now goes into
        // its coarser buckets too, or their totals would miss it.
        for (auto ancestor = destination.parentId; ancestor;) {
            st.parentOf.reset();
            st.parentOf.bind(1, *ancestor);
            if (!st.parentOf.executeStep()) break;
            const auto next = optionalInt64(st.parentOf.getColumn(0));
            const auto& ancestorLevel = levelOf(st.parentOf.getColumn(1).getInt64());
            addInto(*ancestor, ancestorLevel.keptTopDomains, ranking);
            ancestor = next;
        }
    }

    std::int64_t linked = 0;
    if (destination.lowest && samplesBefore > 0) {
        // The destination holds older traffic whose finer buckets are gone, so
        // it stays the lowest; the sources, now counted in it, go.
        for (auto id : sources.bucketIds) Bucket::markSubtreeDeleted(id, db_);
        if (!sources.bucketIds.empty()) {
            historyLog().info("Added {} late bucket(s) into lowest bucket {}, marked them for deletion",
                              sources.bucketIds.size(), destinationId);
        }
    } else {
        linked = link(destinationId, sources.bucketIds);
        if (linked > 0 && destination.lowest) {
            // An empty bucket made ahead of its traffic: its children are now the finest data.
            st.setLowest.reset();
            st.setLowest.bind(1, 0);
            st.setLowest.bind(2, destinationId);
            st.setLowest.exec();
        }
    }

    // A bucket made just now holds what this slice wrote and links, nothing
    // more: the counts need no query (a year's rollup makes thousands).
    const auto samples = made ? rowsMade : countOf(st.sampleCount, destinationId);
    const auto children = made ? linked : countOf(st.childCount, destinationId);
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
    localOthers_ = Domain::findOrInsert(std::nullopt, std::nullopt, false, db_, domains_);
    remoteOthers_ = Domain::findOrInsert(std::nullopt, std::nullopt, true, db_, domains_);
    // Most runs of normal running have no slice at some level: they prepare nothing.
    if (!slices.empty() && !statements_) statements_ = std::make_unique<Statements>(db_);

    for (size_t first = 0; first < slices.size(); first += slicesPerScan) {
        const size_t last = std::min(slices.size(), first + slicesPerScan);
        std::vector<RollupSlice> batch;
        for (size_t k = first; k < last; ++k) {
            batch.push_back({wholeSeconds(slices[k].start), wholeSeconds(slices[k].end)});
        }
        // What one slice does touches no source of the others: each is read
        // before the first is written.
        const auto sources = statements_->scan.read(batch, fromLevel);
        for (size_t k = first; k < last; ++k) {
            historyLog().info("Bucket ({}) : {} (Domains kept={})", toLevel.index, slices[k].description(),
                              toLevel.keptTopDomains);
            fillSlice(batch[k - first].start, batch[k - first].end, sources[k - first], toLevel);
            if (budget_.exhausted()) {
                historyLog().info("Aggregation time exceeded limit, will resume later");
                return false;
            }
        }
    }
    return true;
}

}  // namespace kestovar
