/*
 * Checks that grouped() sorts the elements of a range into vectors by a computed key, keeping
 * their order within a group, for vectors, lists, lazy views and keys with or without a hash.
 */
#include "shared/util/Grouped.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <utility>

namespace kestovar {
namespace {

TEST(Grouped, KeepsTheSequenceOrderWithinEachGroup) {
    std::vector<int> numbers = {3, 1, 4, 1, 5};
    auto groups = grouped(numbers, [](int n) { return n % 2 == 1; });
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[true], (std::vector<int>{3, 1, 1, 5}));
    EXPECT_EQ(groups[false], (std::vector<int>{4}));
}

TEST(Grouped, EmptyRangeGivesNoGroups) {
    EXPECT_TRUE(grouped(std::vector<std::string>{}, [](const std::string& s) { return s.size(); }).empty());
}

TEST(Grouped, OneKeyForAllGivesTheWholeSequence) {
    std::list<std::string> words = {"b", "a", "c"};
    auto groups = grouped(words, [](const std::string&) { return 0; });
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0], (std::vector<std::string>{"b", "a", "c"}));
}

TEST(Grouped, WorksOnViewsAndUnhashableKeys) {
    // The view yields 1, 4, 9, 16, 25, 36. For example, 16 leaves 1 when divided by 3 and exceeds
    // 10, so its key is {1, true}, which it shares with 25.
    auto squares = std::views::iota(1, 7) | std::views::transform([](int n) { return n * n; });
    // A pair has no std::hash: the groups come in a std::map.
    auto groups = grouped(squares, [](int n) { return std::pair(n % 3, n > 10); });
    EXPECT_EQ(groups.size(), 4u);
    EXPECT_EQ((groups[{1, false}]), (std::vector<int>{1, 4}));
    EXPECT_EQ((groups[{1, true}]), (std::vector<int>{16, 25}));
    EXPECT_EQ((groups[{0, false}]), (std::vector<int>{9}));
    EXPECT_EQ((groups[{0, true}]), (std::vector<int>{36}));
}

}  // namespace
}  // namespace kestovar
