#pragma once
// Keeps the login item (the launcher) registered while "LaunchAtStartup" is
// on, and holds a launch back for "SessionLaunchDelay" seconds when the
// launcher started the application moments ago, so that the filter has time
// to come up before the application connects to it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Date.h"
#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "platform/reactive/Publisher.h"

namespace kestovar {

class LoginItemController {
public:
    static constexpr const char* kHelperBundleName = "local.kestovar.KestovarLaunchHelper";
    // A launch this soon after the launcher's is one the launcher made.
    static constexpr double kStallWindowSeconds = 10.0;

    // What the controller reads and drives.
    struct Environment {
        // "LastSessionLaunch" of the group suite (the distant past when unset).
        std::function<Date()> lastSessionLaunch;
        // "SessionLaunchDelay", in seconds.
        std::function<std::int64_t()> sessionLaunchDelay;
        // "LaunchAtStartup": delivers the current value at once, then every change.
        std::function<Cancellable(std::function<void(bool)>)> observeLaunchAtStartup;
        // Registers or unregisters the login item; false when that failed.
        std::function<bool(const std::string& helperBundleName, bool enabled)> setLoginItemEnabled;
        // Nothing: the process clock.
        std::shared_ptr<Clock> clock;

        // The user's settings and autostart entries, for the login item inside `applicationBundle`.
        static Environment system(const std::filesystem::path& applicationBundle);
        static Environment system();
    };

    // Made on first use (with the running application's bundle) and kept for the process.
    static LoginItemController& shared();

    // Subscribes to "LaunchAtStartup" at once, so the registration follows it from now on.
    explicit LoginItemController(Environment environment);
    ~LoginItemController();
    LoginItemController(const LoginItemController&) = delete;
    LoginItemController& operator=(const LoginItemController&) = delete;

    const Logger& log() const { return log_; }
    const std::string helperBundleName = kHelperBundleName;

    void setLoginItem(bool enabled);
    // Blocks the calling thread for the configured delay when the launcher
    // started this launch less than kStallWindowSeconds ago.
    void stallLaunchIfNeeded();

private:
    void waitOnClock(double seconds);

    Logger log_{"LoginItemController"};
    Environment environment_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<Cancellable> subscriptions_;  // last: released first
};

}  // namespace kestovar
