#pragma once
// Time sources. Everything that waits or schedules goes through a Clock, so
// that tests can drive every timer on virtual time with a ManualClock.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/core/Date.h"

namespace kestovar {

using Duration = std::chrono::nanoseconds;

// Durations saturate: beyond about 292 years either way they stay at the
// largest one (which no clock reaches: never) or the smallest. NaN tells no
// time at all and counts as never.
inline Duration seconds(double s) {
    constexpr double limitNanoseconds = 9223372036854775808.0;  // 2^63
    const double ns = s * 1e9;
    if (std::isnan(ns) || ns >= limitNanoseconds) return Duration::max();
    if (ns <= -limitNanoseconds) return Duration::min();
    return Duration(static_cast<Duration::rep>(ns));
}

inline Duration saturatingAdd(Duration a, Duration b) {
    Duration::rep sum;
    if (__builtin_add_overflow(a.count(), b.count(), &sum)) return b.count() > 0 ? Duration::max() : Duration::min();
    return Duration(sum);
}

inline Duration saturatingSubtract(Duration a, Duration b) {
    Duration::rep difference;
    if (__builtin_sub_overflow(a.count(), b.count(), &difference))
        return b.count() < 0 ? Duration::max() : Duration::min();
    return Duration(difference);
}

// A deadline on the wall clock (a time of day, follows clock changes) or on the
// monotonic clock (time since boot).
struct Deadline {
    enum class Kind { wall, monotonic };
    Kind kind = Kind::monotonic;
    Date wall;
    Duration uptime{0};

    static Deadline wallClock(Date date) { return Deadline{Kind::wall, date, Duration{0}}; }
    static Deadline monotonicAt(Duration uptime) { return Deadline{Kind::monotonic, Date{}, uptime}; }
    bool isWall() const { return kind == Kind::wall; }
    // The same kind of deadline `seconds` later.
    Deadline adding(double seconds) const {
        return isWall() ? wallClock(wall + seconds) : monotonicAt(saturatingAdd(uptime, kestovar::seconds(seconds)));
    }
};

class Clock {
public:
    using Token = std::uint64_t;
    virtual ~Clock() = default;

    virtual Date now() const = 0;
    virtual Duration uptime() const = 0;

    // Calls `fire` once the deadline is reached: on the clock's own thread, or
    // inside ManualClock::advance. `fire` should only post work to a queue.
    virtual Token schedule(Deadline deadline, std::function<void()> fire) = 0;
    // After cancel returns, `fire` of that token is not called (unless it already runs).
    virtual void cancel(Token token) = 0;

    Deadline after(double seconds) const {
        return Deadline::monotonicAt(saturatingAdd(uptime(), kestovar::seconds(seconds)));
    }
    // True when the deadline is reached on this clock (wall deadlines against now(), others against uptime()).
    bool isDue(const Deadline& deadline) const;

    // The process clock: a SystemClock unless a test installed another one.
    static std::shared_ptr<Clock> current();
    // current()->now(), without taking a reference to the clock.
    static Date currentNow();
    static void setCurrent(std::shared_ptr<Clock> clock);
};

class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;
    Date now() const override;
    Duration uptime() const override;
    Token schedule(Deadline deadline, std::function<void()> fire) override;
    void cancel(Token token) override;

    static std::shared_ptr<SystemClock> shared();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Virtual time: nothing happens until the test advances it. advance() fires
// each due deadline in order, with now() set to that deadline while it fires.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Date start = Date::sinceReferenceDate(0), Duration uptime = Duration{0});
    Date now() const override;
    Duration uptime() const override;
    Token schedule(Deadline deadline, std::function<void()> fire) override;
    void cancel(Token token) override;

    // Moves both clocks forward by `seconds`, firing what falls due on the way.
    void advance(double seconds);
    // Sets the wall clock (the monotonic clock stays); wall deadlines now past fire.
    void setNow(Date date);
    size_t pendingCount() const;

private:
    struct Entry {
        Deadline deadline;
        std::function<void()> fire;
    };
    Duration wallOffset() const;  // wall time minus uptime
    bool takeNextDue(Duration uptimeLimit, Date wallLimit, Entry& out, Token& token);

    mutable std::recursive_mutex mutex_;
    Date now_;
    Duration uptime_;
    Token nextToken_ = 1;
    std::map<Token, Entry> entries_;
};

// Installs a ManualClock as the process clock for the scope of a test.
class ScopedManualClock {
public:
    explicit ScopedManualClock(Date start = Date::sinceReferenceDate(0));
    ~ScopedManualClock();
    ManualClock& operator*() const { return *clock_; }
    ManualClock* operator->() const { return clock_.get(); }
    std::shared_ptr<ManualClock> get() const { return clock_; }

private:
    std::shared_ptr<ManualClock> clock_;
    std::shared_ptr<Clock> previous_;
};

}  // namespace kestovar
