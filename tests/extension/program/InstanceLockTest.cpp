// The one-instance lock of the filter program: who holds it, and the files it refuses to lock through.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "extension/program/InstanceLock.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace kestovar {
namespace {

using ::testing::HasSubstr;

TEST(InstanceLock, TheSecondTakerLearnsWhoHoldsItUntilTheHolderLetsGo) {
    testing::TempDir dir;
    const auto file = dir.path() / "filter-program.lock";
    {
        // Both locks live in this inner scope because nothing here calls release(): leaving it
        // destroys second, then first, and first's destructor has to free the lock before later
        // tries.
        InstanceLock first;
        ASSERT_EQ(first.take(file), std::nullopt);
        EXPECT_TRUE(first.held());
        EXPECT_EQ(testing::fileContents(file), std::to_string(::getpid()) + "\n");

        // An flock belongs to its open file: a second one conflicts even within one process.
        InstanceLock second;
        const auto refused = second.take(file);
        ASSERT_TRUE(refused);
        EXPECT_FALSE(second.held());
        // The holder is known only through the number in the file. Both locks belong to this test
        // process, so that number is its own pid.
        EXPECT_EQ(second.holder(), ::getpid());
        EXPECT_THAT(*refused, HasSubstr("another filter program runs: process " + std::to_string(::getpid()) + " holds " + file.string()));
    }
    InstanceLock later;
    EXPECT_EQ(later.take(file), std::nullopt) << "the lock outlived its holder";
    EXPECT_FALSE(later.holder());
}

TEST(InstanceLock, AHolderThatWroteNothingReadableIsStillAHolder) {
    testing::TempDir dir;
    const auto file = dir.path() / "filter-program.lock";
    InstanceLock first;
    ASSERT_EQ(first.take(file), std::nullopt);
    // Only a whole positive number counts as a holder: "12x" must not be read as 12, nor "-4" as a
    // pid.
    for (const char* written : {"", "not a number\n", "-4\n", "12x\n"}) {
        SCOPED_TRACE(written);
        // Truncating keeps the same inode, so first's flock still covers it; a new file put in its
        // place would be unlocked. The temporary stream closes at the end of the statement, so the
        // text is on file before second reads it.
        std::ofstream(file, std::ios::trunc) << written;
        InstanceLock second;
        const auto refused = second.take(file);
        ASSERT_TRUE(refused);
        EXPECT_FALSE(second.holder());
        EXPECT_THAT(*refused, HasSubstr("another filter program runs: another process holds"));
    }
}

TEST(InstanceLock, OnlyItsOwnerMayOpenTheFileWhoseLockItHolds) {
    testing::TempDir dir;
    const auto file = dir.path() / "filter-program.lock";
    // Left readable by everyone by an earlier program: whoever opens it could hold the lock.
    std::ofstream(file) << "1\n";
    ::chmod(file.c_str(), 0644);
    // The leftover "1" names a process that always runs, yet take() succeeds: the flock decides,
    // not the number.
    InstanceLock lock;
    ASSERT_EQ(lock.take(file), std::nullopt);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(InstanceLock, AReleasedLockTakesItsFileAlongAndIsFreeAgain) {
    testing::TempDir dir;
    const auto file = dir.path() / "filter-program.lock";
    InstanceLock first;
    ASSERT_EQ(first.take(file), std::nullopt);
    // Released by hand while first still exists, so held() can be asked afterwards.
    first.release();
    EXPECT_FALSE(first.held());
    EXPECT_FALSE(std::filesystem::exists(file)) << "the lock file outlived its holder's clean end";
    InstanceLock next;
    EXPECT_EQ(next.take(file), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(InstanceLock, LocksOnlyAPlainFileOfItsOwnName) {
    testing::TempDir dir;
    const auto target = dir.path() / "elsewhere";
    std::ofstream(target) << "keep\n";
    struct Case {
        const char* name;
        // Puts the obstacle at the lock's path before take() sees it.
        std::function<void(const std::filesystem::path&)> make;
    };
    const std::vector<Case> cases = {
        {"a link to another file", [&](const auto& at) { std::filesystem::create_symlink(target, at); }},
        {"a folder", [](const auto& at) { std::filesystem::create_directory(at); }},
        {"a fifo", [](const auto& at) { ::mkfifo(at.c_str(), 0600); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A name per case, such as "lock-a fifo", keeps one obstacle from being in the way of the
        // next.
        const auto file = dir.path() / (std::string("lock-") + c.name);
        c.make(file);
        InstanceLock lock;
        // A value is the refusal's text, so true means not locked. The fifo has no peer: a
        // blocking read-only or write-only open would hang here rather than fail.
        EXPECT_TRUE(lock.take(file)) << "locked through " << c.name;
        EXPECT_FALSE(lock.held());
    }
    // Refusing is not enough: an open that followed the link and truncated would already have lost
    // the text.
    EXPECT_EQ(testing::fileContents(target), "keep\n") << "the link's target was written";
}

}  // namespace
}  // namespace kestovar
