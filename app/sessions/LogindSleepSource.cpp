/*
 * Passes logind's sleep and wake signals to the handlers given to start(), through a watcher that
 * stop() destroys.
 */
#include "app/sessions/LogindSleepSource.h"

namespace kestovar {

void LogindSleepSource::start(Handlers handlers) {
    auto watcher = SleepSignalWatcher::startHoldingDelay(
        "Kestovar", "Saving the traffic of the closing session",
        [handlers = std::move(handlers)](bool goingToSleep, std::shared_ptr<SleepDelayLock> lock) {
            if (goingToSleep) {
                // Hands over this reference to the delay lock; with no handler set, it is dropped
                // on return.
                if (handlers.willSleep) handlers.willSleep(std::move(lock));
            } else if (handlers.didWake) {
                handlers.didWake();
            }
        });
    std::lock_guard guard(mutex_);
    watcher_ = std::move(watcher);
}

void LogindSleepSource::stop() {
    // Declared outside the locked block so that the watcher is destroyed after mutex_ is released;
    // a repeated stop() finds null.
    std::unique_ptr<SleepSignalWatcher> watcher;
    {
        std::lock_guard guard(mutex_);
        watcher = std::move(watcher_);
    }
}

std::unique_ptr<SystemSleepSource> makeLogindSleepSource() { return std::make_unique<LogindSleepSource>(); }

}  // namespace kestovar
