/*
 * Sums the sizes of large freed messages and, once the sum reaches the threshold, queues a single
 * malloc_trim on a private queue; the shared counters are atomics, so callers take no lock.
 */
#include "platform/xpcconnection/MemoryReturn.h"

#include <malloc.h>

#include <atomic>

#include "platform/dispatch/DispatchQueue.h"

namespace kestovar::xpc {

namespace {

std::atomic<std::size_t> freedSinceReturn{0};
std::atomic<bool> returnQueued{false};
std::atomic<std::size_t> returnsDone{0};

std::shared_ptr<DispatchQueue> memoryReturnQueue() {
    // Never destroyed: connections may end in static destructors.
    static auto* queue = new std::shared_ptr<DispatchQueue>(DispatchQueue::make("local.kestovar.xpc.memory"));
    return *queue;
}

}  // namespace

void noteMessageMemoryFreed(std::size_t bytes) {
    if (bytes < kLargeMessageMemory) return;
    // fetch_add returns the sum before the addition: 3 MiB already counted plus a 1 MiB message
    // gives 4 MiB and goes on.
    if (freedSinceReturn.fetch_add(bytes) + bytes < kMemoryReturnAfter) return;
    if (returnQueued.exchange(true)) return;
    memoryReturnQueue()->async([] {
        // Both are reset before the trim, so memory freed while it runs can queue another.
        freedSinceReturn = 0;
        returnQueued = false;
        ::malloc_trim(0);
        ++returnsDone;
    });
}

std::size_t memoryReturns() {
    return returnsDone.load();
}

}  // namespace kestovar::xpc
