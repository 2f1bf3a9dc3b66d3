#pragma once
// One traffic session of the history, found or created by its UUID, and the
// writes the store makes to the session table.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/history/IdCache.h"
#include "platform/coding/UUID.h"

namespace kestovar {

struct Session {
    enum class SessionType : std::int64_t { monitoring = 0, filtering = 1, both = 2 };

    std::optional<std::int64_t> id;
    std::optional<std::int64_t> startTime;
    std::optional<std::int64_t> endTime;
    UUID uuid;
    std::int64_t type = 0;
    std::int64_t profileId = 0;

    static constexpr const char* tableName = "session";
    static constexpr const char* idColumn = "id";
    static constexpr const char* startTimeColumn = "startTime";
    static constexpr const char* endTimeColumn = "endTime";
    static constexpr const char* uuidColumn = "uuid";
    static constexpr const char* typeColumn = "type";
    static constexpr const char* profileIdColumn = "profileId";
    static const std::string& selection();

    using IdCacheType = IdCache<UUID>;
    static constexpr size_t cacheCapacity = 20;

    static Session fromRow(SQLite::Statement& row);
    void setEndTime(std::int64_t end) { endTime = end; }

    static void createTable(SQLite::Database& db);

    // Row id of the session with this UUID, inserting it with the given values when missing.
    static std::int64_t findOrInsert(std::optional<std::int64_t> startTime, std::optional<std::int64_t> endTime,
                                     SessionType type, const UUID& uuid, std::int64_t profileId,
                                     SQLite::Database& db, IdCacheType& cache);
    // Writes the end time into every row with this UUID.
    static void close(std::int64_t endTime, const UUID& uuid, SQLite::Database& db);
};

std::optional<Session::SessionType> sessionTypeFromRawValue(std::int64_t value);
inline std::int64_t rawValue(Session::SessionType type) { return static_cast<std::int64_t>(type); }
const char* text(Session::SessionType type);

// Binds a UUID as its 16-byte BLOB.
void bindUuid(SQLite::Statement& statement, int index, const UUID& uuid);
// Reads a 16-byte BLOB, or the hyphenated text form.
UUID readUuid(const SQLite::Column& column);

}  // namespace kestovar
