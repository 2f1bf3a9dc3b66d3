/*
 * Fills the rebuilt tables of a migration step from their old ones. The three migrate functions
 * look at the mapping's version entry and either apply their own row rules or fall back to
 * copyByColumnName(). For version 5, migrateTrafficData() has to run before migrateApplications()
 * with the same cache, because it records the new row id of each bundle's totals and the second
 * function links to it. Rows copied one by one get new ids, while a copy by column name carries a
 * shared id column along.
 */
#include "app/profiles/MigrationPolicies.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <vector>

#include "platform/log/Log.h"
#include "platform/log/OutsideText.h"

namespace kestovar {
namespace {

// Table and column names come from our own schema; they are quoted all the same.
std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// The table name is bound as a value here, so it needs no quoting. A table that does not exist
// gives an empty list rather than an error.
std::vector<std::string> columnsOf(SQLite::Database& db, const std::string& table) {
    SQLite::Statement query(db, "SELECT name FROM pragma_table_info(?)");
    query.bind(1, table);
    std::vector<std::string> names;
    while (query.executeStep()) names.push_back(query.getColumn(0).getString());
    return names;
}

// Lists the shared names in the destination's order. A source with id, input, old and a
// destination with id, type, input give id, input; type is then left to its default in the new
// rows.
std::vector<std::string> sharedColumns(SQLite::Database& db, const std::string& source, const std::string& dest) {
    const auto sourceColumns = columnsOf(db, source);
    const std::set<std::string> available(sourceColumns.begin(), sourceColumns.end());
    std::vector<std::string> shared;
    for (const auto& column : columnsOf(db, dest)) {
        if (available.count(column)) shared.push_back(column);
    }
    return shared;
}

std::string joined(const std::vector<std::string>& names, const std::string& prefix = {}) {
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) text += ", ";
        text += prefix + quoted(name);
    }
    return text;
}

// Copies one row's shared columns (all but the id) into a new destination row; returns its id.
std::int64_t insertCopy(SQLite::Database& db, const EntityMapping& mapping, std::int64_t sourceId,
                        const std::vector<std::string>& columns) {
    // One column list serves both the insert and the select, so each value lands in the column of
    // the same name.
    SQLite::Statement insert(db, fmt::format("INSERT INTO {0} ({1}) SELECT {1} FROM {2} WHERE id = ?",
                                             quoted(mapping.destinationTable), joined(columns),
                                             quoted(mapping.sourceTable)));
    insert.bind(1, sourceId);
    insert.exec();
    // This is the id of the connection's latest insert, so no other insert may come in between.
    return db.getLastInsertRowid();
}

// Without the id in the list, SQLite numbers the new row itself and insertCopy() reports that
// number.
std::vector<std::string> withoutId(std::vector<std::string> columns) {
    columns.erase(std::remove(columns.begin(), columns.end(), "id"), columns.end());
    return columns;
}

}  // namespace

std::optional<int> modelVersionNumber(const std::optional<std::string>& entry) {
    // Nine digits at most keep std::stoi in range: 999999999 fits a 32-bit int, while 9999999999
    // would make it throw.
    if (!entry || entry->empty() || entry->size() > 9) return std::nullopt;
    if (!std::all_of(entry->begin(), entry->end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return std::stoi(*entry);
}

void copyByColumnName(SQLite::Database& db, const EntityMapping& mapping) {
    const auto columns = sharedColumns(db, mapping.sourceTable, mapping.destinationTable);
    // With no shared column the statement would have empty column lists, which is invalid SQL, so
    // nothing is copied.
    if (columns.empty()) return;
    db.exec(fmt::format("INSERT INTO {0} ({1}) SELECT {1} FROM {2} ORDER BY id", quoted(mapping.destinationTable),
                        joined(columns), quoted(mapping.sourceTable)));
}

// On the version 5 path a row survives if its application has a text bundle that the rules still
// know. Its new id goes into the cache under that bundle.
void migrateTrafficData(SQLite::Database& db, const EntityMapping& mapping, const MigrationRules& rules,
                        MigrationStepCache& cache) {
    if (modelVersionNumber(mapping.modelVersion) != 5) return copyByColumnName(db, mapping);
    // Relationships are not copied: the application link is made from the other side.
    const auto columns = withoutId(sharedColumns(db, mapping.sourceTable, mapping.destinationTable));
    SQLite::Statement rows(db, fmt::format("SELECT t.id, a.bundle FROM {} t LEFT JOIN Application a "
                                           "ON a.id = t.application_id ORDER BY t.id",
                                           quoted(mapping.sourceTable)));
    while (rows.executeStep()) {
        const auto bundle = rows.getColumn(1);
        if (!bundle.isText()) continue;  // no application, or no bundle: the row is dropped
        const std::string name = bundle.getString();
        if (!rules.isKnownApplicationOrGroup(name)) continue;
        // A later row of the same bundle replaces the earlier one in the cache.
        cache.trafficData[name] = insertCopy(db, mapping, rows.getColumn(0).getInt64(), columns);
    }
}

void migrateApplications(SQLite::Database& db, const EntityMapping& mapping, const MigrationRules& rules,
                         MigrationStepCache& cache) {
    if (modelVersionNumber(mapping.modelVersion) != 5) return copyByColumnName(db, mapping);
    SQLite::Statement rows(db, fmt::format("SELECT id, bundle FROM {} ORDER BY id", quoted(mapping.sourceTable)));
    // The first parameter sits in the select list and is the new row id of the traffic totals; the
    // second picks the source row. Three flags change name on the way: isRootOverridable,
    // isEnabled and isUserSpace fill allowsBlocking, enabled and userSpace.
    SQLite::Statement insert(
        db, fmt::format("INSERT INTO {} (allowsBlocking, bundle, displayedName, enabled, hidden, icon, userSpace, "
                        "totalTraffic_id) SELECT isRootOverridable, bundle, displayedName, isEnabled, hidden, icon, "
                        "isUserSpace, ? FROM {} WHERE id = ?",
                        quoted(mapping.destinationTable), quoted(mapping.sourceTable)));
    while (rows.executeStep()) {
        const auto bundle = rows.getColumn(1);
        if (!bundle.isText()) continue;
        const std::string name = bundle.getString();
        if (!rules.isKnownApplicationOrGroup(name)) continue;
        const auto traffic = cache.trafficData.find(name);
        // The totals row must already be in the cache at this point; an application without one is
        // logged and left out, and the loop goes on.
        if (traffic == cache.trafficData.end()) {
            plainLog("Error : App " + escapedOutsideText(name) +
                     " without traffic data would cause a validation error, ignoring");
            continue;
        }
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        insert.reset();
        insert.bind(1, traffic->second);
        insert.bind(2, rows.getColumn(0).getInt64());
        insert.exec();
    }
}

// Version 3 rebuilds the rows through joins and keeps their ids. Version 5 filters by age and
// application and hands out new ids.
void migrateTrafficHistory(SQLite::Database& db, const EntityMapping& mapping, const MigrationRules& rules) {
    const auto path = modelVersionNumber(mapping.modelVersion);
    // The sample set's time counts only when it is stored as a number: a datetime of 10.5 gives
    // sampleSet 10500, while a text or null datetime leaves datetime, type and sampleSet null
    // together.
    if (path == 3) {
        // Rebuilt from its linked objects: the sample set gives the time and
        // the kind, the application history the bundle and flags. A missing
        // link leaves its values unset; no row is dropped.
        db.exec(fmt::format(
            R"(INSERT INTO {0} (id, input, inputFiltered, output, outputFiltered, datetime, type, sampleSet,
                                appBundle, isEnabled, isUserSpace, application_id)
               SELECT t.id, t.input, t.inputFiltered, t.output, t.outputFiltered,
                      CASE WHEN typeof(s.datetime) IN ('integer', 'real') THEN s.datetime END,
                      CASE WHEN typeof(s.datetime) IN ('integer', 'real') THEN s.type END,
                      CASE WHEN typeof(s.datetime) IN ('integer', 'real') THEN CAST(s.datetime * 1000 AS INTEGER) END,
                      h.bundle, h.isEnabled, h.isUserSpace, a.id
               FROM {1} t
               LEFT JOIN SampleSet s ON s.id = t.sampleSet_id
               LEFT JOIN ApplicationHistory h ON h.id = t.applicationHistory_id
               LEFT JOIN Application a ON a.id = t.application_id
               ORDER BY t.id)",
            quoted(mapping.destinationTable), quoted(mapping.sourceTable)));
        return;
    }
    if (path != 5) return copyByColumnName(db, mapping);
    // Only the last 32 days of applications that still exist, flags under their new names.
    const double cutoff = (rules.now - trafficHistoryCutoffSeconds).timeIntervalSinceReferenceDate();
    const auto columns = withoutId(sharedColumns(db, mapping.sourceTable, mapping.destinationTable));
    SQLite::Statement rows(db, fmt::format("SELECT id, datetime, appBundle FROM {} ORDER BY id",
                                           quoted(mapping.sourceTable)));
    // The two flags have different names in the old and new tables, so the copy by shared names
    // misses them and this second statement fills them in.
    SQLite::Statement flags(db, fmt::format("UPDATE {0} SET enabled = (SELECT isEnabled FROM {1} WHERE id = ?), "
                                            "userSpace = (SELECT isUserSpace FROM {1} WHERE id = ?) WHERE id = ?",
                                            quoted(mapping.destinationTable), quoted(mapping.sourceTable)));
    while (rows.executeStep()) {
        const auto datetime = rows.getColumn(1);
        if (!datetime.isFloat() && !datetime.isInteger()) continue;
        // A row exactly at the cutoff stays. With now at 3,000,000 s the cutoff is 235,200 s, so a
        // row at 235,199 s is skipped.
        if (datetime.getDouble() < cutoff) continue;
        const auto bundle = rows.getColumn(2);
        if (!bundle.isText() || !rules.isKnownApplicationOrGroup(bundle.getString())) continue;
        const auto sourceId = rows.getColumn(0).getInt64();
        const auto newId = insertCopy(db, mapping, sourceId, columns);
        flags.reset();
        // Each subquery has its own placeholder for the source id; the third one is the new row,
        // whose id may differ.
        flags.bind(1, sourceId);
        flags.bind(2, sourceId);
        flags.bind(3, newId);
        flags.exec();
    }
}

}  // namespace kestovar
