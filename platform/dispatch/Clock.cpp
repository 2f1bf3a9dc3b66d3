/*
 * Supplies the process-wide clock and its two implementations. Callers get the system clock, which
 * passes its timers to one timer thread, unless another clock has been installed in a
 * mutex-guarded slot. The manual clock keeps its callbacks in a map and runs them on the thread
 * that calls advance or setNow, moving virtual time from one deadline to the next. Callbacks run
 * without the clock's lock held by that loop, so they can schedule, cancel or read the time.
 */
#include "platform/dispatch/Clock.h"

#include "platform/dispatch/TimerThread.h"

#include <atomic>

namespace kestovar {

namespace {

std::mutex currentClockMutex;
std::shared_ptr<Clock>& currentClockSlot() {
    // Never destroyed: pool threads may still ask for the clock while the process exits.
    static auto* clock = new std::shared_ptr<Clock>();
    return *clock;
}
// Whether the slot holds a clock, written with it under the mutex: without one
// (outside tests) current() answers the system clock without taking the mutex,
// which every timestamp of the model queue would otherwise do.
std::atomic<bool> currentClockInstalled{false};
// Call this with currentClockMutex held, after each change of the slot; otherwise the flag and the
// slot could disagree. The release store pairs with the acquire loads in current and currentNow.
void noteCurrentClock() { currentClockInstalled.store(currentClockSlot() != nullptr, std::memory_order_release); }

double toSeconds(Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// A deadline equal to the present time counts as due.
bool Clock::isDue(const Deadline& deadline) const {
    return deadline.isWall() ? deadline.wall <= now() : deadline.uptime <= uptime();
}

std::shared_ptr<Clock> Clock::current() {
    if (!currentClockInstalled.load(std::memory_order_acquire)) return SystemClock::shared();
    std::lock_guard lock(currentClockMutex);
    // The slot is checked again under the mutex, since it may have been emptied after the flag was
    // read.
    auto& slot = currentClockSlot();
    if (slot) return slot;
    return SystemClock::shared();
}

Date Clock::currentNow() {
    if (!currentClockInstalled.load(std::memory_order_acquire)) return dispatch::TimerThread::systemNow();
    return current()->now();
}

// A null clock empties the slot and so brings back the system clock.
void Clock::setCurrent(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(currentClockMutex);
    currentClockSlot() = std::move(clock);
    noteCurrentClock();
}

// ---------------------------------------------------------------------------
// SystemClock: one timer thread on timerfds (see TimerThread).

struct SystemClock::Impl {
    dispatch::TimerThread timers;
};

SystemClock::SystemClock() : impl_(std::make_unique<Impl>()) {}

SystemClock::~SystemClock() = default;

Date SystemClock::now() const { return dispatch::TimerThread::systemNow(); }

Duration SystemClock::uptime() const { return dispatch::TimerThread::systemUptime(); }

Clock::Token SystemClock::schedule(Deadline deadline, std::function<void()> fire) {
    return impl_->timers.schedule(deadline, std::move(fire));
}

void SystemClock::cancel(Token token) { impl_->timers.cancel(token); }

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

// A deadline that has already passed does not fire here; it waits for the next advance or setNow.
// Tokens only rise, so the map's order is the scheduling order.
Clock::Token ManualClock::schedule(Deadline deadline, std::function<void()> fire) {
    std::lock_guard lock(mutex_);
    Token token = nextToken_++;
    entries_.emplace(token, Entry{deadline, std::move(fire)});
    return token;
}

void ManualClock::cancel(Token token) {
    // Declared before the lock so that it is destroyed after unlocking. Destructors of captured
    // objects then run without the mutex held here.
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

// The caller holds mutex_. With the wall clock at 1000 s and uptime at 10 s the offset is 990 s,
// which places a wall deadline of 1005 s at uptime 15 s.
Duration ManualClock::wallOffset() const {
    return saturatingSubtract(seconds(now_.timeIntervalSinceReferenceDate()), uptime_);
}

// Picks the earliest entry due within the limits (ties in scheduling order),
// removes it and moves the clocks to its deadline (never backwards).
bool ManualClock::takeNextDue(Duration uptimeLimit, Date wallLimit, Entry& out, Token& token) {
    std::lock_guard lock(mutex_);
    const Duration offset = wallOffset();
    auto best = entries_.end();
    // Since a key must be smaller than this to be chosen, a deadline at Duration::max(), meaning
    // never, is not picked.
    Duration bestKey = Duration::max();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        const Deadline& d = it->second.deadline;
        const bool due = d.isWall() ? d.wall <= wallLimit : d.uptime <= uptimeLimit;
        if (!due) continue;
        // Where the deadline lies on the uptime line.
        const Duration key =
            d.isWall() ? saturatingSubtract(seconds(d.wall.timeIntervalSinceReferenceDate()), offset) : d.uptime;
        // The strict comparison keeps the first of several equal keys, which is the one with the
        // lowest token.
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
            // Uptime follows the wall clock to the deadline, but stays within the caller's limit
            // and does not go back.
            uptime_ = std::max(uptime_, std::min(bestKey, uptimeLimit));
        }
    } else if (out.deadline.uptime > uptime_) {
        uptime_ = out.deadline.uptime;
        // The wall clock follows by the same offset: with 990 s, reaching uptime 12 s sets it to
        // 1002 s, capped at the limit.
        now_ = std::min(wallLimit, Date::sinceReferenceDate(toSeconds(saturatingAdd(uptime_, offset))));
    }
    return true;
}

// The limits are fixed at the start, so timers scheduled by callbacks also fire if they fall
// within them. From uptime 0, advance(10) with a timer that rearms itself every 3 s fires at 3, 6
// and 9, then ends at 10.
void ManualClock::advance(double secondsToAdvance) {
    Duration uptimeLimit;
    Date wallLimit;
    {
        std::lock_guard lock(mutex_);
        uptimeLimit = saturatingAdd(uptime_, seconds(secondsToAdvance));
        wallLimit = now_ + secondsToAdvance;
    }
    Entry entry;
    Token token;
    while (takeNextDue(uptimeLimit, wallLimit, entry, token)) {
        entry.fire();
        // Frees the callback's captures now instead of keeping them until the next entry
        // overwrites it.
        entry.fire = nullptr;
    }
    std::lock_guard lock(mutex_);
    // Covers the stretch after the last deadline. The checks keep a clock that a callback has
    // already moved further from being set back.
    if (uptime_ < uptimeLimit) uptime_ = uptimeLimit;
    if (now_ < wallLimit) now_ = wallLimit;
}

void ManualClock::setNow(Date date) {
    Duration uptimeLimit;
    {
        std::lock_guard lock(mutex_);
        now_ = date;
        // The limit is the present uptime, so setting the date fires monotonic deadlines only if
        // they were already reached.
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
    noteCurrentClock();
}

ScopedManualClock::~ScopedManualClock() {
    // Restore the previous clock only if nobody replaced ours meanwhile.
    std::lock_guard lock(currentClockMutex);
    auto& slot = currentClockSlot();
    // Scopes that end in reverse order unwind cleanly: the inner one puts the outer clock back,
    // and the outer one restores what was there before it.
    if (slot == clock_) slot = previous_;
    noteCurrentClock();
}

}  // namespace kestovar
