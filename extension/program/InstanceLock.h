#pragma once
// One filter program in system mode: each would attach a full set of kernel
// programs, and every hook would run twice. The lock is an flock on a file of
// root's that only root may open, taken before anything is loaded and held
// until the process ends (the kernel lets it go however the process ends; one
// that ends cleanly also removes the file). The holder writes its process id
// into the file so that a second program can say who runs.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace kestovar {

class InstanceLock {
  public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock on `file` (made when missing) without waiting. Why not, or
    // nothing; when another process holds it, holder() says which.
    std::optional<std::string> take(const std::filesystem::path& file);
    bool held() const { return fd_ >= 0; }
    // Removes the file and lets the lock go (nothing when not held).
    void release();
    // The process that held the lock when take() was refused, as it wrote itself down.
    std::optional<pid_t> holder() const { return holder_; }

  private:
    int fd_ = -1;
    std::filesystem::path file_;
    std::optional<pid_t> holder_;
};

}  // namespace kestovar
