#include "shared/util/BootTime.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>

#include "shared/util/SleepSignalWatcher.h"

namespace kestovar {

void SleepRecord::note(Date date) {
    if (!date.isFinite()) return;
    const Date whole = Date::sinceUnixEpoch(std::trunc(date.timeIntervalSince1970()));
    std::lock_guard lock(mutex_);
    last_ = whole;  // the last sleep, even if the clock was set back since an earlier one
}

std::optional<Date> SleepRecord::last() const {
    std::lock_guard lock(mutex_);
    return last_;
}

namespace {

SleepRecord& record() {
    static auto* r = new SleepRecord();  // lives until exit, like the watcher that feeds it
    return *r;
}

std::atomic<SleepSignalWatcher*>& watcher() {
    static std::atomic<SleepSignalWatcher*> w{nullptr};  // kept for the life of the process once started
    return w;
}

std::atomic<bool> watcherStarted{false};

}  // namespace

std::optional<Date> BootTime::lastSleepDate() { return record().last(); }

void BootTime::noteSleep(Date date) { record().note(date); }

void BootTime::startSleepWatcher() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto started = SleepSignalWatcher::start([](bool goingToSleep) {
            if (goingToSleep) noteSleep(Date::fromSystemTime(std::chrono::system_clock::now()));
        });
        watcher() = started.release();
        watcherStarted = true;
    });
}

std::optional<SleepSignalWatcher::State> BootTime::sleepWatcherState() {
    if (!watcherStarted) return std::nullopt;
    auto* current = watcher().load();
    return current ? current->state() : SleepSignalWatcher::State::unavailable;
}

}  // namespace kestovar
