#pragma once
// An edit of the configuration store: the changes made through it are
// committed together by save() or not at all. It stands where the original
// design had a managed-object context: every read and write happens inside
// one, on the store's queue.
#include <SQLiteCpp/Database.h>

#include "app/profiles/StoreError.h"

namespace kestovar {

class ConfigurationStore;

class StoreSession {
public:
    SQLite::Database& db() { return db_; }
    ConfigurationStore& store() { return store_; }

    // True when rows changed since the session began or last saved.
    bool hasChanges() const;
    // Commits the changes as one and announces them. On failure they are
    // rolled back and the error returned; nothing is announced.
    StoreOutcome save();
    // Drops the changes made since the last save.
    void rollback();

    StoreSession(const StoreSession&) = delete;
    StoreSession& operator=(const StoreSession&) = delete;

private:
    friend class ConfigurationStore;
    StoreSession(ConfigurationStore& store, SQLite::Database& db);
    void begin();
    void end();  // drops what was not saved

    ConfigurationStore& store_;
    SQLite::Database& db_;
    long long baseChanges_ = 0;
    bool open_ = false;
};

}  // namespace kestovar
