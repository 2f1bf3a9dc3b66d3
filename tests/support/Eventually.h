#pragma once
// Waiting for state that another process or thread changes and nothing signals.
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace kestovar::testing {

// How long a test waits for something another process or thread does before it fails.
// Only a guard against hanging: no test relies on it passing.
inline constexpr auto kPatience = std::chrono::seconds(20);

// True once `condition` holds; false when `patience` passed first. The pause between looks
// grows from 1 ms to 10 ms: a waiter that wakes every millisecond for seconds on a busy core
// can keep a program it has just started in a session of its own from running at all.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::steady_clock::duration patience = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    auto pause = std::chrono::microseconds(1000);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
    return true;
}

}  // namespace kestovar::testing
