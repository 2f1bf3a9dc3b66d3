/*
 * Exercises the load and unload of process information, whose state belongs to the whole test
 * program rather than to one object. An empty temporary directory plays a process table that gives
 * no answer, while the calls without an argument read the live one. A successful load sticks until
 * it is undone, and a failed one leaves nothing behind.
 */
#include "messaging/process/PidUtils.h"

#include <gtest/gtest.h>

#include "tests/platform/process/TestSupport.h"

namespace kestovar {
namespace {

class PidUtilsTest : public ::testing::Test {
protected:
    // Drops whatever an earlier test loaded; otherwise pidutilsInit would return 0 without looking
    // at the empty directory and the failure tests could not fail.
    void SetUp() override { pidutils_deinit(); }
    void TearDown() override { pidutils_deinit(); }
};

TEST_F(PidUtilsTest, InitialisesOnceAgainstTheLiveProcessTable) {
    EXPECT_FALSE(pidutilsReady());
    EXPECT_EQ(pidutils_init(), 0);
    EXPECT_TRUE(pidutilsReady());
    // Already initialised: not checked again, even against a table that would fail.
    testing::ScopedTempDir empty;
    EXPECT_EQ(pidutilsInit(empty.path()), 0);
    EXPECT_EQ(pidutils_deinit(), 0);
    EXPECT_FALSE(pidutilsReady());
    EXPECT_EQ(pidutils_deinit(), 0) << "nothing loaded";
}

TEST_F(PidUtilsTest, FailsWhenTheProcessTableDoesNotAnswer) {
    testing::ScopedTempDir empty;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(pidutilsInit(empty.path()), -1);
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "Unable to read process information from " + empty.path().string() + "\n");
    EXPECT_FALSE(pidutilsReady());
    EXPECT_EQ(pidutils_init(), 0) << "a failure leaves a later attempt possible";
}

TEST_F(PidUtilsTest, StartUpStepEndsTheProgramOnFailure) {
    testing::ScopedTempDir empty;
    // The death test runs this call in a child process, so the parent is still unloaded when the
    // next line tries the live table.
    EXPECT_DEATH(initializeProcessInformation(empty.path()), "Unable to initialize PidUtils support");
    initializeProcessInformation();  // the live table: returns
    EXPECT_TRUE(pidutilsReady());
}

}  // namespace
}  // namespace kestovar
