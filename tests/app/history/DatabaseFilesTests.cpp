// A database's files moved together: the -wal and -shm before the main file,
// and all or none of them.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/history/DatabaseFiles.h"
#include "app/history/HistoryRecovery.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace kestovar::testing {
namespace {

// Checks that a database's main, -wal and -shm files move as one group, both when the move
// succeeds and when it can't. Each file gets its own text, so a check after the move tells which
// file landed where. The order of the renames can't be read from the end state, so a recorder
// takes it from the kernel's inotify events. It has to be created before the move, because a watch
// reports only what happens after it is added.
void writeDatabaseFileSet(const std::filesystem::path& file) {
    std::ofstream(file) << "main";
    std::ofstream(file.string() + "-wal") << "log";
    std::ofstream(file.string() + "-shm") << "index";
}

// The names renamed away from `folder`, in the order it happened.
class RenameRecorder {
public:
    explicit RenameRecorder(const std::filesystem::path& folder) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_FROM);
    }
    ~RenameRecorder() { ::close(fd_); }
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        alignas(inotify_event) char buffer[4096];
        // The descriptor doesn't block, so once the queued events are drained read returns -1 and
        // the loop ends instead of waiting for another rename.
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len) result.emplace_back(event->name);
                // Records differ in size: len counts the name with its padding, so the next event
                // starts after the header plus len bytes.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return result;
    }

private:
    int fd_;
};

TEST(DatabaseFiles, ADamagedHistoryMovesItsCompanionsBeforeItsMainFile) {
    TempDir dir;
    const auto file = dir.path() / "history.sqlite3";
    writeDatabaseFileSet(file);
    RenameRecorder renames(dir.path());
    const auto aside = moveDamagedFileAside(file, Date::sinceUnixEpoch(1'700'000'000));
    ASSERT_TRUE(aside);
    EXPECT_EQ(renames.names(), (std::vector<std::string>{"history.sqlite3-wal", "history.sqlite3-shm", "history.sqlite3"}));
    EXPECT_EQ(fileContents(*aside), "main");
    EXPECT_EQ(fileContents(aside->string() + "-wal"), "log");
    EXPECT_EQ(fileContents(aside->string() + "-shm"), "index");
    EXPECT_FALSE(databaseFilesExist(file));
}

TEST(DatabaseFiles, AMoveThatCannotFinishPutsBackWhatItMoved) {
    TempDir dir;
    const auto file = dir.path() / "Kestovar.sqlite";
    writeDatabaseFileSet(file);
    const auto taken = dir.path() / "Kestovar.sqlite.previous";
    // Only the main file's target is taken. The targets for -wal and -shm are free, so these two
    // could move and would then have to come back.
    std::ofstream(taken) << "an earlier copy";
    std::string error;
    EXPECT_FALSE(moveDatabaseFiles(file, taken, error));
    EXPECT_NE(error.find("Kestovar.sqlite.previous"), std::string::npos) << error;
    EXPECT_EQ(fileContents(file), "main");
    EXPECT_EQ(fileContents(file.string() + "-wal"), "log");
    EXPECT_EQ(fileContents(file.string() + "-shm"), "index");
    EXPECT_EQ(fileContents(taken), "an earlier copy");
    EXPECT_FALSE(std::filesystem::exists(taken.string() + "-wal"));
}

}  // namespace
}  // namespace kestovar::testing
