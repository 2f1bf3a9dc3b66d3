// The configuration store's step on a real SQLite file: corruption goes aside
// with its -wal and -shm files and never replaces an earlier backup, a failed
// migration of an intact store is no corruption, a reset keeps the store aside.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <fstream>

#include "app/history/ApplicationSupport.h"
#include "app/history/HistoryRecovery.h"
#include "app/history/HistoryStore.h"
#include "app/onboarding/machine/ProfilesStoreMaintenance.h"
#include "app/profiles/StoreBackups.h"
#include "platform/defaults/DefaultsLocation.h"
#include "tests/app/onboarding/machine/OnboardingTestSupport.h"
#include "tests/support/Files.h"

namespace kestovar::onboarding::testing {
namespace {

namespace fs = std::filesystem;

// An existing file is truncated, so a second call at the same path replaces the content. The
// temporary stream closes at the end of the statement, which puts the bytes in the file before the
// next step reads it.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A store file that SQLite cannot open, with companions of its own.
void writeCorruptStore(const fs::path& store, const std::string& tag) {
    // The first 16 bytes, "not a database: ", fill the place of SQLite's own header string, so the
    // file is refused as a database. The tag follows directly, so starts_with can tell which store
    // ended up in which copy.
    writeFile(store, "not a database: " + tag + std::string(4096, 'x'));
    writeFile(store.string() + "-wal", "wal " + tag);
    writeFile(store.string() + "-shm", "shm " + tag);
}

struct StoreRun {
    explicit StoreRun(const fs::path& folder, StartupAction action = StartupAction::none)
        : store(ConfigurationStore::inFolder(folder)),
          h(action, std::make_shared<ProfilesStoreMaintenance>(store)) {}
    // An ASSERT here returns from this helper and not from the test, so the caller's own checks
    // still run after a failure.
    void toReady() {
        h.toFilterReady();
        ASSERT_TRUE(h.settleUntil(State::ready));
    }
    // Declared before `h` because members are initialised in this order and the initialiser of `h`
    // passes the store on. Destruction runs the other way, so the harness goes before this
    // pointer.
    std::shared_ptr<ConfigurationStore> store;
    MachineHarness h;
};

TEST(OnboardingStore, CorruptStoreGoesAsideWithItsCompanionsAndASecondFailureKeepsTheFirstBackup) {
    kestovar::testing::TempDir dir;
    const auto file = dir.path() / ConfigurationStore::dbFile;
    {
        writeCorruptStore(file, "first");
        // The run lives in its own scope, so the harness is gone before the files are looked at.
        StoreRun run(dir.path());
        run.toReady();
        EXPECT_TRUE(run.h.logged("Database is corrupted"));
        // ASSERT and not EXPECT, since shown()[0] below needs an entry.
        ASSERT_EQ(run.h.alerts->shown().size(), 1u);
        const auto alert = run.h.alerts->shown()[0];
        EXPECT_EQ(alert.messageText, "Kestovar database is corrupted");
        EXPECT_TRUE(alert.informativeText.starts_with("Error="));
        EXPECT_TRUE(alert.informativeText.ends_with("\nA new database will be created."));
    }
    const auto first = storeBackupPath(file, 1);
    EXPECT_TRUE(kestovar::testing::fileContents(first).starts_with("not a database: first"));
    EXPECT_TRUE(kestovar::testing::fileContents(first.string() + "-wal") == "wal first");
    EXPECT_TRUE(fs::exists(first.string() + "-shm"));  // SQLite rewrites it when it tries the file
    // SQLite pairs a log with a database by name alone, so a -wal left here would sit beside the
    // next store at this path.
    EXPECT_FALSE(fs::exists(file.string() + "-wal"));
    EXPECT_FALSE(fs::exists(file.string() + "-shm"));

    {
        // The same path is damaged again while copy 1 exists, so the next copy has to take number
        // 2.
        writeCorruptStore(file, "second");
        StoreRun run(dir.path());
        run.toReady();
    }
    EXPECT_TRUE(kestovar::testing::fileContents(first).starts_with("not a database: first")) << "the first backup was replaced";
    EXPECT_TRUE(kestovar::testing::fileContents(first.string() + "-wal") == "wal first");
    const auto second = storeBackupPath(file, 2);
    EXPECT_TRUE(kestovar::testing::fileContents(second).starts_with("not a database: second"));
    EXPECT_TRUE(fs::exists(second.string() + "-shm"));
    // The whole list is compared, which also rules out a stray third copy. The -wal and -shm files
    // beside the copies do not count as backups of their own.
    EXPECT_EQ(storeBackups(file), (std::vector<fs::path>{first, second}));
}

TEST(OnboardingStore, IntactStoreStaysInPlace) {
    kestovar::testing::TempDir dir;
    {
        auto store = ConfigurationStore::inFolder(dir.path());
        ASSERT_FALSE(store->openStore());
        // This lets go of the store but leaves its file on disk, so the run below meets an
        // existing, closed store. openStore gives back an error, hence ASSERT_FALSE for success.
        store->removePersistentStores();
    }
    StoreRun run(dir.path());
    run.toReady();
    EXPECT_TRUE(run.h.logged("Database is OK"));
    EXPECT_TRUE(fs::exists(dir.path() / ConfigurationStore::dbFile));
    EXPECT_TRUE(storeBackups(dir.path() / ConfigurationStore::dbFile).empty());
    EXPECT_TRUE(run.h.alerts->shown().empty());
}

// Only a store that no longer opens is corrupt: a migration that fails on an
// intact store leaves it where it is and offers Retry or Quit.
TEST(OnboardingStore, FailedMigrationOfAnIntactStoreIsNoCorruption) {
    MachineHarness h;
    // With no store passed in, the harness uses scriptedStore, and its fields must be set before
    // toFilterReady starts the controller. checkFailure stays unset here, which is what makes the
    // store an intact one.
    h.scriptedStore->older = true;
    h.scriptedStore->migrationFailure = OnboardingError{"SQLite", 13, "database or disk is full"};
    h.toFilterReady();
    // Waits for the dead end and not for a state, because the machine stays in migrateDatabase
    // when the migration fails.
    ASSERT_TRUE(RunLoop::runUntil([&] { return h.controller->deadEnd.get().has_value(); }, 10.0));
    EXPECT_EQ(h.state(), State::migrateDatabase);
    EXPECT_EQ(h.scriptedStore->movedAside, 0);
    EXPECT_EQ(h.controller->deadEnd.get()->reason, DeadEndReason::storeMigrationFailed);
    // The scripted migration reports 0.5 before it returns its failure, so progress stops at 50.
    EXPECT_EQ(h.controller->migrationProgress.get(), 50);
    EXPECT_TRUE(h.logged("Error migrating data store database or disk is full"));

    // Cleared before the retry, or migrate would return the same error again. The second attempt
    // then reports 0.5 and 1.0, which ends at 100.
    h.scriptedStore->migrationFailure.reset();  // space was freed
    h.controller->userRetryFromDeadEnd();
    ASSERT_TRUE(h.settleUntil(State::ready));
    EXPECT_EQ(h.controller->migrationProgress.get(), 100);
    EXPECT_EQ(h.scriptedStore->movedAside, 0);
}

TEST(OnboardingStore, FailedMigrationOfACorruptStoreMovesItAside) {
    MachineHarness h;
    h.scriptedStore->older = true;
    h.scriptedStore->migrationFailure = OnboardingError{"SQLite", 11, "database disk image is malformed"};
    // The check fails as well as the migration, and this is the difference from the test above:
    // the failed check makes the store count as corrupt.
    h.scriptedStore->checkFailure = OnboardingError{"SQLite", 11, "database disk image is malformed"};
    h.toFilterReady();
    ASSERT_TRUE(h.settleUntil(State::ready));
    EXPECT_EQ(h.scriptedStore->movedAside, 1);
    const std::vector<State> tail{State::filterReady, State::migrateDatabase, State::ready};
    const auto visited = h.visited();
    // Compares the last three states visited, so the machine has to go straight from the migration
    // to ready, without a second migration in between.
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), visited.end() - 3));
}

// "Delete" resets the settings: the store goes aside like a damaged one (every
// earlier copy stays), the defaults are emptied, and the traffic history with
// its own copies is the user's record and stays as it is.
TEST(OnboardingStore, ResetKeepsTheStoreAsideWithEveryCopyLeavesTheHistoryAndEmptiesTheDefaults) {
    kestovar::testing::TempDir dir;
    const auto file = dir.path() / ConfigurationStore::dbFile;
    // Takes number 1 beforehand, so the reset store must become copy 2 and leave this text alone.
    writeFile(storeBackupPath(file, 1), "older profiles");
    {
        auto store = ConfigurationStore::inFolder(dir.path());
        ASSERT_FALSE(store->openStore());
        store->removePersistentStores();
    }
    // Read after the store was closed, so these are the bytes that copy 2 must match exactly.
    const auto profiles = kestovar::testing::fileContents(file);
    ASSERT_FALSE(profiles.empty());

    // Building the run does not start the controller. The reset happens in toReady, so the
    // defaults and history files below are in place before it.
    StoreRun run(dir.path(), StartupAction::resetDatabase);
    UserDefaults::standard().set("ProfileType", PlistValue("auto"));
    // A second value in the group suite, because the reset has to empty both places and not just
    // the standard defaults.
    UserDefaults(kGroupDefaultsSuite).set("LastSessionLaunch", PlistValue("x"));
    const auto support = applicationSupportDirectory();
    ASSERT_TRUE(support);
    fs::create_directories(*support);
    const auto history = *support / HistoryStore::historyFile;
    writeFile(history, "damaged history");
    // Moves the first history file to a name of its own and returns that path, which frees the
    // original name for the file written next.
    const auto damaged = moveDamagedFileAside(history, Date::sinceUnixEpoch(1'700'000'000));
    ASSERT_TRUE(damaged);
    writeFile(history, "history");
    writeFile(history.string() + "-wal", "wal");
    // Named by the same scheme as the copies of the configuration store, so a reset that mixed the
    // two up would show here.
    writeFile(storeBackupPath(history, 1), "old history");

    run.toReady();
    ASSERT_EQ(run.h.alerts->shown().size(), 1u);
    EXPECT_EQ(run.h.alerts->shown()[0].messageText, "Delete all Kestovar data ?");
    // The path stays empty after the step: the reset does not put a new store there itself.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(kestovar::testing::fileContents(storeBackupPath(file, 1)), "older profiles");
    EXPECT_EQ(kestovar::testing::fileContents(storeBackupPath(file, 2)), profiles) << "the reset store was not kept";
    // Counts calls of the harness's callback, which also runs the real reset. The two checks after
    // it show that the values are really gone.
    EXPECT_EQ(run.h.defaultsReset, 1);
    EXPECT_FALSE(UserDefaults::standard().object("ProfileType"));
    EXPECT_TRUE(UserDefaults(kGroupDefaultsSuite).persistentValues().empty());
    EXPECT_EQ(kestovar::testing::fileContents(history), "history");
    EXPECT_EQ(kestovar::testing::fileContents(history.string() + "-wal"), "wal");
    EXPECT_EQ(kestovar::testing::fileContents(storeBackupPath(history, 1)), "old history");
    EXPECT_EQ(kestovar::testing::fileContents(*damaged), "damaged history");
}

}  // namespace
}  // namespace kestovar::onboarding::testing
