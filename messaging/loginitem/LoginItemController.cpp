/*
 * Turns each delivered value of a startup setting into registering or unregistering the helper as
 * a login item, and can hold back a launching thread when the helper ran moments ago. Settings,
 * registration and time are all reached through Environment, so the logic stays the same whatever
 * functions are supplied. Construction starts the subscription, while the stall is a separate call
 * that reads its settings afresh.
 */
#include "messaging/loginitem/LoginItemController.h"

#include <condition_variable>
#include <limits>
#include <mutex>

#include "platform/bundle/Bundle.h"
#include "platform/loginitem/LoginItemService.h"
#include "shared/settings/Keys.h"

namespace kestovar {

LoginItemController::Environment LoginItemController::Environment::system(const std::filesystem::path& applicationBundle) {
    Environment environment;
    environment.lastSessionLaunch = [] { return keys::lastSessionLaunch().read(); };
    environment.sessionLaunchDelay = [] { return keys::sessionLaunchDelay().read(); };
    environment.observeLaunchAtStartup = [](std::function<void(bool)> onValue) {
        // Shared, so that copies of the closure below refer to one observation, which stays alive
        // until it is released.
        auto observation = std::make_shared<DefaultsObservation>(keys::launchAtStartup().observe(std::move(onValue)));
        return Cancellable([observation] { observation->release(); });
    };
    auto service = std::make_shared<LoginItemService>(applicationBundle, AutostartEntries());
    environment.setLoginItemEnabled = [service](const std::string& helper, bool enabled) {
        std::string error;
        if (service->setEnabled(helper, enabled, error)) return true;
        // The reason for a failure is logged here because the caller gets only a bool.
        Logger("LoginItemController").error("{}", error);
        return false;
    };
    return environment;
}

LoginItemController::Environment LoginItemController::Environment::system() { return system(Bundle::main().bundlePath()); }

LoginItemController& LoginItemController::shared() {
    static auto* controller = new LoginItemController(Environment::system());  // lives until exit
    return *controller;
}

LoginItemController::LoginItemController(Environment environment) : environment_(std::move(environment)) {
    if (!environment_.clock) environment_.clock = Clock::current();
    // The session restores nothing on its own here; the launcher is the only way back at login.
    std::weak_ptr<bool> alive = alive_;
    // The current value is delivered during this call, so setLoginItem already runs inside the
    // constructor; the clock and the other members must be ready by now.
    environment_.observeLaunchAtStartup([this, alive](bool enabled) {
        if (alive.lock()) setLoginItem(enabled);
    }).store(subscriptions_);
}

LoginItemController::~LoginItemController() {
    // Ends delivery before the token expires; a callback that checks the token after that leaves
    // the object alone.
    subscriptions_.clear();
    alive_.reset();
}

void LoginItemController::setLoginItem(bool enabled) {
    const char* state = enabled ? "enabled" : "disabled";
    log_.info("Setting login item to {} with helper {}", state, helperBundleName);
    if (!environment_.setLoginItemEnabled(helperBundleName, enabled)) {
        log_.error("Unable to change login item state");
        return;
    }
    log_.info("Login item changed to {}", state);
}

void LoginItemController::stallLaunchIfNeeded() {
    // The time first: reading the record may take a moment of its own.
    const Date now = environment_.clock->now();
    const double elapsed = now - environment_.lastSessionLaunch();
    std::int64_t delay = environment_.sessionLaunchDelay();
    log_.info("Last helper launch {:f}s ago. Requested delay {}s", elapsed, delay);
    // With a delay of 5, an elapsed 3.2 s waits the full 5 s, not the remainder; exactly 10.0 s
    // does not wait. The negated comparison also returns for NaN.
    if (delay < 1 || !(elapsed < kStallWindowSeconds)) return;
    log_.info("Stalling launch to wait for NE load");
    // A sleep takes whole seconds as an unsigned 32-bit count; more is out of range.
    constexpr std::int64_t longest = std::numeric_limits<std::uint32_t>::max();
    waitOnClock(static_cast<double>(std::min(delay, longest)));
    log_.info("Resuming launch");
}

void LoginItemController::waitOnClock(double seconds) {
    // Shared with the callback, which may still be unlocking the mutex when the waiter returns and
    // its locals go.
    auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto fired = std::make_shared<bool>(false);
    auto& clock = *environment_.clock;
    clock.schedule(clock.after(seconds), [state, fired] {
        std::lock_guard lock(state->first);
        *fired = true;
        state->second.notify_all();
    });
    std::unique_lock lock(state->first);
    // The flag covers a timer that fires before this wait begins, as well as spurious wakeups.
    state->second.wait(lock, [&] { return *fired; });
}

}  // namespace kestovar
