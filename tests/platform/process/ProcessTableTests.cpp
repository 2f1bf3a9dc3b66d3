#include "platform/process/ProcessTable.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/process/Spawn.h"
#include "tests/platform/process/TestSupport.h"

namespace kestovar {
namespace {

using testing::ScopedTempDir;
using testing::writeFile;

Date wallNow() { return Date::fromSystemTime(std::chrono::system_clock::now()); }

TEST(ProcessTable, DescribesTheRunningTestProcess) {
    ProcessTable table;
    auto info = table.info(::getpid());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->pid, ::getpid());
    EXPECT_EQ(info->parentPid, ::getppid());
    EXPECT_EQ(info->uid, ::getuid());
    ASSERT_TRUE(info->executablePath);
    EXPECT_EQ(*info->executablePath, std::filesystem::canonical("/proc/self/exe"));
    EXPECT_LE(info->startTime, wallNow() + 1.0);
    EXPECT_GT(info->startTime, wallNow() - 3600.0);

    auto pids = table.pids();
    EXPECT_TRUE(std::is_sorted(pids.begin(), pids.end()));
    EXPECT_NE(std::find(pids.begin(), pids.end(), ::getpid()), pids.end());
    EXPECT_NE(std::find(pids.begin(), pids.end(), 1), pids.end());
}

TEST(ProcessTable, FollowsAChildAndForgetsItWhenItIsGone) {
    ProcessTable table;
    std::error_code error;
    pid_t child = spawnDetached("/bin/sleep", {{"30"}, false}, error);
    ASSERT_GT(child, 0) << error.message();

    auto info = table.info(child);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->parentPid, ::getpid());
    EXPECT_EQ(info->executablePath, std::filesystem::canonical("/bin/sleep"));
    EXPECT_GE(info->startTicks, table.startTicks(::getpid()).value());
    auto listed = table.processes();
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const ProcessInfo& p) { return p.pid == child; }));

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(table.info(child));
    EXPECT_FALSE(table.executablePath(child));
    EXPECT_FALSE(table.parentPid(child));
}

// An ended child stays in /proc until its parent reaps it: it still has its start time, yet it
// no longer runs.
TEST(ProcessTable, AnEndedChildNotYetReapedDoesNotRun) {
    ProcessTable table;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    const auto ticks = table.startTicks(child);
    ASSERT_TRUE(ticks);
    EXPECT_EQ(table.liveStartTicks(child), ticks);

    ::kill(child, SIGKILL);
    siginfo_t ended{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT), 0);  // ended, not reaped
    EXPECT_EQ(table.startTicks(child), ticks);
    EXPECT_FALSE(table.liveStartTicks(child));

    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(table.startTicks(child));
    EXPECT_FALSE(table.liveStartTicks(child));
}

TEST(ProcessTable, KeepsThePathOfAProgramDeletedWhileRunning) {
    ScopedTempDir dir;
    auto copy = dir / "doomed program";
    std::filesystem::copy_file("/bin/sleep", copy);
    std::error_code error;
    pid_t child = spawnDetached(copy, {{"30"}, false}, error);
    ASSERT_GT(child, 0) << error.message();
    std::filesystem::remove(copy);

    EXPECT_EQ(ProcessTable().executablePath(child), copy);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// A hand-made /proc with the odd cases the kernel can produce.
class FakeProc : public ::testing::Test {
protected:
    void addProcess(pid_t pid, const std::string& stat, const std::string& status) {
        writeFile(dir.path() / std::to_string(pid) / "stat", stat);
        writeFile(dir.path() / std::to_string(pid) / "status", status);
    }
    ScopedTempDir dir;
};

TEST_F(FakeProc, ParsesNamesWithSpacesAndParentheses) {
    writeFile(dir / "stat", "cpu  1 2 3\nbtime 1700000000\nprocesses 5\n");
    addProcess(42,
               "42 (evil) (name x) S 7 42 42 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 250 1000 10 "
               "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n",
               "Name:\tevil\nUmask:\t0022\nState:\tS\nUid:\t1001\t1002\t1002\t1002\nGid:\t5\t5\t5\t5\n");
    writeFile(dir / "self", "not a process");
    std::filesystem::create_directories(dir / "sys");

    ProcessTable table(dir.path());
    EXPECT_EQ(table.pids(), std::vector<pid_t>{42});
    auto info = table.info(42);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "evil) (name x");
    EXPECT_EQ(info->parentPid, 7);
    EXPECT_EQ(info->uid, 1001u);
    EXPECT_EQ(info->startTicks, 250u);
    long hz = ::sysconf(_SC_CLK_TCK);
    EXPECT_DOUBLE_EQ(info->startTime.timeIntervalSince1970(), 1700000000.0 + 250.0 / double(hz));
    EXPECT_FALSE(info->executablePath);  // no exe link: a kernel thread
}

TEST_F(FakeProc, RejectsDamagedEntries) {
    writeFile(dir / "stat", "btime 1700000000\n");
    addProcess(1, "1 (short) S 0 1\n", "Uid:\t0\t0\t0\t0\n");
    addProcess(2, "2 no parentheses S 0 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 9 0 0\n", "Uid:\t0\t0\t0\t0\n");
    addProcess(3, "3 (x) S notanumber 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 9 0 0\n", "Uid:\t0\t0\t0\t0\n");
    addProcess(4, "4 (x) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 9 0 0\n", "Name:\tx\n");
    ProcessTable table(dir.path());
    for (pid_t pid : {1, 2, 3, 4, 5}) {
        EXPECT_FALSE(table.info(pid)) << pid;
    }
    EXPECT_TRUE(table.processes().empty());
    EXPECT_EQ(table.parentPid(4), 1);  // its stat alone is sound
    EXPECT_FALSE(table.uid(4));
}

TEST_F(FakeProc, ReadsTheCgroupOfEitherHierarchy) {
    writeFile(dir / "10" / "cgroup", "0::/user.slice/user-1000.slice/user@1000.service/app.slice/a:b.scope\n");
    writeFile(dir / "11" / "cgroup",
              "12:cpuset:/\n1:name=systemd:/user.slice/user-1000.slice/session-2.scope\n0::/\n");
    writeFile(dir / "12" / "cgroup", "5:memory:/x\n");
    ProcessTable table(dir.path());
    EXPECT_EQ(table.cgroupPath(10), "/user.slice/user-1000.slice/user@1000.service/app.slice/a:b.scope");
    EXPECT_EQ(table.cgroupPath(11), "/");
    EXPECT_FALSE(table.cgroupPath(12));
    EXPECT_FALSE(table.cgroupPath(13));
}

}  // namespace
}  // namespace kestovar
