#pragma once
// What the whole-program benchmarks run in and the load they make: this process
// in a private network namespace (loopback only, so that nothing the program
// does reaches the machine's own network), a cgroup the program watches and a
// sibling it does not, a loopback server outside both, and child processes in
// a cgroup that make flows at a set rate or hold idle ones. Everything goes
// again when the benchmark ends.
#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestovar::bench {

class BenchSurroundings {
public:
    // Made on first use; not ready without root or a cgroup2 mount (why() says).
    static BenchSurroundings& get();
    bool ready() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    const std::filesystem::path& watched() const { return watched_; }
    const std::filesystem::path& plain() const { return plain_; }
    const std::filesystem::path& stateRoot() const { return root_; }
    ~BenchSurroundings();

private:
    BenchSurroundings();
    std::string why_;
    std::filesystem::path root_, watched_, plain_;
};

// TCP listeners on several ports of 127.0.0.1 (each port gives a client
// address space of its own, and its own process the descriptors held
// connections take) and a UDP sink that never reads.
class LoopbackServer {
public:
    // `hold`: accepted connections stay open until the server goes; otherwise closed at once.
    LoopbackServer(int ports, bool hold);
    ~LoopbackServer();
    const std::vector<sockaddr_in>& tcp() const { return tcp_; }
    const sockaddr_in& udp() const { return udp_; }

private:
    std::vector<pid_t> servers_;
    std::vector<sockaddr_in> tcp_;
    int udpFd_ = -1;
    sockaddr_in udp_{};
};

// Child processes in `cgroup` that make `flowsPerMinute` flows for `seconds`:
// a share `udpShare` of them a datagram from a fresh UDP socket, the others a
// TCP connect closed at once with a reset (no TIME_WAIT piles up).
class FlowMakers {
public:
    FlowMakers(const std::filesystem::path& cgroup, const LoopbackServer& server, long flowsPerMinute, double seconds,
               double udpShare, int processes);
    ~FlowMakers();
    bool running();
    long planned() const { return planned_; }

private:
    std::vector<pid_t> children_;
    long planned_ = 0;
};

// `count` idle TCP connections held by child processes in `cgroup`, opened at
// `perSecond` (a burst beyond what the program hands over in time overflows
// its event ring: those flows it never sees).
class IdleConnections {
public:
    IdleConnections(const std::filesystem::path& cgroup, const LoopbackServer& server, long count, int processes,
                    long perSecond);
    ~IdleConnections();
    long opened() const { return opened_; }

private:
    std::vector<pid_t> children_;
    long opened_ = 0;
};

struct ConnectTimes {
    double plainMicroseconds = 0;    // median of the rounds' mean connect time, the sibling cgroup
    double watchedMicroseconds = 0;  // the same in the watched cgroup
};
// Rounds alternate between the two cgroups, so that the machine's changing load
// weighs on both alike; run by a child that moves itself between them.
ConnectTimes connectSideBySide(const std::filesystem::path& watched, const std::filesystem::path& plain,
                               const sockaddr_in& server, int rounds, int connectsPerRound);

// Moves the calling process into a cgroup.
void enterCgroup(const std::filesystem::path& cgroup);
// A child's: it gets `signal` when the benchmark ends, however it ends.
void endWithTheBenchmark(int signal);

}  // namespace kestovar::bench
