#include "app/history/SampleUpsert.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>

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

bool sampleKeyComplete(const SampleKey& key) { return key.appId && key.bucketId && key.domainId && key.sessionId; }

// The upsert of `rows` keyed rows, each with the single row's nine arguments
// in its order, one row after the other: rows of one key add up in turn.
std::string sampleBatchUpsertStatement(size_t rows) {
    using C = Sample::Columns;
    std::string values;
    for (size_t i = 0; i < rows; ++i) values += i == 0 ? "(?, ?, ?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?, ?, ?)";
    return fmt::format(
        "INSERT INTO {sample} ({in}, {out}, {inf}, {outf}, {app}, {bkt}, {dom}, {ses}, {id}) VALUES {values} "
        "ON CONFLICT({bkt}, {app}, {dom}, {ses}) DO UPDATE SET {in}={in}+excluded.{in}, "
        "{out}={out}+excluded.{out}, {inf}={inf}+excluded.{inf}, {outf}={outf}+excluded.{outf}",
        fmt::arg("sample", Sample::tableName), fmt::arg("in", C::input), fmt::arg("out", C::output),
        fmt::arg("inf", C::inputFiltered), fmt::arg("outf", C::outputFiltered), fmt::arg("app", C::appId),
        fmt::arg("bkt", C::bucketId), fmt::arg("dom", C::domainId), fmt::arg("ses", C::sessionId),
        fmt::arg("id", C::id), fmt::arg("values", values));
}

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

SQLite::Statement& SampleUpsert::batchOf(size_t shift) {
    auto& statement = batches_.at(shift);
    if (!statement) statement.emplace(db_, sampleBatchUpsertStatement(size_t{1} << shift));
    return *statement;
}

void SampleUpsert::addKeyed(std::span<const SampleRow> rows) {
    while (!rows.empty()) {
        size_t shift = largestBatchShift;
        while ((size_t{1} << shift) > rows.size()) --shift;
        const size_t count = size_t{1} << shift;
        // A row naming a missing row fails after the rows before it went in, as one by one.
        size_t checked = 0;
        try {
            for (; checked < count; ++checked) references_->check(rows[checked].key);
        } catch (...) {
            for (size_t r = 0; r < checked; ++r) addChecked(rows[r].key, rows[r].counters);
            throw;
        }
        auto& statement = batchOf(shift);
        statement.reset();
        for (size_t r = 0; r < count; ++r) {
            const auto& row = rows[r];
            const int at = static_cast<int>(r * 9);
            for (int i = 0; i < 4; ++i) statement.bind(at + 1 + i, row.counters[static_cast<size_t>(i)]);
            statement.bind(at + 5, *row.key.appId);
            statement.bind(at + 6, *row.key.bucketId);
            statement.bind(at + 7, *row.key.domainId);
            statement.bind(at + 8, *row.key.sessionId);
            statement.bind(at + 9, nextId());
        }
        statement.exec();
        rows = rows.subspan(count);
    }
}

void SampleUpsert::add(std::span<const SampleRow> rows) {
    // Runs of keyed rows between the unkeyed ones, so that every row and id
    // goes in as one add() after the other would put it.
    while (!rows.empty()) {
        size_t keyed = 0;
        while (keyed < rows.size() && sampleKeyComplete(rows[keyed].key)) ++keyed;
        if (keyed == 0) {
            add(rows.front().key, rows.front().counters);
            rows = rows.subspan(1);
            continue;
        }
        addKeyed(rows.first(keyed));
        rows = rows.subspan(keyed);
    }
}

void SampleUpsert::add(const SampleKey& key, const SampleCounters& counters) {
    references_->check(key);
    addChecked(key, counters);
}

void SampleUpsert::addChecked(const SampleKey& key, const SampleCounters& counters) {
    if (!sampleKeyComplete(key)) {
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
