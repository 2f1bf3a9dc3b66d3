#include "shared/util/BootTime.h"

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

}  // namespace

std::optional<Date> BootTime::lastSleepDate() {
    startSleepWatcher();
    return record().last();
}

void BootTime::noteSleep(Date date) { record().note(date); }

bool BootTime::startSleepWatcher() {
    static const bool started = [] {
        auto watcher = SleepSignalWatcher::start([](bool goingToSleep) {
            if (goingToSleep) noteSleep(Date::fromSystemTime(std::chrono::system_clock::now()));
        });
        return watcher.release() != nullptr;  // kept for the life of the process
    }();
    return started;
}

}  // namespace kestovar
