#include "app/history/SampleUpsert.h"

#include "app/history/Sample.h"
#include "app/history/SqlValues.h"

namespace kestovar {

SampleUpsert::SampleUpsert(SQLite::Database& db) : upsert_(db, Sample::upsertStatement()) {}

void SampleUpsert::add(const SampleKey& key, const SampleCounters& counters) {
    upsert_.reset();
    for (int i = 0; i < 4; ++i) upsert_.bind(1 + i, counters[static_cast<size_t>(i)]);
    bindOptional(upsert_, 5, key.appId);
    bindOptional(upsert_, 6, key.bucketId);
    bindOptional(upsert_, 7, key.domainId);
    bindOptional(upsert_, 8, key.sessionId);
    upsert_.exec();
}

}  // namespace kestovar
