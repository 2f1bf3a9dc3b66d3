// Giving a block back never fails, even when the shared store cannot grow its
// list of free blocks: such blocks go back to the heap. A program of its own,
// as it replaces the global allocator to make allocations fail on demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "shared/model/RecyclingAllocator.h"

namespace {

// Set on a thread: every allocation of that thread fails.
thread_local bool allocationsFail = false;

void* allocate(std::size_t size) {
    if (allocationsFail) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace kestovar {
namespace {

using namespace block_recycling;

TEST(RecyclingWithoutMemoryTest, BlocksTheStoreCannotListGoBackToTheHeap) {
    constexpr std::size_t size = 64;
    // A thread of its own: a fresh cache, and the store empty (no block of this size given yet).
    std::thread([] {
        ASSERT_EQ(heldInStore(size), 0u);
        std::vector<void*> blocks(1000);
        for (auto& block : blocks) block = take(size);

        // Far more than a thread keeps: batches go to the store, whose list cannot grow.
        allocationsFail = true;
        for (void* block : blocks) give(block, size);
        allocationsFail = false;
        EXPECT_GT(heldByThisThread(size), 0u);
        EXPECT_EQ(heldInStore(size), 0u) << "the store kept blocks it had no room to list";

        // With memory again, the store keeps what the thread passes on.
        std::vector<void*> more(2 * kThreadKeeps);
        for (auto& block : more) block = take(size);
        for (void* block : more) give(block, size);
        EXPECT_GT(heldInStore(size), 0u);
    }).join();
}

TEST(RecyclingWithoutMemoryTest, AThreadWithoutMemoryForItsOwnBlocksUsesTheStore) {
    constexpr std::size_t size = 128;
    void* block = take(size);
    std::thread([block] {
        // Its first recycling finds no memory for the thread's own list: the block goes on to the
        // store or, as the store cannot list it either, to the heap.
        allocationsFail = true;
        give(block, size);
        allocationsFail = false;
        EXPECT_EQ(heldByThisThread(size), 0u);
        // From then on this thread's blocks go through the store.
        const std::size_t stored = heldInStore(size);
        void* another = take(size);
        give(another, size);
        EXPECT_EQ(heldByThisThread(size), 0u);
        EXPECT_EQ(heldInStore(size), std::max<std::size_t>(stored, 1)) << "taken from the store and given back to it";
    }).join();
}

}  // namespace
}  // namespace kestovar
