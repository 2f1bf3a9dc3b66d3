/*
 * Runs a thread that owns a system bus connection and turns logind's sleep announcements into
 * handler calls. start() and startHoldingDelay() fill an Impl, and launch() gives it a stop
 * descriptor and the thread. run() connects, subscribes, then alternates between sd_bus_process(),
 * which calls the static callbacks, and poll(). When a delay is wanted, onSubscribed asks for the
 * first lock, onInhibited stores it, and onSignal hands it to the handler before a sleep and asks
 * for the next after the wake.
 */
#include "shared/util/SleepSignalWatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/log/Log.h"

namespace kestovar {

// Setting fd_ to -1 turns a second call, such as the destructor's, into a no-op; otherwise it
// could close a descriptor number the process has since reused.
void SleepDelayLock::release() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool SleepDelayLock::held() const {
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

// The handler, the texts and stopFd are set before the thread starts; the bus, its slots and
// `delay` belong to that thread until it is joined. The two atomics are what state() and
// holdsDelay() read from outside.
struct SleepSignalWatcher::Impl {
    DelayHandler handler;
    bool holdDelay = false;
    std::string who;
    std::string why;
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    sd_bus_slot* inhibitSlot = nullptr;
    std::shared_ptr<SleepDelayLock> delay;  // this thread only
    std::atomic<bool> holding{false};
    int stopFd = -1;
    std::atomic<State> state{State::connecting};
    std::thread thread;

    ~Impl() {
        if (thread.joinable()) {
            // An eventfd stays readable until it is read, and run() does not read it, so the stop
            // is seen even if the thread reaches poll() after this write.
            uint64_t one = 1;
            (void)!::write(stopFd, &one, sizeof one);
            // The bus and slots may be touched below because the thread is gone. A handler must
            // not destroy its own watcher: the thread would join itself.
            thread.join();
        }
        sd_bus_slot_unref(inhibitSlot);
        sd_bus_slot_unref(slot);
        delay.reset();
        sd_bus_flush_close_unref(bus);
        if (stopFd >= 0) ::close(stopFd);
    }

    static const Logger& log() {
        static const Logger logger("SleepSignalWatcher");
        return logger;
    }

    static int onSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        int goingToSleep = 0;
        // sd-bus stores a "b" in an int, not a bool. A message that cannot be read is passed over.
        if (sd_bus_message_read(message, "b", &goingToSleep) < 0) return 0;
        if (goingToSleep) {
            // The lock goes with the announcement: whoever saves before the sleep releases it.
            auto lock = std::move(self->delay);
            self->delay.reset();
            self->holding = false;
            // Unless the handler keeps a copy, the last owner goes as this call ends and the lock
            // is released.
            self->handler(true, std::move(lock));
        } else {
            if (self->holdDelay && !self->delay) self->requestDelay();
            self->handler(false, nullptr);
        }
        return 0;
    }

    static int onSubscribed(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        self->state = sd_bus_message_is_method_error(reply, nullptr) ? State::unavailable : State::listening;
        // The first lock waits for the subscription: without one, no announcement would come to
        // hand the lock on.
        if (self->state == State::listening && self->holdDelay) self->requestDelay();
        return 0;
    }

    void requestDelay() {
        // Dropping the slot of an unanswered call cancels it, so its late reply cannot reach
        // onInhibited.
        sd_bus_slot_unref(inhibitSlot);
        inhibitSlot = nullptr;
        const int r = sd_bus_call_method_async(bus, &inhibitSlot, "org.freedesktop.login1", "/org/freedesktop/login1",
                                               "org.freedesktop.login1.Manager", "Inhibit", &Impl::onInhibited, this,
                                               "ssss", "sleep", who.c_str(), why.c_str(), "delay");
        if (r < 0) log().error("Unable to ask for a sleep delay lock: {}", std::strerror(-r));
    }

    static int onInhibited(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
            log().error("Sleep delay lock refused: {}", error->message ? error->message : error->name);
            return 0;
        }
        int fd = -1;
        if (sd_bus_message_read(reply, "h", &fd) < 0 || fd < 0) {
            log().error("Sleep delay lock reply without a descriptor");
            return 0;
        }
        // The message owns its descriptor: the lock keeps a copy of its own.
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (own < 0) {
            log().error("Unable to keep the sleep delay lock: {}", std::strerror(errno));
            return 0;
        }
        self->delay = std::make_shared<SleepDelayLock>(own);
        self->holding = true;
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
            // More messages may already be queued inside sd-bus, where poll() would not see them,
            // so process again before waiting.
            if (r > 0) continue;
            uint64_t deadline = UINT64_MAX;
            // The deadline is an absolute CLOCK_MONOTONIC time in microseconds; UINT64_MAX means
            // none, and poll() then waits without limit.
            sd_bus_get_timeout(bus, &deadline);
            int timeoutMs = -1;
            if (deadline != UINT64_MAX) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                uint64_t nowUs = static_cast<uint64_t>(now.tv_sec) * 1000000u + now.tv_nsec / 1000;
                // Rounded up so that poll() does not wake before the deadline and spin: 1500 us
                // left gives (1500 + 999) / 1000 = 2 ms.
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

bool SleepSignalWatcher::holdsDelay() const { return impl_->holding; }

std::unique_ptr<SleepSignalWatcher> SleepSignalWatcher::start(Handler handler) {
    auto impl = std::make_unique<Impl>();
    // The lock parameter is dropped: holdDelay stays false on this path, so it is null anyway.
    impl->handler = [handler = std::move(handler)](bool goingToSleep, std::shared_ptr<SleepDelayLock>) {
        handler(goingToSleep);
    };
    return launch(std::move(impl));
}

std::unique_ptr<SleepSignalWatcher> SleepSignalWatcher::startHoldingDelay(std::string who, std::string why,
                                                                          DelayHandler handler) {
    auto impl = std::make_unique<Impl>();
    impl->handler = std::move(handler);
    impl->holdDelay = true;
    impl->who = std::move(who);
    impl->why = std::move(why);
    return launch(std::move(impl));
}

std::unique_ptr<SleepSignalWatcher> SleepSignalWatcher::launch(std::unique_ptr<Impl> impl) {
    impl->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->stopFd < 0) return nullptr;
    Impl* raw = impl.get();
    try {
        // The raw pointer stays good when `impl` is moved into the watcher: the object itself does
        // not move, and its destructor joins the thread.
        impl->thread = std::thread([raw] { raw->run(); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return std::unique_ptr<SleepSignalWatcher>(new SleepSignalWatcher(std::move(impl)));
}

}  // namespace kestovar
