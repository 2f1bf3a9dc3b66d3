#pragma once
// The login stall: when the launcher started this launch moments ago, the
// application waits "SessionLaunchDelay" seconds for the filter to come up.
// The delay is a setting any program of the user can write and the wait
// blocks the main thread, so it is bounded here.
#include <cstdint>
#include <filesystem>
#include <memory>

namespace kestovar {

class LoginItemController;

// The longest stall, in seconds, whatever the setting says.
inline constexpr std::int64_t kLongestLaunchStallSeconds = 30;

std::int64_t clampedLaunchDelay(std::int64_t requested);

// The application's login-item controller (registration follows
// "LaunchAtStartup"), reading the delay through the clamp.
std::unique_ptr<LoginItemController> makeApplicationLoginItemController(const std::filesystem::path& bundle);

}  // namespace kestovar
