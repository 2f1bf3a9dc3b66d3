#pragma once
// The transport's sockets are watched by one epoll set and its owners called
// back on the thread that watches it (the leader). When a callback has work for
// a queue (an event for a connection's handler, say), the leader passes the
// watching on to another reactor thread and runs that work itself, as the
// queue's item when the queue is idle: a request is read, handled and answered
// on one thread, with no hand-off to a worker, and a handler that blocks holds
// up no other socket. The threads are few (kMaxThreads); when none is free the
// work goes to its queue as usual.
// Owners are held weakly: a callback only runs while its owner lives, and never
// after remove() returned (except one that is already running, which owners
// detect under their own lock). Callbacks never run on two threads at once.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/dispatch/DispatchQueue.h"

namespace kestovar::xpc {

class IOReactor {
  public:
    using Token = std::uint64_t;
    static constexpr std::size_t kMaxThreads = 3;

    class Client {
      public:
        virtual ~Client() = default;
        // `events` are epoll events (EPOLLIN, EPOLLOUT, EPOLLHUP, EPOLLERR). Must not block.
        virtual void onIOReady(Token token, std::uint32_t events) = 0;
    };

    static IOReactor& shared();
    // True on the thread watching the sockets (where nothing may wait for the peer).
    static bool isReactorThread();
    // Queues `work` on `queue`; from a callback, the work runs on this thread once the callbacks
    // of this round are done and another thread watches the sockets (see above).
    static void submit(const std::shared_ptr<DispatchQueue>& queue, DispatchQueue::Work work);

    Token add(int fd, std::uint32_t events, std::weak_ptr<Client> client);
    void modify(Token token, int fd, std::uint32_t events);
    void remove(Token token, int fd);

    // Threads of the reactor, watching or running handed-over work or waiting to watch.
    std::size_t threadCount() const;

  private:
    IOReactor();
    void run();
    void lead();
    // Gives the watching to a waiting thread (or a new one); false when there is none to take it.
    bool handOffLeadership();
    void startThreadLocked();

    int epoll_ = -1;
    std::mutex mutex_;
    std::unordered_map<Token, std::weak_ptr<Client>> clients_;
    Token next_ = 1;

    mutable std::mutex leadMutex_;
    std::condition_variable leaderWanted_;
    bool hasLeader_ = false;
    std::size_t threads_ = 0;
    std::size_t waiting_ = 0;
};

}  // namespace kestovar::xpc
