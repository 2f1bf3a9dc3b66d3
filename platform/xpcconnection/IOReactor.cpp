#include "platform/xpcconnection/IOReactor.h"

#include <pthread.h>
#include <sys/epoll.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

namespace kestovar::xpc {

namespace {

// A thread waiting to watch this long with another one watching ends.
constexpr auto kIdleLinger = std::chrono::seconds(10);

struct HandedWork {
    std::shared_ptr<DispatchQueue> queue;
    DispatchQueue::Work work;
};

thread_local bool leading = false;
// Set while the leader calls its clients back: work they submit is collected here.
thread_local std::vector<HandedWork>* collecting = nullptr;

// Runs on a thread that no longer watches the sockets. The first item runs here when its queue is
// idle; the others go to their queues first, so that a first item that blocks holds none of them
// up. When a later item is for the first one's queue, all are queued in order instead.
void runHanded(std::vector<HandedWork>& handed) {
    bool shared = false;
    for (std::size_t i = 1; i < handed.size() && !shared; ++i) shared = handed[i].queue == handed[0].queue;
    if (shared) {
        for (auto& h : handed) h.queue->async(std::move(h.work));
    } else {
        for (std::size_t i = 1; i < handed.size(); ++i) handed[i].queue->async(std::move(handed[i].work));
        handed[0].queue->runHereIfIdle(std::move(handed[0].work));
    }
    handed.clear();
}

}  // namespace

bool IOReactor::isReactorThread() {
    return leading;
}

void IOReactor::submit(const std::shared_ptr<DispatchQueue>& queue, DispatchQueue::Work work) {
    // The main queue is the host's thread alone: nothing to gain from running elsewhere.
    if (collecting && !queue->isMain()) {
        collecting->push_back(HandedWork{queue, std::move(work)});
        return;
    }
    queue->async(std::move(work));
}

IOReactor& IOReactor::shared() {
    // Never destroyed: sockets may be closed from static destructors of other objects.
    static IOReactor* reactor = new IOReactor();
    return *reactor;
}

IOReactor::IOReactor() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
    std::lock_guard lock(leadMutex_);
    startThreadLocked();
}

std::size_t IOReactor::threadCount() const {
    std::lock_guard lock(leadMutex_);
    return threads_;
}

void IOReactor::startThreadLocked() {
    ++threads_;
    std::thread thread([this] { run(); });
    pthread_setname_np(thread.native_handle(), "kestovar.xpc.io");
    thread.detach();
}

IOReactor::Token IOReactor::add(int fd, std::uint32_t events, std::weak_ptr<Client> client) {
    Token token;
    {
        std::lock_guard lock(mutex_);
        token = next_++;
        clients_.emplace(token, std::move(client));
    }
    epoll_event event{};
    event.events = events;
    event.data.u64 = token;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
        int saved = errno;
        std::lock_guard lock(mutex_);
        clients_.erase(token);
        throw std::system_error(saved, std::generic_category(), "epoll_ctl(ADD)");
    }
    return token;
}

void IOReactor::modify(Token token, int fd, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = token;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event);
}

void IOReactor::remove(Token token, int fd) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    std::lock_guard lock(mutex_);
    clients_.erase(token);
}

void IOReactor::run() {
    std::unique_lock lock(leadMutex_);
    for (;;) {
        if (hasLeader_) {
            ++waiting_;
            const bool wanted = leaderWanted_.wait_for(lock, kIdleLinger, [&] { return !hasLeader_; });
            --waiting_;
            if (!wanted) {
                --threads_;  // another thread watches: this one is not needed
                return;
            }
        }
        hasLeader_ = true;
        lock.unlock();
        lead();
        lock.lock();
    }
}

bool IOReactor::handOffLeadership() {
    {
        std::lock_guard lock(leadMutex_);
        if (waiting_ == 0 && threads_ >= kMaxThreads) return false;
        hasLeader_ = false;
        if (waiting_ == 0) {
            startThreadLocked();
            return true;
        }
    }
    // Outside the lock, so that the thread woken does not wait for it at once.
    leaderWanted_.notify_one();
    return true;
}

// Watches the sockets until work was handed to this thread, which then runs it.
void IOReactor::lead() {
    leading = true;
    std::vector<HandedWork> handed;
    epoll_event events[64];
    for (;;) {
        int n = ::epoll_wait(epoll_, events, 64, -1);
        if (n < 0) continue;  // EINTR
        collecting = &handed;
        for (int i = 0; i < n; ++i) {
            std::shared_ptr<Client> client;
            {
                std::lock_guard lock(mutex_);
                auto it = clients_.find(events[i].data.u64);
                if (it != clients_.end()) client = it->second.lock();
            }
            if (client) client->onIOReady(events[i].data.u64, events[i].events);
        }
        collecting = nullptr;
        if (handed.empty()) continue;
        if (!handOffLeadership()) {
            for (auto& h : handed) h.queue->async(std::move(h.work));
            handed.clear();
            continue;
        }
        leading = false;
        runHanded(handed);
        return;
    }
}

}  // namespace kestovar::xpc
