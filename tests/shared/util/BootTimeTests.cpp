/*
 * Checks how a system sleep is recorded and how a watcher hears of it over D-Bus. SleepRecord is
 * tried directly with fixed dates, while the bus tests set DBUS_SYSTEM_BUS_ADDRESS before starting
 * a watcher, so that it meets a missing socket, a silent one or a private daemon. A signal travels
 * from a test connection or FakeLogind through the daemon to the watcher's callback or to
 * BootTime. Watchers work on their own thread, so results are awaited with eventually() or a
 * condition variable, and data shared with callbacks sits behind a mutex.
 */
#include "shared/util/BootTime.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <thread>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "shared/util/SleepSignalWatcher.h"
#include "tests/platform/dbus/BusTestSupport.h"
#include "tests/platform/defaults/DefaultsTestSupport.h"

extern char** environ;

namespace kestovar {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// 10:00:00.7 UTC on 2024-03-01.
const double kTenOClock = 1709287200.0;

TEST(SleepRecord, AbsentUntilASleepIsNoted) {
    SleepRecord record;
    EXPECT_EQ(record.last(), std::nullopt);
}

// Whole seconds are kept: 1709287200.7 comes back as 1709287200. Whole numbers of this size are
// exact in a double, so plain equality is enough to compare the dates.
TEST(SleepRecord, DropsTheFractionOfASecond) {
    SleepRecord record;
    record.note(Date::sinceUnixEpoch(kTenOClock + 0.7));
    EXPECT_EQ(record.last(), Date::sinceUnixEpoch(kTenOClock));
}

TEST(SleepRecord, KeepsTheLastSleep) {
    SleepRecord record;
    record.note(Date::sinceUnixEpoch(kTenOClock + 60));
    // The clock was set back before the next sleep: that sleep is still the last one.
    record.note(Date::sinceUnixEpoch(kTenOClock));
    EXPECT_EQ(record.last(), Date::sinceUnixEpoch(kTenOClock));
    record.note(Date::sinceUnixEpoch(kTenOClock + 120.9));
    EXPECT_EQ(record.last(), Date::sinceUnixEpoch(kTenOClock + 120));
    // A date that is not a number must leave the record as it was: the answer stays at 120 seconds
    // past the hour, from the 120.9 noted before.
    record.note(Date::sinceReferenceDate(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(record.last(), Date::sinceUnixEpoch(kTenOClock + 120));
}

using testing::eventually;

// A bus socket that takes connections and never answers: each connection is held
// until release() (or for 10 s at most), then closed.
class SilentBus {
public:
    // The socket is already listening before the thread starts, so a client can connect as soon as
    // the constructor returns and waits in the backlog until serve() accepts it. If any setup step
    // fails, no thread is started.
    SilentBus() {
        address_ = "unix:path=" + (dir_.path() / "bus").string();
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // sun_path is a short fixed array, so the copy is bounded and always terminated; the path
        // must fit in it to match address_.
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (dir_.path() / "bus").c_str());
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) return;
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: release() ends the wait on a held client, shutdown() wakes a serve()
    // still polling for one, and then the thread can be joined without sitting out its 10 s
    // limits. The descriptor is closed after the join, because serve() uses it until then.
    ~SilentBus() {
        release();
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    const std::string& address() const { return address_; }
    int accepted() const { return accepted_; }
    bool released() const { return released_; }
    void release() {
        // The flag is atomic for readers without the lock, yet it is set under the mutex:
        // otherwise the change could fall between the waiter's check and its sleep, and the
        // notification would be lost.
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    // Runs on thread_ and serves one connection: up to 10 s for a client to arrive, then up to 10
    // s of holding it without a reply. Closing the client is what finally tells the other side
    // that the bus is gone.
    void serve() {
        pollfd listening{fd_, POLLIN, 0};
        if (::poll(&listening, 1, 10000) <= 0 || !(listening.revents & POLLIN)) return;
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        ++accepted_;
        {
            std::unique_lock lock(mutex_);
            // Running out of time also sets released_. A test that finds released() still false
            // therefore knows that no call before it sat through the whole hold.
            if (!changed_.wait_for(lock, std::chrono::seconds(10), [this] { return released_.load(); })) released_ = true;
        }
        ::close(client);
    }

    // Declared first and so destroyed last: the folder goes away after the socket in it has been
    // closed.
    TempDir dir_;
    std::string address_;
    int fd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<int> accepted_{0};
    std::atomic<bool> released_{false};
};

TEST(BootTime, AnswersTheNotedSleep) {
    BootTime::noteSleep(Date::sinceUnixEpoch(kTenOClock + 0.7));
    EXPECT_EQ(BootTime::lastSleepDate(), Date::sinceUnixEpoch(kTenOClock));
}

TEST(BootTimeDeathTest, AskingForTheLastSleepNeverReachesTheBus) {
    // In a process of its own, where nothing has started the watcher yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style runs the test program afresh for this statement, so a watcher or a
    // noted sleep left by another test is not present. The child reports through its exit code: 0
    // if the bus was left alone, 1 if not.
    EXPECT_EXIT(
        {
            bool untouched = false;
            {  // closed before _Exit, so that the bus folder is removed
                SilentBus bus;
                ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());
                BootTime::lastSleepDate();
                // Only the program's start call watches the bus; the question neither starts
                // the watcher nor connects, nor waits.
                untouched = !BootTime::sleepWatcherState() && bus.accepted() == 0 && !bus.released();
            }
            std::_Exit(untouched ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SleepSignalWatcher, NoBusIsQuietlyUnavailable) {
    ScopedEnv noBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kestovar-test-bus");
    // A missing bus is not a failed start: a watcher is still returned, and the failure shows up
    // later as its state.
    auto watcher = SleepSignalWatcher::start([](bool) {});
    ASSERT_NE(watcher, nullptr);
    EXPECT_TRUE(eventually([&] { return watcher->state() == SleepSignalWatcher::State::unavailable; }));
}

TEST(SleepSignalWatcher, StartNeverWaitsForTheBus) {
    SilentBus bus;
    ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());
    auto watcher = SleepSignalWatcher::start([](bool) {});
    // Had start() waited for an answer, it would have come back only after the bus gave up at 10
    // s, which sets released().
    EXPECT_FALSE(bus.released()) << "the start waited for the bus";
    ASSERT_NE(watcher, nullptr);
    // This state is stable here, not a race: the bus never answers, so the watcher cannot get past
    // connecting until release() below.
    EXPECT_EQ(watcher->state(), SleepSignalWatcher::State::connecting);
    ASSERT_TRUE(eventually([&] { return bus.accepted() == 1; })) << "the watcher connects on its own thread";
    bus.release();  // the bus goes away without having answered
    EXPECT_TRUE(eventually([&] { return watcher->state() == SleepSignalWatcher::State::unavailable; }));
    watcher.reset();
}

using testing::PrivateBus;  // standing in for the system bus

void emitPrepareForSleep(sd_bus* bus, bool goingToSleep) {
    // The signature "b" reads an int from the variable arguments, hence the cast. A failed ASSERT
    // leaves this helper only; the calling test goes on and fails later at its own checks.
    ASSERT_GE(sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                                 "b", static_cast<int>(goingToSleep)),
              0);
    ASSERT_GE(sd_bus_flush(bus), 0);
}

// Returns once the bus has handled everything this connection sent before.
void roundTrip(sd_bus* bus) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // GetId is answered by the bus daemon itself, which takes the messages of one connection in
    // order, so its reply proves that the earlier signal has been dealt with.
    ASSERT_GE(sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "GetId", &error, &reply, ""),
              0);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
}

TEST(SleepSignalWatcher, HearsLogindAndOnlyLogind) {
    PrivateBus bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon is not available";
    ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());

    // These are declared before the watcher, so they outlive it even when an ASSERT returns early:
    // the watcher is destroyed first and its callback cannot touch a dead vector.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> heard;
    auto watcher = SleepSignalWatcher::start([&](bool goingToSleep) {
        std::lock_guard lock(mutex);
        heard.push_back(goingToSleep);
        changed.notify_all();
    });
    ASSERT_NE(watcher, nullptr);
    ASSERT_TRUE(eventually([&] { return watcher->state() == SleepSignalWatcher::State::listening; }));
    // Waits for at least n signals; the predicate is checked under the lock, so signals that
    // arrived before the call count too and a spurious wake-up does no harm.
    auto waitForCount = [&](size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return heard.size() >= n; });
    };

    sd_bus* logind = bus.connect();
    sd_bus* impostor = bus.connect();
    ASSERT_TRUE(logind && impostor);
    // Both connections send the same path, interface and member; owning this name is the one
    // difference. It is acquired after the watcher is already listening, so the watcher must also
    // recognise an owner that appears later.
    ASSERT_GE(sd_bus_request_name(logind, "org.freedesktop.login1", 0), 0);

    // Someone else's look-alike signal is not taken for a sleep...
    emitPrepareForSleep(impostor, true);
    // The daemon promises no order between two connections. Without this round trip the false
    // signal might arrive after the two real ones and go unnoticed.
    roundTrip(impostor);
    // ...so the first thing heard is logind's wake-up, then its sleep.
    emitPrepareForSleep(logind, false);
    emitPrepareForSleep(logind, true);
    ASSERT_TRUE(waitForCount(2));
    {
        std::lock_guard lock(mutex);
        // Had the impostor been believed, the list would start with its true instead of logind's
        // false.
        EXPECT_EQ(heard, (std::vector<bool>{false, true}));
    }
    watcher.reset();  // stops and joins its thread
    sd_bus_flush_close_unref(logind);
    sd_bus_flush_close_unref(impostor);
}

// logind on the private bus: hands out delay locks (the write end of a pipe,
// whose read end tells the test when every copy is closed) and announces
// sleeps, all from its own thread, which alone touches its connection.
class FakeLogind {
public:
    // The name and the Inhibit method are set up before the thread starts, so the connection is
    // handed over once and a ready object is on the bus when the constructor returns. ok() is
    // false if the connection or either step failed.
    explicit FakeLogind(const PrivateBus& bus) : bus_(bus.connect()) {
        if (!bus_) return;
        ok_ = sd_bus_request_name(bus_, "org.freedesktop.login1", 0) >= 0 &&
              sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                       vtable(), this) >= 0;
        thread_ = std::thread([this] { run(); });
    }
    // The thread is joined before the connection and the pipe ends are closed, since it uses both.
    // run() notices stop_ after a wait of at most 20 ms.
    ~FakeLogind() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        sd_bus_flush_close_unref(bus_);
        for (int fd : readEnds_) ::close(fd);
    }
    bool ok() const { return ok_; }
    // Can be called from the test's thread because it merely queues the value; run() sends it from
    // the thread that owns the connection.
    void announce(bool goingToSleep) {
        std::lock_guard lock(mutex_);
        announcements_.push_back(goingToSleep);
    }
    size_t locksGiven() const {
        std::lock_guard lock(mutex_);
        return readEnds_.size();
    }
    std::vector<std::string> lastRequest() const {
        std::lock_guard lock(mutex_);
        return lastRequest_;
    }
    // True once every copy of the n-th lock is closed.
    bool released(size_t n) const {
        // The descriptor is copied out under the lock because inhibit() may grow the vector
        // meanwhile. Polling it unlocked is fine, as read ends stay open until the destructor. A
        // pipe reports POLLHUP once its last write end is closed, and the zero timeout makes this
        // a momentary look.
        int fd;
        {
            std::lock_guard lock(mutex_);
            fd = readEnds_.at(n);
        }
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
    }

private:
    static const sd_bus_vtable* vtable() {
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        return table;
    }
    static int inhibit(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<FakeLogind*>(userdata);
        const char *what, *who, *why, *mode;
        // The four strings belong to the message and last no longer than it does, so they are
        // copied into lastRequest_ below.
        if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return -errno;
        {
            // Noted before the reply goes out: the caller may look as soon as it has its answer.
            std::lock_guard lock(self->mutex_);
            self->readEnds_.push_back(fds[0]);
            self->lastRequest_ = {what, who, why, mode};
        }
        // After the local write end is closed, the copy sent to the caller is what keeps the pipe
        // open; with a copy left here, released() could never become true.
        const int r = sd_bus_reply_method_return(m, "h", fds[1]);  // the reply carries its own copy
        ::close(fds[1]);
        return r;
    }
    void run() {
        while (!stop_) {
            std::vector<bool> due;
            {
                std::lock_guard lock(mutex_);
                // Swapping empties the queue under the lock, so signals are sent without holding
                // it and announce() is not blocked by bus traffic.
                due.swap(announcements_);
            }
            for (bool sleep : due) {
                sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                   "PrepareForSleep", "b", static_cast<int>(sleep));
            }
            // A positive result means there may be more to process, so the loop goes round at
            // once. Zero means idle: it then waits for traffic, at most 20000 microseconds, so
            // that a new announcement or stop_ is soon seen.
            int r = sd_bus_process(bus_, nullptr);
            if (r < 0) return;
            if (r == 0) sd_bus_wait(bus_, 20000);
        }
    }

    sd_bus* bus_;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<bool> announcements_;
    std::vector<int> readEnds_;
    std::vector<std::string> lastRequest_;
    std::thread thread_;
};

TEST(SleepSignalWatcher, HoldsADelayLockUntilWhatPrecedesTheSleepIsDone) {
    PrivateBus bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon is not available";
    ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());
    FakeLogind logind(bus);
    ASSERT_TRUE(logind.ok());

    std::mutex mutex;
    std::shared_ptr<SleepDelayLock> handedOver;
    std::vector<bool> heard;
    auto watcher = SleepSignalWatcher::startHoldingDelay("Kestovar", "Saving traffic",
                                                         [&](bool goingToSleep, std::shared_ptr<SleepDelayLock> lock) {
                                                             std::lock_guard guard(mutex);
                                                             heard.push_back(goingToSleep);
                                                             // The lock is kept only for a sleep. Moving it into
                                                             // handedOver makes the test its holder, so the
                                                             // callback's return does not release it.
                                                             if (goingToSleep) handedOver = std::move(lock);
                                                         });
    ASSERT_NE(watcher, nullptr);
    ASSERT_TRUE(eventually([&] { return watcher->holdsDelay(); })) << "a delay lock is taken once listening";
    ASSERT_EQ(logind.locksGiven(), 1u);
    EXPECT_EQ(logind.lastRequest(), (std::vector<std::string>{"sleep", "Kestovar", "Saving traffic", "delay"}));
    EXPECT_FALSE(logind.released(0));

    logind.announce(true);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(mutex);
        return handedOver != nullptr;
    })) << "the lock goes with the sleep announcement";
    EXPECT_FALSE(watcher->holdsDelay());
    EXPECT_FALSE(logind.released(0)) << "the system waits while the lock is held";
    {
        std::lock_guard guard(mutex);
        // Dropping this reference closes the descriptor, which the read end of the first pipe then
        // reports.
        handedOver.reset();  // what had to be saved is saved
    }
    EXPECT_TRUE(eventually([&] { return logind.released(0); }));

    logind.announce(false);
    ASSERT_TRUE(eventually([&] { return watcher->holdsDelay() && logind.locksGiven() == 2; }))
        << "a new lock is taken after the wake";
    EXPECT_FALSE(logind.released(1));
    {
        std::lock_guard guard(mutex);
        EXPECT_EQ(heard, (std::vector<bool>{true, false}));
    }
    watcher.reset();
    EXPECT_TRUE(eventually([&] { return logind.released(1); })) << "stopping releases the lock held";
}

TEST(BootTime, NotesSleepsFromTheProgramsStartOn) {
    PrivateBus bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon is not available";
    ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());

    BootTime::startSleepWatcher();  // what a program's main does
    ASSERT_TRUE(eventually([] { return BootTime::sleepWatcherState() == SleepSignalWatcher::State::listening; }));
    BootTime::startSleepWatcher();  // later calls change nothing

    sd_bus* logind = bus.connect();
    ASSERT_TRUE(logind);
    ASSERT_GE(sd_bus_request_name(logind, "org.freedesktop.login1", 0), 0);
    // Cut to whole seconds because noted sleeps are too: a sleep at 12.8 is noted as 12 and would
    // seem earlier than a start at 12.3.
    const Date before = Date::sinceUnixEpoch(std::trunc(Date::fromSystemTime(std::chrono::system_clock::now()).timeIntervalSince1970()));
    // The system sleeps before anyone asked for the last sleep.
    emitPrepareForSleep(logind, true);
    EXPECT_TRUE(eventually([&] {
        auto last = BootTime::lastSleepDate();
        // Comparing with the start time matters, since another test in this process may have noted
        // a date in 2024, which must not pass for this sleep.
        return last && *last >= before;
    }));
    sd_bus_flush_close_unref(logind);
}

}  // namespace
}  // namespace kestovar
