/*
 * Checks how a process is traced to the application it belongs to. The cgroup path and the flatpak
 * info text are first parsed on their own as strings. Then a made-up proc folder shows which
 * source wins when a process offers several, and last the running test process is looked up.
 */
#include "platform/process/AppIdentity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/platform/process/TestSupport.h"

namespace kestovar {
namespace {

using Kind = AppIdentity::Kind;
using testing::ScopedTempDir;
using testing::writeFile;

// An expected value of nullopt means that the path must name no application.
struct CgroupCase {
    const char* path;
    std::optional<AppIdentity> expected;
};

TEST(AppIdentity, NamesTheApplicationOfACgroup) {
    const std::string user = "/user.slice/user-1000.slice/user@1000.service/app.slice/";
    // In unit names systemd writes a dash inside a name as \x2d, so "firefox\x2desr-9" is
    // firefox-esr followed by the number 9. A bare dash separates parts, which leaves
    // "old-style-name" unreadable as one id, and \x2f would decode to a slash, which no id may
    // hold.
    const CgroupCase cases[] = {
        {"app-flatpak-org.mozilla.firefox-2331.scope", AppIdentity{Kind::flatpak, "org.mozilla.firefox"}},
        {"snap.firefox.firefox-4c1a5f5e-8e0c-4d7b-a2a4-4d2c2ab8c5a1.scope", AppIdentity{Kind::snap, "firefox"}},
        {"snap.spotify.spotify.service", AppIdentity{Kind::snap, "spotify"}},
        {"app-gnome-org.gnome.Terminal-4127.scope", AppIdentity{Kind::desktopEntry, "org.gnome.Terminal"}},
        {"app-org.kde.konsole-1234.scope", AppIdentity{Kind::desktopEntry, "org.kde.konsole"}},
        {"app-gnome-firefox\\x2desr-9.scope", AppIdentity{Kind::desktopEntry, "firefox-esr"}},
        {"app-gnome-org.gnome.Evolution\\x2dalarm\\x2dnotify-2203.scope",
         AppIdentity{Kind::desktopEntry, "org.gnome.Evolution-alarm-notify"}},
        {"app-org.gnome.Calendar@7f2c.service", AppIdentity{Kind::desktopEntry, "org.gnome.Calendar"}},
        {"app-kde-org.kde.dolphin@0b1e.service", AppIdentity{Kind::desktopEntry, "org.kde.dolphin"}},
        {"app-org.gnome.Weather.service", AppIdentity{Kind::desktopEntry, "org.gnome.Weather"}},
        // Units that name no application.
        {"vte-spawn-5a9f7d1e-1b2c-4d3e-8f90-123456789abc.scope", std::nullopt},
        {"gnome-terminal-server.service", std::nullopt},
        {"app-1234.scope", std::nullopt},
        {"app-gnome-old-style-name-1234.scope", std::nullopt},
        {"app-gnome-a\\x2fb-1.scope", std::nullopt},
        {"app.slice", std::nullopt},
        {"snap..scope", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(appIdentityFromCgroup(user + c.path), c.expected) << c.path;
    }
    // The innermost unit wins over an enclosing one.
    EXPECT_EQ(appIdentityFromCgroup("/user.slice/app-gnome-org.gnome.Shell-1.scope/app-flatpak-com.example.App-7.scope"),
              (AppIdentity{Kind::flatpak, "com.example.App"}));
    EXPECT_FALSE(appIdentityFromCgroup("/user.slice/user-1000.slice/session-2.scope"));
    EXPECT_FALSE(appIdentityFromCgroup(""));
}

TEST(AppIdentity, ReadsTheApplicationNameOfAFlatpakInfo) {
    EXPECT_EQ(flatpakIdFromInfo("[Application]\nname=org.gnome.Maps\nruntime=runtime/org.gnome.Platform\n"),
              "org.gnome.Maps");
    // The name under [Instance] must be passed over, and the carriage returns and the spaces
    // around the equals sign must not end up in the id.
    EXPECT_EQ(flatpakIdFromInfo("[Instance]\nname=wrong\n\n[Application]\r\nname = com.example.Tool\r\n"),
              "com.example.Tool");
    EXPECT_FALSE(flatpakIdFromInfo("[Instance]\nname=org.wrong.Section\n"));
    // A key that merely begins with "name" does not count, and an empty name is no name.
    EXPECT_FALSE(flatpakIdFromInfo("[Application]\nnamespace=x\nname=\n"));
    EXPECT_FALSE(flatpakIdFromInfo(""));
}

TEST(AppIdentity, PrefersTheSandboxThenTheUnitThenTheExecutable) {
    ScopedTempDir proc;
    // Lays the files out as /proc does, one folder per pid; no folder is made for pid 4, which
    // stands for a process that is gone.
    auto process = [&](pid_t pid) { return proc.path() / std::to_string(pid); };
    // 1: a flatpak whose info file names it, in a desktop launcher's unit.
    writeFile(process(1) / "root" / ".flatpak-info", "[Application]\nname=org.example.Sandboxed\n");
    // This unit names another application on purpose, so the result tells which of the two sources
    // was used.
    writeFile(process(1) / "cgroup", "0::/user.slice/app-gnome-org.example.Other-3.scope\n");
    // 2: a desktop launch of a plain program.
    writeFile(process(2) / "cgroup", "0::/user.slice/app-gnome-org.example.Editor-3.scope\n");
    // The link's target need not exist, but the folder must, so the cgroup file is written first.
    // With both a unit and an executable present, the unit has to win.
    std::filesystem::create_symlink("/usr/bin/editor", process(2) / "exe");
    // 3: started from a shell.
    writeFile(process(3) / "cgroup", "0::/user.slice/user-1000.slice/session-2.scope\n");
    std::filesystem::create_symlink("/usr/bin/curl", process(3) / "exe");

    ProcessTable table(proc.path());
    EXPECT_EQ(appIdentity(table, 1), (AppIdentity{Kind::flatpak, "org.example.Sandboxed"}));
    EXPECT_EQ(appIdentity(table, 2), (AppIdentity{Kind::desktopEntry, "org.example.Editor"}));
    // A login session's scope names no application, so the link's target becomes the id.
    EXPECT_EQ(appIdentity(table, 3), (AppIdentity{Kind::executable, "/usr/bin/curl"}));
    EXPECT_FALSE(appIdentity(table, 4));
}

TEST(AppIdentity, FindsAnIdentityForThisProcess) {
    // Only a non-empty id is asked for, since what the test was started from decides which kind it
    // gets.
    auto identity = appIdentity(ProcessTable(), ::getpid());
    ASSERT_TRUE(identity);
    EXPECT_FALSE(identity->id.empty());
}

}  // namespace
}  // namespace kestovar
