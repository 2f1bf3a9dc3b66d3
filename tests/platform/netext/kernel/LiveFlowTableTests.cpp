/*
 * Checks the live flow table and the store of flow origins through their public calls. The table
 * is driven by random inserts and takes beside a std::map that gets the same changes, so each
 * disagreement shows up as a failed comparison, and then it is filled and emptied in order. The
 * origins are checked by holding and releasing equal and differing values and watching the indexes
 * that come back.
 */
#include "platform/netext/kernel/LiveFlowTable.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "platform/netext/kernel/FlowOrigins.h"

namespace kestovar::testing {
namespace {

// Sets just the key (cookie and destination) and the in counter, which the tests use as a mark of
// the insert an entry came from.
LiveFlow liveFlowTestEntry(std::uint64_t cookie, std::uint32_t destination, std::uint64_t in) {
    LiveFlow flow;
    flow.cookie = cookie;
    flow.destination = destination;
    flow.in = in;
    return flow;
}

// Inserts and takes in a long random order, against a map: every key is found
// with its own entry, every absent key is not, and a socket's flows are found together.
TEST(LiveFlowTableTest, AgreesWithAMapThroughInsertsAndTakes) {
    LiveFlowTable table;
    std::map<FlowKey, std::uint64_t> model;
    // The fixed seed repeats the same sequence on each run, so a failing step number can be
    // reached again.
    std::mt19937_64 random(40);
    // Few cookies, so that probe sequences collide and takes move entries up.
    std::uniform_int_distribution<std::uint64_t> cookies(1, 3000);
    std::uniform_int_distribution<std::uint32_t> destinations(0, 3);
    for (std::uint64_t step = 1; step <= 60000; ++step) {
        const FlowKey key{cookies(random), destinations(random)};
        // Two inserts to one take: over the 12000 possible keys (3000 cookies by 4 destinations)
        // the table settles near two thirds full, so both calls keep meeting present and absent
        // keys.
        if (step % 3 == 0) {
            const auto taken = table.take(key);
            const auto found = model.find(key);
            ASSERT_EQ(taken.has_value(), found != model.end()) << step;
            if (taken) {
                EXPECT_EQ(taken->in, found->second);
                model.erase(found);
            }
        } else {
            const bool fresh = !model.count(key);
            LiveFlow* entry = table.insert(liveFlowTestEntry(key.first, key.second, step));
            ASSERT_NE(entry, nullptr);
            // The model keeps the step of the first insert. A key put in at step 4 and again at
            // step 7 must still read 4.
            if (fresh) model[key] = step;
            EXPECT_EQ(entry->in, model[key]) << "an insert of a present key changes nothing";
        }
        ASSERT_EQ(table.size(), model.size());
        if (step % 1000 != 0) continue;
        for (std::uint64_t cookie = 1; cookie <= 3000; ++cookie) {
            std::vector<FlowKey> expected;
            // Starting at destination 0, the map yields a cookie's keys by rising destination. The
            // vectors are compared in order, so keysOf must return them in that order too.
            for (auto it = model.lower_bound({cookie, 0}); it != model.end() && it->first.first == cookie; ++it)
                expected.push_back(it->first);
            ASSERT_EQ(table.keysOf(cookie), expected) << "cookie " << cookie << " at " << step;
            for (std::uint32_t destination = 0; destination <= 3; ++destination) {
                const LiveFlow* found = table.find({cookie, destination});
                const auto inModel = model.find({cookie, destination});
                ASSERT_EQ(found != nullptr, inModel != model.end());
                if (found) {
                    EXPECT_EQ(found->in, inModel->second);
                }
            }
        }
    }
}

TEST(LiveFlowTableTest, EmptiedItFindsNothingAndTakesAgain) {
    LiveFlowTable table;
    for (std::uint64_t cookie = 1; cookie <= 10000; ++cookie) table.insert(liveFlowTestEntry(cookie, 0, cookie));
    for (std::uint64_t cookie = 1; cookie <= 10000; ++cookie) {
        ASSERT_TRUE(table.take({cookie, 0}));
    }
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.find({5, 0}), nullptr);
    EXPECT_FALSE(table.take({5, 0}));
    EXPECT_TRUE(table.keysOf(5).empty());
    // The mark 7 differs from the 5 this key carried before, so an old entry coming back would be
    // noticed.
    table.insert(liveFlowTestEntry(5, 0, 7));
    ASSERT_NE(table.find({5, 0}), nullptr);
    EXPECT_EQ(table.find({5, 0})->in, 7u);
}

TEST(FlowOriginsTest, FlowsOfOneMakerShareAnOriginUntilTheLastGoes) {
    FlowOrigins origins;
    const FlowOrigin browser{{8, 100}, 55, 1};
    const FlowOrigin elsewhere{{8, 100}, 55, 2};
    const auto first = origins.hold(browser);
    EXPECT_EQ(origins.hold(browser), first);
    const auto other = origins.hold(elsewhere);
    EXPECT_NE(other, first) << "another network namespace is another origin";
    EXPECT_EQ(origins.size(), 2u);
    EXPECT_EQ(origins[first].cgroup, 55u);
    EXPECT_EQ(origins[other].netns, 2u);
    origins.release(first);
    EXPECT_EQ(origins.size(), 2u) << "one flow still holds it";
    // The second release matches the second hold; only now does the origin go and its index become
    // free.
    origins.release(first);
    EXPECT_EQ(origins.size(), 1u);
    const FlowOrigin editor{{9, 7}, 60, 1};
    const auto reused = origins.hold(editor);
    EXPECT_EQ(reused, first) << "a forgotten origin's index is taken again";
    EXPECT_EQ(origins[reused].executable.ino, 7u);
    EXPECT_EQ(origins[other].netns, 2u);
}

}  // namespace
}  // namespace kestovar::testing
