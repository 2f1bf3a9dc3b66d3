// The launch pieces: where the program may run from, the start-up action from
// the command line, one instance per user and the bounded login stall.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/shell/LaunchStall.h"
#include "messaging/loginitem/LoginItemController.h"
#include "app/shell/LaunchDefaults.h"
#include "app/shell/PathCheck.h"
#include "platform/sysext/RunMode.h"
#include "app/shell/SingleInstanceLock.h"
#include "app/shell/StartupAction.h"
#include "platform/log/Log.h"
#include "shared/settings/Keys.h"
#include <sys/wait.h>
#include "tests/app/shell/ShellTestSupport.h"

namespace kestovar {
namespace {

namespace fs = std::filesystem;
using shell_test::Sandbox;
using shell_test::ScopedScriptedAlerts;

// A staged bundle with an executable at <root>/<relative>/Contents/bin/Kestovar.
fs::path stageBundle(const fs::path& root, const fs::path& relative) {
    const auto bin = root / relative / "Contents" / "bin";
    fs::create_directories(bin);
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before its path is returned. The tests hand this path to the location check and
    // never run it.
    std::ofstream(bin / "Kestovar") << "#!/bin/true\n";
    return bin / "Kestovar";
}

// One row of the table below. The executable is given as a function rather than a path because its
// tree can be built only once the row's temporary folder exists.
struct LocationCase {
    const char* name;
    // Builds the executable to judge below `root`; the allowed folder is root/"installed".
    std::function<fs::path(const fs::path& root)> executable;
    bool allowed;
    const char* rootFolderSuffix;  // the log's root folder ends with this ("" = not checked)
};

// A row passes when the verdict on the path it built matches `allowed`, with root/"installed" as
// the single allowed folder. The "installed-old" row shows that folders are compared as whole
// names: a plain text prefix test would accept "installed-old/Kestovar" because it begins with
// "installed".
TEST(PathCheck, JudgesTheCanonicalExecutableAgainstTheAllowedFolders) {
    const std::vector<LocationCase> cases{
        {"inside", [](const fs::path& root) { return stageBundle(root, "installed/Kestovar"); }, true, ""},
        {"deeper inside", [](const fs::path& root) { return stageBundle(root, "installed/Utilities/Kestovar"); }, true,
         ""},
        {"symlink into",
         [](const fs::path& root) {
             // The path returned here runs through "links", which is not allowed. It is accepted
             // because the link resolves to installed/Kestovar, so the verdict rests on the
             // resolved path.
             const auto real = stageBundle(root, "installed/Kestovar");
             fs::create_directories(root / "links");
             fs::create_directory_symlink(root / "installed" / "Kestovar", root / "links" / "Kestovar");
             return root / "links" / "Kestovar" / "Contents" / "bin" / "Kestovar";
         },
         true, ""},
        {"a copy elsewhere", [](const fs::path& root) { return stageBundle(root, "Downloads/Kestovar"); }, false, ""},
        {"a folder that only starts like the allowed one",
         [](const fs::path& root) { return stageBundle(root, "installed-old/Kestovar"); }, false, ""},
        {"a symlink out of the allowed folder",
         [](const fs::path& root) {
             // The reverse of the row with the link into the folder: the path as written starts
             // with the allowed folder, but it resolves to Downloads/Kestovar and is refused.
             // Judging the text of the path would let it through.
             stageBundle(root, "Downloads/Kestovar");
             fs::create_directories(root / "installed");
             fs::create_directory_symlink(root / "Downloads" / "Kestovar", root / "installed" / "Kestovar");
             return root / "installed" / "Kestovar" / "Contents" / "bin" / "Kestovar";
         },
         false, ""},
        {"no bundle around the executable",
         [](const fs::path& root) {
             // This file is outside "installed" too, yet it is allowed: with no Contents/bin
             // layout above it there is no bundle whose place could be judged.
             fs::create_directories(root / "loose");
             std::ofstream(root / "loose" / "Kestovar") << "x";
             return root / "loose" / "Kestovar";
         },
         true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row is needed, not just tidy: the first row makes
        // installed/Kestovar a real directory, and a later row creates a symlink of that same
        // name, which would throw if the directory were still there.
        testing::TempDir dir;
        const auto executable = c.executable(dir.path());
        const auto verdict = PathCheck::judge(executable, {dir.path() / "installed"});
        EXPECT_EQ(verdict.allowed, c.allowed);
    }
}

TEST(PathCheck, ARefusedLocationIsLoggedAndShownInACriticalAlertWithQuit) {
    testing::TempDir dir;
    ScopedScriptedAlerts alerts;
    LogCapture log;
    const auto executable = stageBundle(dir.path(), "Downloads/Kestovar");
    EXPECT_FALSE(PathCheck::verifyLocation(executable, {dir.path() / "installed"}));
    ASSERT_EQ(alerts->shown().size(), 1u);
    const auto alert = alerts->shown().front();
    EXPECT_EQ(alert.style, ui::AlertStyle::critical);
    EXPECT_EQ(alert.messageText, "Kestovar cannot run from this location");
    EXPECT_EQ(alert.buttons, std::vector<std::string>{"Quit"});
    // The log names the top folder of the resolved path. For a temporary folder /tmp/abc the first
    // element is "/" and the second "tmp", so the expected text is "rootFolder=/tmp,". The comma
    // pins the end, so a longer path would not match. Both elements are copied, as the canonical
    // path they come from ends with its statement.
    const auto first = *fs::canonical(dir.path()).begin();
    const auto second = *std::next(fs::canonical(dir.path()).begin());
    EXPECT_TRUE(log.contains("Path Check", "rootFolder=" + first.string() + second.string() + ","));

    // Emptied first, so that the last check speaks of the allowed location alone and not of the
    // alert from the refusal above.
    alerts->clear();
    EXPECT_TRUE(PathCheck::verifyLocation(stageBundle(dir.path(), "installed/Kestovar"), {dir.path() / "installed"}));
    EXPECT_TRUE(alerts->shown().empty());
}

TEST(PathCheck, TheInstallPrefixAndThisBuildsBundleAreAllowedInBothModes) {
    // `sudo bash scripts/run` starts the staged bundle as the desktop user in system mode.
    const fs::path staged = fs::path(KESTOVAR_BUNDLE_DIR) / "Contents" / "bin" / "Kestovar";
    const fs::path installed = fs::path(kInstalledApplicationBundle) / "Contents" / "bin" / "Kestovar";
    for (const char* mode : {"session", "system"}) {
        SCOPED_TRACE(mode);
        Sandbox sandbox;
        sandbox.env().set("KESTOVAR_RUN_MODE", std::string(mode));
        const auto folders = PathCheck::allowedFolders();
        ASSERT_FALSE(folders.empty());
        EXPECT_EQ(folders.front(), fs::path(kSystemInstallPrefix));
        EXPECT_TRUE(PathCheck::judge(staged, folders).allowed);
        EXPECT_TRUE(PathCheck::judge(installed, folders).allowed);
        // The counterpart to the two accepted bundles: the folder list must still refuse a bundle
        // in an unrelated place, in either mode.
        testing::TempDir elsewhere;
        EXPECT_FALSE(PathCheck::judge(stageBundle(elsewhere.path(), "Downloads/Kestovar"), folders).allowed);
    }
}

// The seeding copies ProfileType into UserChosenProfileType when no choice is stored: type 2
// without a choice reads back as 2 and is logged, type 2 with choice 1 stays 1 and logs nothing.
// The last row matters most: a stored 0 counts as a choice, so testing the value for zero instead
// of for presence would wrongly turn it into 2.
TEST(LaunchDefaults, UserChosenProfileTypeStartsAsTheProfileTypeOnceAndStaysAfterwards) {
    Sandbox sandbox;
    const struct {
        const char* name;
        std::optional<std::int64_t> profileType;
        std::optional<std::int64_t> chosen;
        std::int64_t expected;
        bool logged;
    } cases[] = {
        {"first run, nothing stored", std::nullopt, std::nullopt, 0, true},
        {"first run with a profile type", 2, std::nullopt, 2, true},
        {"already chosen", 2, 1, 1, false},
        {"already chosen as 0", 2, 0, 0, false},
    };
    for (const auto& c : cases) {
        UserDefaults defaults("local.kestovar.LaunchDefaultsTests");
        // A choice left in the domain by an earlier row would make a first run look already
        // chosen, and the expected log line would not come.
        defaults.removePersistentDomain();
        if (c.profileType) defaults.set("ProfileType", PlistValue(*c.profileType));
        if (c.chosen) defaults.set("UserChosenProfileType", PlistValue(*c.chosen));
        LogCapture logs;
        seedUserChosenProfileType(defaults, Logger("AppDelegate"));
        EXPECT_EQ(defaults.integerValue("UserChosenProfileType"), c.expected) << c.name;
        EXPECT_EQ(logs.contains("User-chosen profile type not set, using profile type"), c.logged) << c.name;
    }
}

TEST(LaunchOptions, TheTwoModifiersAndTheirCombination) {
    struct Case {
        std::vector<std::string> arguments;
        StartupAction action;
        std::vector<std::string> unknown;
    };
    // With both modifiers the uninstall wins in either order, so the result does not depend on
    // which came last. "--reset" is not taken as short for "--reset-database": it is returned as
    // unknown, in the order given, and the action stays none.
    const std::vector<Case> cases{
        {{}, StartupAction::none, {}},
        {{"--reset-database"}, StartupAction::resetDatabase, {}},
        {{"--uninstall-extension"}, StartupAction::uninstallExtension, {}},
        {{"--reset-database", "--uninstall-extension"}, StartupAction::uninstallExtension, {}},
        {{"--uninstall-extension", "--reset-database"}, StartupAction::uninstallExtension, {}},
        {{"--reset", "file.txt"}, StartupAction::none, {"--reset", "file.txt"}},
    };
    for (const auto& c : cases) {
        const auto options = parseLaunchOptions(c.arguments);
        EXPECT_EQ(options.startupAction, c.action);
        EXPECT_EQ(options.unknown, c.unknown);
    }
}

TEST(SingleInstanceLock, ASecondCopyFindsTheLockTakenUntilTheFirstEnds) {
    Sandbox sandbox;
    // Kept on the heap so that the test can release it at a chosen point. The temporary it is made
    // from dies with this statement, so the lock has to survive that.
    auto first = std::make_unique<SingleInstanceLock>(SingleInstanceLock::forCurrentUser());
    EXPECT_EQ(first->outcome(), SingleInstanceLock::Outcome::acquired);
    EXPECT_EQ(first->path(), sandbox.folder("KESTOVAR_RUNTIME_DIR") / "Kestovar.lock");
    {
        // The lock must refuse a second holder within one process as well, which POSIX record
        // locks taken with fcntl would not do. When this object goes out of scope it must leave
        // the first lock in place, as the child process then checks.
        SingleInstanceLock second = SingleInstanceLock::forCurrentUser();
        EXPECT_EQ(second.outcome(), SingleInstanceLock::Outcome::heldElsewhere);
    }
    // Another process sees it taken as well.
    const pid_t child = ::fork();
    if (child == 0) {
        SingleInstanceLock other = SingleInstanceLock::forCurrentUser();
        // The child reports through its exit code. _exit skips destructors and exit handlers, so
        // the child neither runs the cleanup of the copied `first` nor continues the test run.
        _exit(other.outcome() == SingleInstanceLock::Outcome::heldElsewhere ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // WIFEXITED comes first because the exit code means something only if the child ended normally
    // and not by a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child has already been waited for, so no descriptor it inherited can still hold the lock
    // when this one is released.
    first.reset();
    EXPECT_EQ(SingleInstanceLock::forCurrentUser().outcome(), SingleInstanceLock::Outcome::acquired);
}

TEST(SingleInstanceLock, WithoutARuntimeFolderItSaysWhy) {
    Sandbox sandbox;
    sandbox.env().set("KESTOVAR_RUNTIME_DIR", std::nullopt);
    sandbox.env().set("XDG_RUNTIME_DIR", std::nullopt);
    if (::geteuid() == 0) GTEST_SKIP() << "root falls back to the system runtime folder";
    const auto lock = SingleInstanceLock::forCurrentUser();
    // A missing runtime folder has an outcome of its own, so it cannot be mistaken for another
    // running copy.
    EXPECT_EQ(lock.outcome(), SingleInstanceLock::Outcome::unavailable);
    EXPECT_NE(lock.problem().find("XDG_RUNTIME_DIR"), std::string::npos);
}

TEST(LaunchStall, TheUserWrittenDelayIsBounded) {
    EXPECT_EQ(clampedLaunchDelay(0), 0);
    EXPECT_EQ(clampedLaunchDelay(5), 5);
    EXPECT_EQ(clampedLaunchDelay(kLongestLaunchStallSeconds), kLongestLaunchStallSeconds);
    EXPECT_EQ(clampedLaunchDelay(86400), kLongestLaunchStallSeconds);
    // Guards the order of narrowing and bounding: cut to 32 bits first, this value would become -1
    // and end as 0 instead of the upper bound.
    EXPECT_EQ(clampedLaunchDelay(std::numeric_limits<std::int64_t>::max()), kLongestLaunchStallSeconds);
    EXPECT_EQ(clampedLaunchDelay(-7), 0);
}

TEST(LaunchStall, TheApplicationsLoginItemControllerReadsTheBoundedDelay) {
    Sandbox sandbox;
    shell_test::VirtualTime time;
    LogCapture log;
    keys::sessionLaunchDelay().write(86400);
    // Launched by the launcher long ago: the delay is read and logged, nothing waits.
    keys::lastSessionLaunch().write(time.clock().now() - 60);
    // Both keys are written before the controller exists, so the test holds whether they are read
    // on construction or on the call. The launch lies 60 seconds back, more than the 30 that the
    // delay is cut to, so no wait remains.
    auto controller = makeApplicationLoginItemController(sandbox.root() / "Kestovar");
    controller->stallLaunchIfNeeded();
    EXPECT_TRUE(log.contains("LoginItemController", "Requested delay 30s"));
    EXPECT_FALSE(log.contains("Requested delay 86400s"));
}

}  // namespace
}  // namespace kestovar
