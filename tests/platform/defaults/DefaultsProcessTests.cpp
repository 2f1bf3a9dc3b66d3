// Several processes on one defaults file: what the launcher and the
// application do with the shared suite.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>

#include "platform/defaults/PlistJson.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/platform/defaults/DefaultsTestSupport.h"

// Handed to posix_spawn below, so the child inherits this process's environment. That carries
// KESTOVAR_CONFIG_DIR as ScopedConfigDir set it, and the child therefore writes into the same
// temporary folder.
extern char** environ;

namespace kestovar {
namespace {

using testing::Recorder;
using testing::ScopedConfigDir;

pid_t spawnWriter(const std::string& domain, const std::string& name, const std::string& value) {
    std::vector<std::string> args = {KESTOVAR_DEFAULTS_WRITER, domain, name, value};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must stay alive and unchanged until
    // posix_spawn has returned. The null pointer added afterwards marks the end of the list.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

// Gives the exit code of the child, or -1 when a signal ended it. The writer tool exits with 0
// once its change is stored, 1 when storing failed and 2 for unusable arguments.
int waitExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runWriter(const std::string& domain, const std::string& name, const std::string& value) {
    return waitExit(spawnWriter(domain, name, value));
}

TEST(DefaultsAcrossProcesses, AnotherProcessWriteIsReadAndObserved) {
    ScopedConfigDir config;
    UserDefaults suite(kGroupDefaultsSuite);
    UserDefaults standard(kStandardDefaultsDomain);
    Recorder<std::optional<PlistValue>> seen;
    // Declared after the recorder, so it is destroyed first: the callback keeps a pointer to the
    // recorder.
    auto observation = suite.observe("LastSessionLaunch", seen.callback());

    const Date launched = Date::sinceReferenceDate(760000000.5);
    ASSERT_EQ(runWriter(std::string(kGroupDefaultsSuite), "LastSessionLaunch",
                        plistToJson(PlistValue(launched)).dump()),
              0);
    // The write comes from outside this process and arrives on another thread at some later time,
    // hence a wait rather than a direct comparison.
    ASSERT_TRUE(seen.waitForLatest(PlistValue(launched)));
    EXPECT_EQ(seen.values().front(), std::nullopt);
    EXPECT_EQ(suite.dateValue("LastSessionLaunch"), launched);
    EXPECT_EQ(standard.object("LastSessionLaunch"), std::nullopt);

    // A removal elsewhere comes back as absent.
    ASSERT_EQ(runWriter(std::string(kGroupDefaultsSuite), "LastSessionLaunch", "--remove"), 0);
    ASSERT_TRUE(seen.waitForLatest(std::nullopt));
    EXPECT_EQ(suite.object("LastSessionLaunch"), std::nullopt);
}

TEST(DefaultsAcrossProcesses, ConcurrentWritersKeepEachOthersValues) {
    ScopedConfigDir config;
    UserDefaults mine(kGroupDefaultsSuite);
    mine.set("Mine", "kept");
    constexpr int kWriters = 12;
    std::vector<pid_t> pids;
    for (int i = 0; i < kWriters; ++i)
        pids.push_back(spawnWriter(std::string(kGroupDefaultsSuite), "Key" + std::to_string(i), std::to_string(i)));
    // These writes overlap with the twelve children. A writer that saved its own idea of the whole
    // file without merging would drop keys that another had just added.
    for (int i = 0; i < kWriters; ++i) mine.set("Own" + std::to_string(i), i);
    for (pid_t pid : pids) {
        ASSERT_EQ(waitExit(pid), 0);
    }

    // Read only after every child has exited and the local set calls have returned, so no writer
    // of this test is still at work.
    std::ifstream in(mine.filePath());
    auto object = nlohmann::json::parse(in);
    EXPECT_EQ(object["Mine"], "kept");
    for (int i = 0; i < kWriters; ++i) {
        EXPECT_EQ(object["Key" + std::to_string(i)], i);
        EXPECT_EQ(object["Own" + std::to_string(i)], i);
    }
    // The store catches up with the file through its watcher.
    Recorder<std::optional<PlistValue>> last;
    // The child parsed its argument "11" as JSON, so the value to wait for is the integer 11, not
    // a string.
    auto observation = mine.observe("Key" + std::to_string(kWriters - 1), last.callback());
    EXPECT_TRUE(last.waitForLatest(PlistValue(kWriters - 1)));
}

}  // namespace
}  // namespace kestovar
