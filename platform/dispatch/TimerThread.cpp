#include "platform/dispatch/TimerThread.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace kestovar::dispatch {

namespace {

int checked(int fd, const char* what) {
    if (fd < 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    return fd;
}

// Seconds since 1970 as an absolute timespec, rounded up to the microsecond so
// that the timer does not expire a hair before the deadline compares as due.
// Kept within what the kernel takes; never all zeros (which would disarm).
timespec absoluteTime(double unixSeconds) {
    constexpr double latest = 9.2e9;  // the kernel's ceiling (year 2262) is near; beyond is never anyway
    const double clamped = std::min(std::max(unixSeconds, 0.0), latest);
    const double micros = std::ceil(clamped * 1e6);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(micros / 1e6);
    ts.tv_nsec = static_cast<long>(micros - static_cast<double>(ts.tv_sec) * 1e6) * 1000;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    if (ts.tv_sec == 0 && ts.tv_nsec == 0) ts.tv_nsec = 1;
    return ts;
}

void arm(int fd, int flags, std::optional<timespec> at) {
    itimerspec setting{};
    if (at) setting.it_value = *at;
    ::timerfd_settime(fd, flags, &setting, nullptr);
}

}  // namespace

struct TimerThread::State {
    struct Entry {
        Deadline deadline;
        std::function<void()> fire;
    };

    WallSource wallSource;
    int monotonicFd = checked(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK), "timerfd_create");
    int wallFd = checked(::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK), "timerfd_create");
    int wakeFd = checked(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), "eventfd");

    mutable std::mutex mutex;
    std::map<Token, Entry> entries;
    // Deadlines in order; a wall deadline that is not a number is never due and is left out.
    std::set<std::pair<Duration, Token>> monotonicOrder;
    std::set<std::pair<Date, Token>> wallOrder;
    Token nextToken = 1;
    bool stopping = false;
    size_t clockChanges = 0;
    std::optional<Duration> armedMonotonic;
    std::optional<Date> armedWall;
    bool wallArmStale = true;

    explicit State(WallSource source) : wallSource(std::move(source)) {}
    ~State() {
        ::close(monotonicFd);
        ::close(wallFd);
        ::close(wakeFd);
    }

    Date wallNow() const { return wallSource ? wallSource() : systemNow(); }

    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wakeFd, &one, sizeof one);
    }

    static void consume(int fd) {
        std::uint64_t count;
        while (::read(fd, &count, sizeof count) > 0) {
        }
    }

    // Under mutex: takes the earliest due entry, if any.
    bool takeDue(Entry& out) {
        const Duration uptimeNow = systemUptime();
        const Date now = wallNow();
        std::optional<Token> best;
        Duration overdue = Duration::min();
        if (!monotonicOrder.empty() && monotonicOrder.begin()->first <= uptimeNow) {
            best = monotonicOrder.begin()->second;
            overdue = saturatingSubtract(uptimeNow, monotonicOrder.begin()->first);
        }
        if (!wallOrder.empty() && wallOrder.begin()->first <= now) {
            const Duration wallOverdue = seconds(now - wallOrder.begin()->first);
            if (!best || wallOverdue > overdue) best = wallOrder.begin()->second;
        }
        if (!best) return false;
        auto it = entries.find(*best);
        out = std::move(it->second);
        erase(it);
        return true;
    }

    void erase(std::map<Token, Entry>::iterator it) {
        const Deadline& d = it->second.deadline;
        if (d.isWall()) {
            wallOrder.erase({d.wall, it->first});
        } else {
            monotonicOrder.erase({d.uptime, it->first});
        }
        entries.erase(it);
    }

    // Under mutex: arms each timer for its earliest deadline, touching a timer only when that changed.
    void armTimers() {
        std::optional<Duration> monotonicTarget;
        if (!monotonicOrder.empty() && monotonicOrder.begin()->first != Duration::max())
            monotonicTarget = monotonicOrder.begin()->first;
        if (monotonicTarget != armedMonotonic) {
            std::optional<timespec> at;
            if (monotonicTarget) at = absoluteTime(std::chrono::duration<double>(*monotonicTarget).count());
            arm(monotonicFd, TFD_TIMER_ABSTIME, at);
            armedMonotonic = monotonicTarget;
        }

        std::optional<Date> wallTarget;
        if (!wallOrder.empty()) wallTarget = wallOrder.begin()->first;
        if (wallTarget != armedWall || wallArmStale) {
            std::optional<timespec> at;
            if (wallTarget) {
                // A stand-in wall clock runs at an offset from the system's: the timer goes by the system's.
                const double offset = wallSource ? systemNow() - wallSource() : 0.0;
                at = absoluteTime(wallTarget->timeIntervalSince1970() + offset);
            }
            arm(wallFd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, at);
            armedWall = wallTarget;
            wallArmStale = false;
        }
    }

    void noteClockSet() {
        ++clockChanges;
        wallArmStale = true;
    }

    void loop() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            Entry entry;
            if (takeDue(entry)) {
                lock.unlock();
                entry.fire();
                entry.fire = nullptr;  // captured state goes away outside the lock
                lock.lock();
                continue;
            }
            armTimers();
            lock.unlock();
            pollfd fds[3] = {{wakeFd, POLLIN, 0}, {monotonicFd, POLLIN, 0}, {wallFd, POLLIN, 0}};
            const int ready = ::poll(fds, 3, -1);
            lock.lock();
            if (ready <= 0) continue;
            if (fds[0].revents) consume(wakeFd);
            // An expired timer is armed again even for the same deadline, in case it
            // expired a hair before the deadline compares as due.
            if (fds[1].revents) {
                consume(monotonicFd);
                armedMonotonic.reset();
            }
            if (fds[2].revents) {
                std::uint64_t count;
                if (::read(wallFd, &count, sizeof count) < 0 && errno == ECANCELED) {
                    noteClockSet();
                } else {
                    wallArmStale = true;
                }
            }
        }
    }
};

Date TimerThread::systemNow() { return Date::fromSystemTime(std::chrono::system_clock::now()); }

Duration TimerThread::systemUptime() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);  // the clock of the monotonic timerfd
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

TimerThread::TimerThread(WallSource wallNow) : state_(std::make_shared<State>(std::move(wallNow))) {
    thread_ = std::thread([state = state_] { state->loop(); });
    pthread_setname_np(thread_.native_handle(), "kestovar.clock");
}

TimerThread::~TimerThread() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // a fire released the clock: the thread holds the state and ends by itself
    } else {
        thread_.join();
    }
}

TimerThread::Token TimerThread::schedule(Deadline deadline, std::function<void()> fire) {
    Token token;
    {
        std::lock_guard lock(state_->mutex);
        token = state_->nextToken++;
        state_->entries.emplace(token, State::Entry{deadline, std::move(fire)});
        if (!deadline.isWall()) {
            state_->monotonicOrder.emplace(deadline.uptime, token);
        } else if (!std::isnan(deadline.wall.timeIntervalSinceReferenceDate())) {
            state_->wallOrder.emplace(deadline.wall, token);
        }
    }
    state_->wake();
    return token;
}

void TimerThread::cancel(Token token) {
    std::function<void()> dropped;  // released after the lock
    std::lock_guard lock(state_->mutex);
    auto it = state_->entries.find(token);
    if (it == state_->entries.end()) return;
    dropped = std::move(it->second.fire);
    state_->erase(it);
}

void TimerThread::clockWasSet() {
    {
        std::lock_guard lock(state_->mutex);
        state_->noteClockSet();
    }
    state_->wake();
}

size_t TimerThread::clockChangesSeen() const {
    std::lock_guard lock(state_->mutex);
    return state_->clockChanges;
}

size_t TimerThread::pending() const {
    std::lock_guard lock(state_->mutex);
    return state_->entries.size();
}

}  // namespace kestovar::dispatch
