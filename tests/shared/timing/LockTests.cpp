/*
 * Checks the plain and the recursive form of Lock, mostly by probing from a second thread whether
 * the lock is free.
 */
#include "shared/timing/Lock.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

namespace kestovar {
namespace {

// The probe needs its own thread, since a recursive lock would let its holder in again. It unlocks
// on the thread that locked, and get() waits for the answer.
bool tryFromAnotherThread(Lock& lock) {
    return std::async(std::launch::async, [&] {
               if (!lock.tryLock()) return false;
               lock.unlock();
               return true;
           })
        .get();
}

TEST(LockTest, PlainLockExcludesOtherThreads) {
    Lock lock;
    EXPECT_FALSE(lock.isRecursive());
    EXPECT_TRUE(lock.tryLock());
    EXPECT_FALSE(tryFromAnotherThread(lock));
    lock.unlock();
    EXPECT_TRUE(tryFromAnotherThread(lock));
}

TEST(LockTest, RecursiveLockCanBeTakenAgainOnTheSameThread) {
    Lock lock(true);
    EXPECT_TRUE(lock.isRecursive());
    lock.lock();
    EXPECT_TRUE(lock.tryLock());
    EXPECT_EQ(lock.withLock([] { return 7; }), 7);
    lock.unlock();
    EXPECT_FALSE(tryFromAnotherThread(lock));  // still held once
    lock.unlock();
    EXPECT_TRUE(tryFromAnotherThread(lock));
}

TEST(LockTest, WithLockReturnsTheResultAndUnlocksEvenOnThrow) {
    Lock lock;
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) lock.withLock([&] { ++counter; });
        });
    for (auto& t : threads) t.join();
    // Four threads add 10000 each to a plain int, so an overlap could lose increments and leave
    // less than 40000.
    EXPECT_EQ(counter, 40000);
    EXPECT_EQ(lock.withLock([] { return std::string("held"); }), "held");
    EXPECT_THROW(lock.withLock([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
    // Would fail if the throw above had left the lock held.
    EXPECT_TRUE(tryFromAnotherThread(lock));
    std::lock_guard guard(lock);  // a standard lockable
    EXPECT_FALSE(tryFromAnotherThread(lock));
}

}  // namespace
}  // namespace kestovar
