#pragma once
// Gives memory that received messages took back to the system. The allocator
// keeps freed small blocks for reuse: the million objects of one decoded
// frame, once freed, would stay resident for good. Once large messages have
// been handled (or dropped with their connection), free pages are returned, on
// a thread of its own so that no reader or queue waits for it.
#include <cstddef>

namespace kestovar::xpc {

// Messages smaller than this leave their memory to the allocator: it serves the next ones.
inline constexpr std::size_t kLargeMessageMemory = 1 << 20;
// Free memory is returned once this much of large messages has been freed since the last time.
inline constexpr std::size_t kMemoryReturnAfter = 4 << 20;

// Notes that a message's `bytes` are free again (nothing for small ones).
void noteMessageMemoryFreed(std::size_t bytes);

// How often free memory was returned so far (tests wait for the next time).
std::size_t memoryReturns();

}  // namespace kestovar::xpc
