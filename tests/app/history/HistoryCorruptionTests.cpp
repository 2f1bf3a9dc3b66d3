// Damaged history files: each is set aside whole, a new history starts, and
// the user is told once; a file that cannot be opened at all is left alone.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "HistoryTestSupport.h"
#include "app/history/ApplicationSupport.h"
#include "platform/log/Log.h"
#include "tests/support/Files.h"

namespace kestovar::testing {
namespace {

// SQLite numbers pages from 1, so page n starts at (n - 1) * pageSize, page 3 at byte 8192. The
// damage offsets below are right only while the history file has pages of this size.
constexpr std::int64_t pageSize = 4096;

// Opening with in and out together keeps the existing content, where out alone would empty the
// file first. This mode creates nothing, so the file must already exist.
void overwrite(const std::filesystem::path& path, std::int64_t offset, const std::string& bytes) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(offset);
    out << bytes;
}

// sqlite_master lists indexes beside tables, so an index name works here too. The name must exist
// in the schema. The connection closes on return, before a caller writes its damage into the file.
std::int64_t rootPageOf(const std::filesystem::path& file, const std::string& table) {
    SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
    SQLite::Statement query(db, "SELECT rootpage FROM sqlite_master WHERE name = ?");
    query.bind(1, table);
    query.executeStep();
    return query.getColumn(0).getInt64();
}

// A history with a few hundred samples over many pages, closed.
void fill(StoreHarness& harness) {
        auto store = harness.open();
        ASSERT_TRUE(store);
        const UUID session = UUID::random();
        // 40 minutes with 20 hosts each give 800 samples, and since the minute is part of the
        // name, 800 different domains.
        for (int minute = 0; minute < 40; ++minute) {
            SampleSet set;
            set.interval = DateInterval{referenceNow() + minute * 60.0, referenceNow() + minute * 60.0 + 60.0};
            set.sessionId = session;
            set.sessionType = Session::SessionType::filtering;
            DomainTraffic remote;
            for (int d = 0; d < 20; ++d) remote[fmt::format("host{}.example{}.com", d, minute)] = delta(100 + d);
            set.entries["app.browser"].remote = std::move(remote);
            store->save(std::move(set));
        }
        // The saves above pass no callback, so this is where they are waited for. The store then
        // closes as it leaves scope, and the damage meets a finished file.
        store->waitForPendingWork();
}

TEST(HistoryCorruption, ADamagedFileIsSetAsideWholeAndANewHistoryStarts) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
        bool keepWal;  // the damaged file comes with a -wal the crash left behind
    };
    // Half of a whole number of 4096-byte pages plus 100 is never a page boundary, so the
    // truncated file ends inside a page. The header text is 16 bytes, as long as the SQLite
    // signature it replaces.
    const Case cases[] = {
        {"truncated",
         [](const std::filesystem::path& file) {
             std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2 + 100);
         },
         false},
        {"zeroed page",
         [&](const std::filesystem::path& file) {
             // The first byte of a b-tree page is its type, and zero is not a valid type.
             overwrite(file, (rootPageOf(file, "sample") - 1) * pageSize, std::string(pageSize, '\0'));
         },
         false},
        {"damaged b-tree page",
         [&](const std::filesystem::path& file) {
             // The cell pointers of an index that no opening step reads point into nowhere.
             const auto page = rootPageOf(file, "domain_on_base");
             // An interior page has a 12-byte header with its cell pointers right behind it; on a
             // leaf, with 8 bytes, this offset is the third pointer. The 16 bytes replace eight
             // two-byte pointers with 65535, far outside a 4096-byte page.
             overwrite(file, (page - 1) * pageSize + 12, std::string(16, '\xff'));
         },
         false},
        {"header damage",
         [](const std::filesystem::path& file) { overwrite(file, 0, "Not a database!!"); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreHarness harness;
        fill(harness);
        // A failed ASSERT inside fill returns only from fill, so the test has to stop itself here.
        // A failed check in an earlier case stops it too.
        if (HasFailure()) return;
        std::string walBytes;
        if (c.keepWal) {
            // A writer that died before its checkpoint: its -wal and -shm stay.
            SQLite::Database writer(harness.file().string(), SQLite::OPEN_READWRITE);
            // Without this, closing the last connection would copy the -wal into the main file and
            // delete it.
            sqlite3_db_config(writer.getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            writer.exec("PRAGMA wal_autocheckpoint = 0");
            // This row is what fills the -wal. It is written before the damage, as SQLite would
            // refuse the file once its header is gone.
            writer.exec("INSERT INTO appEntry (key) VALUES ('app.late')");
        }
        c.damage(harness.file());
        // Read after the damage and before the store opens the file, as the reference for the byte
        // comparisons below.
        const std::string damaged = fileContents(harness.file());
        if (c.keepWal) {
            walBytes = fileContents(harness.file().string() + "-wal");
            ASSERT_FALSE(walBytes.empty());
        }

        LogCapture log;
        auto store = harness.open();
        ASSERT_TRUE(store);
        EXPECT_FALSE(store->inMemory());
        EXPECT_TRUE(log.contains("History", "History database is damaged: ")) << c.name;

        // Told once, with where the old file is.
        const auto published = store->recoveryNotice().get();
        ASSERT_TRUE(published);
        // Reading recoveryNotice leaves the notice in place, while taking it clears it for both
        // calls. The published copy therefore has to be read first.
        const auto notice = store->takeRecoveryNotice();
        ASSERT_TRUE(notice);
        EXPECT_FALSE(store->takeRecoveryNotice());
        EXPECT_FALSE(store->recoveryNotice().get());
        EXPECT_EQ(notice->kind, HistoryRecovery::Kind::setAside);
        EXPECT_EQ(notice->setAsidePath, published->setAsidePath);
        // rfind with position 0 matches only at the start of the name, so whatever follows the
        // prefix is left open.
        EXPECT_EQ(notice->setAsidePath.filename().string().rfind("history.sqlite3.corrupt-", 0), 0u)
            << notice->setAsidePath;
        EXPECT_NE(notice->message().find(notice->setAsidePath.string()), std::string::npos);

        // The old file is kept byte for byte, with its companions.
        EXPECT_EQ(fileContents(notice->setAsidePath), damaged);
        if (c.keepWal) {
            EXPECT_EQ(fileContents(notice->setAsidePath.string() + "-wal"), walBytes);
            EXPECT_TRUE(std::filesystem::exists(notice->setAsidePath.string() + "-shm"));
        }

        // The new history works.
        std::promise<void> saved;
        SampleSet set;
        set.interval = DateInterval{referenceNow(), referenceNow() + 60.0};
        set.sessionId = UUID::random();
        set.entries["app.after"].remote = DomainTraffic{{"a.example.com", delta(7)}};
        store->save(std::move(set), [&] { saved.set_value(); });
        // The callback refers to the local promise, and the query below needs the saved row, so
        // both depend on this wait.
        saved.get_future().get();
        const auto traffic = harness.traffic(*store, everything(), false);
        // One application only: a row carried over from the damaged file would show up as
        // app.browser.
        ASSERT_EQ(traffic.size(), 1u);
        EXPECT_EQ(traffic.at("app.after").remote.at("a.example.com").value.input, 7);
        store.reset();

        // A second opening finds a sound file and tells nothing.
        auto again = harness.open();
        ASSERT_TRUE(again);
        EXPECT_FALSE(again->takeRecoveryNotice());
        EXPECT_EQ(fileContents(notice->setAsidePath), damaged);
    }
}

TEST(HistoryCorruption, AFileThatCannotBeOpenedIsLeftAloneAndThisRunKeepsItsHistoryInMemory) {
    StoreHarness harness;
    // A folder where the file should be: not damage, so nothing is moved.
    std::filesystem::create_directories(harness.file() / "keep");
    LogCapture log;
    auto result = HistoryStore::openFile(harness.file(), harness.environment());
    // The opening succeeds even though the path is a folder; the fallback shows in inMemory and in
    // the notice.
    ASSERT_TRUE(result.ok());
    auto store = result.value();
    store->waitForPendingWork();
    EXPECT_TRUE(store->inMemory());
    const auto notice = store->takeRecoveryNotice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->kind, HistoryRecovery::Kind::unavailable);
    EXPECT_TRUE(log.contains("History", "History database unavailable: "));
    EXPECT_TRUE(std::filesystem::exists(harness.file() / "keep"));
    EXPECT_FALSE(log.contains("History database is damaged"));
}

TEST(HistoryFolder, TheFileAndItsFolderAreTheUsersAlone) {
    StoreHarness harness;
    // With this umask, default modes would be 0755 for folders and 0644 for files, so the stricter
    // modes below must come from the store. The umask belongs to the whole process and is put back
    // before the first assertion can return.
    const mode_t previous = umask(022);
    TempDir data;
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    // A folder left by an earlier version with the umask's modes is closed too.
    std::filesystem::create_directories(data.path() / "kestovar");
    chmod((data.path() / "kestovar").c_str(), 0755);
    auto result = HistoryStore::open(harness.environment());
    umask(previous);
    unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(result.ok());
    // The store stays open during the checks, because SQLite normally removes -wal and -shm when
    // the last connection closes.
    auto store = result.value();
    store->waitForPendingWork();
    const auto modeOf = [](const std::filesystem::path& path) {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        // The mask drops the file type bits: 0100600 becomes 0600.
        return st.st_mode & 0777;
    };
    const auto file = data.path() / "kestovar" / "history.sqlite3";
    EXPECT_EQ(modeOf(data.path() / "kestovar"), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.string() + "-wal"), 0600u);
    EXPECT_EQ(modeOf(file.string() + "-shm"), 0600u);
}

TEST(HistoryFolder, WithoutHomeInTheEnvironmentTheAccountsHomeIsUsedNeverATempFolder) {
    const char* home = std::getenv("HOME");
    // Copied, because the pointer from getenv may not survive the unsetenv below.
    const std::string savedHome = home ? home : "";
    const passwd* account = getpwuid(getuid());
    ASSERT_TRUE(account && account->pw_dir);
    const std::filesystem::path expected = std::filesystem::path(account->pw_dir) / ".local" / "share" / "kestovar";
    // Whatever this test creates under the account's home goes again.
    std::vector<std::filesystem::path> created;
    // Walks from the deepest folder up, so the removal below meets children before parents. If
    // only .local exists, the list is share/kestovar, then share.
    for (auto p = expected; p != std::filesystem::path(account->pw_dir); p = p.parent_path()) {
        if (!std::filesystem::exists(p)) created.push_back(p);
    }
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
    const auto folder = applicationSupportDirectory();
    // Restored before the assertions, which could leave the test early. A HOME that was unset or
    // empty stays unset.
    if (!savedHome.empty()) setenv("HOME", savedHome.c_str(), 1);
    for (const auto& p : created) std::filesystem::remove(p);
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, expected);
}

}  // namespace
}  // namespace kestovar::testing
