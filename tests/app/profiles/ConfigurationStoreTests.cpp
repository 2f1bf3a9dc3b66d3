#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "ProfilesTestSupport.h"
#include "app/profiles/StoreSchema.h"
#include "tests/support/Files.h"

namespace kestovar::testing {
namespace {

void insertGroup(StoreSession& session, const std::string& name) {
    SQLite::Statement q(session.db(), "INSERT INTO ProfileItem (displayedName, isGroup) VALUES (?, 1)");
    q.bind(1, name);
    q.exec();
}

std::int64_t itemCount(ConfigurationStore& store) {
    std::int64_t count = -1;
    store.performAndWait([&](StoreSession& s) { count = countRows(s.db(), "SELECT count(*) FROM ProfileItem"); });
    return count;
}

TEST(ConfigurationStore, AFreshFolderGetsAnEmptyStoreOfTheCurrentVersion) {
    StoreHarness h;
    auto store = h.makeStore();
    EXPECT_FALSE(store->needsMigration());
    EXPECT_FALSE(store->openStore());
    ASSERT_TRUE(std::filesystem::exists(h.file()));
    auto db = h.connect();
    EXPECT_EQ(StoreSchema::version(db), StoreSchema::currentVersion);
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM ProfileItem"), 0);
}

TEST(ConfigurationStore, TheApplicationsStoreLivesInTheDataFolder) {
    ScopedFolders folders;
    EXPECT_EQ(ConfigurationStore::shared()->storePath(), folders.root() / "data" / "kestovar" / "Kestovar.sqlite");
}

TEST(ConfigurationStore, OnlyCommittedSavesAreAnnouncedAndAFailedSaveReachesItsCaller) {
    StoreHarness h;
    auto store = h.makeStore();
    std::atomic<int> announced{0};
    auto subscription = store->changes().sink([&](const StoreChange&) { ++announced; });

    EXPECT_FALSE(store->edit([](StoreSession& s) { insertGroup(s, "kept"); }));
    EXPECT_EQ(announced.load(), 1);

    // A commit hook that refuses makes COMMIT fail as a full disk would.
    auto failed = store->edit([](StoreSession& s) {
        insertGroup(s, "lost");
        sqlite3_commit_hook(s.db().getHandle(), [](void*) { return 1; }, nullptr);
    });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->domain, sqliteErrorDomain);
    EXPECT_EQ(announced.load(), 1) << "a failed save must not be announced as a change";
    store->performAndWait([](StoreSession& s) { sqlite3_commit_hook(s.db().getHandle(), nullptr, nullptr); });
    EXPECT_EQ(itemCount(*store), 1);

    // An edit without changes saves nothing and announces nothing.
    EXPECT_FALSE(store->edit([](StoreSession&) {}));
    EXPECT_EQ(announced.load(), 1);
}

TEST(ConfigurationStore, WorkThatDoesNotSaveLeavesNothingBehind) {
    StoreHarness h;
    auto store = h.makeStore();
    EXPECT_FALSE(store->performAndWait([](StoreSession& s) {
        insertGroup(s, "unsaved");
        EXPECT_TRUE(s.hasChanges());
    }));
    auto thrown = store->performAndWait([](StoreSession& s) {
        insertGroup(s, "thrown");
        throw std::runtime_error("editor failed");
    });
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->description, "editor failed");
    EXPECT_EQ(itemCount(*store), 0);
}

TEST(ConfigurationStore, NestedWorkJoinsTheOpenSession) {
    StoreHarness h;
    auto store = h.makeStore();
    EXPECT_FALSE(store->edit([&](StoreSession& outer) {
        insertGroup(outer, "outer");
        store->performAndWait([](StoreSession& inner) { insertGroup(inner, "inner"); });
    }));
    EXPECT_EQ(itemCount(*store), 2);
}

TEST(ConfigurationStore, WorkQueuedForAClosedStoreIsToldSo) {
    StoreHarness h;
    auto store = h.makeStore();
    std::promise<void> started;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<StoreOutcome> first, second;
    store->perform(
        [&started, released](StoreSession&) {
            started.set_value();
            released.wait();
        },
        [&first](StoreOutcome outcome) { first.set_value(outcome); });
    store->perform([](StoreSession&) { ADD_FAILURE() << "ran after the store was closed"; },
                   [&second](StoreOutcome outcome) { second.set_value(outcome); });
    started.get_future().wait();
    store.reset();  // queued work does not keep the store alive
    release.set_value();
    EXPECT_FALSE(first.get_future().get());
    const auto closed = second.get_future().get();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->code, static_cast<int>(StoreErrorCode::noStore));
}

// What the application does before it ends: the edits queued are saved, the connection closes and
// what the log held is in the file; no -wal or -shm stays, and the store stays closed.
TEST(ConfigurationStore, ClosingSavesWhatIsQueuedAndLeavesNoLogBehind) {
    StoreHarness h;
    auto store = h.makeStore();
    const auto companions = [&] {
        std::vector<std::string> found;
        for (const char* suffix : {"-wal", "-shm"})
            if (std::filesystem::exists(h.file().string() + suffix)) found.push_back(suffix);
        return found;
    };
    EXPECT_FALSE(store->edit([](StoreSession& s) { insertGroup(s, "saved"); }));
    std::promise<StoreOutcome> queued;
    store->perform(
        [](StoreSession& s) {
            insertGroup(s, "queued");
            s.save();
        },
        [&queued](StoreOutcome outcome) { queued.set_value(outcome); });
    ASSERT_EQ(companions(), (std::vector<std::string>{"-wal", "-shm"}));

    store->close();
    EXPECT_FALSE(queued.get_future().get());
    EXPECT_EQ(companions(), std::vector<std::string>{});
    {
        auto db = h.connect();
        EXPECT_EQ(countRows(db, "SELECT count(*) FROM ProfileItem"), 2);
    }
    // Later work is told the store is closed, and opens nothing again.
    const auto late = store->edit([](StoreSession& s) { insertGroup(s, "late"); });
    ASSERT_TRUE(late);
    EXPECT_EQ(late->code, static_cast<int>(StoreErrorCode::noStore));
    EXPECT_TRUE(store->openStore());
    EXPECT_EQ(companions(), std::vector<std::string>{});
}

TEST(KnownApplications, GroupsInstalledIdentifiersAndExistingFiles) {
    TempDir dir;
    const auto file = dir.path() / "Tool";
    std::ofstream(file) << "x";
    EXPECT_TRUE(isKnownApplicationOrGroup("kestovar.group.System"));
    EXPECT_TRUE(isKnownApplicationOrGroup(file.string()));
    EXPECT_FALSE(isKnownApplicationOrGroup((dir.path() / "Gone").string()));
    EXPECT_FALSE(isKnownApplicationOrGroup("com.example.not-installed"));
    EXPECT_FALSE(isKnownApplicationOrGroup(""));
}

TEST(ConfigurationStore, AStoreOfAnotherVersionDoesNotOpenUntilMigrated) {
    StoreHarness h;
    {
        auto db = SQLite::Database(h.file().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        StoreSchema::create(db);
        StoreSchema::setVersion(db, 5);
    }
    auto store = h.makeStore();
    EXPECT_TRUE(store->needsMigration());
    auto error = store->openStore();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, static_cast<int>(StoreErrorCode::incompatibleVersion));
    EXPECT_FALSE(store->openStore(true)) << "the test-open skips the version check";
}

// Writes a store and snapshots its files while the writer still holds
// committed pages in the WAL, as a crash would leave them.
void makeStoreWithLiveWal(const std::filesystem::path& into) {
    TempDir scratch;
    const auto source = scratch.path() / ConfigurationStore::dbFile;
    {
        auto store = ConfigurationStore::inFolder(scratch.path());
        ASSERT_FALSE(store->edit([](StoreSession& s) { insertGroup(s, "old"); }));
        store->performAndWait([&](StoreSession& s) {
            // Everything so far goes into the main file; what follows stays in the log.
            s.db().exec("COMMIT");
            s.db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
            s.db().exec("PRAGMA wal_autocheckpoint = 0");
            s.db().exec("BEGIN IMMEDIATE");
            for (int i = 0; i < 20; ++i) insertGroup(s, "from the log " + std::to_string(i));
            ASSERT_FALSE(s.save());
            for (const char* suffix : {"", "-wal", "-shm"}) {
                std::filesystem::copy_file(source.string() + suffix, (into / ConfigurationStore::dbFile).string() + suffix);
            }
        });
    }
    ASSERT_GT(std::filesystem::file_size(into / "Kestovar.sqlite-wal"), 0u);
    ASSERT_GT(std::filesystem::file_size(into / "Kestovar.sqlite"), 4096u);
}

TEST(ConfigurationStore, ACorruptStoreIsMovedAsideWithItsLogAndACleanStoreOpens) {
    StoreHarness h;
    makeStoreWithLiveWal(h.dir.path());
    // Damage every page of the main file after the first; the log still holds newer copies of some.
    {
        const auto size = std::filesystem::file_size(h.file());
        std::fstream f(h.file(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4096);
        const std::string garbage(size - 4096, '\xAA');
        f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    const auto wal = fileContents(h.dir.path() / "Kestovar.sqlite-wal");
    // An older rescued copy is kept: the new one goes beside it.
    std::ofstream(h.dir.path() / "Kestovar.sqlite.previous") << "older copy";
    std::ofstream(h.dir.path() / "Kestovar.sqlite.previous-wal") << "older log";

    auto store = h.makeStore();
    const auto error = store->testOpen();
    store->removePersistentStores();
    ASSERT_TRUE(error);
    EXPECT_TRUE(isStoreDamage(*error)) << error->description;
    const auto backup = store->moveCorruptedDatabase();

    EXPECT_FALSE(std::filesystem::exists(h.dir.path() / "Kestovar.sqlite"));
    EXPECT_FALSE(std::filesystem::exists(h.dir.path() / "Kestovar.sqlite-wal"));
    EXPECT_FALSE(std::filesystem::exists(h.dir.path() / "Kestovar.sqlite-shm"));
    EXPECT_EQ(fileContents(h.dir.path() / "Kestovar.sqlite.previous"), "older copy");
    EXPECT_EQ(fileContents(h.dir.path() / "Kestovar.sqlite.previous-wal"), "older log");
    ASSERT_EQ(backup, h.dir.path() / "Kestovar.sqlite.previous.2");
    EXPECT_TRUE(fileContents(backup->string() + "-wal") == wal) << "the log moved unchanged";
    EXPECT_TRUE(std::filesystem::exists(backup->string() + "-shm"));

    // The next use starts from an empty, sound store.
    EXPECT_EQ(itemCount(*store), 0);
    store->performAndWait([](StoreSession& s) {
        SQLite::Statement check(s.db(), "PRAGMA integrity_check");
        ASSERT_TRUE(check.executeStep());
        EXPECT_EQ(check.getColumn(0).getString(), "ok");
    });
}

// A store another connection holds locked is the user's data as it is: it is
// reported unavailable, never moved aside.
TEST(ConfigurationStore, ALockedStoreIsLeftAloneAtStartUp) {
    StoreHarness h;
    {
        auto store = h.makeStore();
        ASSERT_FALSE(store->edit([](StoreSession& s) { insertGroup(s, "kept"); }));
        store->removePersistentStores();
    }
    auto other = std::make_unique<SQLite::Database>(h.file().string(), SQLite::OPEN_READWRITE);
    other->exec("PRAGMA locking_mode = EXCLUSIVE");
    other->exec("BEGIN EXCLUSIVE");
    const auto before = fileContents(h.file());

    ConfigurationStore::Environment env;
    env.clock = h.clock;
    env.busyTimeout = std::chrono::milliseconds(50);
    auto store = ConfigurationStore::inFolder(h.dir.path(), env);
    const auto error = store->testOpen();
    store->removePersistentStores();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code & 0xff, SQLITE_BUSY) << error->description;
    EXPECT_FALSE(isStoreDamage(*error)) << "busy is no damage: nothing may move it aside";
    EXPECT_TRUE(fileContents(h.file()) == before);
    EXPECT_FALSE(std::filesystem::exists(store->previousPath()));

    other.reset();  // the other connection ends: the profiles are all there
    EXPECT_FALSE(store->testOpen());
    store->removePersistentStores();
    EXPECT_EQ(itemCount(*store), 1);
}

// Another process (here another connection) holds the store locked while the application runs:
// the main queue's calls and the work queued before them report the store busy instead of
// waiting out the busy timeout, and a quit closes the store at once. The lock is held until
// all of that has happened, so every outcome below came without it; the timeout is long so
// that a wait for it could not pass for a prompt answer.
TEST(ConfigurationStore, ALockedStoreHoldsUpNeitherTheMainQueueNorTheQuit) {
    StoreHarness h;
    ConfigurationStore::Environment env;
    env.clock = h.clock;
    env.busyTimeout = std::chrono::seconds(30);
    auto store = ConfigurationStore::inFolder(h.dir.path(), env);
    ASSERT_FALSE(store->edit([](StoreSession& s) { insertGroup(s, "kept"); }));
    store->removePersistentStores();  // the lock is taken while the store's connection is closed, as between two uses

    auto other = std::make_unique<SQLite::Database>(h.file().string(), SQLite::OPEN_READWRITE);
    other->exec("PRAGMA locking_mode = EXCLUSIVE");
    other->exec("BEGIN EXCLUSIVE");
    const auto isBusy = [](const StoreOutcome& outcome) { return outcome && (outcome->code & 0xff) == SQLITE_BUSY; };
    // Well under the busy timeout: a call that waited for the lock would take all of it.
    const auto promptly = [&](std::chrono::steady_clock::duration took) { return took < *env.busyTimeout / 2; };

    // A save of the store's own queue waits for the lock; the main queue asks for the profiles meanwhile.
    std::promise<StoreOutcome> background;
    store->perform([](StoreSession& s) { insertGroup(s, "queued"); s.save(); },
                   [&background](StoreOutcome outcome) { background.set_value(outcome); });
    auto began = std::chrono::steady_clock::now();
    std::int64_t count = -1;
    const auto asked = store->performAndWait(
        [&](StoreSession& s) { count = countRows(s.db(), "SELECT count(*) FROM ProfileItem"); });
    EXPECT_TRUE(promptly(std::chrono::steady_clock::now() - began));
    EXPECT_TRUE(isBusy(asked)) << (asked ? asked->description : "no error");
    EXPECT_EQ(count, -1);
    const auto queuedBefore = background.get_future().get();
    EXPECT_TRUE(isBusy(queuedBefore)) << (queuedBefore ? queuedBefore->description : "no error");

    // The quit: work of the store's queue waits for the lock, or is about to, when the store closes.
    std::promise<StoreOutcome> waiting;
    store->perform([](StoreSession& s) { insertGroup(s, "waiting"); s.save(); },
                   [&waiting](StoreOutcome outcome) { waiting.set_value(outcome); });
    began = std::chrono::steady_clock::now();
    store->close();
    EXPECT_TRUE(promptly(std::chrono::steady_clock::now() - began));
    const auto cutShort = waiting.get_future().get();
    EXPECT_TRUE(isBusy(cutShort)) << (cutShort ? cutShort->description : "no error");

    other.reset();
    // Nothing that was refused reached the file, and the closed store stays closed.
    auto db = h.connect();
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM ProfileItem"), 1);
    const auto late = store->performAndWait([](StoreSession&) {});
    ASSERT_TRUE(late);
    EXPECT_EQ(late->code, static_cast<int>(StoreErrorCode::noStore));
}

TEST(ConfigurationStore, StartUpOpensASoundStoreAndResetsOnRequest) {
    StoreHarness h;
    auto store = h.makeStore();
    ASSERT_FALSE(store->edit([](StoreSession& s) { insertGroup(s, "kept"); }));
    EXPECT_FALSE(store->testOpen());
    store->removePersistentStores();
    EXPECT_EQ(itemCount(*store), 1);

    // A requested reset moves the store aside unopened.
    store->removePersistentStores();
    EXPECT_EQ(store->moveCorruptedDatabase(), store->previousPath());
    EXPECT_TRUE(std::filesystem::exists(store->previousPath()));
    EXPECT_EQ(itemCount(*store), 0);
}

TEST(ConfigurationStore, MovingAsideWithoutAStoreStillGivesAnEmptyStore) {
    StoreHarness h;
    auto store = h.makeStore();
    store->moveCorruptedDatabase();
    EXPECT_FALSE(std::filesystem::exists(store->previousPath()));
    EXPECT_EQ(itemCount(*store), 0);
}

// The store holds the user's profiles and applications: only the user may read
// it, whatever the umask, also when an earlier run left it open to others.
TEST(ConfigurationStore, TheStoreAndItsLogAreTheUsersAlone) {
    const auto modeOf = [](const std::filesystem::path& path) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return -1;
        return static_cast<int>(info.st_mode & 0777);
    };
    struct Case {
        const char* name;
        bool existing;
    };
    for (const Case c : {Case{"a new store", false}, Case{"a store made open to others", true}}) {
        SCOPED_TRACE(c.name);
        StoreHarness h;
        const mode_t previous = ::umask(022);
        if (c.existing) {
            auto first = h.makeStore();
            ASSERT_FALSE(first->edit([](StoreSession& s) { insertGroup(s, "kept"); }));
            first.reset();
            for (const char* suffix : {"", "-wal", "-shm"})
                ::chmod((h.file().string() + suffix).c_str(), 0644);
        }
        auto store = h.makeStore();
        ASSERT_FALSE(store->edit([](StoreSession& s) { insertGroup(s, "new"); }));
        ::umask(previous);
        EXPECT_EQ(modeOf(h.file()), 0600);
        for (const char* suffix : {"-wal", "-shm"}) {
            const auto companion = std::filesystem::path(h.file().string() + suffix);
            if (std::filesystem::exists(companion)) {
                EXPECT_EQ(modeOf(companion), 0600) << suffix;
            }
        }
        EXPECT_EQ(itemCount(*store), c.existing ? 2 : 1);
    }
}

}  // namespace
}  // namespace kestovar::testing
