#pragma once
// Mixes one more hash into a running one (the usual golden-ratio mix).
#include <cstddef>

namespace kestovar {

inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

}  // namespace kestovar
