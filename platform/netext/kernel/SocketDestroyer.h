#pragma once
// Ends live sockets with SOCK_DESTROY (sock_diag): the application sees
// ECONNABORTED instead of a stall. sock_diag answers only for its own network
// namespace, so there is one diagnostic socket per namespace, made inside it
// while a process of that namespace is still there to show the way.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <map>

namespace kestovar {

struct SocketTuple {
    int family = 0;  // the socket's own (an IPv6 socket keeps IPv4-mapped addresses)
    int protocol = 0;
    std::array<std::uint8_t, 16> local{};
    std::uint16_t localPort = 0;  // host order
    std::array<std::uint8_t, 16> remote{};
    std::uint16_t remotePort = 0;  // host order
    std::uint64_t cookie = 0;
};

class SocketDestroyer {
public:
    SocketDestroyer();
    ~SocketDestroyer();
    SocketDestroyer(const SocketDestroyer&) = delete;
    SocketDestroyer& operator=(const SocketDestroyer&) = delete;

    // Makes ready to destroy sockets of a namespace, through a process living in it.
    // Answers whether sockets of that namespace can be destroyed now.
    bool learnNamespace(std::uint64_t netnsCookie, pid_t pid);
    // Lets go of a namespace that has no flows left.
    void forgetNamespace(std::uint64_t netnsCookie);
    std::size_t namespaceCount() const { return sockets_.size(); }

    // 0 when destroyed, else the errno (ENOENT: gone already; ENODEV: namespace unknown).
    int destroy(std::uint64_t netnsCookie, const SocketTuple& socket);

private:
    std::map<std::uint64_t, int> sockets_;  // by namespace cookie
};

// The cookie of the namespace a socket lives in (0 when the kernel cannot tell).
std::uint64_t socketNetnsCookie(int fd);

}  // namespace kestovar
