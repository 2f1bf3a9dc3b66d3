#include "extension/program/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace kestovar {
namespace {

std::optional<pid_t> pidWrittenIn(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return std::nullopt;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text, text + n, pid);
    if (error != std::errc() || pid <= 0 || (end != text + n && *end != '\n')) return std::nullopt;
    return pid;
}

// No link followed and nothing but a plain file: the folder is root's, but a planted name must not
// redirect us. Nobody else may open it: whoever can open a file can hold its lock.
std::optional<std::string> openLockFile(const std::filesystem::path& file, int& fd) {
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return "cannot open " + file.string() + ": " + std::strerror(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fd = -1;
        return file.string() + " is not a plain file";
    }
    if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    return std::nullopt;
}

}  // namespace

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> InstanceLock::take(const std::filesystem::path& file) {
    if (fd_ >= 0) return std::nullopt;
    holder_.reset();
    // A holder that ended cleanly removed its file: what was opened before may be that removed file,
    // locked by nobody, so a lock counts only on the file that is at the name once it is held.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = -1;
        if (auto why = openLockFile(file, fd)) return why;
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            if (error == EWOULDBLOCK) holder_ = pidWrittenIn(fd);
            ::close(fd);
            if (error != EWOULDBLOCK) return "cannot lock " + file.string() + ": " + std::strerror(error);
            const std::string who = holder_ ? "process " + std::to_string(*holder_) : "another process";
            return "another filter program runs: " + who + " holds " + file.string();
        }
        struct stat held {}, named {};
        if (::fstat(fd, &held) != 0 || ::lstat(file.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
            held.st_ino != named.st_ino) {
            ::close(fd);
            continue;
        }
        const std::string pid = std::to_string(::getpid()) + "\n";
        // For a second program's message only: the lock holds whether or not the id is written.
        [[maybe_unused]] const bool noted =
            ::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
        fd_ = fd;
        file_ = file;
        return std::nullopt;
    }
    return "cannot lock " + file.string() + ": it is removed and made again all the time";
}

void InstanceLock::release() {
    if (fd_ < 0) return;
    // Removed while still held: a program that opened it meanwhile finds it gone once it gets the lock.
    ::unlink(file_.c_str());
    ::close(fd_);
    fd_ = -1;
}

}  // namespace kestovar
