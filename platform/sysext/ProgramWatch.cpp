/*
 * Runs one thread per watched program that sleeps in poll() until the program's pidfd or a cancel
 * eventfd becomes readable. The pidfd means the program ended, which is logged; the eventfd means
 * the watch was dropped, which is silent. Destroying a Watch is what cancels it, so forget() and
 * the destructor only have to let go of the map entry.
 */
#include "platform/sysext/ProgramWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/log/Log.h"

namespace kestovar {

struct ProgramWatch::Watch {
    int process = -1;
    int cancel = -1;
    std::thread thread;

    // The order matters: the write wakes the thread, the join waits for it, and only then are the
    // descriptors it polls closed.
    ~Watch() {
        const std::uint64_t one = 1;
        if (cancel >= 0) [[maybe_unused]] auto written = ::write(cancel, &one, sizeof one);
        if (thread.joinable()) thread.join();
        if (process >= 0) ::close(process);
        if (cancel >= 0) ::close(cancel);
    }
};

ProgramWatch::ProgramWatch() = default;

ProgramWatch::~ProgramWatch() {
    std::lock_guard lock(mutex_);
    watches_.clear();
}

void ProgramWatch::watch(const std::string& name, pid_t pid) {
    auto watch = std::make_unique<Watch>();
    watch->process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    watch->cancel = ::eventfd(0, EFD_CLOEXEC);
    if (watch->process < 0 || watch->cancel < 0) {
        static const Logger log("SystemExtensions");
        log.error("Cannot watch {} (pid {}): its end would go unnoticed", name, pid);
        return;
    }
    watch->thread = std::thread([name, pid, process = watch->process, cancel = watch->cancel] {
        pollfd fds[2] = {{process, POLLIN, 0}, {cancel, POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
        // Cancel wins when both are ready, so a program that ends while being forgotten raises no
        // error. The second test covers a poll() that failed.
        if (fds[1].revents || !fds[0].revents) return;
        static const Logger log("SystemExtensions");
        log.error("The extension {} (pid {}) ended unexpectedly: traffic is not filtered until it runs again", name, pid);
    });
    std::lock_guard lock(mutex_);
    // Replacing an entry joins the old thread under the lock, which cannot deadlock because that
    // thread never takes mutex_.
    watches_[name] = std::move(watch);
}

void ProgramWatch::forget(const std::string& name) {
    // Declared outside the locked block so that the join in its destructor happens after mutex_ is
    // released.
    std::unique_ptr<Watch> gone;
    {
        std::lock_guard lock(mutex_);
        auto found = watches_.find(name);
        if (found == watches_.end()) return;
        gone = std::move(found->second);
        watches_.erase(found);
    }
}

}  // namespace kestovar
