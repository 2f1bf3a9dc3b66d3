#include "shared/util/SleepSignalWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>

namespace kestovar {

struct SleepSignalWatcher::Impl {
    Handler handler;
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    int stopFd = -1;
    std::atomic<State> state{State::connecting};
    std::thread thread;

    ~Impl() {
        if (thread.joinable()) {
            uint64_t one = 1;
            (void)!::write(stopFd, &one, sizeof one);
            thread.join();
        }
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
        if (stopFd >= 0) ::close(stopFd);
    }

    static int onSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
        int goingToSleep = 0;
        if (sd_bus_message_read(message, "b", &goingToSleep) >= 0) static_cast<Impl*>(userdata)->handler(goingToSleep);
        return 0;
    }

    static int onSubscribed(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        self->state = sd_bus_message_is_method_error(reply, nullptr) ? State::unavailable : State::listening;
        return 0;
    }

    // Only this thread touches the bus while it runs. Nothing here waits for the
    // bus except poll(), which the stop descriptor ends.
    void run() {
        // The sender filter lets the bus drop look-alike signals from other peers.
        if (sd_bus_open_system(&bus) < 0 ||
            sd_bus_match_signal_async(bus, &slot, "org.freedesktop.login1", "/org/freedesktop/login1",
                                      "org.freedesktop.login1.Manager", "PrepareForSleep", &Impl::onSignal,
                                      &Impl::onSubscribed, this) < 0) {
            state = State::unavailable;
            return;
        }
        while (state != State::unavailable) {
            int r = sd_bus_process(bus, nullptr);
            if (r < 0) break;  // connection lost: sleeps go unrecorded from now on
            if (r > 0) continue;
            uint64_t deadline = UINT64_MAX;
            sd_bus_get_timeout(bus, &deadline);
            int timeoutMs = -1;
            if (deadline != UINT64_MAX) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                uint64_t nowUs = static_cast<uint64_t>(now.tv_sec) * 1000000u + now.tv_nsec / 1000;
                timeoutMs = deadline > nowUs ? static_cast<int>((deadline - nowUs + 999) / 1000) : 0;
            }
            pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                             {stopFd, POLLIN, 0}};
            if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) break;
            if (fds[1].revents) return;
        }
        state = State::unavailable;
    }
};

SleepSignalWatcher::SleepSignalWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SleepSignalWatcher::~SleepSignalWatcher() = default;

SleepSignalWatcher::State SleepSignalWatcher::state() const { return impl_->state; }

std::unique_ptr<SleepSignalWatcher> SleepSignalWatcher::start(Handler handler) {
    auto impl = std::make_unique<Impl>();
    impl->handler = std::move(handler);
    impl->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->stopFd < 0) return nullptr;
    Impl* raw = impl.get();
    try {
        impl->thread = std::thread([raw] { raw->run(); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return std::unique_ptr<SleepSignalWatcher>(new SleepSignalWatcher(std::move(impl)));
}

}  // namespace kestovar
