#pragma once
// The number of threads of this process, as the kernel counts them (tests and benchmarks).
#include <fstream>
#include <string>

namespace kestovar::testing {

inline long processThreadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
    }
    return -1;
}

}  // namespace kestovar::testing
