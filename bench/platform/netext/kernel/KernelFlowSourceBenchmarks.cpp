// What the kernel flow source costs: connect latency without and with its
// programs attached (side by side, one run), and the source's CPU and memory
// while 10,000 flows a minute pass. Needs root; runs in a private network
// namespace (loopback) and a cgroup of its own, both gone at the end.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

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
    const std::filesystem::path& cgroup() const { return cgroup_; }

    ~Sandbox() {
        if (cgroup_.empty()) return;
        std::ofstream(home_ / "cgroup.procs") << ::getpid();
        std::error_code error;
        std::filesystem::remove(cgroup_, error);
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
        std::filesystem::create_directory(cgroup_);
        std::ofstream(cgroup_ / "cgroup.procs") << ::getpid();
        ready_ = true;
    }

    bool ready_ = false;
    std::filesystem::path home_, cgroup_;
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

// Connect latency; argument 1: with the flow source attached to our cgroup.
void BM_TcpConnect(benchmark::State& state) {
    auto& sandbox = Sandbox::get();
    if (!sandbox.ready()) {
        state.SkipWithError("needs root (cgroup, network namespace, eBPF)");
        return;
    }
    Listener listener;
    auto provider = std::make_shared<AllowingProvider>();
    std::shared_ptr<KernelFlowSource> source;
    if (state.range(0)) {
        source = KernelFlowSource::make({sandbox.cgroup(), std::chrono::milliseconds(1000)});
        if (auto error = source->applySettings(NEFilterSettings::everyFlowToProvider())) {
            state.SkipWithError(error->c_str());
            return;
        }
        source->start(provider);
    }
    for (auto _ : state) connectOnce(listener.address());
    if (source) {
        source->flush();
        state.counters["flows_seen"] = static_cast<double>(provider->flows.load());
        state.counters["dropped_events"] = static_cast<double>(source->counters().droppedEvents);
        source->stop();
    }
}
BENCHMARK(BM_TcpConnect)->ArgName("attached")->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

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
    auto source = KernelFlowSource::make({sandbox.cgroup(), std::chrono::milliseconds(1000)});
    if (auto error = source->applySettings(NEFilterSettings::everyFlowToProvider())) {
        state.SkipWithError(error->c_str());
        return;
    }
    source->start(provider);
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

}  // namespace
}  // namespace kestovar

BENCHMARK_MAIN();
