#pragma once
// The system clock's timer thread. It sleeps in poll() on two timerfds, one on
// the monotonic clock for the earliest monotonic deadline and one on the wall
// clock (absolute, cancelled when the clock is set) for the earliest wall
// deadline, so that it wakes only when a deadline falls due or the system
// time is changed, which moves every wall deadline.
#include <functional>
#include <memory>
#include <thread>

#include "platform/dispatch/Clock.h"

namespace kestovar::dispatch {

class TimerThread {
public:
    using Token = Clock::Token;
    using WallSource = std::function<Date()>;

    static Date systemNow();
    static Duration systemUptime();

    // `wallNow` stands in for the system's wall clock (tests); by default the system's own.
    explicit TimerThread(WallSource wallNow = {});
    ~TimerThread();
    TimerThread(const TimerThread&) = delete;
    TimerThread& operator=(const TimerThread&) = delete;

    Token schedule(Deadline deadline, std::function<void()> fire);
    void cancel(Token token);

    // The system time was set (the wall timerfd reported ECANCELED): every wall
    // deadline is looked at again and the wall timer armed anew.
    void clockWasSet();
    size_t clockChangesSeen() const;
    size_t pending() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace kestovar::dispatch
