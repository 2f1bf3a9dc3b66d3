#pragma once
// Listens on the system bus for logind's PrepareForSleep(bool) signal: true
// just before the system sleeps, false after it woke up. Only the signal from
// the owner of "org.freedesktop.login1" is taken.
#include <atomic>
#include <functional>
#include <memory>

namespace kestovar {

class SleepSignalWatcher {
public:
    using Handler = std::function<void(bool goingToSleep)>;
    enum class State { connecting, listening, unavailable };

    // Returns at once: the watcher connects (DBUS_SYSTEM_BUS_ADDRESS is honoured)
    // and subscribes on its own thread, where the handler runs too. Without a
    // system bus, or when the bus fails it, the state becomes unavailable, quietly.
    // Absent only when no thread could be made.
    static std::unique_ptr<SleepSignalWatcher> start(Handler handler);
    ~SleepSignalWatcher();
    SleepSignalWatcher(const SleepSignalWatcher&) = delete;
    SleepSignalWatcher& operator=(const SleepSignalWatcher&) = delete;

    // Listening once the bus has accepted the subscription.
    State state() const;

private:
    struct Impl;
    explicit SleepSignalWatcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestovar
