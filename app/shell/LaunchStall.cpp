/*
 * Bounds the login delay by wrapping the environment's reader, so the limit applies at every read.
 */
#include "app/shell/LaunchStall.h"

#include <algorithm>

#include "messaging/loginitem/LoginItemController.h"

namespace kestovar {

std::int64_t clampedLaunchDelay(std::int64_t requested) {
    // For example, -5 gives 0, 12 stays 12 and 600 gives 30.
    return std::clamp<std::int64_t>(requested, 0, kLongestLaunchStallSeconds);
}

std::unique_ptr<LoginItemController> makeApplicationLoginItemController(const std::filesystem::path& bundle) {
    auto environment = LoginItemController::Environment::system(bundle);
    // The capture copies the old reader before the assignment replaces it, so the wrapper does not
    // call itself.
    environment.sessionLaunchDelay = [read = environment.sessionLaunchDelay] { return clampedLaunchDelay(read()); };
    return std::make_unique<LoginItemController>(std::move(environment));
}

}  // namespace kestovar
