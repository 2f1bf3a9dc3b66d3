/*
 * Builds the surroundings of the benchmarks and makes load by forking. BenchSurroundings comes
 * first: its network namespace, environment and descriptor limit pass to the processes forked
 * afterwards. LoopbackServer then gives the addresses that the flow makers, idle connections and
 * timed connects use. Children that have something to tell write one small value to a pipe, and
 * the parent's read of it doubles as the wait. The classes that keep children kill and reap them
 * when they go.
 */
#include "bench/extension/program/FlowLoad.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/netext/kernel/CgroupMount.h"

namespace kestovar::bench {
namespace {

// Folders the program reads (state, runtime, settings) inside the benchmark's own,
// with short names: socket paths have a length limit.
struct FlowLoadFolder {
    const char* variable;
    const char* name;
};
// The constructor opens "run" and "state" to others by these names, so they must match there.
constexpr FlowLoadFolder kFlowLoadFolders[] = {{"KESTOVAR_CONFIG_DIR", "config"}, {"KESTOVAR_STATE_DIR", "state"},
                                               {"KESTOVAR_RUNTIME_DIR", "run"},   {"XDG_CONFIG_HOME", "xconfig"},
                                               {"XDG_RUNTIME_DIR", "xrun"},       {"XDG_DATA_HOME", "xdata"},
                                               {"XDG_STATE_HOME", "xstate"},      {"XDG_CACHE_HOME", "xcache"}};

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Port 0 lets bind() pick a free one; getsockname() then tells which.
sockaddr_in loopbackAddress() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Signals all before waiting for the first, so they end side by side. The list is cleared because
// a reaped pid may be given to another process.
void killAndReap(std::vector<pid_t>& children) {
    for (pid_t child : children) ::kill(child, SIGKILL);
    for (pid_t child : children) ::waitpid(child, nullptr, 0);
    children.clear();
}

// One TCP connect, ended with a reset.
bool connectAndReset(const sockaddr_in& to) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Lingering on for zero seconds is what turns close() into a reset, which frees the client
    // port at once.
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    ::close(fd);
    return connected;
}

void sendOneDatagram(const sockaddr_in& to) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    ::sendto(fd, "kestovar", 8, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ::close(fd);
}

// For an even count it takes the upper middle: of 1, 2, 3 and 4, index 4 / 2 = 2 holds 3.
double medianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

// Processes forked later start in the same cgroup. A failed write goes unnoticed.
void enterCgroup(const std::filesystem::path& cgroup) { writeFile((cgroup / "cgroup.procs").string(), std::to_string(::getpid())); }

// A fork does not inherit this, so each child asks for itself. The signal comes when the forking
// thread ends, so that thread must outlive the child.
void endWithTheBenchmark(int signal) { ::prctl(PR_SET_PDEATHSIG, signal); }

// The static's destructor runs on exit(), which the signal handler calls too. Children must
// therefore leave by _exit() or be killed, or they would clean up the parent's folders.
BenchSurroundings& BenchSurroundings::get() {
    static BenchSurroundings surroundings;
    return surroundings;
}

// The first failure sets why_ and returns; paths not yet set stay empty, which the destructor
// tests.
BenchSurroundings::BenchSurroundings() {
    if (::geteuid() != 0) {
        why_ = "needs root (system mode, eBPF, cgroups, a network namespace)";
        return;
    }
    const auto mount = cgroup2Mount();
    if (!mount) {
        why_ = "no cgroup2 hierarchy is mounted";
        return;
    }
    // The program's DNS tap adds netfilter rules: they land in this namespace, not the machine's.
    if (::unshare(CLONE_NEWNET) != 0) {
        why_ = std::string("no network namespace of its own: ") + std::strerror(errno);
        return;
    }
    // Loopback is down in a new network namespace. The flags are read first so that only IFF_UP
    // changes.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    ::ioctl(fd, SIOCGIFFLAGS, &request);
    request.ifr_flags |= IFF_UP;
    ::ioctl(fd, SIOCSIFFLAGS, &request);
    ::close(fd);
    // The namespace's own: many client ports per server port for the idle connections.
    writeFile("/proc/sys/net/ipv4/ip_local_port_range", "1024 65000");
    // Held connections and the program's service: far more descriptors than the default.
    rlimit files{1 << 20, 1 << 20};
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0) {
        ::getrlimit(RLIMIT_NOFILE, &files);
        // When the hard limit cannot be raised, the soft one goes up to it.
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    char pattern[] = "/tmp/kvbench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        why_ = "no temporary folder";
        return;
    }
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);
    // Set in this process's environment, which the program started later inherits.
    for (const auto& [variable, name] : kFlowLoadFolders) {
        const auto folder = root_ / name;
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        ::setenv(variable, folder.c_str(), 1);
    }
    // The program's own folders are root's and open to reading.
    ::chmod((root_ / "run").c_str(), 0755);
    ::chmod((root_ / "state").c_str(), 0755);
    // An interrupted run still removes what it made (its children end with it).
    for (int signal : {SIGINT, SIGTERM}) ::signal(signal, [](int) { std::exit(1); });
    watched_ = *mount / ("kestovar-bench-program-" + std::to_string(::getpid()));
    plain_ = *mount / ("kestovar-bench-program-plain-" + std::to_string(::getpid()));
    std::error_code error;
    std::filesystem::create_directory(watched_, error);
    std::filesystem::create_directory(plain_, error);
    if (error) why_ = "cannot make the test cgroups: " + error.message();
}

BenchSurroundings::~BenchSurroundings() {
    std::error_code error;
    // Its processes end with it (an interrupted run's too): the folders go once they are empty.
    for (int i = 0; i < 100; ++i) {
        std::ifstream watched(watched_ / "cgroup.procs"), plain(plain_ / "cgroup.procs");
        std::string any;
        // Done once neither file lists a pid; at most 100 rounds of 50 ms, 5 seconds.
        if (!(watched >> any) && !(plain >> any)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // rmdir takes a cgroup folder although its control files are in it; remove_all would try to
    // delete those.
    if (!watched_.empty()) std::filesystem::remove(watched_, error);
    if (!plain_.empty()) std::filesystem::remove(plain_, error);
    if (!root_.empty()) std::filesystem::remove_all(root_, error);
}

LoopbackServer::LoopbackServer(int ports, bool hold) {
    // One process per port: a process holds only so many descriptors, and held
    // connections take one each. They stay in the benchmark's cgroup, unwatched.
    for (int i = 0; i < ports; ++i) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) break;
        const pid_t child = ::fork();
        if (child == 0) {
            endWithTheBenchmark(SIGKILL);
            ::close(pipe[0]);
            const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address = loopbackAddress();
            ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
            ::listen(listener, 4096);
            socklen_t size = sizeof address;
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
            // After listen(), so an address the parent has read already takes connections.
            [[maybe_unused]] auto written = ::write(pipe[1], &address, sizeof address);
            ::close(pipe[1]);
            for (;;) {
                const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0) {
                    // Trying again would fail at once and spin; pausing keeps the held connections
                    // open.
                    if (errno == EMFILE || errno == ENFILE) ::pause();
                    continue;
                }
                // When held, the descriptor is forgotten but stays open until the process is
                // killed.
                if (!hold) ::close(connection);
            }
        }
        ::close(pipe[1]);
        sockaddr_in address{};
        if (child > 0) {
            servers_.push_back(child);
            // The parent has closed its write end, so a child that died without reporting ends
            // this read; its port is left out.
            if (::read(pipe[0], &address, sizeof address) == sizeof address) tcp_.push_back(address);
        }
        ::close(pipe[0]);
    }
    udpFd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    udp_ = loopbackAddress();
    ::bind(udpFd_, reinterpret_cast<sockaddr*>(&udp_), sizeof udp_);
    socklen_t size = sizeof udp_;
    ::getsockname(udpFd_, reinterpret_cast<sockaddr*>(&udp_), &size);
}

LoopbackServer::~LoopbackServer() {
    killAndReap(servers_);
    ::close(udpFd_);
}

FlowMakers::FlowMakers(const std::filesystem::path& cgroup, const LoopbackServer& server, long flowsPerMinute,
                       double seconds, double udpShare, int processes) {
    // 10'000 flows a minute for 60 seconds by 4 processes are 2'500 each. Fractions are dropped,
    // and planned_ counts what is left.
    const long each = static_cast<long>(static_cast<double>(flowsPerMinute) * seconds / 60.0 / processes);
    planned_ = each * processes;
    // A rate of 0 stops here, before it becomes the divisor below.
    if (each <= 0) return;
    // In that example 240 / 10'000 = 24 ms between one process's flows. Starts are shifted by 0,
    // 6, 12 and 18 ms, so together they make one every 6 ms.
    const auto period = std::chrono::duration<double>(60.0 * processes / static_cast<double>(flowsPerMinute));
    const auto tcp = server.tcp();
    const auto udp = server.udp();
    for (int p = 0; p < processes; ++p) {
        const pid_t child = ::fork();
        if (child == 0) {
            endWithTheBenchmark(SIGKILL);
            enterCgroup(cgroup);
            auto next = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * p / processes);
            // With a share of 0.8, flows 0 to 79 of each hundred are datagrams and 80 to 99
            // connects. `tcp` must not be empty then: its size is the divisor.
            for (long i = 0; i < each; ++i) {
                std::this_thread::sleep_until(next);
                // Spread evenly: of every hundred flows, udpShare * 100 are datagrams.
                if (static_cast<double>(i % 100) < udpShare * 100.0)
                    sendOneDatagram(udp);
                else
                    connectAndReset(tcp[static_cast<std::size_t>(i) % tcp.size()]);
                // Counted from the last due time, not from now, so a late flow does not lower the
                // rate.
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            }
            ::_exit(0);
        }
        if (child > 0) children_.push_back(child);
    }
}

FlowMakers::~FlowMakers() { killAndReap(children_); }

// Reaps what has ended and takes it off the list, so the destructor does not signal those pids.
bool FlowMakers::running() {
    for (auto child = children_.begin(); child != children_.end();) {
        if (::waitpid(*child, nullptr, WNOHANG) == *child)
            child = children_.erase(child);
        else
            ++child;
    }
    return !children_.empty();
}

IdleConnections::IdleConnections(const std::filesystem::path& cgroup, const LoopbackServer& server, long count,
                                 int processes, long perSecond) {
    // Rounded up, the last processes taking less: 10 connections over 4 processes are 3, 3, 3 and
    // 1.
    const long each = (count + processes - 1) / processes;
    const auto tcp = server.tcp();
    std::vector<int> reports;
    for (int p = 0; p < processes; ++p) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) break;
        const pid_t child = ::fork();
        if (child == 0) {
            endWithTheBenchmark(SIGKILL);
            ::close(pipe[0]);
            enterCgroup(cgroup);
            long opened = 0;
            // Zero or below when the earlier processes cover the count; the loop then opens
            // nothing.
            const long mine = std::min(each, count - each * p);
            const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(static_cast<double>(processes) / static_cast<double>(perSecond)));
            auto next = std::chrono::steady_clock::now();
            for (long i = 0; i < mine; ++i) {
                std::this_thread::sleep_until(next);
                next += period;
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                const auto& to = tcp[static_cast<std::size_t>(i + p) % tcp.size()];
                // The first failure ends this process's share; what it opened before stays open
                // and is reported.
                if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) break;
                ++opened;
            }
            [[maybe_unused]] auto written = ::write(pipe[1], &opened, sizeof opened);
            ::close(pipe[1]);
            ::pause();
            ::_exit(0);
        }
        ::close(pipe[1]);
        if (child < 0) {
            ::close(pipe[0]);
            break;
        }
        children_.push_back(child);
        reports.push_back(pipe[0]);
    }
    // Read only after all forks, so the children connect side by side. When the constructor
    // returns, opened_ is final.
    for (int report : reports) {
        long opened = 0;
        if (::read(report, &opened, sizeof opened) == sizeof opened) opened_ += opened;
        ::close(report);
    }
}

IdleConnections::~IdleConnections() { killAndReap(children_); }

ConnectTimes connectSideBySide(const std::filesystem::path& watched, const std::filesystem::path& plain,
                               const sockaddr_in& server, int rounds, int connectsPerRound) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        endWithTheBenchmark(SIGKILL);
        ::close(pipe[0]);
        std::vector<double> plainTimes, watchedTimes;
        for (int round = 0; round < rounds; ++round) {
            for (const bool inWatched : {false, true}) {
                // Moved before the clock starts, so the move is not timed.
                enterCgroup(inWatched ? watched : plain);
                const auto begin = std::chrono::steady_clock::now();
                for (int i = 0; i < connectsPerRound; ++i) connectAndReset(server);
                // The round's mean: 300 connects in 15 ms are 50 microseconds each.
                const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count() /
                                  connectsPerRound;
                (inWatched ? watchedTimes : plainTimes).push_back(us);
            }
        }
        const ConnectTimes times{medianOf(plainTimes), medianOf(watchedTimes)};
        [[maybe_unused]] auto written = ::write(pipe[1], &times, sizeof times);
        ::_exit(0);
    }
    ::close(pipe[1]);
    ConnectTimes times;
    if (child > 0) {
        if (::read(pipe[0], &times, sizeof times) != sizeof times) times = {};
        ::waitpid(child, nullptr, 0);
    }
    ::close(pipe[0]);
    return times;
}

}  // namespace kestovar::bench
