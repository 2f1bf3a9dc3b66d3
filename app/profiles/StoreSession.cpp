/*
 * Keeps a write transaction open while the session is in use. begin() opens it, save() and
 * rollback() end it and open the next at once, and end() closes it without a successor.
 */
#include "app/profiles/StoreSession.h"

#include <sqlite3.h>

#include "app/history/SqlValues.h"
#include "app/profiles/ConfigurationStore.h"

namespace kestovar {

StoreSession::StoreSession(ConfigurationStore& store, SQLite::Database& db) : store_(store), db_(db) {}

void StoreSession::begin() {
    db_.exec("BEGIN IMMEDIATE");
    // The connection's running count of changed rows serves as the baseline: with 120 here and 123
    // later, hasChanges() is true, even if the edits cancelled each other out.
    baseChanges_ = sqlite3_total_changes(db_.getHandle());
    open_ = true;
}

bool StoreSession::hasChanges() const { return open_ && sqlite3_total_changes(db_.getHandle()) != baseChanges_; }

StoreOutcome StoreSession::save() {
    if (!hasChanges()) return std::nullopt;
    try {
        db_.exec("COMMIT");
    } catch (...) {
        // A failed COMMIT may leave the transaction open; end it so that the
        // session starts clean, and tell the caller.
        auto error = StoreError::from(std::current_exception());
        rollbackQuietly(db_);
        open_ = false;
        begin();
        return error;
    }
    open_ = false;
    // Announced between the commit and the next BEGIN, so hasChanges() answers false meanwhile.
    store_.announceSave();
    begin();
    return std::nullopt;
}

void StoreSession::rollback() {
    if (!open_) return;
    rollbackQuietly(db_);
    open_ = false;
    begin();
}

void StoreSession::end() {
    if (!open_) return;
    rollbackQuietly(db_);
    open_ = false;
}

}  // namespace kestovar
