/*
 * Checks the log through LogCapture, which collects records while it lives. Each test opens a
 * capture, logs through a Logger or plainLogf, then compares the records' fields or text. The
 * minimum level and the default subsystem are static settings shared by the whole process, so the
 * tests that change them set them again at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/log/Log.h"

using namespace kestovar;

TEST(Log, CaptureRecordsSubsystemCategoryLevelAndText) {
    LogCapture capture;
    Logger logger("local.kestovar.Test", "FilterEngine");
    logger.notice("Full model refresh requested");
    logger.error("Startup error: {}", "no extension");

    auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].subsystem, "local.kestovar.Test");
    EXPECT_EQ(records[0].category, "FilterEngine");
    EXPECT_EQ(records[0].level, LogLevel::notice);
    EXPECT_EQ(records[1].message, "Startup error: no extension");
    EXPECT_TRUE(capture.contains("FilterEngine", "refresh"));
    EXPECT_FALSE(capture.contains("DnsCache", "refresh"));
}

TEST(Log, DebugLinesAreCapturedEvenBelowTheMinimumLevel) {
    // With the minimum at error, a debug line can only turn up because a capture is open.
    Log::setMinimumLevel(LogLevel::error);
    {
        LogCapture capture;
        Logger("History").debug("No candidates for deletion found, skipping…");
        EXPECT_EQ(capture.count("No candidates"), 1u);
    }
    // Asked after the capture's block has closed, so only the minimum level decides: info lies
    // below error.
    EXPECT_FALSE(Logger::enabled(LogLevel::info));
    Log::setMinimumLevel(LogLevel::info);
}

TEST(Log, PrivateValuesAreRedactedUnlessEnabled) {
    LogCapture capture;
    Logger("XPCClient").info("peer {} path {}", 42, priv(std::string("/home/user/secret")));
    EXPECT_EQ(capture.messages().at(0), "peer 42 path <private>");
}

TEST(Log, PlainLogUsesTheDefaultSubsystem) {
    LogCapture capture;
    Log::setDefaultSubsystem("local.kestovar.Kestovar.FilterExtension");
    plainLogf("Warning: {}", "x");
    // Made after the default was set, and given only a category, so it takes its subsystem from
    // the default.
    Logger made("Category");
    auto r = capture.records().at(0);
    EXPECT_EQ(r.subsystem, "local.kestovar.Kestovar.FilterExtension");
    EXPECT_EQ(r.category, "");
    EXPECT_EQ(made.subsystem(), "local.kestovar.Kestovar.FilterExtension");
    Log::setDefaultSubsystem("local.kestovar.Kestovar");
}

TEST(Log, CaptureStopsWhenDestroyedAndSeesEveryThread) {
    // Held by pointer so that the test can end the capture midway, before `later` begins.
    auto capture = std::make_unique<LogCapture>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) Logger("Threads").info("line {} {}", t, i);
        });
    for (auto& th : threads) th.join();
    // 4 threads with 100 lines each: a line lost between threads would leave fewer than 400.
    EXPECT_EQ(capture->records().size(), 400u);
    capture.reset();
    LogCapture later;
    Logger("Threads").info("after");
    EXPECT_EQ(later.records().size(), 1u);
}
