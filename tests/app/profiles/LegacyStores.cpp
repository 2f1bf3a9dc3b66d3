/*
 * Builds small SQLite files in the layouts of store versions 2, 3 and 5, with rows picked as edge
 * cases for a migration, and a bare file that carries little more than a version number. The three
 * full writers share the profile tables; versions 2 and 3 also share the application tables, while
 * version 5 lays out its own. Each writer creates its tables, fills them and sets user_version
 * last. Rows that depend on age are dated back from the time passed in, so a fixed time gives the
 * same rows on each run. The predicate for known applications belongs to these rows: their bundles
 * are chosen to fall on either side of it.
 */
#include "LegacyStores.h"

#include <fmt/format.h>

#include <string>

namespace kestovar::testing {
namespace {

// The profile tables before version 6 added two flags to profiles.
void createOldProfileTables(SQLite::Database& db) {
    // "order" is quoted because it is an SQL keyword. The groups below have no profileId: UNIQUE
    // lets several NULLs stand side by side, and the CHECK asks for a value only where isProfile
    // is set.
    db.exec(R"(CREATE TABLE ProfileItem (
        id INTEGER PRIMARY KEY, displayedName TEXT NOT NULL, "order" INTEGER NOT NULL DEFAULT -1,
        isGroup INTEGER NOT NULL DEFAULT 0, parent_id INTEGER REFERENCES ProfileItem(id) ON DELETE SET NULL,
        isProfile INTEGER NOT NULL DEFAULT 0, profileId INTEGER UNIQUE, type INTEGER NOT NULL DEFAULT 0,
        iconType INTEGER NOT NULL DEFAULT 0, created REAL, color TEXT, flags INTEGER NOT NULL DEFAULT 0,
        trafficLimit INTEGER NOT NULL DEFAULT 1000000000, trafficLimitThreshold REAL NOT NULL DEFAULT 0.995,
        trafficLimitAction INTEGER NOT NULL DEFAULT 2, trafficLimitWarningThreshold REAL NOT NULL DEFAULT 0.8,
        trafficLimitWarningAction INTEGER NOT NULL DEFAULT 1, trafficLimitResetType INTEGER NOT NULL DEFAULT 0,
        trafficLimitResetDate INTEGER NOT NULL DEFAULT -1, resetDate REAL,
        showInSelectionMenu INTEGER NOT NULL DEFAULT 0, defaultForUnknownNetworks INTEGER NOT NULL DEFAULT 0,
        CHECK (isProfile = 0 OR profileId IS NOT NULL)))");
    // Groups and profiles share one space of names, so no profile can be called like a group.
    db.exec("CREATE UNIQUE INDEX ProfileItem_displayedName ON ProfileItem(displayedName)");
    // Only profiles of type 101 enter this index, and there they all have the same key, so a
    // second one is refused. Row 1 below takes the one place.
    db.exec("CREATE UNIQUE INDEX ProfileItem_single_default ON ProfileItem(type) WHERE isProfile = 1 AND type = 101");
    db.exec("CREATE INDEX ProfileItem_parent ON ProfileItem(parent_id)");
    db.exec(R"(CREATE TABLE ProfileHistory (id INTEGER PRIMARY KEY, profileId INTEGER NOT NULL, datetime REAL,
        sessionDuration REAL, input INTEGER, output INTEGER, type INTEGER))");
    db.exec(R"(INSERT INTO ProfileItem (id, displayedName, "order", isProfile, profileId, type, flags)
               VALUES (1, '___KVNoProfile', 0, 1, 1000, 101, 0))");
    db.exec(R"(INSERT INTO ProfileItem (id, displayedName, "order", isGroup) VALUES (2, '___KVAutoProfiles', 1, 1))");
    db.exec(R"(INSERT INTO ProfileItem (id, displayedName, "order", isGroup) VALUES (3, '___KVManualProfiles', 2, 1))");
    // Hangs under group 2, which is inserted before it. Columns not listed take their defaults,
    // such as -1 for the order and 1000000000 for trafficLimit.
    db.exec(R"(INSERT INTO ProfileItem (id, displayedName, parent_id, isProfile, profileId, type, flags,
               trafficLimitResetType, trafficLimitResetDate, color)
               VALUES (4, 'Home', 2, 1, 2000, 2, 1, 3, 15, '0.5 0.5 0.5 1'))");
    // History names a profile by profileId, not by the row's id: 2000 is Home, and 1000 in the
    // next insert is the type 101 profile.
    db.exec("INSERT INTO ProfileHistory (profileId, datetime, input, output, type) VALUES (2000, 10, 1, 2, 0)");
    db.exec("INSERT INTO ProfileHistory (profileId, datetime, input, output, type) VALUES (1000, 20, 3, 4, 0)");
}

// Spliced into TrafficData for versions 2, 3 and 5, so a change here alters all three layouts. The
// text has no comma at either end; the format strings supply them.
constexpr const char* counters =
    "input INTEGER, inputFiltered INTEGER, output INTEGER, outputFiltered INTEGER, lastActivity REAL, "
    "inputDelta INTEGER, inputFilteredDelta INTEGER, inputLoopbackFiltered INTEGER, outputDelta INTEGER, "
    "outputFilteredDelta INTEGER, outputLoopbackFiltered INTEGER";

void createOldApplications(SQLite::Database& db) {
    // The rows below are inserted by position, without column names, so the order of these columns
    // must not change alone.
    db.exec(R"(CREATE TABLE Application (id INTEGER PRIMARY KEY, bundle TEXT, isRootOverridable INTEGER,
        displayedName TEXT, isEnabled INTEGER, hidden INTEGER, icon TEXT, isUserSpace INTEGER))");
    // The link runs from the total to its application and is not unique. An application can thus
    // have two totals, like 1, or none, like 4, and total 5 belongs to nobody.
    db.exec(fmt::format("CREATE TABLE TrafficData (id INTEGER PRIMARY KEY, {}, "
                        "application_id INTEGER REFERENCES Application(id))", counters));
    // 1 known, 2 a group of our own, 3 gone from the system, 4 known without traffic, 5 no bundle.
    db.exec(R"(INSERT INTO Application VALUES
        (1, 'com.known.mail', 1, 'Mail', 1, 0, 'mail.png', 1),
        (2, 'kestovar.group.System', 0, 'System', 1, 1, '', 0),
        (3, 'com.gone.app', 1, 'Gone', 0, 0, '', 1),
        (4, 'com.known.notraffic', 1, 'Quiet', 1, 0, '', 1),
        (5, NULL, 1, 'Nameless', 1, 0, '', 1))");
    // Two totals for Mail: the later one is linked.
    db.exec(R"(INSERT INTO TrafficData (id, input, output, lastActivity, application_id) VALUES
        (1, 100, 10, 1.5, 1), (2, 200, 20, 2.5, 1), (3, 300, 30, 3.5, 2), (4, 400, 40, 4.5, 3), (5, 500, 50, 5.5, NULL))");
}

}  // namespace

bool legacyKnownApplication(const std::string& bundle) {
    // rfind with position 0 tests for a prefix, so kestovar.group.System passes. The other names
    // must match whole: com.known.tool without its path is unknown, and so is /usr/bin/curl.
    return bundle.rfind("kestovar.group", 0) == 0 || bundle == "com.known.mail" || bundle == "com.known.notraffic" ||
           bundle == "com.known.tool|/apps/Tool";
}

// Needs a path without a store: OPEN_CREATE does not empty an existing file, and creating a table
// that is already there throws.
void writeVersion2Store(const std::filesystem::path& file, Date now) {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    createOldProfileTables(db);
    createOldApplications(db);
    // In this version the time and type of a history row stand here and are reached only through
    // sampleSet_id.
    db.exec("CREATE TABLE SampleSet (id INTEGER PRIMARY KEY, datetime REAL, type INTEGER)");
    db.exec("CREATE TABLE ApplicationHistory (id INTEGER PRIMARY KEY, bundle TEXT, isEnabled INTEGER, "
            "isUserSpace INTEGER)");
    // The counters inserted below tell where they came from: the first digit is the row, the
    // second the column, so 23 is the output of row 2.
    db.exec(R"(CREATE TABLE TrafficHistory (id INTEGER PRIMARY KEY, input INTEGER, inputFiltered INTEGER,
        output INTEGER, outputFiltered INTEGER, sampleSet_id INTEGER REFERENCES SampleSet(id),
        applicationHistory_id INTEGER REFERENCES ApplicationHistory(id),
        application_id INTEGER REFERENCES Application(id)))");
    SQLite::Statement sets(db, "INSERT INTO SampleSet (id, datetime, type) VALUES (?, ?, ?)");
    // One day inside and one day outside the 32 days that the version 3 rows treat as the cut-off.
    const double recent = (now - 31 * legacyDay).timeIntervalSinceReferenceDate() + 0.25;
    const double old = (now - 33 * legacyDay).timeIntervalSinceReferenceDate();
    for (auto [id, time, type] : {std::tuple{1, recent, 1}, std::tuple{2, old, 2}}) {
        // SQLite refuses new bindings on a statement that has run until it is reset.
        sets.reset();
        sets.bind(1, id);
        sets.bind(2, time);
        sets.bind(3, type);
        sets.exec();
    }
    // Written apart from the loop, which binds a number for the time. History row 4 points here.
    db.exec("INSERT INTO SampleSet (id, datetime, type) VALUES (3, NULL, 1)");
    // Mail has isUserSpace 0 here but 1 in Application, so a result shows which of the two tables
    // it was taken from.
    db.exec("INSERT INTO ApplicationHistory VALUES (1, 'com.known.mail', 1, 0), (2, 'com.gone.app', 0, 1)");
    // 1 survives; 2 is too old; 3 belongs to a gone application; 4 has no time; 5 no application history.
    db.exec(R"(INSERT INTO TrafficHistory VALUES
        (1, 11, 12, 13, 14, 1, 1, 1), (2, 21, 22, 23, 24, 2, 1, 1), (3, 31, 32, 33, 34, 1, 2, 3),
        (4, 41, 42, 43, 44, 3, 1, 1), (5, 51, 52, 53, 54, 1, NULL, 1))");
    db.exec("PRAGMA user_version = 2");
}

void writeVersion3Store(const std::filesystem::path& file, Date now) {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    createOldProfileTables(db);
    createOldApplications(db);
    // Bundle, time, type and flags are now kept in the history row itself.
    db.exec(R"(CREATE TABLE TrafficHistory (id INTEGER PRIMARY KEY, appBundle TEXT, datetime REAL,
        input INTEGER, inputFiltered INTEGER, isEnabled INTEGER, isUserSpace INTEGER, output INTEGER,
        outputFiltered INTEGER, sampleSet INTEGER, sessionDuration REAL, type INTEGER, inputDelta INTEGER,
        inputFilteredDelta INTEGER, inputLoopbackFiltered INTEGER, outputDelta INTEGER,
        outputFilteredDelta INTEGER, outputLoopbackFiltered INTEGER,
        application_id INTEGER REFERENCES Application(id)))");
    // application_id is not listed and stays NULL, so appBundle is the only tie to an application.
    SQLite::Statement rows(db, "INSERT INTO TrafficHistory (id, appBundle, datetime, input, isEnabled, isUserSpace, "
                               "sessionDuration, type) VALUES (?, ?, ?, ?, 1, 0, 60, 1)");
    // Exactly at the cut-off survives; a second earlier does not.
    const struct {
        int id;
        const char* bundle;
        // Seconds before now. Rows 3 and 4 are one second old, so their bundle alone decides about
        // them.
        double age;
    } history[] = {{1, "com.known.mail", 32 * legacyDay}, {2, "com.known.mail", 32 * legacyDay + 1},
                   {3, "kestovar.group.System", 1}, {4, "com.gone.app", 1}};
    for (const auto& h : history) {
        rows.reset();
        rows.bind(1, h.id);
        rows.bind(2, h.bundle);
        rows.bind(3, (now - h.age).timeIntervalSinceReferenceDate());
        // Inputs of 10 to 40 identify the row they came from.
        rows.bind(4, h.id * 10);
        rows.exec();
    }
    db.exec("PRAGMA user_version = 3");
}

void writeVersion5Store(const std::filesystem::path& file) {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    createOldProfileTables(db);
    db.exec(fmt::format("CREATE TABLE TrafficData (id INTEGER PRIMARY KEY, {})", counters));
    // The link is reversed: each application names its total, so TrafficData is filled first.
    // Nothing makes bundle unique, which lets rows 1 and 3 share one with different names, icons
    // and totals of 10 and 30.
    db.exec(R"(CREATE TABLE Application (id INTEGER PRIMARY KEY, allowsBlocking INTEGER, bundle TEXT NOT NULL,
        displayedName TEXT, enabled INTEGER, hidden INTEGER, icon TEXT, userSpace INTEGER,
        totalTraffic_id INTEGER NOT NULL REFERENCES TrafficData(id) ON DELETE SET NULL))");
    db.exec(R"(CREATE TABLE TrafficHistory (id INTEGER PRIMARY KEY, appBundle TEXT, datetime REAL,
        input INTEGER, inputFiltered INTEGER, enabled INTEGER, userSpace INTEGER, output INTEGER,
        outputFiltered INTEGER, sampleSet INTEGER, sessionDuration REAL, type INTEGER, inputDelta INTEGER,
        inputFilteredDelta INTEGER, inputLoopbackFiltered INTEGER, outputDelta INTEGER,
        outputFilteredDelta INTEGER, outputLoopbackFiltered INTEGER,
        application_id INTEGER REFERENCES Application(id) ON DELETE SET NULL))");
    db.exec("INSERT INTO TrafficData (id, input) VALUES (1, 10), (2, 20), (3, 30)");
    db.exec(R"(INSERT INTO Application VALUES
        (1, 0, 'com.known.tool|/apps/Tool', 'Tool', 1, 0, 'tool.png', 1, 1),
        (2, 1, '/usr/bin/curl', 'curl', 1, 1, NULL, 1, 2),
        (3, 1, 'com.known.tool|/apps/Tool', 'Tool 2', 1, 0, 'tool2.png', 1, 3))");
    // Rows 2 and 3 carry the same bundle but hang on applications 1 and 3, the two that share it.
    // The times are fixed, as nothing here depends on age.
    db.exec("INSERT INTO TrafficHistory (id, appBundle, datetime, input, enabled, userSpace, application_id) "
            "VALUES (1, '/usr/bin/curl', 5, 7, 1, 1, 2), (2, 'com.known.tool|/apps/Tool', 6, 8, 0, 1, 1), "
            "(3, 'com.known.tool|/apps/Tool', 7, 9, 0, 1, 3)");
    db.exec("PRAGMA user_version = 5");
}

// Has none of the profile or application tables, so the version number is all a reader can go by.
void writeBareStore(const std::filesystem::path& file, int version) {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE Something (id INTEGER PRIMARY KEY)");
    db.exec("PRAGMA user_version = " + std::to_string(version));
}

}  // namespace kestovar::testing
