#pragma once
// One epoll thread per process watches every socket of the transport and calls
// its owner back on that thread. Owners are held weakly: a callback only runs
// while its owner lives, and never after remove() returned (except one that is
// already running, which owners detect under their own lock).
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace kestovar::xpc {

class IOReactor {
  public:
    using Token = std::uint64_t;

    class Client {
      public:
        virtual ~Client() = default;
        // `events` are epoll events (EPOLLIN, EPOLLOUT, EPOLLHUP, EPOLLERR). Must not block.
        virtual void onIOReady(Token token, std::uint32_t events) = 0;
    };

    static IOReactor& shared();
    // True on the reactor's own thread (where nothing may wait for the peer).
    static bool isReactorThread();

    Token add(int fd, std::uint32_t events, std::weak_ptr<Client> client);
    void modify(Token token, int fd, std::uint32_t events);
    void remove(Token token, int fd);

  private:
    IOReactor();
    void run();

    int epoll_ = -1;
    std::mutex mutex_;
    std::unordered_map<Token, std::weak_ptr<Client>> clients_;
    Token next_ = 1;
};

}  // namespace kestovar::xpc
