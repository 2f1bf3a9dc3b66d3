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

}  // namespace

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> InstanceLock::take(const std::filesystem::path& file) {
    if (fd_ >= 0) return std::nullopt;
    holder_.reset();
    // No link followed and nothing but a plain file: the folder is root's, but a planted name must not redirect us.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) return "cannot open " + file.string() + ": " + std::strerror(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return file.string() + " is not a plain file";
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        if (error == EWOULDBLOCK) holder_ = pidWrittenIn(fd);
        ::close(fd);
        if (error != EWOULDBLOCK) return "cannot lock " + file.string() + ": " + std::strerror(error);
        const std::string who = holder_ ? "process " + std::to_string(*holder_) : "another process";
        return "another filter program runs: " + who + " holds " + file.string();
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // For a second program's message only: the lock holds whether or not the id is written.
    [[maybe_unused]] const bool noted =
        ::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
    fd_ = fd;
    return std::nullopt;
}

}  // namespace kestovar
