/*
 * Subscribes to a D-Bus signal and hands time zone changes to a handler, without blocking on the
 * subscription's reply. connect() leaves the state at connecting; the reply reaches onSubscribed()
 * and later signals reach onSignal(), both from inside process(). The polling loop asks fd(),
 * events() and timeoutMs() before each wait and calls process() after it. Once the state is
 * unavailable, fd() gives -1 and the other calls do nothing.
 */
#include "platform/timechange/TimedateSignal.h"

#include <systemd/sd-bus.h>
#include <time.h>

#include <cstdint>
#include <cstring>

namespace kestovar::timechange {
namespace {

constexpr const char* service = "org.freedesktop.timedate1";

// Reads PropertiesChanged's (interface, changed, invalidated): whether
// "Timezone" is among them, and its new value when it came along.
bool readTimeZoneChange(sd_bus_message* m, std::optional<std::string>& value) {
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0 || std::strcmp(interface, service) != 0) return false;
    bool mentioned = false;
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") < 0) return false;
    while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0) return false;
        if (std::strcmp(key, "Timezone") == 0) {
            mentioned = true;
            const char* zone = nullptr;
            // Reading fails if the variant holds something other than a string; it is then
            // skipped, so that the entry can still be closed and the rest read.
            if (sd_bus_message_read(m, "v", "s", &zone) >= 0 && zone) value = zone;
            else if (sd_bus_message_skip(m, "v") < 0) return false;
        } else if (sd_bus_message_skip(m, "v") < 0) {
            return false;
        }
        if (sd_bus_message_exit_container(m) < 0) return false;
    }
    if (sd_bus_message_exit_container(m) < 0) return mentioned;
    char** invalidated = nullptr;
    // A name listed here comes without a value, so the handler gets an empty optional. The array
    // and its strings belong to the caller, hence the frees.
    if (sd_bus_message_read_strv(m, &invalidated) >= 0 && invalidated) {
        for (char** name = invalidated; *name; ++name) {
            if (std::strcmp(*name, "Timezone") == 0) mentioned = true;
            free(*name);
        }
        free(invalidated);
    }
    return mentioned;
}

}  // namespace

TimedateSignal::TimedateSignal(Handler handler) : handler_(std::move(handler)) {}

TimedateSignal::~TimedateSignal() {
    // The slot goes first, as its callbacks carry a pointer to this object. Both calls accept
    // null, which covers a connection that was never opened.
    sd_bus_slot_unref(slot_);
    sd_bus_flush_close_unref(bus_);
}

void TimedateSignal::connect() {
    if (sd_bus_open_system(&bus_) < 0 ||
        sd_bus_match_signal_async(bus_, &slot_, service, "/org/freedesktop/timedate1",
                                  "org.freedesktop.DBus.Properties", "PropertiesChanged", &TimedateSignal::onSignal,
                                  &TimedateSignal::onSubscribed, this) < 0) {
        state_ = State::unavailable;
    }
}

int TimedateSignal::fd() const { return bus_ && state_ != State::unavailable ? sd_bus_get_fd(bus_) : -1; }

short TimedateSignal::events() const {
    const int events = fd() >= 0 ? sd_bus_get_events(bus_) : 0;
    return static_cast<short>(events > 0 ? events : 0);
}

int TimedateSignal::timeoutMs() const {
    if (fd() < 0) return -1;
    std::uint64_t deadline = UINT64_MAX;
    // The deadline is an absolute time on the monotonic clock in microseconds, with UINT64_MAX for
    // none.
    if (sd_bus_get_timeout(bus_, &deadline) < 0 || deadline == UINT64_MAX) return -1;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1000000u + now.tv_nsec / 1000;
    // Rounded up: 1500 microseconds left give 2 ms. Rounding down would wake poll too early and
    // make it spin until the deadline.
    return deadline > nowUs ? static_cast<int>((deadline - nowUs + 999) / 1000) : 0;
}

void TimedateSignal::process() {
    if (fd() < 0) return;
    int r;
    // One call handles at most one step, and messages already read into memory no longer make the
    // descriptor readable, so it repeats until nothing is left.
    while ((r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    if (r < 0) state_ = State::unavailable;  // connection lost: zone changes come from the file watch only
}

int TimedateSignal::onSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    std::optional<std::string> zone;
    if (readTimeZoneChange(message, zone)) static_cast<TimedateSignal*>(userdata)->handler_(zone);
    return 0;
}

int TimedateSignal::onSubscribed(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<TimedateSignal*>(userdata);
    // A null error matches any error reply, such as a refused subscription.
    self->state_ = sd_bus_message_is_method_error(reply, nullptr) ? State::unavailable : State::listening;
    return 0;
}

}  // namespace kestovar::timechange
