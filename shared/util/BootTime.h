#pragma once
// When the system last went to sleep. Linux keeps no such record, so it is
// noted here when logind announces a sleep (see SleepSignalWatcher); until a
// sleep was seen by this process the answer is absent.
#include <mutex>
#include <optional>

#include "platform/core/Date.h"
#include "shared/util/SleepSignalWatcher.h"

namespace kestovar {

// The time of the last sleep noted, in whole seconds since 1970 (the fraction dropped).
class SleepRecord {
public:
    void note(Date date);
    std::optional<Date> last() const;

private:
    mutable std::mutex mutex_;
    std::optional<Date> last_;
};

class BootTime {
public:
    // Starts noting logind's sleep announcements for the rest of the process. A
    // program's main calls it first thing, so that no sleep after its start goes
    // unnoticed. Returns at once: the system bus is reached from the watcher's
    // own thread. Later calls do nothing.
    static void startSleepWatcher();
    // Absent before startSleepWatcher(); unavailable when there is no system bus.
    static std::optional<SleepSignalWatcher::State> sleepWatcherState();

    // The last sleep noted; absent before any. Never waits for the bus.
    static std::optional<Date> lastSleepDate();
    static void noteSleep(Date date);
};

}  // namespace kestovar
