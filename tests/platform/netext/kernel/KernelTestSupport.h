#pragma once
// What the kernel flow source tests run in: a cgroup of their own under the
// cgroup2 mount, two private network namespaces joined by a veth pair (the
// client's and the echo server's), an echo server and a way to start clients
// inside both. Names carry the test process's pid so that runs side by side do
// not meet; everything is removed again when the objects go.
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace kestovar::testing {

class TestCgroup {
public:
    TestCgroup();  // under the cgroup2 mount; throws when it cannot be made
    TestCgroup(const TestCgroup& parent, const std::string& name);  // a child of another
    ~TestCgroup();
    const std::filesystem::path& path() const { return path_; }
    std::uint64_t id() const;  // the cgroup's id (its folder's inode)

private:
    std::filesystem::path path_;
};

class TestNetwork {
public:
    static constexpr const char* clientIPv4 = "10.77.0.1";
    static constexpr const char* serverIPv4 = "10.77.0.2";
    static constexpr const char* clientIPv6 = "fd77::1";
    static constexpr const char* serverIPv6 = "fd77::2";

    TestNetwork();  // throws when a namespace or the veth pair cannot be made
    ~TestNetwork();
    int clientNamespace() const { return client_; }
    int serverNamespace() const { return server_; }

private:
    int client_ = -1;
    int server_ = -1;
};

// Counts the ICMP echo requests (IPv4 and IPv6) that reach the server's namespace.
// The kernel reads a request into it before it answers: once a client has its
// reply, its request is counted.
class EchoRequestCounter {
public:
    explicit EchoRequestCounter(int serverNamespace);  // throws when its raw sockets cannot be made
    ~EchoRequestCounter();
    int count();  // all the requests seen so far

private:
    int v4_ = -1;
    int v6_ = -1;
    int count_ = 0;
};

// The last byte a TCP client sends when the server is to close the connection first.
inline constexpr char kServerClosesFirst = 'q';

// Echoes TCP and UDP on one port, IPv4 and IPv6, inside the server namespace.
class EchoServer {
public:
    EchoServer(int serverNamespace, std::uint16_t port);
    ~EchoServer();
    std::uint16_t port() const { return port_; }

private:
    void serve(std::vector<int> listeners, std::vector<int> datagrams);

    std::uint16_t port_;
    int stop_ = -1;
    std::thread thread_;
};

struct ClientRun {
    pid_t pid = 0;
    int status = -1;  // exit status; -1 when it did not exit normally
};

// A started client inside the cgroup and the client namespace.
class Client {
public:
    Client(const TestCgroup& cgroup, int netns, const std::vector<std::string>& arguments);
    // Another program than the client (its path, then its arguments).
    Client(const TestCgroup& cgroup, int netns, const std::filesystem::path& program,
           const std::vector<std::string>& arguments);
    ~Client();  // kills and reaps it when still running
    pid_t pid() const { return pid_; }
    // Reads one line of its output (waits up to 10 s); empty at its end.
    std::string readLine();
    // Waits for it to exit: its exit status (-1 when killed).
    int wait();

private:
    pid_t pid_ = -1;
    int output_ = -1;
    bool reaped_ = false;
};

// Runs a client to its end.
ClientRun runClient(const TestCgroup& cgroup, int netns, const std::vector<std::string>& arguments);

// Where the client program is.
std::filesystem::path clientProgram();

}  // namespace kestovar::testing
