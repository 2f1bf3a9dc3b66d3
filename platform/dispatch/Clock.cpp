#include "platform/dispatch/Clock.h"

#include <pthread.h>

#include <condition_variable>
#include <limits>
#include <thread>

namespace kestovar {

namespace {

std::mutex currentClockMutex;
std::shared_ptr<Clock>& currentClockSlot() {
    static std::shared_ptr<Clock> clock;
    return clock;
}

double toSeconds(Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

bool Clock::isDue(const Deadline& deadline) const {
    return deadline.isWall() ? deadline.wall <= now() : deadline.uptime <= uptime();
}

std::shared_ptr<Clock> Clock::current() {
    std::lock_guard lock(currentClockMutex);
    auto& slot = currentClockSlot();
    if (slot) return slot;
    return SystemClock::shared();
}

void Clock::setCurrent(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(currentClockMutex);
    currentClockSlot() = std::move(clock);
}

// ---------------------------------------------------------------------------
// SystemClock: one timer thread. Wall deadlines are checked again at least
// once a second, so that a change of the system time moves them.

struct SystemClock::Impl {
    struct Entry {
        Deadline deadline;
        std::function<void()> fire;
    };
    static constexpr Duration wallRecheck = std::chrono::seconds(1);

    std::mutex mutex;
    std::condition_variable wake;
    std::map<Token, Entry> entries;
    Token nextToken = 1;
    bool stopping = false;
    std::thread thread;

    Duration remaining(const Deadline& deadline, Date wallNow, Duration uptimeNow) const {
        if (deadline.isWall()) return seconds(deadline.wall - wallNow);
        return deadline.uptime - uptimeNow;
    }

    void loop(const SystemClock& clock) {
        std::unique_lock lock(mutex);
        while (!stopping) {
            const Date wallNow = clock.now();
            const Duration uptimeNow = clock.uptime();
            auto next = entries.end();
            Duration nextRemaining = Duration::max();
            for (auto it = entries.begin(); it != entries.end(); ++it) {
                Duration r = remaining(it->second.deadline, wallNow, uptimeNow);
                if (r < nextRemaining) {
                    nextRemaining = r;
                    next = it;
                }
            }
            if (next == entries.end()) {
                wake.wait(lock);
                continue;
            }
            if (nextRemaining <= Duration::zero()) {
                auto fire = std::move(next->second.fire);
                entries.erase(next);
                lock.unlock();
                fire();
                fire = nullptr;  // captured state goes away outside the lock
                lock.lock();
                continue;
            }
            Duration wait = nextRemaining;
            if (next->second.deadline.isWall() && wait > wallRecheck) wait = wallRecheck;
            wake.wait_for(lock, wait);
        }
    }
};

SystemClock::SystemClock() : impl_(std::make_unique<Impl>()) {
    impl_->thread = std::thread([this] { impl_->loop(*this); });
    pthread_setname_np(impl_->thread.native_handle(), "kestovar.clock");
}

SystemClock::~SystemClock() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
        impl_->thread.detach();
    } else {
        impl_->thread.join();
    }
}

Date SystemClock::now() const { return Date::fromSystemTime(std::chrono::system_clock::now()); }

Duration SystemClock::uptime() const {
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

Clock::Token SystemClock::schedule(Deadline deadline, std::function<void()> fire) {
    Token token;
    {
        std::lock_guard lock(impl_->mutex);
        token = impl_->nextToken++;
        impl_->entries.emplace(token, Impl::Entry{deadline, std::move(fire)});
    }
    impl_->wake.notify_all();
    return token;
}

void SystemClock::cancel(Token token) {
    std::function<void()> dropped;
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->entries.find(token);
    if (it == impl_->entries.end()) return;
    dropped = std::move(it->second.fire);
    impl_->entries.erase(it);
}

std::shared_ptr<SystemClock> SystemClock::shared() {
    // Never destroyed: timers may still be cancelled during static destruction.
    static auto* clock = new std::shared_ptr<SystemClock>(std::make_shared<SystemClock>());
    return *clock;
}

// ---------------------------------------------------------------------------
// ManualClock

ManualClock::ManualClock(Date start, Duration uptime) : now_(start), uptime_(uptime) {}

Date ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

Duration ManualClock::uptime() const {
    std::lock_guard lock(mutex_);
    return uptime_;
}

Clock::Token ManualClock::schedule(Deadline deadline, std::function<void()> fire) {
    std::lock_guard lock(mutex_);
    Token token = nextToken_++;
    entries_.emplace(token, Entry{deadline, std::move(fire)});
    return token;
}

void ManualClock::cancel(Token token) {
    std::function<void()> dropped;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(token);
    if (it == entries_.end()) return;
    dropped = std::move(it->second.fire);
    entries_.erase(it);
}

size_t ManualClock::pendingCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

Duration ManualClock::wallOffset() const {
    return seconds(now_.timeIntervalSinceReferenceDate()) - uptime_;
}

// Picks the earliest entry due within the limits (ties in scheduling order),
// removes it and moves the clocks to its deadline (never backwards).
bool ManualClock::takeNextDue(Duration uptimeLimit, Date wallLimit, Entry& out, Token& token) {
    std::lock_guard lock(mutex_);
    const Duration offset = wallOffset();
    auto best = entries_.end();
    Duration bestKey = Duration::max();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        const Deadline& d = it->second.deadline;
        const bool due = d.isWall() ? d.wall <= wallLimit : d.uptime <= uptimeLimit;
        if (!due) continue;
        // Where the deadline lies on the uptime line.
        const Duration key = d.isWall() ? seconds(d.wall.timeIntervalSinceReferenceDate()) - offset : d.uptime;
        if (key < bestKey) {
            bestKey = key;
            best = it;
        }
    }
    if (best == entries_.end()) return false;
    token = best->first;
    out = std::move(best->second);
    entries_.erase(best);
    if (out.deadline.isWall()) {
        if (out.deadline.wall > now_) {
            now_ = out.deadline.wall;
            uptime_ = std::max(uptime_, std::min(bestKey, uptimeLimit));
        }
    } else if (out.deadline.uptime > uptime_) {
        uptime_ = out.deadline.uptime;
        now_ = std::min(wallLimit, Date::sinceReferenceDate(toSeconds(uptime_ + offset)));
    }
    return true;
}

void ManualClock::advance(double secondsToAdvance) {
    Duration uptimeLimit;
    Date wallLimit;
    {
        std::lock_guard lock(mutex_);
        uptimeLimit = uptime_ + seconds(secondsToAdvance);
        wallLimit = now_ + secondsToAdvance;
    }
    Entry entry;
    Token token;
    while (takeNextDue(uptimeLimit, wallLimit, entry, token)) {
        entry.fire();
        entry.fire = nullptr;
    }
    std::lock_guard lock(mutex_);
    if (uptime_ < uptimeLimit) uptime_ = uptimeLimit;
    if (now_ < wallLimit) now_ = wallLimit;
}

void ManualClock::setNow(Date date) {
    Duration uptimeLimit;
    {
        std::lock_guard lock(mutex_);
        now_ = date;
        uptimeLimit = uptime_;
    }
    Entry entry;
    Token token;
    while (takeNextDue(uptimeLimit, date, entry, token)) {
        entry.fire();
        entry.fire = nullptr;
    }
}

// ---------------------------------------------------------------------------

ScopedManualClock::ScopedManualClock(Date start) : clock_(std::make_shared<ManualClock>(start)) {
    std::lock_guard lock(currentClockMutex);
    previous_ = currentClockSlot();  // empty: the system clock
    currentClockSlot() = clock_;
}

ScopedManualClock::~ScopedManualClock() {
    // Restore the previous clock only if nobody replaced ours meanwhile.
    std::lock_guard lock(currentClockMutex);
    auto& slot = currentClockSlot();
    if (slot == clock_) slot = previous_;
}

}  // namespace kestovar
