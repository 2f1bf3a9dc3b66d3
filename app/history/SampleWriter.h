#pragma once
// Writes the traffic of sample sets into one level-0 bucket: one upsert per
// application, domain and session that adds into an existing row.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <optional>
#include <string>

#include "app/history/HistoryIdCaches.h"
#include "app/history/SampleSet.h"

namespace kestovar {

class SampleWriter {
public:
    SampleWriter(SQLite::Database& db, HistoryIdCaches& caches);

    // Writes every delta of the set whose counters sum to at least 1; the
    // domain rows are created also for the others.
    void write(const SampleSet& set, std::int64_t bucketId);

private:
    void writeSide(const DomainTraffic& traffic, bool remote, std::int64_t appId, std::int64_t bucketId,
                   std::int64_t sessionId);

    SQLite::Database& db_;
    HistoryIdCaches& caches_;
    SQLite::Statement upsert_;
};

}  // namespace kestovar
