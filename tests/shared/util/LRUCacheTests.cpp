/*
 * Checks the least-recently-used cache and the doubly linked list that holds its entries in order
 * of use, newest at the head. The cache tests drive it through sets, reads and removals, then
 * compare the list's order with the expected one through keysInUseOrder(), which also verifies the
 * links. A long pseudo-random run compares the cache with a simple vector model. The list tests
 * check nodes and their links directly.
 */
#include "shared/util/LRUCache.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kestovar {
namespace {

using Cache = LRUCache<std::string, int>;

// Keys from head to tail, checking that both directions of the list agree
// with each other and with the count.
std::vector<std::string> keysInUseOrder(const Cache& cache) {
    std::vector<std::string> forward, backward;
    for (auto* n = cache.list().head(); n; n = n->next) forward.push_back(n->payload.key);
    // Walking from the tail meets the oldest key first, so inserting at the front turns this into
    // head-to-tail order and makes the two vectors comparable. A single broken previous link shows
    // up as a difference.
    for (auto* n = cache.list().tail(); n; n = n->previous) backward.insert(backward.begin(), n->payload.key);
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(static_cast<std::int64_t>(forward.size()), cache.count());
    if (auto* head = cache.list().head()) {
        EXPECT_EQ(head->previous, nullptr);
    }
    if (auto* tail = cache.list().tail()) {
        EXPECT_EQ(tail->next, nullptr);
    }
    return forward;
}

TEST(LRUCache, EvictsTheLeastRecentlyUsed) {
    Cache cache(2);
    cache.setValue(1, "a");
    cache.setValue(2, "b");
    // Reading counts as use: the order changes from b, a to a, b, so setting "c" in the full cache
    // evicts b.
    EXPECT_EQ(cache.getValue("a"), 1);
    cache.setValue(3, "c");
    EXPECT_EQ(cache.getValue("b"), std::nullopt);
    EXPECT_EQ(cache.getValue("a"), 1);
    EXPECT_EQ(cache.getValue("c"), 3);
    // The two successful reads above decide this order: "a" was read first, then "c".
    EXPECT_EQ(keysInUseOrder(cache), (std::vector<std::string>{"c", "a"}));
}

TEST(LRUCache, SettingAnExistingKeyReplacesAndRefreshesIt) {
    Cache cache(2);
    cache.setValue(1, "a");
    cache.setValue(2, "b");
    // Replacing must neither add a second entry nor evict one, although the cache is full: the
    // count stays 2 and "a" moves ahead of "b".
    cache.setValue(10, "a");
    EXPECT_EQ(cache.count(), 2);
    EXPECT_EQ(keysInUseOrder(cache), (std::vector<std::string>{"a", "b"}));
    cache.setValue(3, "c");  // b is now the oldest
    EXPECT_EQ(cache.getValue("a"), 10);
    EXPECT_EQ(cache.getValue("b"), std::nullopt);
}

TEST(LRUCache, CapacityZeroKeepsNothing) {
    // Capacity 0 is the boundary case: a set must leave no entry behind, nor a node in the list.
    Cache cache(0);
    cache.setValue(1, "a");
    EXPECT_EQ(cache.count(), 0);
    EXPECT_EQ(cache.getValue("a"), std::nullopt);
    EXPECT_EQ(cache.list().head(), nullptr);
    EXPECT_EQ(cache.list().tail(), nullptr);
}

TEST(LRUCache, AMissChangesNothing) {
    Cache cache(3);
    cache.setValue(1, "a");
    cache.setValue(2, "b");
    auto before = keysInUseOrder(cache);
    EXPECT_EQ(cache.getValue("zzz"), std::nullopt);
    EXPECT_EQ(keysInUseOrder(cache), before);
}

TEST(LRUCache, UseRefreshesTheEntryAndChangesItInPlace) {
    Cache cache(2);
    cache.setValue(1, "a");
    cache.setValue(2, "b");
    // The pointer refers to the value inside the cache, so writing through it changes the entry;
    // the read at the end gives 11. A missing key gives null and leaves the order alone.
    int* a = cache.use("a");
    ASSERT_NE(a, nullptr);
    *a = 11;
    EXPECT_EQ(keysInUseOrder(cache), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(cache.use("zzz"), nullptr);
    EXPECT_EQ(keysInUseOrder(cache), (std::vector<std::string>{"a", "b"}));
    cache.setValue(3, "c");  // b was the least recently used
    EXPECT_EQ(cache.peek("b"), nullptr);
    EXPECT_EQ(cache.getValue("a"), 11);
}

TEST(LRUCache, RemovingHeadMiddleOrTailKeepsTheOthersInOrder) {
    // One round for each position in the list c, b, a, because unlinking the head, a middle node
    // or the tail changes different links.
    for (const std::string removed : {"c", "b", "a"}) {
        Cache cache(3);
        cache.setValue(1, "a");
        cache.setValue(2, "b");
        cache.setValue(3, "c");  // order c, b, a
        ASSERT_NE(cache.peek(removed), nullptr);
        EXPECT_TRUE(cache.remove(removed));
        EXPECT_FALSE(cache.remove(removed));
        EXPECT_EQ(cache.peek(removed), nullptr);
        std::vector<std::string> left{"c", "b", "a"};
        std::erase(left, removed);
        EXPECT_EQ(keysInUseOrder(cache), left) << removed;
        // If remove() left the entry counted, this set would evict another one and the count would
        // be off.
        cache.setValue(4, "d");  // a freed place, no eviction
        EXPECT_EQ(cache.count(), 3) << removed;
    }
    // With a single entry, the removed node is both head and tail, so both ends must become null.
    Cache one(1);
    one.setValue(1, "a");
    EXPECT_EQ(*one.peek("a"), 1);
    EXPECT_TRUE(one.remove("a"));
    EXPECT_EQ(one.list().head(), nullptr);
    EXPECT_EQ(one.list().tail(), nullptr);
}

// The vector repeats the expected rules in their plainest form. With 40 possible keys and 16
// places, both hits and evictions occur often, and the fixed seed makes a failure repeatable.
TEST(LRUCache, EvictionFollowsUseOrderUnderManyReads) {
    constexpr int kCapacity = 16;
    Cache cache(kCapacity);
    std::vector<std::string> model;  // most recent first
    auto touch = [&](const std::string& key) {
        std::erase(model, key);
        model.insert(model.begin(), key);
    };
    std::mt19937 random(7);
    for (int step = 0; step < 5000; ++step) {
        std::string key = "k" + std::to_string(random() % 40);
        if (random() % 3 == 0) {
            bool present = std::find(model.begin(), model.end(), key) != model.end();
            EXPECT_EQ(cache.getValue(key).has_value(), present) << key;
            // A hit refreshes the key, while a miss must not insert it.
            if (present) touch(key);
        } else {
            cache.setValue(step, key);
            touch(key);
            // The key was just put in front, so the last one is the least recently used: at 17
            // keys it goes, as in the cache.
            if (model.size() > kCapacity) model.pop_back();
        }
        ASSERT_LE(cache.count(), kCapacity);
        // Walking the whole list is costly compared with one operation, so it is done at every
        // 97th step and once more after the loop.
        if (step % 97 == 0) {
            ASSERT_EQ(keysInUseOrder(cache), model) << "step " << step;
        }
    }
    EXPECT_EQ(keysInUseOrder(cache), model);
}

TEST(DoublyLinkedList, SingleNodeList) {
    DoublyLinkedList<int> list;
    EXPECT_EQ(list.removeTail(), nullptr);
    auto* node = list.addHead(5);
    EXPECT_EQ(list.head(), node);
    EXPECT_EQ(list.tail(), node);
    // Moving the head to the head must change nothing; a careless relink could make the node point
    // to itself.
    list.moveToHead(node);
    EXPECT_EQ(list.head(), node);
    EXPECT_EQ(list.tail(), node);
    EXPECT_EQ(node->previous, nullptr);
    EXPECT_EQ(node->next, nullptr);
    // removeTail() hands the node over to the caller, so its address can still be compared after
    // it has left the list.
    auto removed = list.removeTail();
    EXPECT_EQ(removed.get(), node);
    EXPECT_EQ(list.head(), nullptr);
    EXPECT_EQ(list.tail(), nullptr);
    EXPECT_EQ(list.count(), 0);
}

TEST(DoublyLinkedList, MovingTheTailToTheHead) {
    DoublyLinkedList<int> list;
    auto* one = list.addHead(1);
    auto* two = list.addHead(2);
    auto* three = list.addHead(3);  // 3 2 1
    list.moveToHead(one);           // 1 3 2
    EXPECT_EQ(list.head(), one);
    EXPECT_EQ(list.tail(), two);
    EXPECT_EQ(one->next, three);
    EXPECT_EQ(three->previous, one);
    EXPECT_EQ(two->next, nullptr);
    list.moveToHead(three);  // a middle node: 3 1 2
    EXPECT_EQ(list.head(), three);
    EXPECT_EQ(three->next, one);
    EXPECT_EQ(one->previous, three);
    EXPECT_EQ(one->next, two);
    EXPECT_EQ(list.removeTail()->payload, 2);
    EXPECT_EQ(list.tail(), one);
    EXPECT_EQ(one->next, nullptr);
    EXPECT_EQ(list.count(), 2);
}

// If each node destroyed its successor in turn, a million nested destructor calls could exhaust
// the stack; the test passes by surviving reset().
TEST(DoublyLinkedList, ALongListIsFreedWithoutRecursion) {
    auto list = std::make_unique<DoublyLinkedList<int>>();
    for (int i = 0; i < 1'000'000; ++i) list->addHead(i);
    EXPECT_EQ(list->count(), 1'000'000);
    list.reset();
}

}  // namespace
}  // namespace kestovar
