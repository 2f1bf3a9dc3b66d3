/*
 * Pushes byte records into a segmented, bounded queue and checks what a drain hands back. Two
 * helpers carry most of it: one makes a recognisable record from a number, the other drains the
 * queue into strings that can be compared with what was pushed. The expected counts rest on the
 * small segment size used here and on 4 bytes of size stored with a record, so changing the
 * segment size means working those counts out again.
 */
#include "platform/netext/kernel/EventBacklog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestovar::testing {
namespace {

constexpr std::size_t kBacklogTestSegment = 4096;

// Records of sizes 1 to 300 whose bytes say which record they are.
std::string backlogTestRecord(int index) {
    // The remainder is taken before the 1 is added, so no record is empty: index 0 gives 1 byte,
    // index 1 gives 38, index 9 gives 1 + 333 % 300 = 34.
    std::string record(static_cast<std::size_t>(1 + index * 37 % 300), static_cast<char>('a' + index % 26));
    record.front() = static_cast<char>(index % 251);
    return record;
}

std::vector<std::string> drainAll(EventBacklog& backlog) {
    std::vector<std::string> records;
    backlog.drain([&](const std::uint8_t* data, std::size_t size) {
        records.emplace_back(reinterpret_cast<const char*>(data), size);
    });
    return records;
}

TEST(EventBacklogTest, RecordsComeOutInOrderAcrossSegments) {
    EventBacklog backlog(1024 * 1024, kBacklogTestSegment);
    std::vector<std::string> pushed;
    for (int i = 0; i < 1000; ++i) {
        pushed.push_back(backlogTestRecord(i));
        ASSERT_TRUE(backlog.push(pushed.back().data(), pushed.back().size())) << i;
    }
    // About 150 bytes a record plus 4 for its size comes to some 154,000 bytes, or more than 37
    // segments, so order is checked over many segment changes.
    EXPECT_GT(backlog.segmentCount(), 10u);
    EXPECT_EQ(drainAll(backlog), pushed);
    EXPECT_TRUE(drainAll(backlog).empty()) << "each record is handed over once";
}

TEST(EventBacklogTest, PastItsBoundRecordsAreRefusedUntilADrainMakesRoom) {
    EventBacklog backlog(2 * kBacklogTestSegment, kBacklogTestSegment);
    const std::string record(100, 'x');
    int kept = 0;
    while (backlog.push(record.data(), record.size())) ++kept;
    // 104 bytes a record with its size: 39 to a segment, two segments.
    EXPECT_EQ(kept, 78);
    EXPECT_EQ(backlog.segmentCount(), 2u);
    // 39 records take 4056 of the 4096 bytes, which leaves 40: enough for 1 + 4, not for 100 + 4.
    EXPECT_TRUE(backlog.push("y", 1)) << "a smaller record fits the last segment's end";
    EXPECT_FALSE(backlog.push(record.data(), record.size()));
    EXPECT_EQ(drainAll(backlog).size(), 79u);
    EXPECT_TRUE(backlog.push(record.data(), record.size()));
    const std::string tooLarge(kBacklogTestSegment, 'z');
    EXPECT_FALSE(backlog.push(tooLarge.data(), tooLarge.size())) << "no record spans segments";
}

TEST(EventBacklogTest, AHandledBurstGivesItsSegmentsBack) {
    EventBacklog backlog(1024 * 1024, kBacklogTestSegment);
    const std::string record(200, 'b');
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(backlog.push(record.data(), record.size()));
    }
    // 204 bytes a record puts 20 in a segment, so 200 records need ten.
    EXPECT_GE(backlog.segmentCount(), 10u);
    EXPECT_GT(backlog.usedBytes(), 200u * 200u);
    drainAll(backlog);
    EXPECT_EQ(backlog.segmentCount(), 1u) << "one kept for the next records";
    EXPECT_EQ(backlog.usedBytes(), 0u);
    EXPECT_TRUE(backlog.push(record.data(), record.size()));
    EXPECT_EQ(backlog.segmentCount(), 1u) << "the kept segment is written again";
}

TEST(EventBacklogTest, RecordsPushedDuringADrainWaitForTheNextOne) {
    EventBacklog backlog(1024 * 1024, kBacklogTestSegment);
    for (const char* text : {"one", "two"}) {
        ASSERT_TRUE(backlog.push(text, 3));
    }
    std::vector<std::string> first;
    // The push comes from inside the drain's own callback, so drain must allow that and still stop
    // at the records present when it began.
    backlog.drain([&](const std::uint8_t* data, std::size_t size) {
        first.emplace_back(reinterpret_cast<const char*>(data), size);
        if (first.size() == 1) {
            ASSERT_TRUE(backlog.push("new", 3));
        }
    });
    EXPECT_EQ(first, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(drainAll(backlog), std::vector<std::string>{"new"});
}

}  // namespace
}  // namespace kestovar::testing
