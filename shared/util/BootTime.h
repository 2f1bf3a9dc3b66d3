#pragma once
// When the system last went to sleep. Linux keeps no such record, so it is
// noted here when logind announces a sleep (see SleepSignalWatcher); until a
// sleep was seen by this process the answer is absent.
#include <mutex>
#include <optional>

#include "platform/core/Date.h"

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
    // Starts watching for sleeps on first use.
    static std::optional<Date> lastSleepDate();
    static void noteSleep(Date date);
    // Idempotent; false when there is no system bus to watch (nothing is logged).
    static bool startSleepWatcher();
};

}  // namespace kestovar
