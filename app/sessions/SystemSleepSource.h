#pragma once
// Announcements of the system going to sleep and waking up. Before a sleep
// the source may hand over a hold: the system waits until every copy of it is
// released (or its own delay limit passes), so what must reach the disk first
// can be written.
#include <functional>
#include <memory>

namespace kestovar {

class SystemSleepSource {
public:
    using SleepHold = std::shared_ptr<void>;
    struct Handlers {
        std::function<void(SleepHold hold)> willSleep;  // the hold may be empty
        std::function<void()> didWake;
    };

    virtual ~SystemSleepSource() = default;
    // Handlers may run on any thread; stop() (or destruction) ends them.
    virtual void start(Handlers handlers) = 0;
    virtual void stop() = 0;
};

// logind over the system bus, holding a delay lock while the system is awake.
std::unique_ptr<SystemSleepSource> makeLogindSleepSource();

}  // namespace kestovar
