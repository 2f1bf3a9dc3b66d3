/*
 * Opens a pidfd once in the constructor, signals and waits through it, and closes it in the
 * destructor; when the open fails, both operations return false at once.
 */
#include "platform/process/ProcessHandle.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace kestovar {

// Through syscall(): glibc 2.36's <sys/pidfd.h> cannot be included from C++.
ProcessHandle::ProcessHandle(pid_t pid) : pid_(pid), fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

ProcessHandle::~ProcessHandle() {
    if (fd_ >= 0) ::close(fd_);
}

bool ProcessHandle::signal(int sig) const {
    if (fd_ < 0) return false;
    return ::syscall(SYS_pidfd_send_signal, fd_, sig, nullptr, 0) == 0 || errno == ESRCH;
}

bool ProcessHandle::waitForExit(double seconds) const {
    if (fd_ < 0) return false;
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        // Recomputed from the fixed deadline on each pass, so a poll interrupted by a signal does
        // not restart the full wait. With no time left the timeout is 0, which still checks once
        // whether the process has ended.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd_, POLLIN, 0};
        int rc = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (rc < 0 && errno == EINTR) continue;
        return rc > 0;
    }
}

}  // namespace kestovar
