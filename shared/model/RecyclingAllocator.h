#pragma once
// Memory for the objects that every model-sync envelope makes and the receiver
// soon drops (a flow update's decoded flow and its counters): freed blocks are
// kept for the next object of their size instead of going back to the heap, so
// a steady stream of envelopes decodes without heap allocations.
//
// Each thread keeps some free blocks per size for itself; beyond that they go to
// a shared store (bounded: what exceeds it is freed), where a thread that runs
// out takes a batch. An object may be released on any thread.
//
//     std::shared_ptr<Flow> flow = makeRecycled<Flow>(decoder);
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace kestovar {

namespace block_recycling {

// Blocks come in classes 16 bytes apart up to kLargestSmallBlock (the nodes of
// the flow tables, the envelopes), then 64 bytes apart up to kLargestBlock; each
// class is 8 bytes short of what the heap hands out, so that a block costs what
// the heap would have charged for the object itself. The thread that frees a
// larger block, up to kLargestKeptBlock, keeps a few for itself (a batch's list
// of changes); larger ones use the heap directly.
inline constexpr std::size_t kSmallStep = 16;
inline constexpr std::size_t kLargestSmallBlock = 264;
inline constexpr std::size_t kSizeStep = 64;
inline constexpr std::size_t kLargestBlock = 1024;
inline constexpr std::size_t kLargestKeptBlock = 16384;
// Free blocks a thread keeps per size: a source's batch of changes (a few hundred
// envelopes and frames, made and dropped together) comes back without the store.
inline constexpr std::size_t kThreadKeeps = 320;

inline constexpr std::size_t kSmallSizes = (kLargestSmallBlock - 8) / kSmallStep;
inline constexpr std::size_t kSizes = kSmallSizes + (kLargestBlock - kLargestSmallBlock + kSizeStep - 1) / kSizeStep;
// Blocks above kLargestBlock that a thread keeps: four powers of two, two of each.
inline constexpr std::size_t kLargeSizes = 4;
inline constexpr std::size_t kLargeThreadKeeps = 2;

// A thread's free blocks, per size the most recently freed last. Every envelope
// takes and gives several blocks, so the common case (a block of a small size
// kept by this thread, or room to keep one) is inline, its size class folded
// where the size is known; the rest is in the source file.
struct ThreadBlocks {
    std::uint32_t counts[kSizes] = {};
    std::uint32_t largeCounts[kLargeSizes] = {};
    void* blocks[kSizes][kThreadKeeps];
    void* large[kLargeSizes][kLargeThreadKeeps];
};
// This thread's blocks once it has recycled anything; none before, and none once it ends.
extern constinit thread_local ThreadBlocks* threadBlocks;

// The class of a block of `size` bytes (up to kLargestBlock), and the bytes of a class's blocks.
constexpr std::size_t sizeIndex(std::size_t size) {
    if (size <= kLargestSmallBlock) return size <= kSmallStep + 8 ? 0 : (size - 9) / kSmallStep;
    return kSmallSizes + (size - kLargestSmallBlock - 1) / kSizeStep;
}
constexpr std::size_t blockSize(std::size_t index) {
    return index < kSmallSizes ? (index + 1) * kSmallStep + 8 : kLargestSmallBlock + (index - kSmallSizes + 1) * kSizeStep;
}
static_assert(sizeIndex(kLargestBlock) == kSizes - 1 && blockSize(kSizes - 1) >= kLargestBlock);
static_assert(sizeIndex(kLargestSmallBlock) == kSmallSizes - 1 && blockSize(kSmallSizes - 1) == kLargestSmallBlock);
static_assert(sizeIndex(kLargestSmallBlock + 1) == kSmallSizes);

void* takeElsewhere(std::size_t size);
void giveElsewhere(void* block, std::size_t size) noexcept;

// A block of at least `size` bytes, aligned for any standard type.
inline void* take(std::size_t size) {
    if (ThreadBlocks* const t = threadBlocks; t && size <= kLargestBlock) [[likely]] {
        const std::size_t index = sizeIndex(size);
        if (std::uint32_t& count = t->counts[index]; count > 0) [[likely]]
            return t->blocks[index][--count];
    }
    return takeElsewhere(size);
}
// Gives back a block that take(size) gave, from any thread.
inline void give(void* block, std::size_t size) noexcept {
    if (ThreadBlocks* const t = threadBlocks; t && block && size <= kLargestBlock) [[likely]] {
        const std::size_t index = sizeIndex(size);
        if (std::uint32_t& count = t->counts[index]; count < kThreadKeeps) [[likely]] {
            t->blocks[index][count++] = block;
            return;
        }
    }
    giveElsewhere(block, size);
}

// Blocks of `size` held for reuse by this thread and by the shared store (for tests).
std::size_t heldByThisThread(std::size_t size);
std::size_t heldInStore(std::size_t size);

}  // namespace block_recycling

template <class T>
struct RecyclingAllocator {
    using value_type = T;
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "over-aligned types are not recycled");

    RecyclingAllocator() = default;
    template <class U>
    RecyclingAllocator(const RecyclingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(block_recycling::take(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { block_recycling::give(p, n * sizeof(T)); }

    template <class U>
    bool operator==(const RecyclingAllocator<U>&) const noexcept {
        return true;
    }
};

// std::make_shared with recycled memory (object and control block in one block).
template <class T, class... Args>
std::shared_ptr<T> makeRecycled(Args&&... args) {
    return std::allocate_shared<T>(RecyclingAllocator<T>(), std::forward<Args>(args)...);
}

}  // namespace kestovar
