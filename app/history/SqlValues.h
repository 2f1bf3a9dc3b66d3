#pragma once
// Small helpers for reading and binding the history's column values.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kestovar {

inline std::optional<std::int64_t> optionalInt64(const SQLite::Column& column) {
    if (column.isNull()) return std::nullopt;
    return column.getInt64();
}

inline std::optional<std::string> optionalText(const SQLite::Column& column) {
    if (column.isNull()) return std::nullopt;
    return column.getString();
}

inline void bindOptional(SQLite::Statement& statement, int index, const std::optional<std::int64_t>& value) {
    if (value) {
        statement.bind(index, *value);
    } else {
        statement.bind(index);
    }
}

inline void bindOptional(SQLite::Statement& statement, int index, const std::optional<std::string>& value) {
    if (value) {
        statement.bind(index, *value);
    } else {
        statement.bind(index);
    }
}

// Reads a non-optional integer column; a NULL is an error of the query that met it.
std::int64_t requiredInt64(const SQLite::Column& column);
std::string requiredText(const SQLite::Column& column);

bool tableExists(SQLite::Database& db, const std::string& table);

// Ends the connection's transaction; a failed statement may already have ended it.
void rollbackQuietly(SQLite::Database& db);

}  // namespace kestovar
