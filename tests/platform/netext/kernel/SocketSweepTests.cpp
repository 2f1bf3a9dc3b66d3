// The sweep lets a socket go only when two sweeps in a row missed it.
#include <gtest/gtest.h>

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "platform/netext/kernel/SocketSweep.h"

namespace kestovar::testing {
namespace {

struct Sweep {
    std::vector<std::uint64_t> live;               // the sockets of the live flows
    std::unordered_set<std::uint64_t> held;        // what the processes hold
    std::vector<std::uint64_t> gone;               // expected
};

TEST(SocketSweepTest, ASocketGoesOnlyAfterTwoSweepsInARowMissedIt) {
    const Sweep sweeps[] = {
        {{1, 2, 3}, {1, 2, 3}, {}},  // all held
        {{1, 2, 3}, {1, 2}, {}},     // 3 missed once: made or passed on while the sweep read
        {{1, 2, 3}, {1}, {3}},       // 3 missed twice: gone; 2 missed once
        {{1, 2}, {1, 2}, {}},        // 2 found again: its miss is forgotten
        {{1, 2}, {1}, {}},           // 2 missed once more: once, not twice
        {{1, 4}, {1}, {}},           // 2 ended on its own; 4 is new and missed once
        {{1, 4}, {1}, {4}},
    };
    SocketSweep sweep;
    int number = 0;
    for (const auto& each : sweeps) {
        SCOPED_TRACE(++number);
        EXPECT_EQ(sweep.gone(each.live, each.held), each.gone);
    }
}

TEST(SocketSweepTest, ClearingForgetsTheMisses) {
    SocketSweep sweep;
    EXPECT_TRUE(sweep.gone({7}, {}).empty());
    sweep.clear();
    EXPECT_TRUE(sweep.gone({7}, {}).empty()) << "a first miss again";
    EXPECT_EQ(sweep.gone({7}, {}), std::vector<std::uint64_t>{7});
}

}  // namespace
}  // namespace kestovar::testing
