#pragma once
// Listens on the system bus for logind's PrepareForSleep(bool) signal: true
// just before the system sleeps, false after it woke up. Only the signal from
// the owner of "org.freedesktop.login1" is taken.
#include <functional>
#include <memory>

namespace kestovar {

class SleepSignalWatcher {
public:
    using Handler = std::function<void(bool goingToSleep)>;

    // Connects (DBUS_SYSTEM_BUS_ADDRESS is honoured) and subscribes before it
    // returns; absent, quietly, when there is no system bus. The handler runs
    // on the watcher's own thread.
    static std::unique_ptr<SleepSignalWatcher> start(Handler handler);
    ~SleepSignalWatcher();
    SleepSignalWatcher(const SleepSignalWatcher&) = delete;
    SleepSignalWatcher& operator=(const SleepSignalWatcher&) = delete;

private:
    struct Impl;
    explicit SleepSignalWatcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestovar
