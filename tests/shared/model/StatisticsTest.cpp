/*
 * Checks how the statistics types merge, compare, hash, encode and print, and how byte counts are
 * turned into text. Statistics and StatisticsDelta both wrap a StatisticsStruct of four counters
 * and a last activity time, and share one coded form. Their descriptions print the counters as
 * byte counts and the time as an age, so the test of those texts sets a manual clock first.
 */
#include <gtest/gtest.h>

#include "platform/dispatch/Clock.h"
#include "shared/model/ByteCountFormatter.h"
#include "shared/model/Statistics.h"
#include "tests/shared/model/ModelTestSupport.h"

namespace kestovar {
namespace {

using test::decodeShared;
using test::decodingFailure;
using test::encodeToXPC;

TEST(StatisticsTest, MergeAddsCountersAndKeepsTheLaterTime) {
    const StatisticsDelta increment(StatisticsStruct{10, 20, 0, 0, 100});
    StatisticsDelta later(StatisticsStruct{1, 2, 3, 4, 200});
    // Counters add up and the time becomes the larger of the two: 200 against 100 stays 200, while
    // 50 against 100 below becomes 100.
    later += increment;
    EXPECT_EQ(later.value, (StatisticsStruct{11, 22, 3, 4, 200}));
    StatisticsDelta earlier(StatisticsStruct{1, 2, 3, 4, 50});
    earlier += increment;
    EXPECT_EQ(earlier.value, (StatisticsStruct{11, 22, 3, 4, 100}));
    EXPECT_EQ(increment.value, (StatisticsStruct{10, 20, 0, 0, 100}));
}

TEST(StatisticsTest, SignedZeroTimesAreEqualAndHashAlike) {
    const StatisticsStruct positive{1, 2, 3, 4, 0.0};
    const StatisticsStruct negative{1, 2, 3, 4, -0.0};
    EXPECT_EQ(positive, negative);
    // 0.0 and -0.0 compare equal but differ in their bits, so a hash of the raw bits would break
    // the rule that equal values hash alike.
    EXPECT_EQ(std::hash<StatisticsStruct>{}(positive), std::hash<StatisticsStruct>{}(negative));
    EXPECT_NE(positive, (StatisticsStruct{1, 2, 3, 5, 0.0}));
    EXPECT_TRUE(Box<StatisticsStruct>(positive) == Box<StatisticsStruct>(negative));
}

TEST(StatisticsTest, CodedFormHasFiveEntries) {
    const XPCObject zero = encodeToXPC(Statistics());
    ASSERT_EQ(zero.count(), 5u);
    // Counters of zero are written out too, not skipped, and as signed integers.
    for (const char* key : {"input", "output", "inputFiltered", "outputFiltered"}) {
        ASSERT_TRUE(zero.get(key)) << key;
        EXPECT_EQ(zero.get(key)->type(), XPCType::int64) << key;
        EXPECT_EQ(zero.get(key)->int64Value(), 0) << key;
    }
    EXPECT_EQ(zero.get("lastActivity")->type(), XPCType::float64);

    const StatisticsDelta delta(StatisticsStruct{5, 6, 7, 8, 12345.5});
    EXPECT_EQ(decodeShared<StatisticsDelta>(encodeToXPC(delta))->value, delta.value);
    EXPECT_EQ(decodeShared<Statistics>(encodeToXPC(delta))->value, delta.value);

    XPCObject missing = encodeToXPC(delta);
    missing.remove("lastActivity");
    EXPECT_EQ(decodingFailure([&] { decodeShared<StatisticsDelta>(missing); }),
              "Could not find key lastActivity");
    XPCObject unsignedCounter = encodeToXPC(delta);
    // 5 would fit a signed counter, but the stored type has to match; no conversion is made.
    unsignedCounter.set("input", XPCObject::uint64(5));
    EXPECT_EQ(decodingFailure([&] { decodeShared<Statistics>(unsignedCounter); }), "Type mismatch.");
}

TEST(StatisticsTest, DebugTextsUseNumericZeroAndTheReferenceDate) {
    ScopedManualClock clock(Date::sinceReferenceDate(1000));
    const Statistics zero(StatisticsStruct{0, 0, 0, 0, 996.59});
    EXPECT_EQ(zero.description(), "0 bytes/0 bytes 0 bytes/0 bytes lastAct:3.41s ago");
    const StatisticsDelta busy(StatisticsStruct{1'234'567, 35'000, 1, 999, 1000});
    EXPECT_EQ(busy.description(), "1.2 MB/35 KB 1 byte/999 bytes lastAct:0.00s ago");
    EXPECT_EQ((StatisticsStruct{1, 2, 3, 4, 0}).description(),
              "input:1 output:2 inputFiltered:3 outputFiltered:4 lastAct:2001-01-01 00:00:00 +0000");
    // 2001 has 365 days, so 366 days lead to 2 January 2002; 3661.9 seconds are 01:01:01 with the
    // fraction dropped.
    EXPECT_EQ((StatisticsStruct{0, 0, 0, 0, 86400 * 366 + 3661.9}).description(),
              "input:0 output:0 inputFiltered:0 outputFiltered:0 lastAct:2002-01-02 01:01:01 +0000");
}

TEST(ByteCountFormatterTest, FormatsWithAdaptivePrecision) {
    ByteCountFormatter formatter;
    // KB are printed whole, MB with up to one decimal and GB with up to two. Rounding can move a
    // count to the next unit: 999'499 gives 999 KB, but 999'500 would round to 1000 KB and becomes
    // 1 MB.
    const std::vector<std::pair<std::int64_t, std::string>> cases{
        {0, "Zero KB"},        {1, "1 byte"},       {999, "999 bytes"},         {1000, "1 KB"},
        {1499, "1 KB"},        {1500, "2 KB"},      {999'499, "999 KB"},        {999'500, "1 MB"},
        {1'250'000, "1.3 MB"}, {2'000'000, "2 MB"}, {1'234'567'890, "1.23 GB"}, {-2000, "-2 KB"},
        {-1, "-1 byte"},       {-999, "-999 bytes"}, {42, "42 bytes"},
    };
    for (const auto& [count, text] : cases) {
        EXPECT_EQ(formatter.string(count), text) << count;
    }
    formatter.allowsNonnumericFormatting = false;
    EXPECT_EQ(formatter.string(0), "0 bytes");
}

TEST(ByteCountFormatterTest, CountAndUnitRestoresTheSettings) {
    ByteCountFormatter formatter;
    // The count comes back from countAndUnit although it is switched off here, and both flags must
    // read the same afterwards.
    formatter.includesCount = false;
    formatter.includesUnit = true;
    const auto [number, unit] = formatter.countAndUnit(1'250'000);
    EXPECT_EQ(number, "1.3");
    EXPECT_EQ(unit, "MB");
    EXPECT_FALSE(formatter.includesCount);
    EXPECT_TRUE(formatter.includesUnit);
    EXPECT_EQ(formatter.countAndUnit(1), (std::pair<std::string, std::string>{"1", "byte"}));
}

}  // namespace
}  // namespace kestovar
