// The configuration store's step on a real store with a live -wal: only a
// damaged file is set aside (whole, beside every earlier copy, and the user
// is told once); a locked, full or forbidden one is left byte for byte as it
// was, nothing is copied, and the user is told what is wrong.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include "app/onboarding/machine/ProfilesStoreMaintenance.h"
#include "app/profiles/StoreBackups.h"
#include "app/profiles/StoreSchema.h"
#include "tests/app/onboarding/machine/OnboardingTestSupport.h"
#include "tests/support/Files.h"

namespace kestovar::onboarding::testing {
namespace {

namespace fs = std::filesystem;
using kestovar::testing::fileContents;

constexpr std::int64_t damageTestPageSize = 4096;

// A store of the current version with a few hundred rows in its main file and
// more, committed, in a -wal that was never checkpointed (as after a crash).
// `version`, when given, is the schema version written into the main file.
void writeStoreWithLiveLog(const fs::path& folder, int version = 0) {
    kestovar::testing::TempDir source;
    {
        auto store = ConfigurationStore::inFolder(source.path());
        ASSERT_FALSE(store->openStore());
        store->removePersistentStores();
    }
    const auto file = source.path() / ConfigurationStore::dbFile;
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
    db.exec("CREATE TABLE kept (value TEXT)");
    for (int i = 0; i < 300; ++i) db.exec("INSERT INTO kept VALUES ('profile row " + std::to_string(i) + std::string(40, 'p') + "')");
    if (version) db.exec("PRAGMA user_version = " + std::to_string(version));
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    db.exec("PRAGMA wal_autocheckpoint = 0");
    db.exec("INSERT INTO kept VALUES ('only in the log')");
    // Copied while the writer still holds them: the log is live.
    fs::copy_file(file, folder / ConfigurationStore::dbFile);
    fs::copy_file(file.string() + "-wal", folder / (std::string(ConfigurationStore::dbFile) + "-wal"));
}

void overwriteStoreBytes(const fs::path& file, std::int64_t offset, const std::string& bytes) {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(offset);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A maintenance that finds the disk full when it checks the store, and
// otherwise works on the real one.
class FullDiskStore final : public ConfigurationStoreMaintenance {
public:
    explicit FullDiskStore(std::shared_ptr<ConfigurationStore> store) : real_(std::move(store)) {}
    bool needsMigration() override { return real_.needsMigration(); }
    Outcome migrate(const Progress& progress) override { return real_.migrate(progress); }
    Outcome check() override { return OnboardingError{sqliteErrorDomain, SQLITE_FULL, "database or disk is full"}; }
    std::optional<fs::path> moveAside() override { return real_.moveAside(); }
    bool hasStore() override { return real_.hasStore(); }

private:
    ProfilesStoreMaintenance real_;
};

struct StoreCondition {
    const char* name;
    bool damaged;
    // Puts the store into the condition; what it returns is kept until the step is over.
    std::function<std::shared_ptr<void>(const fs::path& file)> apply;
    const char* says = "";  // part of what the user is told
    bool injectFullDisk = false;
    int version = 0;  // see writeStoreWithLiveLog
    // The store's folder has mode 000 during the step, and its mode back before the store is looked at:
    // its owner, unlike root, cannot read inside it either.
    bool forbidFolder = false;
};

class OnboardingStoreCondition : public ::testing::TestWithParam<StoreCondition> {};

TEST_P(OnboardingStoreCondition, OnlyDamageSetsTheStoreAside) {
    const auto& condition = GetParam();
    if (std::string(condition.name) == "NoPermissionOnTheFolder" && ::geteuid() == 0)
        GTEST_SKIP() << "root reads and writes any folder whatever its mode: needs a user without privileges";
    kestovar::testing::TempDir dir;
    const auto file = dir.path() / ConfigurationStore::dbFile;
    const fs::path wal = file.string() + "-wal";
    writeStoreWithLiveLog(dir.path(), condition.version);
    // An earlier rescued copy, which nothing may replace.
    std::ofstream(storeBackupPath(file, 1), std::ios::binary) << "an earlier copy";
    std::ofstream(storeBackupPath(file, 1).string() + "-wal", std::ios::binary) << "its log";
    auto held = condition.apply(file);
    const auto mainBefore = fileContents(file);
    const auto walBefore = fileContents(wal);
    ASSERT_FALSE(walBefore.empty());
    std::shared_ptr<void> forbidden;
    if (condition.forbidFolder) {
        fs::permissions(dir.path(), fs::perms::none);
        forbidden = std::shared_ptr<void>(nullptr,
                                          [&dir](void*) { fs::permissions(dir.path(), fs::perms::owner_all); });
    }

    ConfigurationStore::Environment env;
    env.busyTimeout = std::chrono::milliseconds(50);
    auto store = ConfigurationStore::inFolder(dir.path(), env);
    std::shared_ptr<ConfigurationStoreMaintenance> maintenance;
    if (condition.injectFullDisk)
        maintenance = std::make_shared<FullDiskStore>(store);
    else
        maintenance = std::make_shared<ProfilesStoreMaintenance>(store);
    {
        MachineHarness h(StartupAction::none, maintenance);
        h.toFilterReady();
        ASSERT_TRUE(h.settleUntil(State::ready));
        ASSERT_EQ(h.alerts->shown().size(), 1u) << "the user is told once";
        const auto alert = h.alerts->shown()[0];
        EXPECT_EQ(alert.messageText, condition.damaged ? "Kestovar database is corrupted" : "Kestovar database cannot be used");
        if (!condition.injectFullDisk) {
            EXPECT_TRUE(alert.informativeText.starts_with("Error=")) << alert.informativeText;
        }
        EXPECT_NE(alert.informativeText.find(condition.says), std::string::npos) << alert.informativeText;
        if (condition.damaged) {
            EXPECT_NE(alert.informativeText.find("kept as " + storeBackupPath(file, 2).string() + "."), std::string::npos)
                << "the user is told where the damaged copy went: " << alert.informativeText;
            EXPECT_TRUE(alert.informativeText.ends_with("A new database will be created.")) << alert.informativeText;
        }
        EXPECT_EQ(h.logged("Database is corrupted"), condition.damaged);
    }
    forbidden.reset();
    store->removePersistentStores();
    // The earlier copy is untouched either way.
    EXPECT_EQ(fileContents(storeBackupPath(file, 1)), "an earlier copy");
    EXPECT_EQ(fileContents(storeBackupPath(file, 1).string() + "-wal"), "its log");

    if (!condition.damaged) {
        EXPECT_TRUE(fileContents(file) == mainBefore) << "the store was changed";
        EXPECT_TRUE(fileContents(wal) == walBefore) << "the store's log was changed";
        EXPECT_EQ(storeBackups(file), (std::vector<fs::path>{storeBackupPath(file, 1)})) << "a copy was made";
        return;
    }
    held.reset();
    const auto second = storeBackupPath(file, 2);
    EXPECT_EQ(storeBackups(file), (std::vector<fs::path>{storeBackupPath(file, 1), second}));
    EXPECT_TRUE(fileContents(second) == mainBefore) << "the damaged store was not set aside whole";
    EXPECT_TRUE(fileContents(second.string() + "-wal") == walBefore) << "its log was not set aside whole";
    EXPECT_FALSE(fs::exists(wal));
    // A fresh store starts in its place.
    EXPECT_FALSE(store->openStore());
    EXPECT_FALSE(store->performAndWait([](StoreSession& s) {
        SQLite::Statement kept(s.db(), "SELECT count(*) FROM sqlite_master WHERE name = 'kept'");
        ASSERT_TRUE(kept.executeStep());
        EXPECT_EQ(kept.getColumn(0).getInt(), 0);
    }));
    store->removePersistentStores();
}

std::shared_ptr<void> nothingHeld() { return nullptr; }

INSTANTIATE_TEST_SUITE_P(
    Conditions, OnboardingStoreCondition,
    ::testing::Values(
        StoreCondition{"LockedByAnotherConnection", false,
                       [](const fs::path& file) -> std::shared_ptr<void> {
                           auto other = std::make_shared<SQLite::Database>(file.string(), SQLite::OPEN_READWRITE);
                           other->exec("PRAGMA locking_mode = EXCLUSIVE");
                           other->exec("BEGIN EXCLUSIVE");
                           return other;
                       },
                       "database is locked"},
        StoreCondition{"FullDisk", false, [](const fs::path&) { return nothingHeld(); },
                       "The disk that holds Kestovar's data is full.", true},
        StoreCondition{"NoPermissionOnTheFolder", false, [](const fs::path&) { return nothingHeld(); },
                       "unable to open", false, 0, true},
        StoreCondition{"TruncatedFile", true,
                       [](const fs::path& file) {
                           fs::resize_file(file, fs::file_size(file) / 2);
                           return nothingHeld();
                       }},
        StoreCondition{"ZeroedPage", true,
                       [](const fs::path& file) {
                           overwriteStoreBytes(file, 3 * damageTestPageSize, std::string(damageTestPageSize, '\0'));
                           return nothingHeld();
                       }},
        StoreCondition{"HeaderDamage", true,
                       [](const fs::path& file) {
                           overwriteStoreBytes(file, 0, "not a database!!");
                           return nothingHeld();
                       }},
        // A version no migration leads from.
        StoreCondition{"FailedMigration", true, [](const fs::path&) { return nothingHeld(); }, "", false, 4}),
    [](const ::testing::TestParamInfo<StoreCondition>& info) { return std::string(info.param.name); });


// A disk that fills up while the store is closed: SQLite cannot make the store's shared-memory file and
// calls that a "disk I/O error"; the check says the disk is full, so the user is told what to do.
TEST(OnboardingStoreOnAFullDisk, IsReportedAsAFullDiskAndLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system of its own needs root";
    kestovar::testing::TempDir dir;
    const auto disk = dir.path() / "disk";
    fs::create_directories(disk);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k"), 0) << std::strerror(errno);
    const std::shared_ptr<void> unmount(nullptr, [&disk](void*) { ::umount2(disk.c_str(), MNT_DETACH); });
    {
        auto store = ConfigurationStore::inFolder(disk);
        ASSERT_FALSE(store->openStore());
        store->removePersistentStores();
    }
    const auto file = disk / ConfigurationStore::dbFile;
    ASSERT_FALSE(fs::exists(file.string() + "-shm"));
    const auto before = fileContents(file);
    {
        std::ofstream filler(disk / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {}
    }

    ConfigurationStore::Environment env;
    env.busyTimeout = std::chrono::milliseconds(50);
    auto store = ConfigurationStore::inFolder(disk, env);
    ProfilesStoreMaintenance maintenance(store);
    const auto failure = maintenance.check();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code & 0xff, SQLITE_FULL) << failure->description;
    EXPECT_FALSE(isDamagedStore(*failure));
    store->removePersistentStores();
    EXPECT_TRUE(fileContents(file) == before) << "a full disk changed the store";
}

}  // namespace
}  // namespace kestovar::onboarding::testing
