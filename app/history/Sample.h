#pragma once
// One sample of the history: the bytes one application exchanged with one
// domain in one bucket within one session; and the sample table's
// definitions across schema versions.
//
// The current layout keeps a sample in one of two tables: "sample", keyed by
// (bucketId, appId, domainId, sessionId) without a rowid, holds every row
// whose four references are all present (every row the history writes);
// "sampleUnkeyed" holds rows that lack one of them, which never meet another
// row on the key. The view "sampleAll" reads both. Ids come from one counter,
// that of "sampleUnkeyed" in sqlite_sequence.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kestovar {

class Encoder;
class Decoder;

struct Sample {
    Sample() = default;
    // One coding key per field, named like it; the five optional fields are
    // left out when absent, the six counters always written and required.
    explicit Sample(Decoder& decoder);
    void encode(Encoder& encoder) const;

    std::optional<std::int64_t> id;
    std::int64_t input = 0;
    std::int64_t output = 0;
    std::int64_t inputFiltered = 0;
    std::int64_t outputFiltered = 0;
    std::optional<std::int64_t> appId;
    std::optional<std::int64_t> bucketId;
    std::optional<std::int64_t> domainId;
    std::optional<std::int64_t> sessionId;
    std::int64_t allowedConnections = 0;
    std::int64_t deniedConnections = 0;

    static constexpr const char* tableName = "sample";
    static constexpr const char* unkeyedTableName = "sampleUnkeyed";
    // Every sample, in either table: what the reports read.
    static constexpr const char* allRowsName = "sampleAll";
    struct Columns {
        static constexpr const char* id = "id";
        static constexpr const char* input = "input";
        static constexpr const char* output = "output";
        static constexpr const char* inputFiltered = "inputFiltered";
        static constexpr const char* outputFiltered = "outputFiltered";
        static constexpr const char* appId = "appId";
        static constexpr const char* bucketId = "bucketId";
        static constexpr const char* domainId = "domainId";
        static constexpr const char* sessionId = "sessionId";
    };
    static const std::string& selection();
    // Every sample, in either table, that meets `condition`, as a table of
    // the query: SQLite does not take an IN look-up into the view's tables.
    static std::string allRowsWhere(const std::string& condition);

    static Sample fromRow(SQLite::Statement& row);
    // Adds the four byte counters into the sample of the same application,
    // bucket, domain and session (all four present), or inserts one with the
    // id given. Arguments :input, :output, :inputFiltered, :outputFiltered,
    // :appId, :bucketId, :domainId, :sessionId, :id, in this order (positions
    // 1 to 9). Writers go through SampleUpsert.
    static std::string upsertStatement();
    // Inserts a sample that lacks a reference, with a new id; positions 1 to
    // 8 as in the upsert.
    static std::string unkeyedInsertStatement();
    // Inserts the record (into the table its references call for), its id
    // taken from the counter when absent, and sets `id`.
    void insert(SQLite::Database& db);

    // Hands out `count` new ids, the first of them returned, in the current
    // transaction. Ids are never handed out twice, also after their rows went.
    static std::int64_t reserveIds(SQLite::Database& db, std::int64_t count);
    // Gives back the ids after `lastUsed` when no one took ids after `reservedUpTo`.
    static void returnIds(SQLite::Database& db, std::int64_t lastUsed, std::int64_t reservedUpTo);

    // The first definition (CREATE TABLE IF NOT EXISTS).
    static void defineTable(SQLite::Database& db);
    // The two connection-count columns.
    static void addConnectionColumns(SQLite::Database& db);
    // Rebuilds the table with its full definition, rows and ids kept.
    static void rebuildTable(SQLite::Database& db);
    // Rebuilds the table with its unique key led by the bucket, rows, ids and
    // the id sequence kept; its indexes go with the old table.
    static void rekeyByBucket(SQLite::Database& db);
    // Moves the rows into the keyed table and the unkeyed one (with the view
    // over both), every value, id and the id counter kept.
    static void splitByKey(SQLite::Database& db);
    // Makes both tables anew without foreign keys (SampleReferences keeps
    // their rules), every value, id and the id counter kept.
    static void dropForeignKeys(SQLite::Database& db);
};

}  // namespace kestovar
