/*
 * Builds an isolated Linux test bed: temporary cgroups, two network namespaces joined by a veth
 * pair, an echo server and ICMP request counter on the server side, and client processes started
 * inside a chosen cgroup and namespace. Namespaces are held as descriptors, and helper threads or
 * forked children enter them, so the calling thread stays in its own. Sockets keep the namespace
 * they were created in, which lets ordinary threads use them afterwards. Cgroups must outlive the
 * clients placed in them, and the network must exist before servers or clients use its
 * descriptors. Making namespaces and cgroups takes elevated privileges.
 */
#include "tests/platform/netext/kernel/KernelTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>

#include "platform/netext/kernel/CgroupMount.h"

namespace kestovar::testing {
namespace {

// The pid separates test processes running at once and the counter separates calls within one: in
// process 4242, prefix "a-" gives "a-4242-0", then "a-4242-1".
std::string unique(const char* prefix) {
    static std::atomic<int> counter{0};
    return std::string(prefix) + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// A new network namespace, held by the descriptor only (gone when it closes).
int newNamespace() {
    int fd = -1;
    // unshare affects just the calling thread, so a short-lived one takes the new namespace. The
    // path must be thread-self, as /proc/self would name the main thread's namespace. The open
    // descriptor keeps the namespace alive after the thread ends.
    std::thread([&] {
        if (::unshare(CLONE_NEWNET) == 0) fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    }).join();
    if (fd < 0) throw std::runtime_error("a network namespace cannot be made: " + std::string(std::strerror(errno)));
    return fd;
}

// Runs a program inside a namespace and waits for it; throws when it fails.
void runIn(int netns, std::vector<std::string> arguments) {
    // Made before the fork: the child of a threaded process makes async-signal-safe calls only.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Statuses 120 and 121 mark a failed setns or exec; the parent handles them like any other
        // nonzero status. Standard error is left alone, so the program's own message still shows.
        if (::setns(netns, CLONE_NEWNET) != 0) ::_exit(120);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execvp(argv[0], argv.data());
        ::_exit(121);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string line;
        for (const auto& argument : arguments) line += argument + " ";
        throw std::runtime_error("failed: " + line);
    }
}

// Runs work on a temporary thread that has moved into the namespace. The join makes capturing by
// reference valid and means that sockets opened by work are ready when this returns.
void serveIn(int netns, std::function<void()> work) {
    std::thread([&] {
        if (::setns(netns, CLONE_NEWNET) != 0) throw std::runtime_error("setns failed");
        work();
    }).join();
}

}  // namespace

TestCgroup::TestCgroup() {
    const auto mount = cgroup2Mount();
    if (!mount) throw std::runtime_error("cgroup2 is not mounted");
    path_ = *mount / unique("kestovar-test-");
    std::filesystem::create_directory(path_);
}

// Makes a nested cgroup. A cgroup with children cannot be removed, so the child object has to be
// destroyed before its parent.
TestCgroup::TestCgroup(const TestCgroup& parent, const std::string& name) : path_(parent.path() / name) {
    std::filesystem::create_directory(path_);
}

// Retries while the directory is busy, up to 100 times with 10 ms pauses, about one second in
// total. Success or a different error ends the loop at once, and nothing is thrown.
TestCgroup::~TestCgroup() {
    std::error_code error;
    // Its processes are reaped by now; a removal may race their last exit.
    for (int i = 0; i < 100 && !std::filesystem::remove(path_, error) && error == std::errc::device_or_resource_busy; ++i)
        ::usleep(10000);
}

// On cgroup2 the inode number of the directory serves as the kernel's id for the cgroup.
std::uint64_t TestCgroup::id() const {
    struct ::stat status {};
    ::stat(path_.c_str(), &status);
    return status.st_ino;
}

TestNetwork::TestNetwork() : client_(newNamespace()), server_(newNamespace()) {
    // Interface names hold at most 15 characters, so the pid is cut to five digits: 1234567 gives
    // "kvc34567".
    const std::string suffix = std::to_string(::getpid() % 100000);
    const std::string clientLink = "kvc" + suffix, serverLink = "kvs" + suffix;
    // The descriptor is close-on-exec and so not open in the ip program; this path reaches it
    // through the test process instead. The peer is thereby created directly in the server
    // namespace.
    const std::string serverPath = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(server_);
    runIn(client_, {"ip", "link", "add", clientLink, "type", "veth", "peer", "name", serverLink, "netns", serverPath});
    runIn(client_, {"ip", "link", "set", "lo", "up"});
    runIn(client_, {"ip", "addr", "add", std::string(clientIPv4) + "/24", "dev", clientLink});
    // nodad skips duplicate address detection, during which the address would be tentative and not
    // yet usable.
    runIn(client_, {"ip", "-6", "addr", "add", std::string(clientIPv6) + "/64", "dev", clientLink, "nodad"});
    runIn(client_, {"ip", "link", "set", clientLink, "up"});
    // Ping sockets for every group in the client's namespace (the setting is the namespace's own).
    runIn(client_, {"sh", "-c", "echo 0 2147483647 > /proc/sys/net/ipv4/ping_group_range"});
    runIn(server_, {"ip", "link", "set", "lo", "up"});
    runIn(server_, {"ip", "addr", "add", std::string(serverIPv4) + "/24", "dev", serverLink});
    runIn(server_, {"ip", "-6", "addr", "add", std::string(serverIPv6) + "/64", "dev", serverLink, "nodad"});
    runIn(server_, {"ip", "link", "set", serverLink, "up"});
}

TestNetwork::~TestNetwork() {
    // The veth pair goes with the namespaces.
    ::close(client_);
    ::close(server_);
}

// Raw sockets receive copies of incoming ICMP messages, while the kernel goes on answering pings
// itself. Requests that arrive before construction are not counted.
EchoRequestCounter::EchoRequestCounter(int serverNamespace) {
    serveIn(serverNamespace, [&] {
        v4_ = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
        v6_ = ::socket(AF_INET6, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    });
    if (v4_ < 0 || v6_ < 0) throw std::runtime_error("the echo request counter cannot open its sockets");
}

EchoRequestCounter::~EchoRequestCounter() {
    ::close(v4_);
    ::close(v6_);
}

// Drains what has queued since the last call, stopping when the non-blocking sockets have no more,
// and returns the running total rather than the new requests alone.
int EchoRequestCounter::count() {
    unsigned char packet[65536];
    for (ssize_t n; (n = ::recv(v4_, packet, sizeof packet, 0)) > 0;) {
        // An IPv4 raw socket reads the IP header too.
        const std::size_t header = (packet[0] & 0x0f) * 4u;
        if (static_cast<std::size_t>(n) > header && packet[header] == 8) ++count_;
    }
    // IPv6 raw sockets deliver no IP header, so the ICMPv6 type is the first byte; 128 is an echo
    // request.
    for (ssize_t n; (n = ::recv(v6_, packet, sizeof packet, 0)) > 0;)
        if (packet[0] == 128) ++count_;
    return count_;
}

// Binds TCP and UDP on both address families to the same port, which must be nonzero, since zero
// would give each socket a different one. The zeroed address means any local address. Listening
// starts before the constructor returns, so clients may connect at once.
EchoServer::EchoServer(int serverNamespace, std::uint16_t port) : port_(port) {
    std::vector<int> listeners, datagrams;
    serveIn(serverNamespace, [&] {
        for (int family : {AF_INET, AF_INET6}) {
            sockaddr_storage storage{};
            socklen_t size = 0;
            if (family == AF_INET) {
                auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
                v4->sin_family = AF_INET;
                v4->sin_port = htons(port);
                size = sizeof *v4;
            } else {
                auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
                v6->sin6_family = AF_INET6;
                v6->sin6_port = htons(port);
                size = sizeof *v6;
            }
            for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
                const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
                const int one = 1;
                ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
                // Without this the IPv6 wildcard socket would also claim IPv4 and clash with the
                // IPv4 listener on the same port.
                if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
                if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0)
                    throw std::runtime_error("the echo server cannot bind: " + std::string(std::strerror(errno)));
                if (type == SOCK_STREAM) {
                    ::listen(fd, 128);
                    listeners.push_back(fd);
                } else {
                    datagrams.push_back(fd);
                }
            }
        }
    });
    // Must exist before the thread starts, because serve polls it from its first round. The thread
    // takes over the sockets and closes them when it ends.
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this, listeners, datagrams] { serve(listeners, datagrams); });
}

// The write makes stop_ readable and wakes a poll that has no timeout. Joining comes before the
// close because the thread still polls the descriptor.
EchoServer::~EchoServer() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(stop_, &one, sizeof one);
    thread_.join();
    ::close(stop_);
}

void EchoServer::serve(std::vector<int> listeners, std::vector<int> datagrams) {
    std::vector<int> connections;
    for (;;) {
        // Rebuilt each round as connections come and go; stop_ stays at index 0.
        std::vector<pollfd> waits{{stop_, POLLIN, 0}};
        for (int fd : listeners) waits.push_back({fd, POLLIN, 0});
        for (int fd : datagrams) waits.push_back({fd, POLLIN, 0});
        for (int fd : connections) waits.push_back({fd, POLLIN, 0});
        if (::poll(waits.data(), waits.size(), -1) < 0) continue;
        if (waits[0].revents) break;
        // Closing waits until the round is over, so accept4 cannot reuse a number that waits still
        // refers to. A descriptor appears once in waits and is added here at most once, so the
        // erase below finds it.
        std::vector<int> closed;
        for (std::size_t i = 1; i < waits.size(); ++i) {
            if (!waits[i].revents) continue;
            const int fd = waits[i].fd;
            char buffer[65536];
            if (std::find(listeners.begin(), listeners.end(), fd) != listeners.end()) {
                const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection >= 0) connections.push_back(connection);
            } else if (std::find(datagrams.begin(), datagrams.end(), fd) != datagrams.end()) {
                sockaddr_storage from{};
                socklen_t size = sizeof from;
                const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
                if (n > 0) ::sendto(fd, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), size);
            } else {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    closed.push_back(fd);
                } else {
                    // send may take part of the data: if 600 of 1000 bytes go out, the next pass
                    // sends the remaining 400.
                    for (ssize_t sent = 0; sent < n;) {
                        const ssize_t m = ::send(fd, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
                        if (m <= 0) break;
                        sent += m;
                    }
                    // A client that ends with this byte wants the server to close first.
                    if (std::memchr(buffer, kServerClosesFirst, static_cast<std::size_t>(n))) closed.push_back(fd);
                }
            }
        }
        for (int fd : closed) {
            ::close(fd);
            connections.erase(std::find(connections.begin(), connections.end(), fd));
        }
    }
    for (int fd : connections) ::close(fd);
    for (int fd : listeners) ::close(fd);
    for (int fd : datagrams) ::close(fd);
}

Client::Client(const TestCgroup& cgroup, int netns, const std::vector<std::string>& arguments)
    : Client(cgroup, netns, clientProgram(), arguments) {}

// Argument strings are prepared before the fork. The child joins the cgroup and namespace before
// exec, so the program's own code runs wholly inside both. Statuses 122, 123 and 124 from wait()
// mean that joining the cgroup, setns or exec failed.
Client::Client(const TestCgroup& cgroup, int netns, const std::filesystem::path& path,
               const std::vector<std::string>& arguments) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string procs = (cgroup.path() / "cgroup.procs").string();
    const std::string program = path.string();
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        // Writing 0 moves the writer itself.
        const int fd = ::open(procs.c_str(), O_WRONLY);
        if (fd < 0 || ::write(fd, "0", 1) != 1) ::_exit(122);
        ::close(fd);
        if (::setns(netns, CLONE_NEWNET) != 0) ::_exit(123);
        ::dup2(pipe[1], 1);
        ::execv(argv[0], argv.data());
        ::_exit(124);
    }
    ::close(pipe[1]);
    // With the parent's write end closed, readLine sees end of file once the client's side has
    // closed.
    output_ = pipe[0];
    if (pid_ < 0) throw std::runtime_error("fork failed");
}

// The reaped_ check keeps the kill from hitting an unrelated process that has since received the
// same pid.
Client::~Client() {
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    if (output_ >= 0) ::close(output_);
}

// Reads byte by byte so that text after the newline stays in the pipe for the next call. Each byte
// may take 10 seconds; on timeout or end of file the text so far is returned, possibly empty.
std::string Client::readLine() {
    std::string line;
    char c;
    pollfd wait{output_, POLLIN, 0};
    while (::poll(&wait, 1, 10000) == 1 && ::read(output_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
}

// Call once, as reaping gives up the pid. Returns the exit status, or -1 when a signal ended the
// process.
int Client::wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Output is not read here, so the program must print no more than the pipe can hold or it would
// block and never exit.
ClientRun runClient(const TestCgroup& cgroup, int netns, const std::vector<std::string>& arguments) {
    Client client(cgroup, netns, arguments);
    ClientRun run;
    run.pid = client.pid();
    run.status = client.wait();
    return run;
}

// The client binary must lie in the same directory as the running test executable, whatever the
// working directory is.
std::filesystem::path clientProgram() {
    return std::filesystem::canonical("/proc/self/exe").parent_path() / "kernel_flow_client";
}

}  // namespace kestovar::testing
