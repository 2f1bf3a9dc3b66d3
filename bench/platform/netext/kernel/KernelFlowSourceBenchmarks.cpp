// What the kernel flow source costs: connect latency without and with its
// programs attached (side by side, one run), what its process programs add to
// every fork on the machine, and the source's CPU and memory
// while 10,000 flows a minute pass. Needs root; runs in a private network
// namespace (loopback) and a cgroup of its own, both gone at the end.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/platform/netext/kernel/ProgramRunCosts.h"
#include "platform/netext/kernel/CgroupMount.h"
#include "platform/netext/kernel/KernelFlowSource.h"

namespace kestovar {
namespace {

// Allows every flow and asks for reports, as the engine does.
class AllowingProvider : public NEFilterDataProvider {
public:
    void startFilter(StartCompletion completion) override { completion(std::nullopt); }
    void stopFilter(NEProviderStopReason, std::function<void()> completion) override { completion(); }
    NEFilterNewFlowVerdict handleNewFlow(const std::shared_ptr<NEFilterFlow>&) override {
        flows.fetch_add(1, std::memory_order_relaxed);
        auto verdict = NEFilterNewFlowVerdict::allowVerdict();
        verdict.setShouldReport(true);
        verdict.setStatisticsReportFrequency(NEFilterReportFrequency::high);
        return verdict;
    }
    void handleReport(const NEFilterReport&) override { reports.fetch_add(1, std::memory_order_relaxed); }

    std::atomic<long> flows{0}, reports{0};
};

// This process inside a fresh cgroup and network namespace (loopback up) for
// the benchmarks' life; the cgroup is removed at exit.
class Sandbox {
public:
    static Sandbox& get() {
        static Sandbox sandbox;
        return sandbox;
    }
    bool ready() const { return ready_; }
    // Where the source is attached; `plain` is a sibling it does not see.
    const std::filesystem::path& cgroup() const { return cgroup_; }
    // Moves this process: sockets made afterwards belong to that cgroup.
    void enter(bool filtered) const { std::ofstream(filtered ? cgroup_ / "cgroup.procs" : plain_ / "cgroup.procs") << ::getpid(); }

    ~Sandbox() {
        if (cgroup_.empty()) return;
        std::ofstream(home_ / "cgroup.procs") << ::getpid();
        std::error_code error;
        std::filesystem::remove(cgroup_, error);
        std::filesystem::remove(plain_, error);
    }

private:
    Sandbox() {
        if (::geteuid() != 0) return;
        const auto mount = cgroup2Mount();
        if (!mount || ::unshare(CLONE_NEWNET) != 0) return;
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        ::ioctl(fd, SIOCGIFFLAGS, &request);
        request.ifr_flags |= IFF_UP;
        ::ioctl(fd, SIOCSIFFLAGS, &request);
        ::close(fd);
        std::ifstream own("/proc/self/cgroup");
        for (std::string line; std::getline(own, line);)
            if (line.rfind("0::", 0) == 0) home_ = *mount / line.substr(4);
        if (home_.empty()) home_ = *mount;
        cgroup_ = *mount / ("kestovar-bench-" + std::to_string(::getpid()));
        plain_ = *mount / ("kestovar-bench-plain-" + std::to_string(::getpid()));
        std::filesystem::create_directory(cgroup_);
        std::filesystem::create_directory(plain_);
        enter(true);
        ready_ = true;
    }

    bool ready_ = false;
    std::filesystem::path home_, cgroup_, plain_;
};

// Accepts and closes connections on 127.0.0.1.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 4096);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        address_ = address;
        thread_ = std::thread([this] {
            for (;;) {
                const int connection = ::accept(fd_, nullptr, nullptr);
                if (connection < 0) return;
                ::close(connection);
            }
        });
    }
    ~Listener() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    const sockaddr_in& address() const { return address_; }

private:
    int fd_ = -1;
    sockaddr_in address_{};
    std::thread thread_;
};

// One TCP connect, closed with a reset so that no TIME_WAIT piles up.
void connectOnce(const sockaddr_in& to) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) std::abort();
    ::close(fd);
}

std::shared_ptr<KernelFlowSource> startSource(benchmark::State& state, const std::shared_ptr<AllowingProvider>& provider) {
    auto source = KernelFlowSource::make({Sandbox::get().cgroup(), std::chrono::milliseconds(1000)});
    if (auto error = source->applySettings(NEFilterSettings::everyFlowToProvider())) {
        state.SkipWithError(error->c_str());
        return nullptr;
    }
    source->start(provider);
    return source;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Connect latency side by side: rounds of connects alternate between a cgroup
// the source's programs are attached to and a sibling they are not, so that the
// machine's changing load weighs on both alike. Counters: the medians of the
// rounds' mean connect time (microseconds), the overhead in percent and in
// microseconds, the load meanwhile; with KESTOVAR_BENCH_BPF_STATS=1 each program's
// mean run time, its runs per attached connect and their sum per attached connect.
void BM_TcpConnectSideBySide(benchmark::State& state) {
    auto& sandbox = Sandbox::get();
    if (!sandbox.ready()) {
        state.SkipWithError("needs root (cgroup, network namespace, eBPF)");
        return;
    }
    // The server's sockets stay outside the source's cgroup, as a remote server's
    // would: the plain rounds run no program at all, the attached ones the client's.
    sandbox.enter(false);
    Listener listener;
    sandbox.enter(true);
    auto provider = std::make_shared<AllowingProvider>();
    auto source = startSource(state, provider);
    if (!source) return;
    // With rules: another program blocked, so that each connect also looks for
    // the executable and for a blocked lineage of its process.
    if (state.range(0)) {
        KernelPolicyRules rules;
        if (const auto other = ExecutableFile::at("/bin/true")) rules.blockedExecutables.insert(*other);
        source->applyKernelPolicy(rules);
    }
    static const int statistics = bench::enableProgramStatisticsWhenAsked();
    constexpr int rounds = 101, connectsPerRound = 300;
    std::vector<double> plain, filtered;
    const double loadBefore = bench::loadAverage();
    const auto coresBefore = bench::CoreTimes::now();
    const auto runsBefore = bench::filterProgramRuns();
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (bool attached : {false, true}) {
                sandbox.enter(attached);
                const auto begin = std::chrono::steady_clock::now();
                for (int i = 0; i < connectsPerRound; ++i) connectOnce(listener.address());
                const double us =
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count() /
                    connectsPerRound;
                (attached ? filtered : plain).push_back(us);
            }
        }
    }
    const auto runs = bench::runsBetween(runsBefore, bench::filterProgramRuns());
    state.counters["load_1min"] = (loadBefore + bench::loadAverage()) / 2;
    state.counters["other_cores_busy"] = bench::otherCoresBusy(coresBefore, bench::CoreTimes::now());
    sandbox.enter(true);
    source->flush();
    const double base = median(plain), with = median(filtered);
    state.counters["plain_us"] = base;
    state.counters["attached_us"] = with;
    state.counters["overhead_us"] = with - base;
    state.counters["overhead_percent"] = 100.0 * (with - base) / base;
    if (statistics >= 0 || bench::programStatisticsOn()) {
        const double attachedConnects = static_cast<double>(rounds) * connectsPerRound;
        double total = 0;
        for (const auto& [name, ran] : runs) {
            state.counters[name + "_ns"] = static_cast<double>(ran.nanoseconds) / static_cast<double>(ran.runs);
            state.counters[name + "_runs_per_connect"] = static_cast<double>(ran.runs) / attachedConnects;
            total += static_cast<double>(ran.nanoseconds);
        }
        state.counters["hooks_us_per_connect"] = total / attachedConnects / 1000.0;
    }
    state.counters["flows_seen"] = static_cast<double>(provider->flows.load());
    state.counters["dropped_events"] = static_cast<double>(source->counters().droppedEvents);
    source->stop();
}
BENCHMARK(BM_TcpConnectSideBySide)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A process that forks (or vforks) children that end at once, a round at a time
// when asked, and answers each round's mean fork-to-reaped time in microseconds.
class Forker {
public:
    Forker(bool shared, int forksPerRound) {
        int ask[2], answer[2];
        if (::pipe2(ask, O_CLOEXEC) != 0 || ::pipe2(answer, O_CLOEXEC) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ask[1]);
            ::close(answer[0]);
            char command = 0;
            while (::read(ask[0], &command, 1) == 1) {
                const auto begin = std::chrono::steady_clock::now();
                for (int i = 0; i < forksPerRound; ++i) {
                    const pid_t child = shared ? ::vfork() : ::fork();
                    if (child == 0) ::_exit(0);
                    if (child < 0) ::_exit(1);
                    ::waitpid(child, nullptr, 0);
                }
                const double us =
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count() /
                    forksPerRound;
                if (::write(answer[1], &us, sizeof us) != sizeof us) ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(ask[0]);
        ::close(answer[1]);
        ask_ = ask[1];
        answer_ = answer[0];
    }
    ~Forker() {
        ::close(ask_);
        ::close(answer_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    double round() {
        double us = 0;
        if (::write(ask_, "r", 1) != 1 || ::read(answer_, &us, sizeof us) != sizeof us) std::abort();
        return us;
    }

private:
    pid_t pid_ = -1;
    int ask_ = -1, answer_ = -1;
};

// What the machine-wide process programs (fork, exit) add to every fork on the
// machine: rounds of fork + exit + wait of a child that ends at once, alternating
// between no program loaded and the source's programs attached (loaded afresh
// each round: those programs see every process, wherever it runs). Arguments:
// `rules` 1: another program blocked, so that the fork program looks for a
// lineage to pass on; `vfork` 1: the child shares the parent's memory until it
// ends, so that the fork's own cost (copying the page tables, slow on some
// virtual machines) does not bury the programs' in its noise. Counters: medians
// of the rounds' mean fork-to-reaped time (microseconds), the difference; the
// load average and how many of the other cores were busy; with
// KESTOVAR_BENCH_BPF_STATS=1, the fork and exit programs' mean run time.
void BM_ForkSideBySide(benchmark::State& state) {
    auto& sandbox = Sandbox::get();
    if (!sandbox.ready()) {
        state.SkipWithError("needs root (cgroup, network namespace, eBPF)");
        return;
    }
    static const int statistics = bench::enableProgramStatisticsWhenAsked();
    const bool shared = state.range(1) != 0;
    const int rounds = 41, forksPerRound = shared ? 2000 : 200;
    // The forks come from a small process of their own, made before any program is loaded: this
    // process's memory grows with a source in it (its ring, its thread), and a fork copies it.
    Forker forker(shared, forksPerRound);
    const auto forkRound = [&] { return forker.round(); };
    std::vector<double> plain, attached;
    std::map<std::string, bench::ProgramRuns> ran;
    const double loadBefore = bench::loadAverage();
    const auto coresBefore = bench::CoreTimes::now();
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            plain.push_back(forkRound());
            auto provider = std::make_shared<AllowingProvider>();
            auto source = startSource(state, provider);
            if (!source) return;
            if (state.range(0)) {
                KernelPolicyRules rules;
                if (const auto other = ExecutableFile::at("/bin/true")) rules.blockedExecutables.insert(*other);
                source->applyKernelPolicy(rules);
            }
            source->flush();
            // The loading's own aftermath (the source's first round, freed programs) settles first.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const auto runsBefore = bench::filterProgramRuns();
            attached.push_back(forkRound());
            for (const auto& [name, runs] : bench::runsBetween(runsBefore, bench::filterProgramRuns())) {
                ran[name].nanoseconds += runs.nanoseconds;
                ran[name].runs += runs.runs;
            }
            source->stop();
            source.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    const double base = median(plain), with = median(attached);
    state.counters["plain_us"] = base;
    state.counters["attached_us"] = with;
    state.counters["added_us"] = with - base;
    state.counters["load_1min"] = (loadBefore + bench::loadAverage()) / 2;
    state.counters["other_cores_busy"] = bench::otherCoresBusy(coresBefore, bench::CoreTimes::now());
    if (statistics >= 0 || bench::programStatisticsOn()) {
        for (const char* name : {"process_fork", "process_exit"}) {
            const auto found = ran.find(name);
            if (found == ran.end() || found->second.runs == 0) continue;
            state.counters[std::string(name) + "_ns"] =
                static_cast<double>(found->second.nanoseconds) / static_cast<double>(found->second.runs);
            state.counters[std::string(name) + "_runs"] = static_cast<double>(found->second.runs);
        }
    }
}
BENCHMARK(BM_ForkSideBySide)
    ->ArgNames({"rules", "vfork"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A bound UDP socket on 127.0.0.1 that takes datagrams and never reads them (a full buffer drops them).
struct UdpSink {
    UdpSink() {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    }
    ~UdpSink() { ::close(fd); }
    int fd = -1;
    sockaddr_in address{};
};

// The cost of a datagram sent by address, side by side as above: a socket the
// programs do not see, one of theirs sending to one destination, and one
// sending to two in turn (each datagram looks its destination up). Counters:
// medians of the rounds' mean sendto time (nanoseconds).
void BM_UdpSendToSideBySide(benchmark::State& state) {
    auto& sandbox = Sandbox::get();
    if (!sandbox.ready()) {
        state.SkipWithError("needs root (cgroup, network namespace, eBPF)");
        return;
    }
    sandbox.enter(false);
    UdpSink first, second;
    const int plainSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sandbox.enter(true);
    auto provider = std::make_shared<AllowingProvider>();
    auto source = startSource(state, provider);
    if (!source) return;
    const int oneDestination = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int twoDestinations = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const char payload[64] = {};
    const auto send = [&](int fd, const sockaddr_in& to) {
        ::sendto(fd, payload, sizeof payload, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };
    constexpr int rounds = 101, sendsPerRound = 1000;
    std::vector<double> plain, one, two;
    const auto timed = [&](std::vector<double>& into, const std::function<void(int)>& each) {
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < sendsPerRound; ++i) each(i);
        into.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count() /
                       sendsPerRound);
    };
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            timed(plain, [&](int) { send(plainSocket, first.address); });
            timed(one, [&](int) { send(oneDestination, first.address); });
            timed(two, [&](int i) { send(twoDestinations, i % 2 ? second.address : first.address); });
        }
    }
    source->flush();
    state.counters["plain_ns"] = median(plain);
    state.counters["one_destination_ns"] = median(one);
    state.counters["two_destinations_ns"] = median(two);
    state.counters["flows_seen"] = static_cast<double>(provider->flows.load());
    source->stop();
    for (int fd : {plainSocket, oneDestination, twoDestinations}) ::close(fd);
}
BENCHMARK(BM_UdpSendToSideBySide)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

long statusKilobytes(const char* name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name, 0) == 0) return std::stol(line.substr(std::strlen(name) + 1));
    return -1;
}

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The source's share of one core and this process's memory while a child
// process makes 10,000 flows a minute (167 a second, each a connect and a
// datagram) for the given seconds.
void BM_SourceLoad(benchmark::State& state) {
    auto& sandbox = Sandbox::get();
    if (!sandbox.ready()) {
        state.SkipWithError("needs root (cgroup, network namespace, eBPF)");
        return;
    }
    const auto seconds = state.range(0);
    Listener listener;
    auto provider = std::make_shared<AllowingProvider>();
    auto source = startSource(state, provider);
    if (!source) return;
    for (auto _ : state) {
        const double cpuBefore = cpuSeconds();
        const double threadBefore = source->counters().threadCpuSeconds;
        const auto begin = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            const auto period = std::chrono::microseconds(60'000'000 / 10'000);
            auto next = std::chrono::steady_clock::now();
            const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
            for (long i = 0; i < seconds * 10'000 / 60; ++i) {
                if (i % 2) {
                    connectOnce(listener.address());
                } else {
                    // A new socket per datagram: each is a flow.
                    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
                    ::sendto(fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&listener.address()), sizeof(sockaddr_in));
                    ::close(fd);
                }
                next += period;
                std::this_thread::sleep_until(next);
            }
            ::close(udp);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        source->flush();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.counters["process_cpu_percent_of_core"] = 100.0 * (cpuSeconds() - cpuBefore) / elapsed;
        state.counters["source_cpu_percent_of_core"] =
            100.0 * (source->counters().threadCpuSeconds - threadBefore) / elapsed;
        state.counters["rss_mb"] = statusKilobytes("VmRSS:") / 1024.0;
        state.counters["flows_seen"] = static_cast<double>(provider->flows.load());
        state.counters["live_flows_after"] = static_cast<double>(source->counters().liveFlows);
        state.counters["dropped_events"] = static_cast<double>(source->counters().droppedEvents);
    }
    source->stop();
}
BENCHMARK(BM_SourceLoad)->Arg(12)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The source's share of one core while nothing happens, with the given number of
// refused processes alive (copies of bash blocked by their file, each refused once
// at a connect, then sleeping): what they cost it between their refusals and their
// end ("idle_percent_of_core", the source's thread; "process_percent_of_core", the
// whole process), measured over 20 seconds; with none, what the idle source costs anyway.
void BM_IdleWithRefusedProcesses(benchmark::State& state) {
    auto& sandbox = Sandbox::get();
    if (!sandbox.ready()) {
        state.SkipWithError("needs root (cgroup, network namespace, eBPF)");
        return;
    }
    std::error_code error;
    const auto folder = std::filesystem::temp_directory_path() / ("kestovar-bench-refused-" + std::to_string(::getpid()));
    std::filesystem::create_directory(folder, error);
    const auto shell = folder / "refused_shell";
    std::filesystem::copy_file("/bin/bash", shell, error);
    if (error) {
        state.SkipWithError("no bash to copy");
        return;
    }
    const long processes = state.range(0);
    Listener listener;
    auto provider = std::make_shared<AllowingProvider>();
    auto source = startSource(state, provider);
    if (!source) return;
    KernelPolicyRules rules;
    rules.blockedExecutables.insert(*ExecutableFile::at(shell));
    source->applyKernelPolicy(rules);
    char address[32];
    ::inet_ntop(AF_INET, &listener.address().sin_addr, address, sizeof address);
    const std::string script = std::string("{ : 3<>/dev/tcp/") + address + "/" +
                               std::to_string(ntohs(listener.address().sin_port)) + "; } 2>/dev/null; exec sleep 3600";
    std::vector<pid_t> children;
    for (long i = 0; i < processes; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl(shell.c_str(), "refused_shell", "-c", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (child > 0) children.push_back(child);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (source->counters().refused < static_cast<std::uint64_t>(processes) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto refused = source->counters().refused;
    // Their events are handled, their first statistics rounds are over.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    source->flush();
    for (auto _ : state) {
        const double cpuBefore = cpuSeconds();
        const double threadBefore = source->counters().threadCpuSeconds;
        const auto begin = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(20));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.counters["process_percent_of_core"] = 100.0 * (cpuSeconds() - cpuBefore) / elapsed;
        state.counters["idle_percent_of_core"] = 100.0 * (source->counters().threadCpuSeconds - threadBefore) / elapsed;
    }
    state.counters["refused_processes"] = static_cast<double>(refused);
    for (const pid_t child : children) ::kill(child, SIGKILL);
    for (const pid_t child : children) ::waitpid(child, nullptr, 0);
    source->stop();
    std::filesystem::remove_all(folder, error);
}
BENCHMARK(BM_IdleWithRefusedProcesses)->Arg(0)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace kestovar

BENCHMARK_MAIN();
