// A client the kernel flow source tests start inside their cgroup and network
// namespace. Usage: kernel_flow_client <mode> <address> <port> <bytes>
//   tcp        connect, send the bytes, read them back, close
//   udp        send one datagram of that size, read the echo, close
//   udp-conn   the same over a connected UDP socket
//   udp-once   send one datagram and exit at once
//   tcp-hold   connect, exchange the bytes, print "ready", then wait for the connection to end
//   udp-hold   the same over a connected UDP socket (waits for an error)
//   udp-two    <address> is "A,B" (one family): one unconnected socket sends a datagram of that size to A
//              and then to B, waiting for each echo, in 12 rounds 150 ms apart; prints
//              "a=<echoes from A> b=<echoes from B> b-error=<errno of the last refused send to B, or 0>"
//   udp-reconnect  <address> "A,B": a UDP socket connects to A and exchanges a datagram, then
//              connects to B and does the same, prints "ready" and waits for an error
//   tcp-listen listen on the address and port, print "listening", accept one connection,
//              print "accepted", then wait for a signal
//   udp-burst  <bytes> one-datagram flows as fast as it can, each from a fresh socket
//              closed at once (a byte each); prints "sent <count>"
//   ping       one ICMP echo request with that many payload bytes through an unprivileged ping
//              socket (IPv4 or IPv6, by the address; the port is not used), then wait for its reply
//   ping-hold  the same, then print "ready", wait for SIGUSR1 and send 4 more requests through that
//              socket (each waits up to 1 s for its reply); prints "sent=<requests answered> error=<errno
//              of the last that failed (ETIMEDOUT: no reply), or 0>"
// Exit status: 0, or the errno of the call that failed (its name on stderr).
// With KESTOVAR_CLIENT_INTO_CGROUP naming a cgroup folder, the client starts a child
// right into that cgroup (clone3 with CLONE_INTO_CGROUP), which does the work; the
// client ends with the child's status.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int fail(const char* call) {
    const int error = errno;
    std::fprintf(stderr, "%s: %s\n", call, std::strerror(error));
    return error ? error : 255;
}

struct Address {
    sockaddr_storage storage{};
    socklen_t size = 0;
    int family = 0;
};

bool parse(const char* text, int port, Address& address) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    if (::inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        address.size = sizeof *v4;
        address.family = AF_INET;
        return true;
    }
    if (::inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        address.size = sizeof *v6;
        address.family = AF_INET6;
        return true;
    }
    return false;
}

bool readable(int fd, int milliseconds) {
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, milliseconds) == 1;
}

// How a TCP client ends: it closes first, holds the connection open until
// told, or has the server close first.
enum class Ending { closeFirst, hold, serverClosesFirst };

// The echo server closes first once it sees this byte (kServerClosesFirst in the tests' support).
constexpr char kServerClosesFirst = 'q';

int tcp(const Address& to, std::size_t size, Ending ending) {
    const int fd = ::socket(to.family, SOCK_STREAM, 0);
    if (fd < 0) return fail("socket");
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to.storage), to.size) != 0) return fail("connect");
    std::vector<char> bytes(size, 'k');
    if (ending == Ending::serverClosesFirst && size > 0) bytes.back() = kServerClosesFirst;
    for (std::size_t sent = 0; sent < size;) {
        const ssize_t n = ::send(fd, bytes.data() + sent, size - sent, 0);
        if (n <= 0) return fail("send");
        sent += static_cast<std::size_t>(n);
    }
    for (std::size_t got = 0; got < size;) {
        if (!readable(fd, 10000)) return fail("poll");
        const ssize_t n = ::recv(fd, bytes.data(), size - got, 0);
        if (n <= 0) return fail("recv");
        got += static_cast<std::size_t>(n);
    }
    if (ending == Ending::serverClosesFirst) {
        char byte;
        if (!readable(fd, 10000)) return fail("poll");
        if (::recv(fd, &byte, 1, 0) != 0) return fail("recv (the server did not close)");
        ::close(fd);
        return 0;
    }
    if (ending == Ending::hold) {
        std::printf("ready\n");
        std::fflush(stdout);
        char byte;
        const ssize_t n = ::recv(fd, &byte, 1, 0);
        if (n < 0) return fail("recv");
        return 0;
    }
    ::shutdown(fd, SHUT_WR);
    char rest[64];
    while (readable(fd, 10000) && ::recv(fd, rest, sizeof rest, 0) > 0) {
    }
    ::close(fd);
    return 0;
}

int udpHold(const Address& to, std::size_t size) {
    const int fd = ::socket(to.family, SOCK_DGRAM, 0);
    if (fd < 0) return fail("socket");
    std::vector<char> bytes(size, 'h');
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to.storage), to.size) != 0) return fail("connect");
    if (::send(fd, bytes.data(), size, 0) < 0) return fail("send");
    if (!readable(fd, 10000)) return fail("poll");
    if (::recv(fd, bytes.data(), size, 0) < 0) return fail("recv");
    std::printf("ready\n");
    std::fflush(stdout);
    if (::recv(fd, bytes.data(), size, 0) < 0) return fail("recv");
    return 0;
}

int udpBurst(const Address& to, std::size_t count) {
    std::size_t sent = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int fd = ::socket(to.family, SOCK_DGRAM, 0);
        if (fd < 0) return fail("socket");
        if (::sendto(fd, "b", 1, 0, reinterpret_cast<const sockaddr*>(&to.storage), to.size) == 1) ++sent;
        ::close(fd);
    }
    std::printf("sent %zu\n", sent);
    std::fflush(stdout);
    return 0;
}

int udpTwo(const Address& a, const Address& b, std::size_t size) {
    const int fd = ::socket(a.family, SOCK_DGRAM, 0);
    if (fd < 0) return fail("socket");
    std::vector<char> bytes(size, '2');
    int echoesA = 0, echoesB = 0, refusedB = 0;
    for (int round = 0; round < 12; ++round) {
        if (round > 0) ::usleep(150000);
        if (::sendto(fd, bytes.data(), size, 0, reinterpret_cast<const sockaddr*>(&a.storage), a.size) < 0) return fail("sendto A");
        if (readable(fd, 2000) && ::recv(fd, bytes.data(), size, 0) > 0) ++echoesA;
        if (::sendto(fd, bytes.data(), size, 0, reinterpret_cast<const sockaddr*>(&b.storage), b.size) < 0) {
            refusedB = errno;
            continue;
        }
        if (readable(fd, 2000) && ::recv(fd, bytes.data(), size, 0) > 0) ++echoesB;
    }
    std::printf("a=%d b=%d b-error=%d\n", echoesA, echoesB, refusedB);
    std::fflush(stdout);
    ::close(fd);
    return 0;
}

int udpReconnect(const Address& a, const Address& b, std::size_t size) {
    const int fd = ::socket(a.family, SOCK_DGRAM, 0);
    if (fd < 0) return fail("socket");
    std::vector<char> bytes(size, 'r');
    for (const Address* to : {&a, &b}) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to->storage), to->size) != 0) return fail("connect");
        if (::send(fd, bytes.data(), size, 0) < 0) return fail("send");
        if (!readable(fd, 10000)) return fail("poll");
        if (::recv(fd, bytes.data(), size, 0) < 0) return fail("recv");
    }
    std::printf("ready\n");
    std::fflush(stdout);
    if (::recv(fd, bytes.data(), size, 0) < 0) return fail("recv");
    return 0;
}

int tcpListen(const Address& at) {
    const int fd = ::socket(at.family, SOCK_STREAM, 0);
    if (fd < 0) return fail("socket");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at.storage), at.size) != 0) return fail("bind");
    if (::listen(fd, 4) != 0) return fail("listen");
    std::printf("listening\n");
    std::fflush(stdout);
    const int connection = ::accept(fd, nullptr, nullptr);
    if (connection < 0) return fail("accept");
    std::printf("accepted\n");
    std::fflush(stdout);
    ::pause();
    return 0;
}

int udp(const Address& to, std::size_t size, bool connected, bool once) {
    const int fd = ::socket(to.family, SOCK_DGRAM, 0);
    if (fd < 0) return fail("socket");
    std::vector<char> bytes(size, 'u');
    if (connected) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to.storage), to.size) != 0) return fail("connect");
        if (::send(fd, bytes.data(), size, 0) < 0) return fail("send");
    } else if (::sendto(fd, bytes.data(), size, 0, reinterpret_cast<const sockaddr*>(&to.storage), to.size) < 0) {
        return fail("sendto");
    }
    if (once) return 0;
    if (!readable(fd, 10000)) return fail("poll");
    if (::recv(fd, bytes.data(), size, 0) < 0) return fail("recv");
    ::close(fd);
    return 0;
}

// A program that keeps trying: `attempts` connects (TCP) or sends (UDP), each
// on a new socket. EPERM when every one was refused, else 0.
int retry(const Address& to, int type, std::size_t attempts) {
    std::size_t refused = 0;
    for (std::size_t i = 0; i < attempts; ++i) {
        const int fd = ::socket(to.family, type, 0);
        if (fd < 0) return fail("socket");
        const char byte = 'r';
        const int result = type == SOCK_STREAM
                               ? ::connect(fd, reinterpret_cast<const sockaddr*>(&to.storage), to.size)
                               : static_cast<int>(::sendto(fd, &byte, 1, 0,
                                                           reinterpret_cast<const sockaddr*>(&to.storage), to.size));
        if (result < 0 && errno == EPERM) ++refused;
        ::close(fd);
    }
    return refused == attempts ? EPERM : 0;
}

// An echo request with that sequence number through a ping socket (SOCK_DGRAM,
// IPPROTO_ICMP/ICMPV6; the kernel fills in the identifier and the checksum), and
// its reply within `milliseconds`. 0, or the errno of the call that failed.
int echo(int fd, const Address& to, std::size_t size, unsigned char sequence, int milliseconds) {
    const bool v4 = to.family == AF_INET;
    std::vector<unsigned char> request(8 + size, 'p');
    request[0] = v4 ? 8 : 128;  // echo request
    for (int i = 1; i < 8; ++i) request[i] = 0;
    request[7] = sequence;
    if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to.storage), to.size) < 0)
        return fail("sendto");
    std::vector<unsigned char> reply(request.size() + 64);
    for (;;) {
        if (!readable(fd, milliseconds)) {
            errno = ETIMEDOUT;
            return fail("poll");
        }
        const ssize_t n = ::recv(fd, reply.data(), reply.size(), 0);
        if (n < 0) return fail("recv");
        if (n >= 8 && reply[0] == (v4 ? 0 : 129) && reply[7] == sequence) return 0;  // its echo reply
    }
}

int pingSocket(const Address& to) {
    return ::socket(to.family, SOCK_DGRAM, to.family == AF_INET ? IPPROTO_ICMP : IPPROTO_ICMPV6);
}

int ping(const Address& to, std::size_t size) {
    const int fd = pingSocket(to);
    if (fd < 0) return fail("socket");
    if (const int error = echo(fd, to, size, 1, 10000)) return error;
    ::close(fd);
    return 0;
}

// One socket that pings while let through, and again when told.
int pingHold(const Address& to, std::size_t size) {
    sigset_t told;
    sigemptyset(&told);
    sigaddset(&told, SIGUSR1);
    if (::sigprocmask(SIG_BLOCK, &told, nullptr) != 0) return fail("sigprocmask");
    const int fd = pingSocket(to);
    if (fd < 0) return fail("socket");
    if (const int error = echo(fd, to, size, 1, 10000)) return error;
    std::printf("ready\n");
    std::fflush(stdout);
    int signal = 0;
    if (::sigwait(&told, &signal) != 0) return fail("sigwait");
    int sent = 0, error = 0;
    for (unsigned char sequence = 2; sequence < 6; ++sequence) {
        const int result = echo(fd, to, size, sequence, 1000);
        if (result == 0) ++sent;
        else error = result;
    }
    std::printf("sent=%d error=%d\n", sent, error);
    std::fflush(stdout);
    ::close(fd);
    return 0;
}

}  // namespace

// In the parent: the child's status (or the error of the start); in the child, which goes on: -1.
int intoCgroup(const char* folder) {
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail("open cgroup");
    clone_args args{};
    args.flags = CLONE_INTO_CGROUP;
    args.exit_signal = SIGCHLD;
    args.cgroup = static_cast<std::uint64_t>(fd);
    const long child = ::syscall(SYS_clone3, &args, sizeof args);
    if (child < 0) return fail("clone3");
    if (child == 0) return -1;
    int status = 0;
    if (::waitpid(static_cast<pid_t>(child), &status, 0) != child) return fail("waitpid");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <mode> <address> <port> <bytes or attempts>\n", argv[0]);
        return 254;
    }
    if (const char* folder = std::getenv("KESTOVAR_CLIENT_INTO_CGROUP"))
        if (const int status = intoCgroup(folder); status >= 0) return status;
    const std::string mode = argv[1];
    const auto size = static_cast<std::size_t>(std::strtoul(argv[4], nullptr, 10));
    if (mode == "udp-two" || mode == "udp-reconnect") {
        const std::string both = argv[2];
        const auto comma = both.find(',');
        Address a, b;
        if (comma == std::string::npos || !parse(both.substr(0, comma).c_str(), std::atoi(argv[3]), a) ||
            !parse(both.substr(comma + 1).c_str(), std::atoi(argv[3]), b) || a.family != b.family) {
            std::fprintf(stderr, "not two addresses of one family: %s\n", argv[2]);
            return 254;
        }
        return mode == "udp-two" ? udpTwo(a, b, size) : udpReconnect(a, b, size);
    }
    Address to;
    if (!parse(argv[2], std::atoi(argv[3]), to)) {
        std::fprintf(stderr, "not an address: %s\n", argv[2]);
        return 254;
    }
    if (mode == "tcp") return tcp(to, size, Ending::closeFirst);
    if (mode == "tcp-hold") return tcp(to, size, Ending::hold);
    if (mode == "tcp-server-closes") return tcp(to, size, Ending::serverClosesFirst);
    if (mode == "udp-hold") return udpHold(to, size);
    if (mode == "tcp-listen") return tcpListen(to);
    if (mode == "udp") return udp(to, size, false, false);
    if (mode == "udp-conn") return udp(to, size, true, false);
    if (mode == "udp-once") return udp(to, size, false, true);
    if (mode == "udp-burst") return udpBurst(to, size);
    if (mode == "tcp-retry") return retry(to, SOCK_STREAM, size);
    if (mode == "udp-retry") return retry(to, SOCK_DGRAM, size);
    if (mode == "ping") return ping(to, size);
    if (mode == "ping-hold") return pingHold(to, size);
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 254;
}
