#pragma once
// What malloc holds in use, for tests that check memory is given up.
#include <malloc.h>

#include <cstddef>

namespace kestovar::xpc::test {

// AddressSanitizer's allocator stands in for malloc and keeps none of its statistics.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMallocStatistics = false;
#else
inline constexpr bool kMallocStatistics = true;
#endif

// Allocated by malloc, from its arenas and mapped on their own.
inline std::size_t bytesInUse() {
    const auto info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

}  // namespace kestovar::xpc::test
