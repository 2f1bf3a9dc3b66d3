#pragma once
// Heap allocations made by this program so far: the bench binary replaces the
// global operator new to count them.
#include <cstdint>

namespace kestovar::bench {

std::uint64_t allocationCount();

}  // namespace kestovar::bench
