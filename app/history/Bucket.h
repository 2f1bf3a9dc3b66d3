#pragma once
// One time bucket of the history: an interval at one level (minute, hour,
// day), linked to the coarser bucket it was aggregated into, and the
// operations that find, create and mark buckets.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/history/HistoryLevel.h"

namespace kestovar {

class Encoder;
class Decoder;

struct Bucket {
    Bucket() = default;
    // By the coding keys "id", "startTime", "endTime", "level", "parentId",
    // "lowest", "deleted"; an absent id or parentId is left out or read as none.
    explicit Bucket(Decoder& decoder);
    void encode(Encoder& encoder) const;

    std::optional<std::int64_t> id;
    std::int64_t startTime = 0;
    std::int64_t endTime = 0;
    std::int64_t level = 0;
    std::optional<std::int64_t> parentId;
    bool lowest = false;
    bool deleted = false;

    static constexpr const char* tableName = "bucket";
    struct Columns {
        static constexpr const char* id = "id";
        static constexpr const char* startTime = "startTime";
        static constexpr const char* endTime = "endTime";
        static constexpr const char* level = "level";
        static constexpr const char* parentId = "parentId";
        static constexpr const char* lowest = "lowest";
        static constexpr const char* deleted = "deleted";
    };
    // The columns a whole record is read from, in this order.
    static const std::string& selection();

    // Reads a row selected with selection(), by column position.
    static Bucket fromRow(SQLite::Statement& row);
    // Inserts the record and takes the new row id.
    void insert(SQLite::Database& db);
    // Deletes the row by id; true when a row went.
    bool deleteRow(SQLite::Database& db) const;
    // "Bucket 12 Level 0 2024-05-01 10:00:00 +0000 to 2024-05-01 10:01:00 +0000"
    std::string description() const;

    // The table with its first six columns and indexes, when it does not exist yet.
    static void createTable(SQLite::Database& db);
    // Adds the column deleted (default 0).
    static void addDeletedColumn(SQLite::Database& db);
    // Makes the table anew without the foreign key of parentId, every row,
    // index and the id counter kept: an update of parentId under that key
    // rewrote every index of the row and went through a temporary table. The
    // key's rules are kept by triggers (createParentTriggers).
    static void dropParentForeignKey(SQLite::Database& db);
    // Deleting a bucket deletes its descendants; a parentId must name a
    // bucket; a bucket that is a parent keeps its id ("FOREIGN KEY constraint
    // failed" as before).
    static void createParentTriggers(SQLite::Database& db);
    // Throws "Foreign key violation in table bucket …" for the first bucket
    // whose parentId names no bucket.
    static void checkParents(SQLite::Database& db);

    // The live bucket of exactly this interval (any level), or a new one.
    // Throws HistoryException(bucketAlreadyExists) when one exists and failIfExists is set.
    static Bucket findOrCreate(std::int64_t startTime, std::int64_t endTime, std::int64_t level, bool lowest,
                               bool failIfExists, SQLite::Database& db);
    // findOrCreate with its statements prepared once, for a writer that makes
    // many buckets in one transaction (a year's rollup makes thousands).
    class Maker {
    public:
        explicit Maker(SQLite::Database& db);
        Bucket findOrCreate(std::int64_t startTime, std::int64_t endTime, std::int64_t level, bool lowest,
                            bool failIfExists);

    private:
        SQLite::Database& db_;
        SQLite::Statement find_;
        SQLite::Statement insert_;
    };

    // The ids of the buckets a bucket was rolled up into, nearest first.
    static std::vector<std::int64_t> ancestorIds(const Bucket& bucket, SQLite::Database& db);
    // Live buckets of a level: least start, greatest end, greatest end at or before a time.
    static std::optional<Bucket> earliest(const HistoryLevel& level, bool parentlessOnly, SQLite::Database& db);
    static std::optional<Bucket> latest(const HistoryLevel& level, bool parentlessOnly, SQLite::Database& db);
    static std::optional<Bucket> latest(const HistoryLevel& level, bool parentlessOnly, std::int64_t endingAtOrBefore,
                                        SQLite::Database& db);

    // Marks every descendant of up to `limit` of the level's oldest buckets that
    // end at or before `before` and are not lowest yet, then flags those lowest.
    // Returns the number of such parents.
    static int markChildrenForDeletion(const HistoryLevel& level, std::int64_t before, std::int64_t limit,
                                       SQLite::Database& db);
    // What one stale marking did.
    struct Marking {
        int marked = 0;          // buckets of the level that were live and are marked now
        int parentsFlagged = 0;  // parent rows set lowest
        bool operator==(const Marking&) const = default;
    };
    // Marks up to `limit` of the level's oldest buckets ending at or before
    // `before`, with their descendants; flags their parents lowest. A top-level
    // bucket has no parent, so only `marked` tells that anything happened.
    static Marking markForDeletion(std::int64_t before, const HistoryLevel& level, std::int64_t limit,
                                   SQLite::Database& db);
    // Marks one bucket and everything below it deleted.
    static void markSubtreeDeleted(std::int64_t bucketId, SQLite::Database& db);
};

}  // namespace kestovar
