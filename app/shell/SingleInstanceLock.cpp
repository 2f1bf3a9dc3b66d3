/*
 * Takes an exclusive lock on a file while constructing and keeps the descriptor open for the
 * object's lifetime, since closing it gives up the lock. The caller must therefore keep the object
 * alive as long as it counts as the running copy.
 */
#include "app/shell/SingleInstanceLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/xpcconnection/ServicePath.h"

namespace kestovar {

// The outcome stays unavailable on each early failure, with the reason in problem_.
SingleInstanceLock::SingleInstanceLock(const std::filesystem::path& folder) : path_(folder / kLockFileName) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        problem_ = "cannot create " + folder.string() + ": " + ec.message();
        return;
    }
    // O_NOFOLLOW: a link planted in the folder never redirects the open.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        problem_ = "cannot open " + path_.string() + ": " + std::strerror(errno);
        return;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        outcome_ = Outcome::acquired;
        return;
    }
    // Another open descriptor holds the lock; other errors leave the outcome unavailable.
    if (errno == EWOULDBLOCK) {
        outcome_ = Outcome::heldElsewhere;
    } else {
        problem_ = "cannot lock " + path_.string() + ": " + std::strerror(errno);
    }
    ::close(fd_);
    fd_ = -1;
}

SingleInstanceLock SingleInstanceLock::forCurrentUser() {
    if (auto folder = xpc::listeningDirectory()) return SingleInstanceLock(*folder);
    SingleInstanceLock lock;
    lock.problem_ = "neither KESTOVAR_RUNTIME_DIR nor XDG_RUNTIME_DIR is set";
    return lock;
}

SingleInstanceLock::SingleInstanceLock(SingleInstanceLock&& other) noexcept
    : fd_(other.fd_), outcome_(other.outcome_), problem_(std::move(other.problem_)), path_(std::move(other.path_)) {
    // Otherwise both destructors would close the same descriptor and the lock would be lost early.
    other.fd_ = -1;
}

SingleInstanceLock::~SingleInstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace kestovar
