/*
 * Defines the tables of the configuration store and reads and writes its schema version, which
 * SQLite keeps in the file header. A new store gets the whole schema in one call, while the
 * migration steps call the single-table functions, often under a temporary name, to build
 * replacements. An edit to a shared table therefore also changes what the older steps produce.
 */
#include "app/profiles/StoreSchema.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <string>

namespace kestovar {

// Neither sets the version nor opens a transaction. The caller has to do the first, because a
// store with tables and version 0 is refused by the migration, and needs the second if a failure
// midway must leave no tables behind. In the tree, a deleted parent leaves its children without
// one instead of deleting them. Groups can leave profileId null, as UNIQUE accepts many nulls, but
// the CHECK demands it for profiles.
void StoreSchema::create(SQLite::Database& db) {
    // One table holds the profile tree: groups and profiles (isProfile = 1).
    db.exec(R"(CREATE TABLE ProfileItem (
        id INTEGER PRIMARY KEY,
        displayedName TEXT NOT NULL,
        "order" INTEGER NOT NULL DEFAULT -1,
        isGroup INTEGER NOT NULL DEFAULT 0,
        parent_id INTEGER REFERENCES ProfileItem(id) ON DELETE SET NULL,
        isProfile INTEGER NOT NULL DEFAULT 0,
        profileId INTEGER UNIQUE,
        type INTEGER NOT NULL DEFAULT 0,
        iconType INTEGER NOT NULL DEFAULT 0,
        created REAL,
        color TEXT,
        flags INTEGER NOT NULL DEFAULT 0,
        trafficLimit INTEGER NOT NULL DEFAULT 1000000000,
        trafficLimitThreshold REAL NOT NULL DEFAULT 0.995,
        trafficLimitAction INTEGER NOT NULL DEFAULT 2,
        trafficLimitWarningThreshold REAL NOT NULL DEFAULT 0.8,
        trafficLimitWarningAction INTEGER NOT NULL DEFAULT 1,
        trafficLimitResetType INTEGER NOT NULL DEFAULT 0,
        trafficLimitResetDate INTEGER NOT NULL DEFAULT -1,
        resetDate REAL,
        showInSelectionMenu INTEGER NOT NULL DEFAULT 0,
        requestFilter INTEGER NOT NULL DEFAULT 0,
        defaultForUnknownNetworks INTEGER NOT NULL DEFAULT 0,
        defaultForUnknownAppState INTEGER NOT NULL DEFAULT 0,
        CHECK (isProfile = 0 OR profileId IS NOT NULL))
    )");
    // Groups and profiles share this one set of names. The comparison is by bytes, so "Work" and
    // "work" can both exist.
    db.exec("CREATE UNIQUE INDEX ProfileItem_displayedName ON ProfileItem(displayedName)");
    // Only the default profile has the network kind "any service".
    db.exec("CREATE UNIQUE INDEX ProfileItem_single_default ON ProfileItem(type) WHERE isProfile = 1 AND type = 101");
    // Also serves deletions: without it SQLite would scan the table for children each time an item
    // goes.
    db.exec("CREATE INDEX ProfileItem_parent ON ProfileItem(parent_id)");
    // profileId has no foreign key here, so the history rows stay when their profile is deleted.
    db.exec(R"(CREATE TABLE ProfileHistory (
        id INTEGER PRIMARY KEY, profileId INTEGER NOT NULL, datetime REAL, sessionDuration REAL,
        input INTEGER, output INTEGER, type INTEGER))");
    db.exec("CREATE INDEX ProfileHistory_profileId ON ProfileHistory(profileId)");
    createTrafficDataTable(db, "TrafficData");
    createApplicationTable(db);
    createTrafficHistoryTable(db, "TrafficHistory", "enabled", "userSpace");
    createApplicationStateTable(db);
    createActivationPeriodTable(db);
}

// The table name is joined into the SQL because SQLite cannot bind identifiers; pass only names
// fixed in the code.
void StoreSchema::createTrafficDataTable(SQLite::Database& db, const char* name) {
    db.exec(std::string("CREATE TABLE ") + name + R"( (
        id INTEGER PRIMARY KEY, input INTEGER, inputFiltered INTEGER, output INTEGER, outputFiltered INTEGER,
        lastActivity REAL, inputDelta INTEGER, inputFilteredDelta INTEGER, inputLoopbackFiltered INTEGER,
        outputDelta INTEGER, outputFilteredDelta INTEGER, outputLoopbackFiltered INTEGER))");
}

// The two flag columns are parameters because the step to version 3 still names them isEnabled and
// isUserSpace, while later versions use enabled and userSpace. Deleting an application only clears
// application_id, so its traffic rows remain.
void StoreSchema::createTrafficHistoryTable(SQLite::Database& db, const char* name, const char* enabledColumn,
                                            const char* userSpaceColumn) {
    // The placeholders are filled in order: table, enabled column, user-space column. A literal
    // brace added to this SQL would have to be doubled.
    db.exec(fmt::format(R"(CREATE TABLE {} (
        id INTEGER PRIMARY KEY, appBundle TEXT, datetime REAL, input INTEGER, inputFiltered INTEGER,
        {} INTEGER, {} INTEGER, output INTEGER, outputFiltered INTEGER, sampleSet INTEGER,
        sessionDuration REAL, type INTEGER, inputDelta INTEGER, inputFilteredDelta INTEGER,
        inputLoopbackFiltered INTEGER, outputDelta INTEGER, outputFilteredDelta INTEGER,
        outputLoopbackFiltered INTEGER,
        application_id INTEGER REFERENCES Application(id) ON DELETE SET NULL))",
                        name, enabledColumn, userSpaceColumn));
}

// The step to version 6 merges duplicate bundles with ON CONFLICT(uniqueId), which fails without
// the UNIQUE on that column. totalTraffic_id must stay nullable for ON DELETE SET NULL to work.
void StoreSchema::createApplicationTable(SQLite::Database& db, const char* name) {
    // The name is one of our own: the table or its replacement during a migration.
    db.exec(std::string("CREATE TABLE ") + name + R"( (
        id INTEGER PRIMARY KEY,
        uniqueId TEXT NOT NULL UNIQUE,
        identifier TEXT NOT NULL DEFAULT '',
        displayedName TEXT NOT NULL DEFAULT '',
        path TEXT NOT NULL DEFAULT '',
        icon TEXT NOT NULL DEFAULT '',
        allowsBlocking INTEGER NOT NULL DEFAULT 1,
        hidden INTEGER NOT NULL DEFAULT 0,
        totalTraffic_id INTEGER REFERENCES TrafficData(id) ON DELETE SET NULL))");
}

// The cascades, like the other foreign key actions in this schema, run only on connections with
// foreign_keys switched on.
void StoreSchema::createApplicationStateTable(SQLite::Database& db) {
    // One state per profile and application; a profile's or an
    // application's deletion takes its states with it.
    db.exec(R"(CREATE TABLE ApplicationState (
        id INTEGER PRIMARY KEY,
        enabled INTEGER NOT NULL DEFAULT 1,
        userDefined INTEGER NOT NULL DEFAULT 0,
        flags INTEGER NOT NULL DEFAULT 0,
        profile_id INTEGER NOT NULL REFERENCES ProfileItem(id) ON DELETE CASCADE,
        application_id INTEGER NOT NULL REFERENCES Application(id) ON DELETE CASCADE,
        UNIQUE (profile_id, application_id)))");
    // The UNIQUE pair already gives an index that starts with profile_id; this one covers lookups
    // and cascades by application.
    db.exec("CREATE INDEX ApplicationState_application ON ApplicationState(application_id)");
}

void StoreSchema::createActivationPeriodTable(SQLite::Database& db) {
    // Deleting a repetition group's head deletes the group; deleting a
    // profile leaves its periods in the schedule without a profile.
    db.exec(R"(CREATE TABLE ActivationPeriod (
        id INTEGER PRIMARY KEY,
        activationType INTEGER NOT NULL DEFAULT 0,
        dayOfWeek INTEGER NOT NULL DEFAULT 1,
        startTime REAL NOT NULL DEFAULT 0,
        duration REAL NOT NULL DEFAULT 3600,
        repeatType INTEGER NOT NULL DEFAULT 0,
        restrictionType INTEGER NOT NULL DEFAULT 0,
        parent_id INTEGER REFERENCES ActivationPeriod(id) ON DELETE CASCADE,
        profile_id INTEGER REFERENCES ProfileItem(id) ON DELETE SET NULL))");
    // Both indexes spare a full scan when a group's head or a profile is deleted.
    db.exec("CREATE INDEX ActivationPeriod_parent ON ActivationPeriod(parent_id)");
    db.exec("CREATE INDEX ActivationPeriod_profile ON ActivationPeriod(profile_id)");
}

// A file whose version was never set reads as 0.
int StoreSchema::version(SQLite::Database& db) {
    SQLite::Statement query(db, "PRAGMA user_version");
    query.executeStep();
    return query.getColumn(0).getInt();
}

// The version is part of the transaction, so a migration step that rolls back also gets its old
// number back.
void StoreSchema::setVersion(SQLite::Database& db, int version) {
    // PRAGMA takes no parameters; the value is our own integer.
    db.exec("PRAGMA user_version = " + std::to_string(version));
}

// Migration asks this before it looks at the version: a fresh file also reads as version 0, which
// would otherwise be refused as unknown.
bool StoreSchema::isEmpty(SQLite::Database& db) {
    SQLite::Statement query(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table'");
    query.executeStep();
    return query.getColumn(0).getInt64() == 0;
}

}  // namespace kestovar
