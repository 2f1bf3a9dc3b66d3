#include "shared/model/RecyclingAllocator.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <new>
#include <vector>

namespace kestovar::block_recycling {

namespace {

// When a thread's blocks of a size are full it passes its oldest batch to the shared store.
constexpr std::size_t kBatch = 64;
static_assert(kBatch < kThreadKeeps);
// Free blocks the store keeps per size (at least this many, or this many bytes' worth of small
// ones); what exceeds it goes back to the heap.
constexpr std::size_t kStoreKeeps = 4096;
constexpr std::size_t kStoreKeepsBytes = std::size_t{1} << 20;

// Larger blocks, in powers of two above kLargestBlock up to kLargestKeptBlock: the
// lists a batch of changes travels in. The thread that frees one keeps a few of
// each size for its next list (a batch is made and dropped on one thread); they
// never go to the store.
static_assert(kLargestKeptBlock == kLargestBlock << kLargeSizes);

std::size_t largeIndex(std::size_t size) {
    return static_cast<std::size_t>(std::bit_width((size - 1) / kLargestBlock)) - 1;
}

std::size_t largeBlockSize(std::size_t index) { return kLargestBlock << (index + 1); }

std::size_t storeLimit(std::size_t index) {
    return std::max(kStoreKeeps, kStoreKeepsBytes / blockSize(index));
}

// Free blocks are kept as arrays of addresses, not lists linked through the
// blocks: moving a batch then never reads the blocks' memory, which has mostly
// left the cache since they were freed.

// Never destroyed: blocks may still come back while the process exits.
struct Store {
    std::mutex mutex;
    std::vector<void*> blocks[kSizes];
};
Store& store() {
    static Store* const shared = new Store;
    return *shared;
}

// Keeps what fits of `n` blocks; the rest go back to the heap.
void toStore(std::size_t index, void* const* blocks, std::size_t n) {
    std::size_t kept = 0;
    {
        Store& s = store();
        std::lock_guard lock(s.mutex);
        auto& held = s.blocks[index];
        const std::size_t limit = storeLimit(index);
        kept = held.size() < limit ? std::min(n, limit - held.size()) : 0;
        // Giving back never fails: without memory for the list the blocks go to the heap.
        try {
            held.insert(held.end(), blocks, blocks + kept);
        } catch (const std::bad_alloc&) {
            kept = 0;
        }
    }
    for (std::size_t i = kept; i < n; ++i) ::operator delete(blocks[i]);
}

// Moves up to `n` blocks (the last ones freed) to `out`; answers how many.
std::size_t fromStore(std::size_t index, void** out, std::size_t n) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    auto& held = s.blocks[index];
    const std::size_t k = std::min(n, held.size());
    std::copy(held.end() - static_cast<std::ptrdiff_t>(k), held.end(), out);
    held.resize(held.size() - k);
    return k;
}

// Set once this thread's blocks are gone (the thread is ending), or could not be
// had: blocks then go to the store.
thread_local bool blocksGone = false;

// Gives the thread's blocks away when the thread ends.
struct Owner {
    ~Owner() {
        ThreadBlocks* const t = threadBlocks;
        threadBlocks = nullptr;
        blocksGone = true;
        if (!t) return;
        for (std::size_t i = 0; i < kSizes; ++i) toStore(i, t->blocks[i], t->counts[i]);
        for (std::size_t i = 0; i < kLargeSizes; ++i)
            for (std::size_t k = 0; k < t->largeCounts[i]; ++k) ::operator delete(t->large[i][k]);
        delete t;
    }
};
thread_local Owner owner;

// This thread's blocks, made on its first use (only threads that recycle pay for
// them); none once the thread is ending or without memory for them.
ThreadBlocks* ownBlocks() noexcept {
    if (threadBlocks || blocksGone) return threadBlocks;
    // The throwing form, paired with the `delete` in Owner: a program that replaces the global
    // allocator replaces this pair.
    try {
        threadBlocks = new ThreadBlocks;
    } catch (const std::bad_alloc&) {
        blocksGone = true;
        return nullptr;
    }
    (void)&owner;  // its first use arranges its destruction at the thread's end
    return threadBlocks;
}

}  // namespace

constinit thread_local ThreadBlocks* threadBlocks = nullptr;

void* takeElsewhere(std::size_t size) {
    ThreadBlocks* const t = ownBlocks();
    if (size > kLargestBlock) {
        if (size > kLargestKeptBlock) return ::operator new(size);
        const std::size_t index = largeIndex(size);
        if (t && t->largeCounts[index] > 0) return t->large[index][--t->largeCounts[index]];
        return ::operator new(largeBlockSize(index));
    }
    const std::size_t index = sizeIndex(size);
    if (t) {
        std::uint32_t& count = t->counts[index];
        if (count == 0) count = static_cast<std::uint32_t>(fromStore(index, t->blocks[index], kBatch));
        if (count > 0) return t->blocks[index][--count];
    } else if (void* one = nullptr; fromStore(index, &one, 1) == 1) {
        return one;
    }
    return ::operator new(blockSize(index));
}

void giveElsewhere(void* block, std::size_t size) noexcept {
    if (!block) return;
    ThreadBlocks* const t = ownBlocks();
    if (size > kLargestBlock) {
        if (size <= kLargestKeptBlock && t) {
            const std::size_t index = largeIndex(size);
            if (std::uint32_t& count = t->largeCounts[index]; count < kLargeThreadKeeps) {
                t->large[index][count++] = block;
                return;
            }
        }
        ::operator delete(block);
        return;
    }
    const std::size_t index = sizeIndex(size);
    if (!t) {
        toStore(index, &block, 1);
        return;
    }
    std::uint32_t& count = t->counts[index];
    void** blocks = t->blocks[index];
    if (count == kThreadKeeps) {
        // The oldest go: the newest are the likeliest still in the cache.
        toStore(index, blocks, kBatch);
        std::copy(blocks + kBatch, blocks + kThreadKeeps, blocks);
        count -= kBatch;
    }
    blocks[count++] = block;
}

std::size_t heldByThisThread(std::size_t size) {
    const ThreadBlocks* const t = threadBlocks;
    if (!t || size > kLargestKeptBlock) return 0;
    return size > kLargestBlock ? t->largeCounts[largeIndex(size)] : t->counts[sizeIndex(size)];
}

std::size_t heldInStore(std::size_t size) {
    if (size > kLargestBlock) return 0;
    Store& s = store();
    std::lock_guard lock(s.mutex);
    return s.blocks[sizeIndex(size)].size();
}

}  // namespace kestovar::block_recycling
