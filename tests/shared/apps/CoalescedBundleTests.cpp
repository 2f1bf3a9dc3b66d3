/*
 * Checks that joining two chains of bundles keeps the part ending the first and starting the
 * second just once, and that two bundles are equal when their paths are, whatever else they hold.
 */
#include "shared/apps/CoalescedBundle.h"

#include <gtest/gtest.h>

namespace kestovar {
namespace {

CoalescedChain chain(std::initializer_list<const char*> paths) {
    CoalescedChain result;
    for (const char* p : paths) result.push_back(CoalescedBundle{std::string("id.") + p, p, nullptr});
    return result;
}

std::vector<std::string> paths(const CoalescedChain& c) {
    std::vector<std::string> result;
    for (const auto& b : c) result.push_back(b.path);
    return result;
}

TEST(AppendRemovingOverlap, JoinsWithoutTheCommonPart) {
    struct Case {
        CoalescedChain chain, tail;
        std::vector<std::string> expected;
    };
    // In the sixth case b, a, b meets a, b, x: the last two of the first are the first two of the
    // second, so x alone is added.
    const Case cases[] = {
        {chain({"a", "b", "c"}), chain({"b", "c", "d"}), {"a", "b", "c", "d"}},
        {chain({"a", "b"}), chain({"c"}), {"a", "b", "c"}},
        {chain({"a", "b"}), chain({}), {"a", "b"}},
        {chain({}), chain({"a"}), {"a"}},
        {chain({"a", "b"}), chain({"a", "b"}), {"a", "b"}},
        {chain({"b", "a", "b"}), chain({"a", "b", "x"}), {"b", "a", "b", "x"}},
        {chain({"a", "b"}), chain({"b", "a"}), {"a", "b", "a"}},
    };
    // Copied per case, since the join changes its first argument and the table is const.
    for (auto c : cases) {
        appendRemovingOverlap(c.chain, c.tail);
        EXPECT_EQ(paths(c.chain), c.expected);
    }
}

TEST(CoalescedBundle, EqualByPathAlone) {
    auto o = std::make_shared<const Override>(std::nullopt, std::nullopt, "X", std::nullopt, std::nullopt,
                                              Override::OverrideType::application, true, false, false);
    EXPECT_EQ((CoalescedBundle{"a", "/p", o}), (CoalescedBundle{"b", "/p", nullptr}));
    EXPECT_NE((CoalescedBundle{"a", "/p", o}), (CoalescedBundle{"a", "/q", o}));
}

}  // namespace
}  // namespace kestovar
