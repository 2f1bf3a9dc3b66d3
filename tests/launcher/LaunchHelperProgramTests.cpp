// The staged KestovarLaunchHelper program, run as the session would run it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "platform/defaults/UserDefaults.h"
#include "platform/process/RunningApplications.h"
#include "platform/process/Spawn.h"
#include "tests/platform/process/TestSupport.h"

namespace kestovar {
namespace {

using testing::SessionSandbox;

class LaunchHelperProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox.env().set("KESTOVAR_LOG_QUIET", "1");
    }
    void TearDown() override {
        if (started) ::kill(*started, SIGKILL);
    }
    // Copies the program to `helperBundle`/Contents/bin and runs it to its end.
    int run(const std::filesystem::path& helperBundle) {
        auto program = helperBundle / "Contents" / "bin" / "KestovarLaunchHelper";
        std::filesystem::create_directories(program.parent_path());
        std::filesystem::copy_file(KESTOVAR_LAUNCH_HELPER, program);
        std::error_code error;
        pid_t pid = spawnDetached(program, {{}, false}, error);
        EXPECT_GT(pid, 0) << error.message();
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::optional<pid_t> runningApplication() const {
        for (const auto& app : RunningApplications().list()) {
            if (app.bundleIdentifier == "local.kestovar.Kestovar" && app.bundleURL == std::filesystem::canonical(appBundle()))
                return app.pid;
        }
        return std::nullopt;
    }
    std::filesystem::path appBundle() const { return sandbox.home() / "Kestovar"; }
    std::optional<Date> lastSessionLaunch() const {
        return UserDefaults("QK5ZR2WX9T.local.kestovar.Kestovar").dateValue("LastSessionLaunch");
    }

    SessionSandbox sandbox;
    std::optional<pid_t> started;
};

TEST_F(LaunchHelperProgramTest, StartsTheApplicationOfItsBundleAndRecordsTheTime) {
    if (RunningApplications().isRunning("local.kestovar.Kestovar")) GTEST_SKIP() << "Kestovar runs on this machine";
    testing::writeFile(appBundle() / "Contents" / "Info.plist",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>CFBundleIdentifier</key><string>local.kestovar.Kestovar</string></dict></plist>\n");
    std::filesystem::create_directories(appBundle() / "Contents" / "bin");
    std::filesystem::copy_file(KESTOVAR_FAKE_APPLICATION, appBundle() / "Contents" / "bin" / "Kestovar");

    EXPECT_EQ(run(appBundle() / "Contents" / "Library" / "LoginItems" / "KestovarLaunchHelper"), 0);
    started = runningApplication();
    EXPECT_TRUE(started) << "the application runs on after the launcher has quit";
    EXPECT_TRUE(lastSessionLaunch());
}

TEST_F(LaunchHelperProgramTest, QuitsWhenItsBundleHoldsNoApplication) {
    EXPECT_EQ(run(sandbox.home() / "Downloads" / "KestovarLaunchHelper"), 0);
    EXPECT_FALSE(runningApplication());
    EXPECT_TRUE(lastSessionLaunch());
}

}  // namespace
}  // namespace kestovar
