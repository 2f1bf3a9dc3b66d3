#include "app/profiles/StoreMigrations.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/history/SqlValues.h"
#include "app/profiles/Application.h"
#include "app/profiles/MigrationPolicies.h"
#include "app/profiles/StoreSchema.h"
#include "platform/log/Log.h"

namespace kestovar {
namespace {

using Progress = std::function<void(double)>;

struct Step {
    int to;
    std::function<void(SQLite::Database&, const MigrationRules&, const Progress&)> apply;
};

void report(const Progress& progress, double fraction) {
    if (progress) progress(fraction);
}

// Version 2 -> 3: legacy traffic rows take their time, kind, bundle and flags
// from the sample set and application history they linked to.
void migrateTo3(SQLite::Database& db, const MigrationRules& rules, const Progress& progress) {
    StoreSchema::createTrafficHistoryTable(db, "TrafficHistory_next", "isEnabled", "isUserSpace");
    migrateTrafficHistory(db, {"TrafficHistory", "TrafficHistory_next", "3"}, rules);
    report(progress, 0.5);
    db.exec("DROP TABLE TrafficHistory");
    db.exec("DROP TABLE SampleSet");
    db.exec("DROP TABLE ApplicationHistory");
    db.exec("ALTER TABLE TrafficHistory_next RENAME TO TrafficHistory");
}

// Version 3 -> 5: applications that no longer exist are dropped with their
// traffic; each kept application is linked to its traffic totals and its
// attributes take their new names; traffic rows older than 32 days go.
void migrateTo5(SQLite::Database& db, const MigrationRules& rules, const Progress& progress) {
    StoreSchema::createTrafficDataTable(db, "TrafficData_next");
    db.exec(R"(CREATE TABLE Application_next (
        id INTEGER PRIMARY KEY, allowsBlocking INTEGER, bundle TEXT NOT NULL, displayedName TEXT,
        enabled INTEGER, hidden INTEGER, icon TEXT, userSpace INTEGER,
        totalTraffic_id INTEGER NOT NULL REFERENCES TrafficData(id) ON DELETE SET NULL))");
    StoreSchema::createTrafficHistoryTable(db, "TrafficHistory_next", "enabled", "userSpace");
    // The applications find only the totals already copied: traffic first.
    MigrationStepCache cache;
    migrateTrafficData(db, {"TrafficData", "TrafficData_next", "5"}, rules, cache);
    report(progress, 0.3);
    migrateApplications(db, {"Application", "Application_next", "5"}, rules, cache);
    report(progress, 0.6);
    migrateTrafficHistory(db, {"TrafficHistory", "TrafficHistory_next", "5"}, rules);
    report(progress, 0.9);
    for (const char* table : {"TrafficHistory", "Application", "TrafficData"}) {
        db.exec(fmt::format("DROP TABLE {}", table));
        db.exec(fmt::format("ALTER TABLE {0}_next RENAME TO {0}", table));
    }
}

// Version 5 -> 6: applications are known by unique id, profiles keep a
// state per application and two more flags; the weekly schedule gets its table.
void migrateTo6(SQLite::Database& db, const MigrationRules&, const Progress& progress) {
    StoreSchema::createApplicationTable(db, "Application_next");
    SQLite::Statement rows(db, "SELECT id, bundle FROM Application ORDER BY id");
    // Of two rows of one bundle the later wins, as it did for the traffic link.
    SQLite::Statement insert(db, R"(INSERT INTO Application_next
        (id, uniqueId, identifier, displayedName, path, icon, allowsBlocking, hidden, totalTraffic_id)
        SELECT id, bundle, ?, coalesce(displayedName, ''), ?, coalesce(icon, ''), coalesce(allowsBlocking, 1),
               coalesce(hidden, 0), totalTraffic_id FROM Application WHERE id = ?
        ON CONFLICT(uniqueId) DO UPDATE SET displayedName = excluded.displayedName, icon = excluded.icon,
            allowsBlocking = excluded.allowsBlocking, hidden = excluded.hidden,
            totalTraffic_id = excluded.totalTraffic_id)");
    while (rows.executeStep()) {
        const std::string bundle = rows.getColumn(1).getString();
        insert.reset();
        insert.bind(1, applicationIdentifier(bundle));
        insert.bind(2, bundle.rfind('/', 0) == 0 ? bundle : std::string());
        insert.bind(3, rows.getColumn(0).getInt64());
        insert.exec();
    }
    report(progress, 0.5);
    // Traffic rows that pointed to an application row merged into another lose the link.
    db.exec("UPDATE TrafficHistory SET application_id = NULL "
            "WHERE application_id NOT IN (SELECT id FROM Application_next)");
    db.exec("DROP TABLE Application");
    db.exec("ALTER TABLE Application_next RENAME TO Application");
    db.exec("ALTER TABLE ProfileItem ADD COLUMN requestFilter INTEGER NOT NULL DEFAULT 0");
    db.exec("ALTER TABLE ProfileItem ADD COLUMN defaultForUnknownAppState INTEGER NOT NULL DEFAULT 0");
    StoreSchema::createApplicationStateTable(db);
    StoreSchema::createActivationPeriodTable(db);
}

const std::map<int, Step>& steps() {
    static const std::map<int, Step> all{
        {2, {3, migrateTo3}},
        {3, {5, migrateTo5}},
        {5, {6, migrateTo6}},
    };
    return all;
}

bool isKnownVersion(int version) {
    return version == 1 || version == 2 || version == 3 || version == 5 || version == StoreSchema::currentVersion;
}

void checkForeignKeys(SQLite::Database& db) {
    SQLite::Statement check(db, "PRAGMA foreign_key_check");
    if (check.executeStep()) {
        throw std::runtime_error(fmt::format("Foreign key violation in table {} (row {})",
                                             check.getColumn(0).getString(), check.getColumn(1).getInt64()));
    }
}

void runStep(SQLite::Database& db, const Step& step, const MigrationRules& rules, const Progress& progress) {
    // Only takes effect outside a transaction.
    db.exec("PRAGMA foreign_keys = OFF");
    try {
        db.exec("BEGIN IMMEDIATE");
        report(progress, 0);
        step.apply(db, rules, progress);
        StoreSchema::setVersion(db, step.to);
        checkForeignKeys(db);
        db.exec("COMMIT");
    } catch (...) {
        rollbackQuietly(db);
        db.exec("PRAGMA foreign_keys = ON");
        throw;
    }
    db.exec("PRAGMA foreign_keys = ON");
    report(progress, 1);
}

StoreException migrationError(MigrationErrorCode code, std::string description) {
    return StoreException(StoreError{migrationErrorDomain, static_cast<int>(code), std::move(description)});
}

}  // namespace

std::optional<int> StoreMigrations::destinationOf(int version) {
    const auto found = steps().find(version);
    if (found == steps().end()) return std::nullopt;
    return found->second.to;
}

namespace {

// Whether there is nothing (left) to migrate: false for an empty store, true
// for a current one; throws for a version no migration leads from; nothing
// when a step follows.
std::optional<bool> migrationFinishedOrRefused(SQLite::Database& db, const std::filesystem::path& file) {
    if (StoreSchema::isEmpty(db)) return false;
    const int version = StoreSchema::version(db);
    if (version == StoreSchema::currentVersion) return true;
    if (!isKnownVersion(version)) {
        throw migrationError(MigrationErrorCode::noModel, "No NSManagedObjectModel found in bundle " + file.parent_path().string());
    }
    if (steps().find(version) == steps().end()) {
        throw migrationError(MigrationErrorCode::noMappingModel,
                             "Unable to find NSMappingModel for store at URL file://" + file.string());
    }
    return std::nullopt;
}

}  // namespace

bool StoreMigrations::migrate(const std::filesystem::path& file, const ConfigurationStore::Environment& env,
                              const Progress& progress) {
    const int busyTimeout = env.busyTimeout ? static_cast<int>(env.busyTimeout->count()) : 5000;
    {
        // Read-only first: a store that cannot be migrated is refused exactly
        // as it was found (a writer would fold its log into it on closing).
        SQLite::Database probe(file.string(), SQLite::OPEN_READONLY);
        probe.setBusyTimeout(busyTimeout);
        if (auto finished = migrationFinishedOrRefused(probe, file)) return *finished;
    }
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
    db.setBusyTimeout(busyTimeout);
    const MigrationRules rules{env.isKnownApplicationOrGroup, env.clock->now()};
    while (true) {
        plainLog("Performing migration from data store file://" + file.string());
        if (auto finished = migrationFinishedOrRefused(db, file)) return *finished;
        const auto step = steps().find(StoreSchema::version(db));
        plainLog(fmt::format("Destination store version {}", step->second.to));
        runStep(db, step->second, rules, progress);
    }
}

}  // namespace kestovar
