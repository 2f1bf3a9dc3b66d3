#pragma once
// systemd-timedated's announcements on the system bus: its PropertiesChanged
// for "Timezone" (sent after it replaced the zone link). Only signals from the
// owner of "org.freedesktop.timedate1" are taken. Used from one thread, which
// polls fd() and calls process(); DBUS_SYSTEM_BUS_ADDRESS is honoured.
#include <systemd/sd-bus.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>

namespace kestovar::timechange {

class TimedateSignal {
public:
    enum class State { connecting, listening, unavailable };
    // The new zone's name when the signal carries it.
    using Handler = std::function<void(const std::optional<std::string>& timeZone)>;

    explicit TimedateSignal(Handler handler);
    ~TimedateSignal();
    TimedateSignal(const TimedateSignal&) = delete;
    TimedateSignal& operator=(const TimedateSignal&) = delete;

    // Opens the bus and asks for the signal; without a bus the state becomes
    // unavailable, quietly.
    void connect();
    State state() const { return state_; }

    // What to poll: -1 when there is no connection.
    int fd() const;
    short events() const;
    // Milliseconds until the bus needs process() without input; -1: none.
    int timeoutMs() const;
    // Handles what arrived; a lost connection makes the state unavailable.
    void process();

private:
    static int onSignal(sd_bus_message* message, void* userdata, sd_bus_error*);
    static int onSubscribed(sd_bus_message* reply, void* userdata, sd_bus_error*);

    Handler handler_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    std::atomic<State> state_{State::connecting};
};

}  // namespace kestovar::timechange
