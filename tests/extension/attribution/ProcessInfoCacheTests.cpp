// The process cache over a copy of /proc.
#include <gtest/gtest.h>

#include "extension/attribution/ProcessInfoCache.h"
#include "tests/platform/process/FakeProcRoot.h"

namespace kestovar::attribution {
namespace {

class ProcessInfoCacheTest : public ::testing::Test {
protected:
    ProcessInfoCacheTest() {
        root.add(300, 1, 10, "/usr/sbin/sshd");
        root.add(400, 300, 20, "/usr/bin/bash");
        root.add(500, 400, 30, "/usr/bin/curl");
    }
    testing::FakeProcRoot root;
    // Declared after root, whose folders it is given. The processes are added later, in the
    // constructor's body, so the cache has to look them up when asked.
    ProcessInfoCache cache{std::make_shared<const Pid>(ProcessTable(root.proc()), root.cgroups())};
};

TEST_F(ProcessInfoCacheTest, AnswersThePathParentTopAncestorAndStartTime) {
    EXPECT_EQ(cache.path(500), "/usr/bin/curl");
    EXPECT_EQ(cache.parent(500), 400);
    // The climb stops below pid 1: 500, 400, 300 gives 300, and a process whose parent is 1 is its
    // own top.
    EXPECT_EQ(cache.topAncestor(500), 300);
    EXPECT_EQ(cache.topAncestor(300), 300);
    EXPECT_EQ(cache.startTime(500), 30u);
    EXPECT_EQ(cache.identity(400), (ProcessKey{400, 20}));
    // Pid 0 was not added to root; it is answered with a fixed name.
    EXPECT_EQ(cache.path(0), "kernel_task");
}

TEST_F(ProcessInfoCacheTest, AProcessIsReadOnce) {
    // Just the start time is asked here, and the path for the first time inside the loop. With the
    // count unchanged, one read must have brought in both.
    cache.startTime(500);
    const auto reads = cache.reads();
    for (int flow = 0; flow < 10; ++flow) {
        EXPECT_EQ(cache.startTime(500), 30u);
        EXPECT_EQ(cache.path(500), "/usr/bin/curl");
    }
    EXPECT_EQ(cache.reads(), reads);
}

TEST_F(ProcessInfoCacheTest, AReusedPidIsReadAfresh) {
    EXPECT_EQ(cache.path(500), "/usr/bin/curl");
    // Asked before the pid changes hands, so that an old answer of 300 could be left behind. The
    // successor's parent is 1, which makes it its own top ancestor.
    EXPECT_EQ(cache.topAncestor(500), 300);
    root.remove(500);
    root.add(500, 1, 99, "/usr/bin/ftp");
    EXPECT_EQ(cache.startTime(500), 99u);
    EXPECT_EQ(cache.path(500), "/usr/bin/ftp");
    EXPECT_EQ(cache.parent(500), 1);
    EXPECT_EQ(cache.topAncestor(500), 500);
}

TEST_F(ProcessInfoCacheTest, AnEndedProcessAnswersNothing) {
    // Fills the cache first, so the empty answers below show that the end of the process was
    // noticed.
    EXPECT_TRUE(cache.path(500));
    root.remove(500);
    EXPECT_EQ(cache.path(500), std::nullopt);
    EXPECT_EQ(cache.startTime(500), std::nullopt);
    EXPECT_EQ(cache.parent(500), std::nullopt);
    EXPECT_EQ(cache.responsibleProcess(500), std::nullopt);
    // With no parent to follow, the answer falls back to the pid that was asked about.
    EXPECT_EQ(cache.topAncestor(500), 500);
    EXPECT_EQ(cache.path(-3), std::nullopt);
}

TEST_F(ProcessInfoCacheTest, TheResponsibleProcessIsTheLeaderOfTheScope) {
    const char* scope = "/user.slice/user-1000.slice/user@1000.service/app.slice/app-editor-42.scope";
    // Parent 600 is not in this root, so the answer for 1200 has to come from the scope. Process
    // 500 has no scope and gets no answer.
    root.add(1100, 600, 60, "/opt/editor/editor", scope);
    root.add(1200, 600, 70, "/opt/editor/helper", scope);
    EXPECT_EQ(cache.responsibleProcess(1200), 1100);
    EXPECT_EQ(cache.responsibleProcess(500), std::nullopt);
}

// A desktop passes 256 processes easily: while they run, each is read once, however many there are.
TEST_F(ProcessInfoCacheTest, GrowsWithTheProcessesThatStillRun) {
    // Three times the starting size, so growing once by a little is not enough. The pids from 2000
    // up stay clear of the fixture's own three.
    const pid_t count = static_cast<pid_t>(3 * ProcessInfoCache::initialCapacity);
    for (pid_t pid = 2000; pid < 2000 + count; ++pid) {
        root.add(pid, 1, 100, "/usr/bin/worker");
        EXPECT_TRUE(cache.path(pid));
    }
    EXPECT_GE(cache.capacity(), static_cast<std::size_t>(count));
    const auto reads = cache.reads();
    // Asks in the same order as before. A cache held at its starting size would have dropped 2000
    // long before this loop and would read again, raising the count.
    for (pid_t pid = 2000; pid < 2000 + count; ++pid) {
        EXPECT_TRUE(cache.path(pid));
    }
    EXPECT_EQ(cache.reads(), reads);
}

// A full cache whose least recently used process ended drops that one and stays its size.
TEST_F(ProcessInfoCacheTest, AFullCacheDropsItsLeastRecentlyUsedEndedProcess) {
    // Exactly fills the cache: the fixture's own processes are never asked about here, so they
    // take up no place.
    const pid_t count = static_cast<pid_t>(ProcessInfoCache::initialCapacity);
    for (pid_t pid = 2000; pid < 2000 + count; ++pid) {
        root.add(pid, 1, 100, "/usr/bin/worker");
        cache.path(pid);
    }
    ASSERT_EQ(cache.size(), ProcessInfoCache::initialCapacity);
    // Short-lived processes, one after the other: each new one takes the place of one that ended.
    for (pid_t pid = 2000; pid < 2000 + count; ++pid) {
        // The cache was filled in rising order, so the pid removed in each round is also the least
        // recently used: 2000 first, then 2001. The offset of 10000 keeps the new pids apart from
        // those still to be removed.
        root.remove(pid);
        root.add(pid + 10000, 1, 100, "/usr/bin/job");
        EXPECT_TRUE(cache.path(pid + 10000));
    }
    // As many new processes as the cache holds have passed through, and neither number has moved.
    EXPECT_EQ(cache.capacity(), ProcessInfoCache::initialCapacity);
    EXPECT_EQ(cache.size(), ProcessInfoCache::initialCapacity);
}

}  // namespace
}  // namespace kestovar::attribution
