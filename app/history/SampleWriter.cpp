/*
 * Turns one sample set into sample table rows for a bucket. The session, application and domain
 * ids are resolved first through the shared caches, then both sides' deltas are gathered in rows_,
 * sorted, and handed to upsert_ as one span. rows_ and samples_ are scratch buffers kept between
 * calls for their capacity, so each write must clear them before filling them. The database and
 * caches are held by reference and must outlive the writer.
 */
#include "app/history/SampleWriter.h"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "app/history/HistoryLog.h"
#include "app/history/Sample.h"
#include "shared/model/DomainList.h"

namespace kestovar {
// For example, -5 becomes 0 and maxCounter + 1 becomes maxCounter, while values in between pass
// unchanged.
std::int64_t SampleWriter::clampedCounter(std::int64_t value) { return std::clamp<std::int64_t>(value, 0, maxCounter); }

SampleWriter::SampleWriter(SQLite::Database& db, HistoryIdCaches& caches)
    : db_(db), caches_(caches), upsert_(db) {}

void SampleWriter::write(const SampleSet& set, std::int64_t bucketId) {
    // A session first met here is inserted without a start or end time; one already known keeps
    // the values it has.
    const std::int64_t sessionId = Session::findOrInsert(std::nullopt, std::nullopt, set.sessionType, set.sessionId,
                                                         set.profileId, db_, caches_.sessions);
    rows_.clear();
    for (const auto& [key, entry] : set.entries) {
        const std::int64_t appId = AppEntry::findOrInsert(key, std::nullopt, db_, caches_.apps);
        if (entry.local) collectSide(*entry.local, false, appId);
        if (entry.remote) collectSide(*entry.remote, true, appId);
    }
    // In the order of the unique key, so that the upserts walk its index
    // forward instead of jumping about it.
    std::sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) {
        // Bucket and session are the same for every row of one call, so application and domain
        // alone settle the order.
        return std::tie(a.appId, a.domainId) < std::tie(b.appId, b.domainId);
    });
    // Several rows to a statement, as one by one would write them.
    samples_.clear();
    samples_.reserve(rows_.size());
    for (const auto& row : rows_) samples_.push_back({SampleKey{row.appId, bucketId, row.domainId, sessionId}, row.counters});
    upsert_.add(samples_);
}

std::int64_t SampleWriter::domainId(const std::optional<std::string>& name, bool remote) {
    // The base domain is only worked out for a domain not seen lately.
    if (auto cached = caches_.domains.get(Domain::HashKey{name, remote})) return *cached;
    // The side is part of the cache key, so one name seen as local and as remote is looked up
    // separately.
    return Domain::findOrInsert(name, DomainName::baseDomain(name), remote, db_, caches_.domains);
}

void SampleWriter::collectSide(const DomainTraffic& traffic, bool remote, std::int64_t appId) {
    for (const auto& [name, delta] : traffic) {
        // Must stay ahead of the sum check below, which would otherwise skip creating the domain
        // row.
        const std::int64_t domain = domainId(name, remote);
        const auto& raw = delta.value;
        const std::int64_t counters[] = {clampedCounter(raw.input), clampedCounter(raw.output),
                                         clampedCounter(raw.inputFiltered), clampedCounter(raw.outputFiltered)};
        if (counters[0] != raw.input || counters[1] != raw.output || counters[2] != raw.inputFiltered ||
            counters[3] != raw.outputFiltered) {
            historyLog().error("Out-of-range traffic counters {}/{}/{}/{} clamped to {}/{}/{}/{}", raw.input, raw.output,
                               raw.inputFiltered, raw.outputFiltered, counters[0], counters[1], counters[2],
                               counters[3]);
        }
        // Four clamped counters add up to at most 4 * 2^40 = 2^42, so this sum cannot overflow. A
        // delta of -10, 0, 0, 0 is logged above, becomes all zeros and is dropped here.
        if (counters[0] + counters[1] + counters[2] + counters[3] < 1) continue;
        rows_.push_back(Row{appId, domain, SampleCounters{counters[0], counters[1], counters[2], counters[3]}});
    }
}

}  // namespace kestovar
