#pragma once
// Row rules of the migration steps for the legacy traffic tables and the
// applications. Each table a step rebuilds is filled by one mapping: a
// policy chosen by the mapping's "modelVersion" entry, or, for any other
// entry, a copy of the columns both tables have.
#include <SQLiteCpp/Database.h>

#include <map>
#include <optional>
#include <string>

#include "app/profiles/KnownApplications.h"
#include "platform/core/Date.h"

namespace kestovar {

// The entry's value when it is a non-empty string of decimal digits ("05" is 5).
std::optional<int> modelVersionNumber(const std::optional<std::string>& entry);

struct EntityMapping {
    std::string sourceTable;
    std::string destinationTable;
    std::optional<std::string> modelVersion;  // the mapping's user-info entry
};

// State that lives for one step: the traffic totals copied so far, by bundle.
struct MigrationStepCache {
    std::map<std::string, std::int64_t> trafficData;  // bundle -> destination row id
};

struct MigrationRules {
    KnownApplicationCheck isKnownApplicationOrGroup;
    Date now;
};

// Legacy traffic rows older than this are not carried into version 5.
inline constexpr double trafficHistoryCutoffSeconds = 2'764'800;

// Copies every row, column by column for the columns both tables have.
void copyByColumnName(SQLite::Database& db, const EntityMapping& mapping);

// Each takes its special path for "modelVersion" 5 (traffic history: 5 or 3)
// and copies by column name otherwise.
void migrateTrafficData(SQLite::Database& db, const EntityMapping& mapping, const MigrationRules& rules,
                        MigrationStepCache& cache);
void migrateApplications(SQLite::Database& db, const EntityMapping& mapping, const MigrationRules& rules,
                         MigrationStepCache& cache);
void migrateTrafficHistory(SQLite::Database& db, const EntityMapping& mapping, const MigrationRules& rules);

}  // namespace kestovar
