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

#include "shared/util/SleepSignalWatcher.h"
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
    record.note(Date::sinceReferenceDate(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(record.last(), Date::sinceUnixEpoch(kTenOClock + 120));
}

// Polls `done` for at most 20 s.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A bus socket that takes connections and never answers: each connection is held
// until release() (or for 10 s at most), then closed.
class SilentBus {
public:
    SilentBus() {
        address_ = "unix:path=" + (dir_.path() / "bus").string();
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (dir_.path() / "bus").c_str());
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) return;
        thread_ = std::thread([this] { serve(); });
    }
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
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    void serve() {
        pollfd listening{fd_, POLLIN, 0};
        if (::poll(&listening, 1, 10000) <= 0 || !(listening.revents & POLLIN)) return;
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        ++accepted_;
        {
            std::unique_lock lock(mutex_);
            if (!changed_.wait_for(lock, std::chrono::seconds(10), [this] { return released_.load(); })) released_ = true;
        }
        ::close(client);
    }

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
    auto watcher = SleepSignalWatcher::start([](bool) {});
    ASSERT_NE(watcher, nullptr);
    EXPECT_TRUE(eventually([&] { return watcher->state() == SleepSignalWatcher::State::unavailable; }));
}

TEST(SleepSignalWatcher, StartNeverWaitsForTheBus) {
    SilentBus bus;
    ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());
    auto watcher = SleepSignalWatcher::start([](bool) {});
    EXPECT_FALSE(bus.released()) << "the start waited for the bus";
    ASSERT_NE(watcher, nullptr);
    EXPECT_EQ(watcher->state(), SleepSignalWatcher::State::connecting);
    ASSERT_TRUE(eventually([&] { return bus.accepted() == 1; })) << "the watcher connects on its own thread";
    bus.release();  // the bus goes away without having answered
    EXPECT_TRUE(eventually([&] { return watcher->state() == SleepSignalWatcher::State::unavailable; }));
    watcher.reset();
}

// A private message bus standing in for the system bus.
class PrivateBus {
public:
    PrivateBus() {
        std::ofstream(dir_.path() / "bus.conf") << R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>custom</type>
  <listen>unix:path=)" << (dir_.path() / "socket").string()
                                                << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="signal"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        std::string config = "--config-file=" + (dir_.path() / "bus.conf").string();
        std::vector<std::string> args = {"dbus-daemon", config, "--nofork", "--nopidfile", "--print-address"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int r = ::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (r != 0) {
            pid_ = -1;
            ::close(pipeFds[0]);
            return;
        }
        // The address is printed once the bus listens.
        char c;
        while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') address_ += c;
        ::close(pipeFds[0]);
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return pid_ > 0 && !address_.empty(); }
    const std::string& address() const { return address_; }

    // A client connection to this bus.
    sd_bus* connect() const {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) return nullptr;
        sd_bus_set_address(bus, address_.c_str());
        sd_bus_set_bus_client(bus, 1);
        if (sd_bus_start(bus) < 0) {
            sd_bus_unref(bus);
            return nullptr;
        }
        return bus;
    }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::string address_;
};

void emitPrepareForSleep(sd_bus* bus, bool goingToSleep) {
    ASSERT_GE(sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                                 "b", static_cast<int>(goingToSleep)),
              0);
    ASSERT_GE(sd_bus_flush(bus), 0);
}

// Returns once the bus has handled everything this connection sent before.
void roundTrip(sd_bus* bus) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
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
    auto waitForCount = [&](size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return heard.size() >= n; });
    };

    sd_bus* logind = bus.connect();
    sd_bus* impostor = bus.connect();
    ASSERT_TRUE(logind && impostor);
    ASSERT_GE(sd_bus_request_name(logind, "org.freedesktop.login1", 0), 0);

    // Someone else's look-alike signal is not taken for a sleep...
    emitPrepareForSleep(impostor, true);
    roundTrip(impostor);
    // ...so the first thing heard is logind's wake-up, then its sleep.
    emitPrepareForSleep(logind, false);
    emitPrepareForSleep(logind, true);
    ASSERT_TRUE(waitForCount(2));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(heard, (std::vector<bool>{false, true}));
    }
    watcher.reset();  // stops and joins its thread
    sd_bus_flush_close_unref(logind);
    sd_bus_flush_close_unref(impostor);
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
    const Date before = Date::sinceUnixEpoch(std::trunc(Date::fromSystemTime(std::chrono::system_clock::now()).timeIntervalSince1970()));
    // The system sleeps before anyone asked for the last sleep.
    emitPrepareForSleep(logind, true);
    EXPECT_TRUE(eventually([&] {
        auto last = BootTime::lastSleepDate();
        return last && *last >= before;
    }));
    sd_bus_flush_close_unref(logind);
}

}  // namespace
}  // namespace kestovar
