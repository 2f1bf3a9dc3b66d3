#include "platform/defaults/FileWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/log/Log.h"

namespace kestovar {

// Owned by the watcher and by its thread, so that the thread can outlive a
// watcher destroyed from inside its own callback.
struct FileWatcher::Shared {
    std::string fileName;
    std::function<void()> onChange;
    int inotifyFd = -1;
    int stopFd = -1;
    std::atomic<bool> stopped{false};
    // Held while the callback runs, so that a destructor on another thread waits for it.
    std::recursive_mutex callbackMutex;

    ~Shared() {
        if (inotifyFd >= 0) ::close(inotifyFd);
        if (stopFd >= 0) ::close(stopFd);
    }

    void run() {
        alignas(inotify_event) char buffer[8192];
        while (!stopped) {
            pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            bool changed = false;
            for (;;) {
                ssize_t n = ::read(inotifyFd, buffer, sizeof buffer);
                if (n <= 0) break;
                for (char* p = buffer; p < buffer + n;) {
                    auto* event = reinterpret_cast<inotify_event*>(p);
                    if ((event->mask & IN_Q_OVERFLOW) || (event->len && fileName == event->name)) changed = true;
                    p += sizeof(inotify_event) + event->len;
                }
            }
            if (!changed) continue;
            std::lock_guard lock(callbackMutex);
            if (!stopped) onChange();
        }
    }
};

FileWatcher::FileWatcher(const std::filesystem::path& file, std::function<void()> onChange)
    : shared_(std::make_shared<Shared>()) {
    shared_->fileName = file.filename().string();
    shared_->onChange = std::move(onChange);
    shared_->inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    shared_->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    constexpr uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR;
    if (shared_->inotifyFd < 0 || shared_->stopFd < 0 ||
        ::inotify_add_watch(shared_->inotifyFd, file.parent_path().c_str(), mask) < 0) {
        Logger("UserDefaults").error("Cannot watch {} for changes: {}", file.string(), std::strerror(errno));
        return;
    }
    std::thread thread([shared = shared_] { shared->run(); });
    thread.detach();  // ends on its own once stopped; Shared keeps what it uses alive
    active_ = true;
}

FileWatcher::~FileWatcher() {
    if (!active_) return;
    std::lock_guard lock(shared_->callbackMutex);  // waits for a callback running elsewhere
    shared_->stopped = true;
    uint64_t one = 1;
    (void)!::write(shared_->stopFd, &one, sizeof one);
}

}  // namespace kestovar
