/*
 * Exercises writeFileAtomically on real folders: content, permissions, recovery after a killed
 * writer, and removal of leftover temporaries. The helpers list a folder's names and read a file
 * back as text, and the tests compare both after a write. The kill test forks a writer, uses
 * inotify to learn when it is busy with its temporary file, kills it, and then lets the parent
 * write again to see that the leftovers go.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/core/AtomicFile.h"
#include "tests/support/TempDir.h"

namespace kestovar {
namespace {

std::set<std::string> atomicFileNamesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

std::string atomicFileContent(const std::filesystem::path& file) {
    std::error_code ec;
    auto bytes = readSmallFile(file, ec, 64 * 1024 * 1024);
    // A failed read returns its reason as text, so the comparison in the test fails with the cause
    // shown instead of dereferencing an empty result.
    return bytes ? *bytes : "unreadable: " + ec.message();
}

TEST(AtomicFile, WritesTheWholeContentAndLeavesOnlyTheFile) {
    testing::TempDir dir;
    // The test does not create "sub", so the write itself has to make the parent folder.
    const auto file = dir.path() / "sub" / "settings.json";
    std::error_code ec;
    ASSERT_TRUE(writeFileAtomically(file, "one", 0600, ec)) << ec.message();
    ASSERT_TRUE(writeFileAtomically(file, "two", 0600, ec)) << ec.message();
    EXPECT_EQ(atomicFileContent(file), "two");
    EXPECT_EQ(atomicFileNamesIn(file.parent_path()), (std::set<std::string>{"settings.json"}));
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, std::filesystem::perms(0600));
}

// A writer killed at any point leaves the file whole (old or new content) and
// nothing else once the next write is done.
TEST(AtomicFile, AWriterKilledMidWriteLeavesNoTemporaryAfterTheNextWrite) {
    testing::TempDir dir;
    const auto file = dir.path() / "settings.json";
    std::error_code ec;
    const std::string before = "before\n";
    ASSERT_TRUE(writeFileAtomically(file, before, 0600, ec));
    const std::string large(16 * 1024 * 1024, 'x');
    for (int round = 0; round < 8; ++round) {
        // Killed once the writer has put bytes into a file of its own: mid-write.
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        // The watch is set before the fork, so changes made by the child cannot happen unobserved.
        ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_MODIFY), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::error_code childError;
            for (;;) writeFileAtomically(file, large, 0600, childError);
        }
        bool midWrite = false;
        alignas(inotify_event) char events[4096];
        while (!midWrite) {
            ssize_t n = ::read(watch, events, sizeof events);
            ASSERT_GT(n, 0);
            // One read can return several events of different lengths: each is a fixed header
            // followed by len bytes of name, so the next one starts after both.
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->len > 0 && std::string(event->name) != "settings.json") midWrite = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        ::close(watch);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        const std::string seen = atomicFileContent(file);
        // The new content is also allowed, because the child keeps running until the signal
        // arrives and may have finished a replacement by then.
        EXPECT_TRUE(seen == before || seen == large) << "a part of " << seen.size() << " bytes";

        ASSERT_TRUE(writeFileAtomically(file, before, 0600, ec)) << ec.message();
        EXPECT_EQ(atomicFileNamesIn(dir.path()), (std::set<std::string>{"settings.json"})) << "round " << round;
        EXPECT_EQ(atomicFileContent(file), before);
    }
}

TEST(AtomicFile, TemporariesLeftByEarlierWritersGoAtTheNextWrite) {
    testing::TempDir dir;
    const auto file = dir.path() / ".local.app.json";
    // A temporary's name is a dot, the target's name, another dot and six characters; the target
    // itself begins with a dot here, hence the two at the start.
    for (const char* leftover : {"..local.app.json.a1B2c3", "..local.app.json.ZZZZZZ"}) std::ofstream(dir.path() / leftover) << "partial";
    // Not ours: another file's temporary, a longer suffix, a file of the user's.
    const std::set<std::string> others{"..local.other.json.a1B2c3", "..local.app.json.a1B2c3d", "..local.app.json.bak"};
    for (const auto& name : others) std::ofstream(dir.path() / name) << "keep";
    std::error_code ec;
    ASSERT_TRUE(writeFileAtomically(file, "{}", 0600, ec)) << ec.message();
    auto expected = others;
    expected.insert(".local.app.json");
    EXPECT_EQ(atomicFileNamesIn(dir.path()), expected);
}

}  // namespace
}  // namespace kestovar
