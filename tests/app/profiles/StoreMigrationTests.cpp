/*
 * Migrates stores of older versions to the current one and checks what is kept, dropped and
 * merged. Most of the tests write an older file into the harness folder, run migrateStore on it
 * and read the result through a session or a direct connection. Others check what stays in the
 * file when a step fails, when no path leads forward or when the store is already current. The
 * last two call the migration policies directly, without a store.
 */
#include <fstream>
#include <map>

#include "LegacyStores.h"
#include "ProfilesTestSupport.h"
#include "app/profiles/Application.h"
#include "app/profiles/MigrationPolicies.h"
#include "app/profiles/Profile.h"
#include "app/profiles/StoreSchema.h"
#include "tests/support/Files.h"

namespace kestovar::testing {
namespace {

// directory_iterator promises no order, so the names are sorted before they are compared as a
// list.
std::vector<std::string> filesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class Migration : public ::testing::Test {
protected:
    // Runs a migration that is meant to succeed and hands back its store. The checks are EXPECT
    // ones because gtest's ASSERT macros return without a value and do not compile in a function
    // that has to return one; after a failure the test therefore goes on.
    std::shared_ptr<ConfigurationStore> migrate(std::vector<double>* progress = nullptr) {
        auto store = harness.makeStore(legacyKnownApplication);
        EXPECT_TRUE(store->needsMigration());
        bool completed = false;
        const auto error = store->migrateStore(
            [progress](double value) {
                if (progress) progress->push_back(value);
            },
            [&] { completed = true; });
        EXPECT_FALSE(error) << (error ? error->description : "");
        EXPECT_TRUE(completed);
        EXPECT_FALSE(store->needsMigration());
        return store;
    }

    // The store opens as a current one and keeps its profiles.
    void expectProfilesKept(ConfigurationStore& store) {
        const auto error = store.performAndWait([](StoreSession& s) {
            EXPECT_EQ(StoreSchema::version(s.db()), StoreSchema::currentVersion);
            const auto all = Profile::fetchAll(s);
            ASSERT_EQ(all.size(), 2u);
            const auto home = Profile::find("Home", s);
            ASSERT_TRUE(home);
            EXPECT_EQ(home->profileId, 2000);
            // The parent is named by its row id, so a migration has to carry the profiles' row ids
            // over unchanged or this link would point elsewhere.
            EXPECT_EQ(home->parentRowId, 2);
            EXPECT_EQ(home->trafficLimitResetDate, 15);
            EXPECT_EQ(home->color, (ScheduleColor{0.5, 0.5, 0.5, 1}));
            EXPECT_FALSE(home->requestFilter);
            EXPECT_EQ(ProfileHistory::fetch(std::nullopt, 0, false, s).size(), 2u);
            EXPECT_EQ(countRows(s.db(), "SELECT count(*) FROM ApplicationState"), 0);
            EXPECT_EQ(countRows(s.db(), "SELECT count(*) FROM ActivationPeriod"), 0);
            SQLite::Statement check(s.db(), "PRAGMA foreign_key_check");
            EXPECT_FALSE(check.executeStep());
        });
        EXPECT_FALSE(error) << (error ? error->description : "");
    }

    StoreHarness harness;
};

TEST_F(Migration, FromVersion2EveryStepKeepsWhatItsRulesKeep) {
    writeVersion2Store(harness.file(), harness.clock->now());
    std::vector<double> progress;
    auto store = migrate(&progress);
    // Comparing the exact list also rules out -wal, -shm and journal files left next to the store.
    EXPECT_EQ(filesIn(harness.dir.path()), std::vector<std::string>{"Kestovar.sqlite"}) << "no temporary stores";
    expectProfilesKept(*store);
    store->performAndWait([&](StoreSession& s) {
        // Applications: the known one and our group survive; the gone one, the
        // one without traffic and the one without a bundle are dropped.
        const auto apps = Application::fetchAll(s);
        ASSERT_EQ(apps.size(), 2u);
        EXPECT_EQ(apps[0].uniqueId, "com.known.mail");
        EXPECT_EQ(apps[0].identifier, "com.known.mail");
        EXPECT_FALSE(apps[0].hidden);
        EXPECT_TRUE(apps[0].allowsBlocking);
        EXPECT_EQ(apps[1].uniqueId, "kestovar.group.System");
        // Mail is linked to its later totals; the gone application's totals went.
        EXPECT_EQ(countRows(s.db(), "SELECT t.input FROM Application a JOIN TrafficData t ON t.id = a.totalTraffic_id "
                                    "WHERE a.uniqueId = 'com.known.mail'"),
                  200);
        EXPECT_EQ(countRows(s.db(), "SELECT count(*) FROM TrafficData"), 3);
        // Traffic history: only the recent row of a known application with a time.
        SQLite::Statement q(s.db(), "SELECT appBundle, datetime, sampleSet, type, enabled, userSpace, input "
                                    "FROM TrafficHistory");
        ASSERT_TRUE(q.executeStep());
        const double recent = (harness.clock->now() - 31 * legacyDay).timeIntervalSinceReferenceDate() + 0.25;
        EXPECT_EQ(q.getColumn(0).getString(), "com.known.mail");
        EXPECT_DOUBLE_EQ(q.getColumn(1).getDouble(), recent);
        // The sample set is the row's time in whole milliseconds, so the quarter second in
        // `recent` adds 250 to it.
        EXPECT_EQ(q.getColumn(2).getInt64(), static_cast<std::int64_t>(recent * 1000));
        EXPECT_EQ(q.getColumn(3).getInt(), 1);
        EXPECT_EQ(q.getColumn(4).getInt(), 1);
        EXPECT_EQ(q.getColumn(5).getInt(), 0);
        EXPECT_EQ(q.getColumn(6).getInt(), 11);
        // No second row: the other rows of the history were dropped.
        EXPECT_FALSE(q.executeStep());
    });
    // Three steps, each reporting from 0 to 1.
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 0.0), 3);
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 1.0), 3);
    for (size_t i = 1; i < progress.size(); ++i) {
        // A 0 after a 1 starts the next step and is let through. Anything else must not fall: 0.75
        // followed by 0.5 would fail here.
        if (progress[i] != 0.0) {
            EXPECT_GE(progress[i], progress[i - 1]) << "within a step progress only grows";
        }
    }
}

TEST_F(Migration, FromVersion3TrafficHistoryKeepsTheLast32Days) {
    // The fixture's rows and the store's cut-off are both based on the harness clock, so the row
    // that lies right on the limit does not slip past it between writing and migrating.
    writeVersion3Store(harness.file(), harness.clock->now());
    auto store = migrate();
    expectProfilesKept(*store);
    store->performAndWait([&](StoreSession& s) {
        SQLite::Statement q(s.db(), "SELECT id, enabled, userSpace, sessionDuration FROM TrafficHistory ORDER BY id");
        std::vector<std::int64_t> kept;
        while (q.executeStep()) {
            kept.push_back(q.getColumn(0).getInt64());
            EXPECT_EQ(q.getColumn(1).getInt(), 1);
            EXPECT_EQ(q.getColumn(2).getInt(), 0);
            EXPECT_DOUBLE_EQ(q.getColumn(3).getDouble(), 60);
        }
        EXPECT_EQ(kept.size(), 2u) << "the row at the cut-off and our group's row";
    });
}

TEST_F(Migration, FromVersion5ApplicationsAreKnownByUniqueId) {
    writeVersion5Store(harness.file());
    auto store = migrate();
    expectProfilesKept(*store);
    store->performAndWait([&](StoreSession& s) {
        const auto apps = Application::fetchAll(s);
        ASSERT_EQ(apps.size(), 2u) << "two rows of one bundle become one";
        // The unique id joins the identifier and the path with a bar, while for curl below it is
        // the path alone.
        const auto tool = Application::find("com.known.tool|/apps/Tool", s);
        ASSERT_TRUE(tool);
        EXPECT_EQ(tool->identifier, "com.known.tool");
        EXPECT_EQ(tool->displayedName, "Tool 2");
        EXPECT_EQ(tool->icon, "tool2.png");
        const auto curl = Application::find("/usr/bin/curl", s);
        ASSERT_TRUE(curl);
        EXPECT_EQ(curl->path, "/usr/bin/curl");
        EXPECT_TRUE(curl->hidden);
        EXPECT_EQ(curl->icon, "");
        // A row that pointed to the merged duplicate loses the link; the others keep theirs.
        EXPECT_EQ(countRows(s.db(), "SELECT count(*) FROM TrafficHistory WHERE application_id IS NULL"), 1);
        // The two counts together pin the lost link to row 3: there is one row without a link in
        // all, and it is this one.
        EXPECT_EQ(countRows(s.db(), "SELECT count(*) FROM TrafficHistory WHERE id = 3 AND application_id IS NULL"), 1);
        // The migrated store takes new states.
        const auto home = *Profile::find("Home", s);
        // A state is addressed by the application's unique id, the key this migration introduces,
        // so saving and reading one back tries the new key in use.
        ExtendedAppState touched;
        touched.userTouched = true;
        saveApplicationStates(home.rowId, {{"/usr/bin/curl", touched}}, s);
        EXPECT_EQ(applicationStates(home.rowId, s).size(), 1u);
    });
}

TEST_F(Migration, AnOlderStoreInWriteAheadLogModeIsRecognisedAndMigrated) {
    writeVersion5Store(harness.file());
    {
        // The inner block closes this connection before the store opens the file. Closing the last
        // connection moves the log into the database, while the WAL mode itself stays recorded in
        // the file's header.
        auto db = harness.connect();
        // SQLite answers with the mode now in force and raises no error if it could not switch, so
        // the result has to be read to know that the file really is in WAL mode.
        SQLite::Statement mode(db, "PRAGMA journal_mode = WAL");
        ASSERT_TRUE(mode.executeStep());
        ASSERT_EQ(mode.getColumn(0).getString(), "wal");
    }
    auto store = harness.makeStore(legacyKnownApplication);
    ASSERT_TRUE(store->needsMigration());
    EXPECT_FALSE(store->migrateStore({}));
    // This leaves the file itself in place: the next line finds the profiles in it.
    store->removePersistentStores();
    expectProfilesKept(*store);
}

TEST_F(Migration, AStepThatFailsLeavesTheStoreAtTheLastCompletedVersion) {
    writeVersion2Store(harness.file(), harness.clock->now());
    // Starts true and is combined with each later look, so one moment without the file is enough
    // to turn it false for good. That the check ran at all is shown by the "interrupted" error,
    // which comes from the same function.
    bool storeWasThere = true;
    ConfigurationStore::Environment env;
    env.clock = harness.clock;
    const auto file = harness.file();
    // Called from inside a running step, which makes it a way to look at the folder halfway
    // through and then to fail there. The text of the exception becomes the description of the
    // error that migrateStore returns.
    env.isKnownApplicationOrGroup = [&](const std::string&) -> bool {
        storeWasThere = storeWasThere && std::filesystem::exists(file);
        throw std::runtime_error("interrupted");
    };
    auto store = ConfigurationStore::inFolder(harness.dir.path(), env);
    std::vector<double> progress;
    bool completed = false;
    const auto error = store->migrateStore([&](double p) { progress.push_back(p); }, [&] { completed = true; });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description, "interrupted");
    EXPECT_FALSE(completed);
    EXPECT_TRUE(storeWasThere);
    auto db = harness.connect();
    EXPECT_EQ(StoreSchema::version(db), 3) << "the first step stays done";
    // A full run from version 2 leaves one history row and two applications. Finding five of each
    // shows that nothing the broken step had dropped reached the store.
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM TrafficHistory"), 5);
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM Application"), 5);
    EXPECT_EQ(filesIn(harness.dir.path()), std::vector<std::string>{"Kestovar.sqlite"});
}

TEST_F(Migration, VersionsWithoutAWayForwardAreRefusedUntouched) {
    struct Case {
        int version;
        MigrationErrorCode code;
    };
    // Version 1 is recognised but has no mapping to a later one; 4, 99 and 0 are not recognised as
    // models at all. The two cases differ in the error code.
    for (const auto& c : {Case{1, MigrationErrorCode::noMappingModel}, Case{4, MigrationErrorCode::noModel},
                          Case{99, MigrationErrorCode::noModel}, Case{0, MigrationErrorCode::noModel}}) {
        SCOPED_TRACE(c.version);
        // Clears the file of the round before. In the first round there is none, and remove then
        // returns false without throwing.
        std::filesystem::remove(harness.file());
        writeBareStore(harness.file(), c.version);
        const auto before = fileContents(harness.file());
        auto store = harness.makeStore(legacyKnownApplication);
        const auto error = store->migrateStore({}, [] { ADD_FAILURE() << "no completion on failure"; });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, migrationErrorDomain);
        EXPECT_EQ(error->code, static_cast<int>(c.code));
        // EXPECT_TRUE on the comparison keeps the bytes of a database file out of the failure
        // message, where EXPECT_EQ would print them.
        EXPECT_TRUE(fileContents(harness.file()) == before);
    }
}

TEST_F(Migration, AVersion3StoreMigratesAndOneNoMigrationLeadsFromIsDamage) {
    writeVersion3Store(harness.file(), harness.clock->now());
    auto store = harness.makeStore(legacyKnownApplication);
    ASSERT_TRUE(store->needsMigration());
    EXPECT_FALSE(store->migrateStore({}));
    store->removePersistentStores();
    expectProfilesKept(*store);

    std::filesystem::remove(harness.file());
    writeBareStore(harness.file(), 1);
    auto old = harness.makeStore(legacyKnownApplication);
    // True for version 1 as well: it says that the store is not current, not that a migration can
    // bring it there. That comes out when migrateStore is called.
    ASSERT_TRUE(old->needsMigration());
    const auto error = old->migrateStore({});
    old->removePersistentStores();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, static_cast<int>(MigrationErrorCode::noMappingModel));
    // What start-up sets aside before it starts afresh.
    EXPECT_TRUE(isStoreDamage(*error));
}

TEST_F(Migration, AStoreAlreadyCurrentIsLeftAlone) {
    auto store = harness.makeStore();
    // Opening creates the file at the current version. The store is let go before the bytes are
    // read, so that its own closing work does not show up as a change.
    ASSERT_FALSE(store->openStore());
    store->removePersistentStores();
    const auto before = fileContents(harness.file());
    bool completed = false;
    // Having nothing to do counts as success: there is no error and the completion still runs,
    // whereas after a failure it must not.
    EXPECT_FALSE(store->migrateStore({}, [&] { completed = true; }));
    EXPECT_TRUE(completed);
    EXPECT_TRUE(fileContents(harness.file()) == before);
}

TEST(MigrationPolicies, ModelVersionEntriesChooseThePath) {
    // An entry counts as a number if it consists of digits alone, so a leading zero is fine but a
    // sign, a space or a trailing letter is not. std::stoi would be too lenient here: it reads
    // "5a" and " 5" as 5 and "-5" as -5.
    const std::pair<std::optional<std::string>, std::optional<int>> cases[] = {
        {"5", 5}, {"05", 5}, {"3", 3}, {"4", 4}, {"", std::nullopt}, {"x", std::nullopt},
        {"5a", std::nullopt}, {" 5", std::nullopt}, {"-5", std::nullopt}, {std::nullopt, std::nullopt},
    };
    for (const auto& [entry, number] : cases) {
        EXPECT_EQ(modelVersionNumber(entry), number) << entry.value_or("(none)");
    }
}

TEST(MigrationPolicies, OtherEntriesCopyEveryRowByColumnName) {
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
    db.exec("CREATE TABLE Application (id INTEGER PRIMARY KEY, bundle TEXT)");
    db.exec("CREATE TABLE TrafficData (id INTEGER PRIMARY KEY, input INTEGER, application_id INTEGER)");
    // application_id exists just in the source and extra just in the target, so id and input are
    // what the tables share. A copy by position would put application_id into extra.
    db.exec("CREATE TABLE TrafficData_next (id INTEGER PRIMARY KEY, input INTEGER, extra TEXT)");
    db.exec("INSERT INTO Application VALUES (1, 'com.gone.app')");
    db.exec("INSERT INTO TrafficData VALUES (1, 10, 1), (2, 20, NULL)");
    // No application counts as known, so the special path would drop rows. A complete copy
    // therefore proves that the general path was taken.
    const MigrationRules rules{[](const std::string&) { return false; }, Date()};
    for (const char* entry : {"4", "", "five"}) {
        db.exec("DELETE FROM TrafficData_next");
        MigrationStepCache cache;
        migrateTrafficData(db, {"TrafficData", "TrafficData_next", entry}, rules, cache);
        // 10 + 20 = 30: both rows arrived, also the second, which has no application.
        EXPECT_EQ(countRows(db, "SELECT sum(input) FROM TrafficData_next"), 30) << entry;
        EXPECT_TRUE(cache.trafficData.empty());
    }
    db.exec("DELETE FROM TrafficData_next");
    MigrationStepCache cache;
    // "05" reads as 5 and takes the special path. Row 1 belongs to an unknown application and row
    // 2 to none, so neither is copied.
    migrateTrafficData(db, {"TrafficData", "TrafficData_next", "05"}, rules, cache);
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM TrafficData_next"), 0) << "the special path drops gone applications";
}

}  // namespace
}  // namespace kestovar::testing
