#pragma once
// Whether the saved content-filter configuration is switched on.
#include <cstdint>
#include <string_view>

namespace kestovar {

enum class ExtensionPointStatus : std::int64_t { stopped = 0, indeterminate = 1, running = 2 };

// The case name.
constexpr std::string_view extensionPointStatusText(ExtensionPointStatus status) {
    switch (status) {
        case ExtensionPointStatus::stopped: return "stopped";
        case ExtensionPointStatus::indeterminate: return "indeterminate";
        case ExtensionPointStatus::running: return "running";
    }
    return "unknown";
}

}  // namespace kestovar
