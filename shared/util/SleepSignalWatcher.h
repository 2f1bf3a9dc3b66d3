#pragma once
// Listens on the system bus for logind's PrepareForSleep(bool) signal: true
// just before the system sleeps, false after it woke up. Only the signal from
// the owner of "org.freedesktop.login1" is taken. It can also hold a delay
// lock from logind while the system is awake, so that logind waits (up to its
// InhibitDelayMaxSec) for the lock's release before it suspends.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kestovar {

// A delay lock on sleep (the descriptor logind handed out); released when
// release() is called or the last owner lets it go, whichever comes first.
class SleepDelayLock {
public:
    explicit SleepDelayLock(int fd) : fd_(fd) {}
    ~SleepDelayLock() { release(); }
    SleepDelayLock(const SleepDelayLock&) = delete;
    SleepDelayLock& operator=(const SleepDelayLock&) = delete;

    void release();
    bool held() const;

private:
    mutable std::mutex mutex_;
    int fd_;
};

class SleepSignalWatcher {
public:
    using Handler = std::function<void(bool goingToSleep)>;
    enum class State { connecting, listening, unavailable };

    // Returns at once: the watcher connects (DBUS_SYSTEM_BUS_ADDRESS is honoured)
    // and subscribes on its own thread, where the handler runs too. Without a
    // system bus, or when the bus fails it, the state becomes unavailable, quietly.
    // Absent only when no thread could be made.
    static std::unique_ptr<SleepSignalWatcher> start(Handler handler);

    // As start(), and holds a delay lock taken from logind ("sleep", mode
    // "delay", with `who` and `why`) while the system is awake. Before a sleep
    // the handler gets the lock (absent when logind refused one) and the system
    // waits until it is released; after the wake a new lock is asked for
    // before the handler hears of it.
    using DelayHandler = std::function<void(bool goingToSleep, std::shared_ptr<SleepDelayLock> lock)>;
    static std::unique_ptr<SleepSignalWatcher> startHoldingDelay(std::string who, std::string why,
                                                                 DelayHandler handler);
    ~SleepSignalWatcher();
    SleepSignalWatcher(const SleepSignalWatcher&) = delete;
    SleepSignalWatcher& operator=(const SleepSignalWatcher&) = delete;

    // Listening once the bus has accepted the subscription.
    State state() const;
    // True while a delay lock is held and not yet handed to a sleep.
    bool holdsDelay() const;

private:
    struct Impl;
    explicit SleepSignalWatcher(std::unique_ptr<Impl> impl);
    static std::unique_ptr<SleepSignalWatcher> launch(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestovar
