#pragma once
// How long a test waits for work on another thread before it fails.
#include <chrono>

namespace kestovar::testing {

inline constexpr auto crossThreadLimit = std::chrono::seconds(10);

}  // namespace kestovar::testing
