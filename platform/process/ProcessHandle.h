#pragma once
// A handle on one process (a pidfd) that keeps naming that process even when
// its pid is reused: signals sent through it never reach another process.
#include <sys/types.h>

namespace kestovar {

class ProcessHandle {
public:
    explicit ProcessHandle(pid_t pid);
    ~ProcessHandle();
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    // False when the process was already gone (or pidfds are unsupported).
    bool valid() const { return fd_ >= 0; }
    pid_t pid() const { return pid_; }
    // True when sent, or when the process has already ended.
    bool signal(int sig) const;
    // True once the process has ended (a zombie has ended), within `seconds`.
    bool waitForExit(double seconds) const;

private:
    pid_t pid_;
    int fd_;
};

}  // namespace kestovar
