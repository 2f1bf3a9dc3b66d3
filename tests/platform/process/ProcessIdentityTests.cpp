#include "platform/process/ProcessIdentity.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/log/Log.h"
#include "platform/process/Spawn.h"
#include "tests/platform/process/FakeProcRoot.h"

namespace kestovar {
namespace {

using testing::FakeProcRoot;

constexpr const char* appScope = "/user.slice/user-1000.slice/user@1000.service/app.slice/app-firefox-42.scope";
constexpr const char* portalService =
    "/user.slice/user-1000.slice/user@1000.service/app.slice/xdg-desktop-portal.service";

class ProcessIdentityTest : public ::testing::Test {
protected:
    Pid pid() const { return Pid(ProcessTable(root.proc()), root.cgroups()); }
    FakeProcRoot root;
};

TEST_F(ProcessIdentityTest, PathAndParent) {
    root.add(300, 1, 10, "/usr/bin/curl");
    EXPECT_EQ(pid().path(0), "kernel_task");
    EXPECT_EQ(pid().path(300), "/usr/bin/curl");
    EXPECT_FALSE(pid().path(301));
    EXPECT_EQ(pid().parent(300), 1);
    EXPECT_EQ(pid().parent(301), 0);
}

TEST_F(ProcessIdentityTest, TopAncestorStopsBelowTheServiceManagers) {
    root.add(300, 1, 10, "/usr/sbin/sshd");
    root.add(400, 300, 20, "/usr/bin/bash");
    root.add(500, 400, 30, "/usr/bin/curl");
    root.add(600, 1, 5, "/usr/lib/systemd/systemd");  // a user's service manager
    root.add(700, 600, 40, "/usr/bin/foot");
    root.add(800, 700, 50, "/usr/bin/wget");
    root.add(900, 600, 60, "/usr/libexec/xdg-desktop-portal");
    struct Case {
        pid_t of, expected;
    };
    for (auto c : {Case{500, 300}, Case{400, 300}, Case{300, 300}, Case{800, 700}, Case{900, 900}, Case{999, 999}})
        EXPECT_EQ(pid().topAncestor(c.of), c.expected) << c.of;
}

TEST_F(ProcessIdentityTest, TopAncestorEndsOnACycle) {
    // Equal start times: only the cycle itself can end the walk.
    root.add(400, 500, 10, "/usr/bin/a");
    root.add(500, 400, 10, "/usr/bin/b");
    root.add(600, 500, 10, "/usr/bin/c");
    EXPECT_EQ(pid().topAncestor(600), 400);
    EXPECT_EQ(pid().topAncestor(500), 400);
}

TEST_F(ProcessIdentityTest, AParentThatStartedAfterItsChildIsNoAncestor) {
    root.add(300, 1, 90, "/usr/bin/newcomer");  // took the pid of the exited parent
    root.add(500, 300, 30, "/usr/bin/curl");
    EXPECT_EQ(pid().topAncestor(500), 500);
}

TEST_F(ProcessIdentityTest, ResponsibleProcessIsTheEarliestOfItsUnit) {
    std::string tabs = std::string(appScope) + "/tabs";
    root.add(1200, 1100, 70, "/usr/lib/firefox/firefox", tabs);
    root.add(1100, 600, 60, "/usr/lib/firefox/firefox", appScope);
    root.add(1150, 1100, 65, "/usr/lib/firefox/crashreporter", appScope);
    root.add(1300, 600, 80, "/usr/libexec/xdg-desktop-portal", portalService);
    root.add(1400, 1, 80, "/usr/bin/orphan", std::string("/"));

    auto firefox = pid().responsibleProcess(1200);
    ASSERT_TRUE(firefox);
    EXPECT_EQ(firefox->pid, 1100);
    EXPECT_EQ(firefox->path, "/usr/lib/firefox/firefox");
    auto portal = pid().responsibleProcess(1300);
    ASSERT_TRUE(portal);
    EXPECT_EQ(portal->pid, 1300);

    LogCapture logs;
    EXPECT_FALSE(pid().responsibleProcess(1400));
    EXPECT_FALSE(pid().responsibleProcess(4242));
    EXPECT_EQ(logs.count("responsibleForPid failed with result "), 2u);
}

TEST_F(ProcessIdentityTest, ResponsibleProcessWithoutACgroupTree) {
    root.add(1100, 600, 60, "/usr/lib/firefox/firefox", appScope);
    root.add(1200, 1100, 70, "/usr/lib/firefox/firefox", appScope);
    std::filesystem::remove_all(root.cgroups());
    auto firefox = pid().responsibleProcess(1200);
    ASSERT_TRUE(firefox);
    EXPECT_EQ(firefox->pid, 1100);
}

TEST(SystemdUnitOfCgroup, FindsTheInnermostUnit) {
    EXPECT_EQ(systemdUnitOfCgroup(std::string(appScope) + "/tabs"), appScope);
    EXPECT_EQ(systemdUnitOfCgroup("/system.slice/NetworkManager.service"), "/system.slice/NetworkManager.service");
    EXPECT_EQ(systemdUnitOfCgroup("/user.slice/user-1000.slice/user@1000.service/init.scope"),
              "/user.slice/user-1000.slice/user@1000.service/init.scope");
    EXPECT_FALSE(systemdUnitOfCgroup("/user.slice"));
    EXPECT_FALSE(systemdUnitOfCgroup("/"));
    EXPECT_FALSE(systemdUnitOfCgroup(""));
}

TEST(ProcessKey, AnExitedProcessIsNoLongerRunningUnderItsPid) {
    const Pid& system = Pid::system();
    std::error_code error;
    pid_t child = spawnDetached("/bin/sleep", {{"30"}, false}, error);
    ASSERT_GT(child, 0) << error.message();
    auto key = system.identity(child);
    ASSERT_TRUE(key);
    EXPECT_TRUE(system.isRunning(*key));
    EXPECT_FALSE(system.isRunning(ProcessKey{child, key->startTicks + 1}));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(system.isRunning(*key));
}

TEST(ProcessKey, TheRealMachineAnswers) {
    const Pid& system = Pid::system();
    EXPECT_EQ(system.parent(::getpid()), ::getppid());
    EXPECT_EQ(system.path(::getpid()), std::filesystem::canonical("/proc/self/exe").string());
    pid_t top = system.topAncestor(::getpid());
    EXPECT_GT(top, 1);
}

}  // namespace
}  // namespace kestovar
