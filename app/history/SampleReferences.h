#pragma once
// The rows a sample names (its application, bucket, domain and session) and
// the rules between them, kept without foreign keys on the sample tables: a
// foreign key makes SQLite open a cursor on each of the four tables for every
// sample written, which was most of a rollup's cost.
//
// Deleting a bucket or an application takes its samples with it; a domain or
// a session that a sample names cannot be deleted, and no referenced id can
// change: triggers on the four tables (made by `createTriggers`). A sample
// that names a missing row is refused by its writer: `check` looks each id
// up the first time it is named.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "app/history/SampleUpsert.h"

namespace kestovar {

class SampleReferences {
public:
    explicit SampleReferences(SQLite::Database& db);
    ~SampleReferences();
    SampleReferences(const SampleReferences&) = delete;
    SampleReferences& operator=(const SampleReferences&) = delete;

    // Throws as SQLite does for a foreign key ("FOREIGN KEY constraint
    // failed") when a present id of the key names no row. An id found once is
    // not looked up again: the rows a writer names are not deleted while it
    // writes (those deletions would be refused or take its rows along).
    void check(const SampleKey& key);

    // The triggers that keep the rules above, on a file whose sample tables exist.
    // Those of one of the four tables only, when `onlyOn` names it.
    static void createTriggers(SQLite::Database& db, const char* onlyOn = nullptr);
    // Throws "Foreign key violation in table …" for the first sample, in
    // either table, that names a missing row.
    static void checkAll(SQLite::Database& db);

private:
    static constexpr size_t referenced = 4;  // application, bucket, domain, session
    SQLite::Database& db_;
    std::array<std::optional<SQLite::Statement>, referenced> lookups_;
    std::array<std::unordered_set<std::int64_t>, referenced> found_;
};

}  // namespace kestovar
