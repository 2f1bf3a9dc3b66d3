/*
 * Notices changes to one file through an inotify watch on its folder, and describes the zone it
 * stands for as a comparable string. takeChange() drains the queued events and says only whether
 * the file may have changed; zoneKey() then reads the present state from disk. The key works
 * without the watch too, so a failed setup costs only the notice.
 */
#include "platform/timechange/ZoneFileWatch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestovar::timechange {

ZoneFileWatch::ZoneFileWatch(std::filesystem::path localtimePath)
    : path_(std::move(localtimePath)), name_(path_.filename().string()) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    // The folder is watched because a watch on the file itself would stay with the old file once
    // another is renamed over it. A bare name such as "localtime" has no parent and means the
    // current folder.
    const auto folder = path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
    constexpr std::uint32_t mask = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB;
    if (::inotify_add_watch(fd_, folder.c_str(), mask) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

ZoneFileWatch::~ZoneFileWatch() {
    if (fd_ >= 0) ::close(fd_);
}

bool ZoneFileWatch::takeChange() {
    if (fd_ < 0) return false;
    bool concerned = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got <= 0) break;  // EAGAIN: all read
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // After an overflow any change may have been dropped: look again.
            if (event->mask & IN_Q_OVERFLOW) concerned = true;
            // A plain file just created is still being written: its close is the change
            // (taking both would post one change twice). A new link is complete at once.
            else if (event->len > 0 && name_ == event->name && !((event->mask & IN_CREATE) && !isLink()))
                concerned = true;
            // Records vary in size: `len` counts the name with its padding, so the step lands on
            // the next header.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return concerned;
}

bool ZoneFileWatch::isLink() const {
    std::error_code error;
    return std::filesystem::is_symlink(path_, error);
}

std::string ZoneFileWatch::zoneNameOfTarget(const std::string& target) {
    constexpr std::string_view marker = "zoneinfo/";
    constexpr std::string_view posix = "posix/";  // the same zones under another folder
    // The last marker counts: /usr/share/zoneinfo/posix/Europe/Berlin and
    // ../usr/share/zoneinfo/Europe/Berlin both give Europe/Berlin, so switching between them is no
    // change. A target without the marker is returned whole.
    const auto at = target.rfind(marker);
    if (at == std::string::npos) return target;
    std::string name = target.substr(at + marker.size());
    if (name.starts_with(posix)) name.erase(0, posix.size());
    return name;
}

std::string ZoneFileWatch::zoneKey() const {
    std::error_code error;
    if (std::filesystem::is_symlink(path_, error)) {
        const auto target = std::filesystem::read_symlink(path_, error);
        if (!error) return zoneNameOfTarget(target.string());
    }
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return {};
    // A plain file carries no zone name here, so its identity, modification time and size stand
    // in; rewriting it gives a new key.
    return "file:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
           std::to_string(st.st_size);
}

}  // namespace kestovar::timechange
