#include "platform/process/RunningApplications.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>

#include "platform/process/BundlePrograms.h"
#include "platform/process/Spawn.h"
#include "tests/platform/process/TestSupport.h"

namespace kestovar {
namespace {

using testing::ScopedTempDir;
using testing::writeFile;

std::string plist(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries +
           "</dict>\n</plist>\n";
}

TEST(BundlePrograms, TakesOnlyAProgramInsideTheBundle) {
    ScopedTempDir dir;
    const std::pair<const char*, bool> names[] = {{"Test", true}, {"With Space", true}, {"", false},
                                                  {"..", false}, {"../../bin/sh", false}, {"a/b", false}};
    for (const auto& [name, inside] : names) {
        writeFile(dir / "App" / "Contents" / "Info.plist",
                  plist(std::string("<key>CFBundleExecutable</key><string>") + name + "</string>"));
        auto program = programOfBundle(Bundle(dir / "App"));
        EXPECT_EQ(program.has_value(), inside) << name;
        if (inside) {
            EXPECT_EQ(*program, dir / "App" / "Contents" / "bin" / name);
        }
    }
    writeFile(dir / "App" / "Contents" / "Info.plist", plist(""));
    EXPECT_FALSE(programOfBundle(Bundle(dir / "App")));
}

TEST(BundlePrograms, FindsTheBundleOfAProgram) {
    ScopedTempDir dir;
    writeFile(dir / "App" / "Contents" / "Info.plist", plist(""));
    EXPECT_EQ(bundleOfExecutable(dir / "App" / "Contents" / "bin" / "App"), dir / "App");
    EXPECT_FALSE(bundleOfExecutable(dir / "App" / "Contents" / "lib" / "App"));
    EXPECT_FALSE(bundleOfExecutable(dir / "Other" / "Contents" / "bin" / "App"));
    EXPECT_FALSE(bundleOfExecutable("/usr/bin/env"));
}

TEST(RunningApplications, FindsAProgramStartedFromABundle) {
    ScopedTempDir dir;
    auto bundle = dir / "Sleepy";
    writeFile(bundle / "Contents" / "Info.plist",
              plist("<key>CFBundleIdentifier</key><string>local.kestovar.Sleepy</string>"
                    "<key>CFBundleName</key><string>Sleepy</string>"));
    std::filesystem::create_directories(bundle / "Contents" / "bin");
    std::filesystem::copy_file("/bin/sleep", bundle / "Contents" / "bin" / "sleepy");

    RunningApplications running;
    EXPECT_FALSE(running.isRunning("local.kestovar.Sleepy"));
    std::error_code error;
    pid_t pid = spawnDetached(bundle / "Contents" / "bin" / "sleepy", {{"30"}, false}, error);
    ASSERT_GT(pid, 0) << error.message();

    EXPECT_TRUE(running.isRunning("local.kestovar.Sleepy"));
    auto apps = running.list();
    auto app = std::find_if(apps.begin(), apps.end(), [&](const RunningApplication& a) { return a.pid == pid; });
    ASSERT_NE(app, apps.end());
    EXPECT_EQ(app->bundleIdentifier, "local.kestovar.Sleepy");
    EXPECT_EQ(app->bundleURL, std::filesystem::canonical(bundle));
    EXPECT_EQ(app->localizedName, "Sleepy");
    EXPECT_EQ(app->executablePath, std::filesystem::canonical(bundle / "Contents" / "bin" / "sleepy"));
    EXPECT_TRUE(app->identity);
    EXPECT_NE(app->description().find("local.kestovar.Sleepy"), std::string::npos);
    EXPECT_EQ(running.application(pid)->bundleIdentifier, "local.kestovar.Sleepy");

    // Another user's list does not hold it.
    RunningApplications others(ProcessTable(), ::getuid() + 1);
    EXPECT_FALSE(others.isRunning("local.kestovar.Sleepy"));
    EXPECT_FALSE(others.application(pid));

    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_FALSE(running.isRunning("local.kestovar.Sleepy"));
    EXPECT_FALSE(running.application(pid));
}

}  // namespace
}  // namespace kestovar
