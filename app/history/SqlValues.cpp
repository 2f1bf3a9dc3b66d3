/*
 * Checked column reads that throw on NULL, a lookup in SQLite's schema table, and a rollback that
 * swallows SQLite errors.
 */
#include "app/history/SqlValues.h"

#include <stdexcept>

namespace kestovar {

std::int64_t requiredInt64(const SQLite::Column& column) {
    // Checked first because SQLite reads a NULL as the integer 0, which would pass for a real
    // value.
    if (column.isNull()) throw std::runtime_error(std::string("Unexpected NULL in column ") + column.getName());
    return column.getInt64();
}

std::string requiredText(const SQLite::Column& column) {
    if (column.isNull()) throw std::runtime_error(std::string("Unexpected NULL in column ") + column.getName());
    return column.getString();
}

bool tableExists(SQLite::Database& db, const std::string& table) {
    SQLite::Statement query(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    query.bind(1, table);
    return query.executeStep();
}

void rollbackQuietly(SQLite::Database& db) {
    try {
        db.exec("ROLLBACK");
    } catch (const SQLite::Exception&) {
    }
}

}  // namespace kestovar
