#include "shared/model/RecyclingAllocator.h"

#include <mutex>

namespace kestovar::block_recycling {

namespace {

constexpr std::size_t kSizes = kLargestBlock / kSizeStep;
// Free blocks a thread keeps per size before it passes a batch to the shared store.
constexpr std::size_t kThreadKeeps = 64;
constexpr std::size_t kBatch = 32;
// Free blocks the store keeps per size; batches beyond it go back to the heap.
constexpr std::size_t kStoreKeeps = 4096;

struct FreeBlock {
    FreeBlock* next;
};

// Free blocks of one size, linked through the blocks themselves.
struct Chain {
    FreeBlock* head = nullptr;
    std::size_t count = 0;

    void push(void* block) {
        auto* b = static_cast<FreeBlock*>(block);
        b->next = head;
        head = b;
        ++count;
    }
    void* pop() {
        FreeBlock* b = head;
        head = b->next;
        --count;
        return b;
    }
    // Takes the first `n` blocks (at most count) off this chain.
    Chain split(std::size_t n) {
        Chain taken;
        if (n == 0 || !head) return taken;
        FreeBlock* last = head;
        std::size_t k = 1;
        while (k < n && last->next) {
            last = last->next;
            ++k;
        }
        taken.head = head;
        taken.count = k;
        head = last->next;
        last->next = nullptr;
        count -= k;
        return taken;
    }
    // Puts `other` in front of this chain.
    void join(Chain other) {
        if (!other.head) return;
        FreeBlock* last = other.head;
        while (last->next) last = last->next;
        last->next = head;
        head = other.head;
        count += other.count;
    }
    void freeAll() {
        while (head) ::operator delete(pop());
    }
};

std::size_t sizeIndex(std::size_t size) {
    return size == 0 ? 0 : (size - 1) / kSizeStep;
}

// Never destroyed: blocks may still come back while the process exits.
struct Store {
    std::mutex mutex;
    Chain chains[kSizes];
};
Store& store() {
    static Store* const shared = new Store;
    return *shared;
}

void toStore(std::size_t index, Chain batch) {
    {
        Store& s = store();
        std::lock_guard lock(s.mutex);
        if (s.chains[index].count + batch.count <= kStoreKeeps) {
            s.chains[index].join(batch);
            return;
        }
    }
    batch.freeAll();
}

Chain fromStore(std::size_t index, std::size_t n) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    return s.chains[index].split(n);
}

// Set once this thread's cache is gone (the thread is ending): blocks then go to the store.
thread_local bool cacheGone = false;

struct ThreadCache {
    Chain chains[kSizes];
    ~ThreadCache() {
        for (std::size_t i = 0; i < kSizes; ++i) {
            while (chains[i].head) toStore(i, chains[i].split(kBatch));
        }
        cacheGone = true;
    }
};
thread_local ThreadCache cache;

}  // namespace

void* take(std::size_t size) {
    if (size > kLargestBlock) return ::operator new(size);
    const std::size_t index = sizeIndex(size);
    if (!cacheGone) {
        Chain& chain = cache.chains[index];
        if (!chain.head) chain.join(fromStore(index, kBatch));
        if (chain.head) return chain.pop();
    } else if (Chain one = fromStore(index, 1); one.head) {
        return one.pop();
    }
    return ::operator new((index + 1) * kSizeStep);
}

void give(void* block, std::size_t size) noexcept {
    if (!block) return;
    if (size > kLargestBlock) {
        ::operator delete(block);
        return;
    }
    const std::size_t index = sizeIndex(size);
    Chain one;
    one.push(block);
    if (cacheGone) {
        toStore(index, one);
        return;
    }
    Chain& chain = cache.chains[index];
    chain.join(one);
    if (chain.count > kThreadKeeps) toStore(index, chain.split(kBatch));
}

std::size_t heldByThisThread(std::size_t size) {
    return cacheGone || size > kLargestBlock ? 0 : cache.chains[sizeIndex(size)].count;
}

std::size_t heldInStore(std::size_t size) {
    if (size > kLargestBlock) return 0;
    Store& s = store();
    std::lock_guard lock(s.mutex);
    return s.chains[sizeIndex(size)].count;
}

}  // namespace kestovar::block_recycling
