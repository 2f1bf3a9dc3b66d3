/*
 * Kills a separate writer process with SIGKILL while it edits a store, then opens that store and
 * looks for the edits. The writer reports the number of each committed edit over a pipe, and the
 * highest number read is the least the store must hold. Two rounds run on the same folder, so the
 * second writes into a store that has already survived a kill.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "ProfilesTestSupport.h"
#include "app/profiles/Profile.h"

namespace kestovar::testing {
namespace {

// Starts the writer on the folder; its stdout comes back through a pipe.
pid_t startWriter(const std::filesystem::path& folder, int& readEnd) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    // Between fork and exec the child makes just async-signal-safe calls. If exec fails, _exit
    // ends it without running the parent's exit handlers or flushing its copied buffers.
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execl(KESTOVAR_EDIT_WRITER, KESTOVAR_EDIT_WRITER, folder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent's write end is closed by now, so the writer's death ends the stream. With it
    // open, reading to the end would block for ever.
    readEnd = fds[0];
    return pid;
}

TEST(StoreCrash, KillingTheWriterMidStreamKeepsEveryCommittedEdit) {
    StoreHarness harness;
    for (const long killAfter : {40L, 113L}) {
        SCOPED_TRACE(killAfter);
        int readEnd = -1;
        const pid_t pid = startWriter(harness.dir.path(), readEnd);
        ASSERT_GT(pid, 0);
        FILE* lines = ::fdopen(readEnd, "r");
        ASSERT_NE(lines, nullptr);
        long committed = -1;
        char buffer[64];
        // Reported so far is committed; kill while the writer is in the middle of further edits.
        while (committed < killAfter && std::fgets(buffer, sizeof buffer, lines)) committed = std::stol(buffer);
        ::kill(pid, SIGKILL);
        // The pipe can still hold numbers printed before the kill took effect. Reading on after
        // the wait raises `committed` to the last complete report, so those edits are checked too.
        int status = 0;
        ::waitpid(pid, &status, 0);
        while (std::fgets(buffer, sizeof buffer, lines)) committed = std::stol(buffer);
        std::fclose(lines);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << status;
        ASSERT_GE(committed, killAfter);

        auto store = harness.makeStore();
        const auto error = store->testOpen();
        store->removePersistentStores();
        ASSERT_FALSE(error) << error->description;
        store->performAndWait([&](StoreSession& s) {
            std::set<std::string> names;
            for (const auto& p : Profile::fetchAll(s)) names.insert(p.displayedName);
            for (long i = 0; i <= committed; ++i) {
                ASSERT_TRUE(names.count("Edit " + std::to_string(i))) << "edit " << i << " was committed";
            }
            const auto counter = Profile::find("Counter", s);
            ASSERT_TRUE(counter);
            // The writer can die after a commit but before reporting it, so the store may be ahead
            // of `committed`; hence a lower bound and not an exact value.
            EXPECT_GE(counter->trafficLimit, committed);
            SQLite::Statement check(s.db(), "PRAGMA integrity_check");
            ASSERT_TRUE(check.executeStep());
            EXPECT_EQ(check.getColumn(0).getString(), "ok");
        });
        // The next round writes on into the same store.
        std::filesystem::remove(store->previousPath());
    }
}

}  // namespace
}  // namespace kestovar::testing
