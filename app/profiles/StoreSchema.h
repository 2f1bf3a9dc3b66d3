#pragma once
// The configuration store's tables. The schema version lives in the file's
// user_version: 0 is a new, empty file; older versions are migrated step by
// step (StoreMigrations) before the store opens.
#include <SQLiteCpp/Database.h>

namespace kestovar {

struct StoreSchema {
    static constexpr int currentVersion = 6;
    // The oldest version and every version in between that a store may carry.
    static constexpr int oldestVersion = 1;

    // Creates every table of the current version; runs inside the caller's transaction.
    static void create(SQLite::Database& db);
    // Tables that the current version shares with older ones, so that a
    // migration step can create them as they are now.
    // Names are our own: a table or its replacement during a migration step.
    static void createTrafficDataTable(SQLite::Database& db, const char* name);
    // Before version 5 the flags were "isEnabled" and "isUserSpace".
    static void createTrafficHistoryTable(SQLite::Database& db, const char* name, const char* enabledColumn,
                                          const char* userSpaceColumn);
    static void createApplicationTable(SQLite::Database& db, const char* name = "Application");
    static void createApplicationStateTable(SQLite::Database& db);
    static void createActivationPeriodTable(SQLite::Database& db);

    static int version(SQLite::Database& db);
    static void setVersion(SQLite::Database& db, int version);
    // True when the file holds no table at all (a new store).
    static bool isEmpty(SQLite::Database& db);
};

}  // namespace kestovar
