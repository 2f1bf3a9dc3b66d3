#pragma once
// One sample of the history: the bytes one application exchanged with one
// domain in one bucket within one session; and the sample table's
// definitions across schema versions.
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

    static Sample fromRow(SQLite::Statement& row);
    // Adds the four byte counters into the sample of the same application,
    // bucket, domain and session, or inserts one. Named arguments :input,
    // :output, :inputFiltered, :outputFiltered, :appId, :bucketId, :domainId,
    // :sessionId, in this order (positions 1 to 8). Writers go through
    // SampleUpsert.
    static std::string upsertStatement();
    void insert(SQLite::Database& db);

    // The first definition (CREATE TABLE IF NOT EXISTS).
    static void defineTable(SQLite::Database& db);
    // The two connection-count columns.
    static void addConnectionColumns(SQLite::Database& db);
    // Rebuilds the table with its full definition, rows and ids kept.
    static void rebuildTable(SQLite::Database& db);
    // Rebuilds the table with its unique key led by the bucket, rows, ids and
    // the id sequence kept; its indexes go with the old table.
    static void rekeyByBucket(SQLite::Database& db);
};

}  // namespace kestovar
