/*
 * Checks an element paired with its priority as a hashed value, and the state that tracks one
 * upstream subscription from waiting through relaying to completed.
 */
#include "shared/timing/PrioritizedItem.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "shared/timing/RelayState.h"

namespace kestovar {
namespace {

TEST(ItemPriorityTest, RawValuesAscendWithUrgency) {
    EXPECT_EQ(rawValue(ItemPriority::defered), -1);
    EXPECT_EQ(rawValue(ItemPriority::base), 0);
    EXPECT_EQ(rawValue(ItemPriority::immediate), 1);
}

TEST(PrioritizedItemTest, ElementAndPriorityBothMakeTheIdentity) {
    using Item = PrioritizedItem<std::string>;
    std::unordered_set<Item> set;
    EXPECT_TRUE(set.insert({"a", ItemPriority::base}).second);
    EXPECT_FALSE(set.insert({"a", ItemPriority::base}).second);
    EXPECT_TRUE(set.insert({"a", ItemPriority::immediate}).second);
    EXPECT_TRUE(set.insert({"b", ItemPriority::base}).second);
    EXPECT_EQ(set.size(), 3u);
    EXPECT_EQ((Item{"a", ItemPriority::base}), (Item{"a", ItemPriority::base}));
    // Equality must include the priority, or a set would drop an urgent item whose element already
    // waits at a lower priority.
    EXPECT_FALSE((Item{"a", ItemPriority::base}) == (Item{"a", ItemPriority::defered}));
    const std::hash<Item> hash;
    EXPECT_EQ(hash({"x", ItemPriority::base}), hash({"x", ItemPriority::base}));
    // Unequal items may share a hash in general. This pair shows that the priority goes into it.
    EXPECT_NE(hash({"x", ItemPriority::base}), hash({"x", ItemPriority::immediate}));
}

// Counts cancels so the test can show that RelayState leaves cancelling to its caller.
class CancelCountingSubscription : public Subscription {
public:
    void request(Demand) override {}
    void cancel() override { ++cancels; }
    int cancels = 0;
};

TEST(RelayStateTest, MovesFromWaitingToRelayingToCompletedOnly) {
    auto first = std::make_shared<CancelCountingSubscription>();
    auto second = std::make_shared<CancelCountingSubscription>();
    RelayState state;
    EXPECT_TRUE(state.isWaiting());
    EXPECT_EQ(state.subscription(), nullptr);

    EXPECT_TRUE(state.relay(first));
    EXPECT_TRUE(state.isRelaying());
    EXPECT_EQ(state.subscription(), first);
    // The refused subscription is not kept, so the caller still holds it and has to deal with it.
    EXPECT_FALSE(state.relay(second));  // only from waiting
    EXPECT_EQ(state.subscription(), first);

    // Completing hands the subscription back once, so that only one caller can go on to cancel it.
    EXPECT_EQ(state.complete(), first);
    EXPECT_TRUE(state.isCompleted());
    EXPECT_EQ(state.subscription(), nullptr);
    EXPECT_FALSE(state.relay(second));
    EXPECT_EQ(state.complete(), nullptr);  // nothing to hand back any more
    EXPECT_EQ(first->cancels + second->cancels, 0);  // the state itself cancels nothing

    RelayState neverRelayed;
    // Completing straight from waiting is allowed and has nothing to return.
    EXPECT_EQ(neverRelayed.complete(), nullptr);
    EXPECT_TRUE(neverRelayed.isCompleted());
}

}  // namespace
}  // namespace kestovar
