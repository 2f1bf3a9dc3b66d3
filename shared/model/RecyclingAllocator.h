#pragma once
// Memory for the objects that every model-sync envelope makes and the receiver
// soon drops (a flow update's decoded flow and its counters): freed blocks are
// kept for the next object of their size instead of going back to the heap, so
// a steady stream of envelopes decodes without heap allocations.
//
// Each thread keeps a few free blocks per size for itself; beyond that they go to
// a shared store (bounded: what exceeds it is freed), where a thread that runs
// out takes a batch. An object may be released on any thread.
//
//     std::shared_ptr<Flow> flow = makeRecycled<Flow>(decoder);
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace kestovar {

namespace block_recycling {

// Blocks come in sizes of multiples of this, up to kLargestBlock; the thread that
// frees a larger one, up to kLargestKeptBlock, keeps a few for itself (a batch's
// list of changes); larger ones use the heap directly.
inline constexpr std::size_t kSizeStep = 64;
inline constexpr std::size_t kLargestBlock = 1024;
inline constexpr std::size_t kLargestKeptBlock = 16384;

// A block of at least `size` bytes, aligned for any standard type.
void* take(std::size_t size);
// Gives back a block that take(size) gave, from any thread.
void give(void* block, std::size_t size) noexcept;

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
