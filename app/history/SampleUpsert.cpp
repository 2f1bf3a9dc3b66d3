#include "app/history/SampleUpsert.h"

#include <sqlite3.h>

#include <algorithm>

#include "app/history/HistoryLog.h"
#include "app/history/Sample.h"
#include "app/history/SampleReferences.h"
#include "app/history/SqlValues.h"

namespace kestovar {
namespace {

// Blocks grow from a few ids (the erasure of one domain) to many (a minute of
// thousands of rows, the rollup), so that taking them costs little either way.
constexpr std::int64_t firstIdBlock = 16;
constexpr std::int64_t largestIdBlock = 65536;

}  // namespace

SampleUpsert::SampleUpsert(SQLite::Database& db)
    : db_(db),
      references_(std::make_unique<SampleReferences>(db)),
      upsert_(db, Sample::upsertStatement()),
      next_(1),
      reserved_(0),
      block_(firstIdBlock) {}

SampleUpsert::~SampleUpsert() {
    // The ids not used go back, unless the transaction has ended (a rollback
    // took the block back already) or someone took ids after them.
    if (next_ > reserved_ || sqlite3_get_autocommit(db_.getHandle())) return;
    try {
        Sample::returnIds(db_, next_ - 1, reserved_);
    } catch (const std::exception& error) {
        historyLog().debug("Unused sample ids stay taken: {}", error.what());
    }
}

std::int64_t SampleUpsert::nextId() {
    if (next_ > reserved_) {
        next_ = Sample::reserveIds(db_, block_);
        reserved_ = next_ + block_ - 1;
        block_ = std::min(block_ * 4, largestIdBlock);
    }
    return next_++;
}

void SampleUpsert::add(const SampleKey& key, const SampleCounters& counters) {
    references_->check(key);
    if (!key.appId || !key.bucketId || !key.domainId || !key.sessionId) {
        if (!unkeyed_) unkeyed_.emplace(db_, Sample::unkeyedInsertStatement());
        auto& insert = *unkeyed_;
        insert.reset();
        for (int i = 0; i < 4; ++i) insert.bind(1 + i, counters[static_cast<size_t>(i)]);
        bindOptional(insert, 5, key.appId);
        bindOptional(insert, 6, key.bucketId);
        bindOptional(insert, 7, key.domainId);
        bindOptional(insert, 8, key.sessionId);
        insert.exec();
        return;
    }
    upsert_.reset();
    for (int i = 0; i < 4; ++i) upsert_.bind(1 + i, counters[static_cast<size_t>(i)]);
    upsert_.bind(5, *key.appId);
    upsert_.bind(6, *key.bucketId);
    upsert_.bind(7, *key.domainId);
    upsert_.bind(8, *key.sessionId);
    // Taken also when the row exists and only adds up: ids may leave gaps, never repeat.
    upsert_.bind(9, nextId());
    upsert_.exec();
}

}  // namespace kestovar
