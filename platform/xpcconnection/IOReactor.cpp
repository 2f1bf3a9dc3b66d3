#include "platform/xpcconnection/IOReactor.h"

#include <pthread.h>
#include <sys/epoll.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace kestovar::xpc {

namespace {
thread_local bool onReactorThread = false;
}

bool IOReactor::isReactorThread() {
    return onReactorThread;
}

IOReactor& IOReactor::shared() {
    // Never destroyed: sockets may be closed from static destructors of other objects.
    static IOReactor* reactor = new IOReactor();
    return *reactor;
}

IOReactor::IOReactor() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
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
    onReactorThread = true;
    epoll_event events[64];
    for (;;) {
        int n = ::epoll_wait(epoll_, events, 64, -1);
        if (n < 0) continue;  // EINTR
        for (int i = 0; i < n; ++i) {
            std::shared_ptr<Client> client;
            {
                std::lock_guard lock(mutex_);
                auto it = clients_.find(events[i].data.u64);
                if (it != clients_.end()) client = it->second.lock();
            }
            if (client) client->onIOReady(events[i].data.u64, events[i].events);
        }
    }
}

}  // namespace kestovar::xpc
