#pragma once
// Named, process-wide announcements ("the schedule changed", "the clock was
// set"): whoever posts does not know who listens. An observer's handler runs
// on the queue it gave, or on the posting thread when it gave none.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/reactive/Publisher.h"

namespace kestovar {

// Posted by the system time watcher when the wall clock is set or steps.
inline constexpr std::string_view kSystemClockDidChangeNotification = "NSSystemClockDidChangeNotification";
// Posted by the system time watcher when the local time zone changes.
inline constexpr std::string_view kSystemTimeZoneDidChangeNotification = "NSSystemTimeZoneDidChangeNotification";

class NotificationCenter {
public:
    using Handler = std::function<void()>;

    static NotificationCenter& defaultCenter();

    // The observation lasts until the returned Cancellable is cancelled or
    // destroyed; after that no new call of the handler begins.
    [[nodiscard]] Cancellable addObserver(std::string_view name, std::shared_ptr<DispatchQueue> queue, Handler handler);
    // Every observer of `name` hears it once, in the order they registered.
    void post(std::string_view name);

private:
    struct Slot {
        explicit Slot(Handler h) : handler(std::move(h)) {}
        std::atomic<bool> live{true};  // cleared on removal; queued calls check it
        const Handler handler;
    };
    struct Observer {
        std::string name;
        std::shared_ptr<DispatchQueue> queue;
        std::shared_ptr<Slot> slot;
    };
    void remove(std::uint64_t id);

    std::mutex mutex_;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, Observer> observers_;
};

}  // namespace kestovar
