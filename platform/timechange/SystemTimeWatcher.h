#pragma once
// Tells the process when the wall clock or the local time zone changes, by
// posting kSystemClockDidChangeNotification and
// kSystemTimeZoneDidChangeNotification on a notification centre.
//
// Clock: a set or a step of the real-time clock (not a slow NTP slew).
// Zone: the zone link being replaced (a watch on its folder) and, where
// systemd-timedated runs, its announcement on the system bus. One change seen
// by both is posted once; the C library re-reads the zone (tzset) first.
//
// One thread of its own waits on all of them and posts from there; observers
// that need another thread give the centre a queue.
#include <filesystem>
#include <memory>

#include "platform/notify/NotificationCenter.h"

namespace kestovar {

class SystemTimeWatcher {
public:
    enum class BusState { connecting, listening, unavailable };

    // Starts watching at once. Throws std::system_error when its descriptors
    // or its thread cannot be made. A folder that cannot be watched, or no
    // system bus, leaves that source out (see watchesZoneFile(), busState()).
    explicit SystemTimeWatcher(std::filesystem::path localtimePath = "/etc/localtime",
                               NotificationCenter& center = NotificationCenter::defaultCenter());
    // Stops the thread and waits for it; nothing is posted afterwards.
    ~SystemTimeWatcher();
    SystemTimeWatcher(const SystemTimeWatcher&) = delete;
    SystemTimeWatcher& operator=(const SystemTimeWatcher&) = delete;

    bool watchesZoneFile() const;
    // Listening once the bus accepted the subscription.
    BusState busState() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestovar
