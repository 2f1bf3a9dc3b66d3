/*
 * Runs one thread that polls four descriptors: a stop event, the clock timer, the zone folder
 * watch and the system bus. A clock change is posted directly, while both zone sources end in
 * zoneMaybeChanged(), which compares the zone with the last one seen before posting. The owner's
 * thread only builds the state, starts the loop, and at the end signals the stop event and joins.
 * From outside, just the watch descriptor and the bus state are read while the loop runs.
 */
#include "platform/timechange/SystemTimeWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <thread>

#include "platform/log/Log.h"
#include "platform/timechange/ClockChangeTimer.h"
#include "platform/timechange/TimedateSignal.h"
#include "platform/timechange/ZoneFileWatch.h"

namespace kestovar {

using timechange::ClockChangeTimer;
using timechange::TimedateSignal;
using timechange::ZoneFileWatch;

struct SystemTimeWatcher::Impl {
    Impl(std::filesystem::path path, NotificationCenter& c)
        : center(c), zoneFile(std::move(path)), bus([this](const auto& zone) { busSaidZoneChanged(zone); }) {
        stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stopFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
        // The starting zone is taken before the thread exists, so that the first event is compared
        // with a real value and not with an empty one.
        lastZone = zoneFile.zoneKey();
    }

    ~Impl() {
        if (thread.joinable()) {
            const std::uint64_t one = 1;
            (void)!::write(stopFd, &one, sizeof one);
            // The join comes before the descriptor is closed and the members are destroyed,
            // because the loop uses them until it returns.
            thread.join();
        }
        if (stopFd >= 0) ::close(stopFd);
    }

    // Posts when the zone differs from the one last seen, so that the link's
    // replacement and timedated's announcement of it count once.
    void zoneMaybeChanged(const std::string& zone) {
        // With a change to Europe/Berlin, the folder watch stores that name and posts; the bus
        // then reports the same name and stops here.
        if (zone == lastZone) return;
        lastZone = zone;
        ::tzset();
        log.info("Time zone changed");
        center.post(kSystemTimeZoneDidChangeNotification);
    }

    // A signal without the new name falls back to what the zone file says now.
    void busSaidZoneChanged(const std::optional<std::string>& zone) { zoneMaybeChanged(zone.value_or(zoneFile.zoneKey())); }

    // Only this thread touches the descriptors and the bus while it runs.
    void run() {
        bus.connect();
        for (;;) {
            // A timer that could not be re-armed stays readable: it is left out rather than spin.
            pollfd fds[4] = {{stopFd, POLLIN, 0},
                             {clock.armed() ? clock.fd() : -1, POLLIN, 0},
                             {zoneFile.fd(), POLLIN, 0},
                             {bus.fd(), bus.events(), 0}};
            // poll skips entries with a negative descriptor, so a source that is missing simply
            // never reports. The bus values are asked for again each round because they change
            // with its state.
            if (::poll(fds, 4, bus.timeoutMs()) < 0) {
                if (errno == EINTR) continue;
                log.error("Unable to wait for time changes: {}", std::strerror(errno));
                return;
            }
            if (fds[0].revents) return;
            if (fds[1].revents && clock.takeChange()) {
                log.info("System clock changed");
                center.post(kSystemClockDidChangeNotification);
            }
            // The flag keeps this to one log line, as the timer stays unarmed for all later
            // rounds.
            if (!clock.armed() && !clockLost) {
                clockLost = true;
                log.error("Unable to re-arm the clock change timer: {}", std::strerror(errno));
            }
            if (fds[2].revents && zoneFile.takeChange()) zoneMaybeChanged(zoneFile.zoneKey());
            // Called on every wake-up, also when poll merely timed out, since the bus may have a
            // deadline of its own to handle.
            bus.process();
        }
    }

    NotificationCenter& center;
    Logger log{"SystemTime"};
    ClockChangeTimer clock;
    ZoneFileWatch zoneFile;
    TimedateSignal bus;
    std::string lastZone;  // touched by the thread only once it runs
    bool clockLost = false;
    int stopFd = -1;
    std::thread thread;
};

SystemTimeWatcher::SystemTimeWatcher(std::filesystem::path localtimePath, NotificationCenter& center)
    : impl_(std::make_unique<Impl>(std::move(localtimePath), center)) {
    // The thread holds the plain pointer, which stays valid because Impl's destructor waits for
    // the thread.
    Impl* impl = impl_.get();
    impl_->thread = std::thread([impl] { impl->run(); });
}

SystemTimeWatcher::~SystemTimeWatcher() = default;

bool SystemTimeWatcher::watchesZoneFile() const { return impl_->zoneFile.fd() >= 0; }

SystemTimeWatcher::BusState SystemTimeWatcher::busState() const {
    switch (impl_->bus.state()) {
        case TimedateSignal::State::connecting:
            return BusState::connecting;
        case TimedateSignal::State::listening:
            return BusState::listening;
        case TimedateSignal::State::unavailable:
            break;
    }
    return BusState::unavailable;
}

}  // namespace kestovar
