/*
 * PrivateBus writes a configuration that lets any user own names and send messages, spawns the
 * daemon and reads back the address it prints, which connect() then uses for new clients.
 * ServiceThread takes one such client for itself. Its run() queues a task under mutex_, wakes the
 * loop through an eventfd and blocks until the loop has run the task between two calls of
 * sd_bus_process. Once the loop has ended, run() does the work on the caller's thread instead, so
 * fake services can still be taken down after their bus is gone.
 */
#pragma once
// A private bus for tests: dbus-daemon started on a socket in a temporary
// folder, and a peer connection served on a thread of its own, for fake
// services written with sd-bus vtables.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/defaults/DefaultsTestSupport.h"
#include "tests/support/Eventually.h"

extern char** environ;

namespace kestovar::testing {

class PrivateBus {
public:
    // A failed pipe or spawn throws nothing and leaves running() false, so that a test can skip
    // itself.
    PrivateBus() {
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the daemon reads the file.
        std::ofstream(dir_.path() / "bus.conf") << R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" << (dir_.path() / "socket").string()
                                                << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="signal"/>
    <allow send_type="method_call"/>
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
        // The copy on standard output loses the close-on-exec flag, while both pipe ends keep it.
        // The daemon thus holds the only write end once ours is closed, and the read below ends
        // even if it dies without printing.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        // A system-type bus complains that it cannot raise its descriptor limit: not our concern.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::string config = "--config-file=" + (dir_.path() / "bus.conf").string();
        // With --nofork the daemon stays our direct child, so pid_ is the process that kill()
        // signals and waits for.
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
    ~PrivateBus() { kill(); }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool running() const { return pid_ > 0 && !address_.empty(); }
    const std::string& address() const { return address_; }
    // Resetting pid_ makes a second call do nothing, so a test may kill the bus early and leave
    // the rest to the destructor.
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    // A plain client connection to this bus (the caller unrefs it).
    sd_bus* connect() const {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) return nullptr;
        sd_bus_set_address(bus, address_.c_str());
        // As a bus client the connection sends the Hello message that a daemon expects first.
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

// A connection to the bus processed on its own thread; tests run code on that
// thread with run(), which waits for it (so vtable data may be changed there).
class ServiceThread {
public:
    explicit ServiceThread(const PrivateBus& bus) : bus_(bus.connect()) {
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // Started in the body because mutex_, tasks_ and the flags are declared after thread_ and
        // must exist before loop() uses them.
        if (bus_) thread_ = std::thread([this] { loop(); });
    }
    ~ServiceThread() {
        {
            // The thread is joined before the slots and the bus are released, since sd-bus objects
            // must not be used from two threads at once.
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake();
        if (thread_.joinable()) thread_.join();
        slots_.clear();
        if (bus_) sd_bus_flush_close_unref(bus_);
        ::close(wakeFd_);
    }
    ServiceThread(const ServiceThread&) = delete;
    ServiceThread& operator=(const ServiceThread&) = delete;

    bool connected() const { return bus_ != nullptr; }

    void run(const std::function<void(sd_bus*)>& work) {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        {
            std::lock_guard lock(mutex_);
            if (ended_) {  // the bus went away: nothing else runs on it any more
                // This runs with mutex_ held, so late callers take turns and the work must not
                // call run() again.
                work(bus_);
                return;
            }
            tasks_.push_back([&](sd_bus* bus) {
                work(bus);
                // Notifying under the lock keeps run() from returning, and so from destroying m
                // and cv, before notify_all is finished.
                std::lock_guard l(m);
                done = true;
                cv.notify_all();
            });
        }
        wake();
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
    }

    // Keeps a slot (object, vtable, match) until the service ends.
    void keep(sd_bus_slot* slot) { slots_.emplace_back(slot); }

private:
    // Moving empties the source, so each slot is unreferenced once when the vector grows.
    struct SlotRef {
        explicit SlotRef(sd_bus_slot* s) : slot(s) {}
        SlotRef(SlotRef&& o) noexcept : slot(o.slot) { o.slot = nullptr; }
        ~SlotRef() { sd_bus_slot_unref(slot); }
        sd_bus_slot* slot;
    };

    void wake() {
        std::uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    }

    void loop() {
        runLoop();
        // Setting ended_ and taking the remaining tasks under one lock means that a task is either
        // run here or done by its caller; no run() waits forever.
        std::deque<std::function<void(sd_bus*)>> left;
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
            left.swap(tasks_);
        }
        for (auto& task : left) task(bus_);
    }

    void runLoop() {
        for (;;) {
            std::deque<std::function<void(sd_bus*)>> batch;
            {
                std::lock_guard lock(mutex_);
                if (stop_) return;
                batch.swap(tasks_);
            }
            for (auto& task : batch) task(bus_);
            int r = sd_bus_process(bus_, nullptr);
            if (r < 0) return;
            // More messages may already be read into sd-bus's own queue, where poll would not see
            // them.
            if (r > 0) continue;
            {
                std::lock_guard lock(mutex_);
                if (!tasks_.empty() || stop_) continue;
            }
            // The eventfd ends the wait when a task or a stop arrives; otherwise it lasts 100 ms
            // at most.
            pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                             {wakeFd_, POLLIN, 0}};
            ::poll(fds, 2, 100);
            // Reading resets the counter; left alone, it would make every later poll return at
            // once.
            if (fds[1].revents) {
                std::uint64_t count;
                (void)!::read(wakeFd_, &count, sizeof count);
            }
        }
    }

    sd_bus* bus_ = nullptr;
    int wakeFd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::deque<std::function<void(sd_bus*)>> tasks_;
    bool stop_ = false;
    bool ended_ = false;
    std::vector<SlotRef> slots_;
};

}  // namespace kestovar::testing
