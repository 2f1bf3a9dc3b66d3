#pragma once
// What each of the filter's eBPF programs cost per run, as the kernel counts it
// (run_time_ns and run_cnt of every loaded program, by its name), and how busy
// the machine was: the figures the benchmarks report next to their timings.
// The kernel counts run times only while statistics are on: KESTOVAR_BENCH_BPF_STATS=1
// turns them on for the benchmark's life (an fd the kernel drops when the process
// ends, so nothing stays on). They cost each run two clock reads: timings of runs
// with them on are not the plain figures.
#include <linux/bpf.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kestovar::bench {

// The programs of the filter's object, by the names the kernel keeps.
inline const std::vector<std::string>& filterProgramNames() {
    static const std::vector<std::string> names{
        "record_owner", "connect4",     "connect6",         "sendmsg4",     "sendmsg6",  "release",    "count_egress",
        "count_ingress", "tcp_state",   "process_fork",     "program_replaced", "process_exit", "unit_made", "program_run"};
    return names;
}

struct ProgramRuns {
    std::uint64_t nanoseconds = 0;
    std::uint64_t runs = 0;
};

inline long bpfCall(int command, bpf_attr& attr) { return ::syscall(SYS_bpf, command, &attr, sizeof attr); }

// Turns the kernel's run-time statistics on while the returned fd stays open; -1 when not asked or refused.
inline int enableProgramStatisticsWhenAsked() {
    const char* asked = std::getenv("KESTOVAR_BENCH_BPF_STATS");
    if (!asked || std::string(asked) != "1") return -1;
    bpf_attr attr{};
    attr.enable_stats.type = BPF_STATS_RUN_TIME;
    return static_cast<int>(bpfCall(BPF_ENABLE_STATS, attr));
}

inline bool programStatisticsOn() {
    std::ifstream file("/proc/sys/kernel/bpf_stats_enabled");
    int on = 0;
    file >> on;
    return on != 0;
}

// Every loaded program of the filter's, summed by name (the object loaded twice counts twice).
inline std::map<std::string, ProgramRuns> filterProgramRuns() {
    std::map<std::string, ProgramRuns> runs;
    std::uint32_t id = 0;
    for (;;) {
        bpf_attr next{};
        next.start_id = id;
        if (bpfCall(BPF_PROG_GET_NEXT_ID, next) != 0) break;
        id = next.next_id;
        bpf_attr open{};
        open.prog_id = id;
        const int fd = static_cast<int>(bpfCall(BPF_PROG_GET_FD_BY_ID, open));
        if (fd < 0) continue;
        bpf_prog_info info{};
        bpf_attr ask{};
        ask.info.bpf_fd = static_cast<std::uint32_t>(fd);
        ask.info.info_len = sizeof info;
        ask.info.info = reinterpret_cast<std::uint64_t>(&info);
        if (bpfCall(BPF_OBJ_GET_INFO_BY_FD, ask) == 0) {
            const std::string name(info.name, strnlen(info.name, sizeof info.name));
            for (const auto& known : filterProgramNames()) {
                if (known != name) continue;
                runs[name].nanoseconds += info.run_time_ns;
                runs[name].runs += info.run_cnt;
            }
        }
        ::close(fd);
    }
    return runs;
}

// What ran between two readings, by program (those that ran at all).
inline std::map<std::string, ProgramRuns> runsBetween(const std::map<std::string, ProgramRuns>& before,
                                                      const std::map<std::string, ProgramRuns>& after) {
    std::map<std::string, ProgramRuns> between;
    for (const auto& [name, now] : after) {
        ProgramRuns was;
        if (const auto found = before.find(name); found != before.end()) was = found->second;
        if (now.runs <= was.runs) continue;
        between[name] = {now.nanoseconds - was.nanoseconds, now.runs - was.runs};
    }
    return between;
}

// The machine's CPU time by core so far (busy, all), from /proc/stat.
struct CoreTimes {
    std::map<int, std::pair<std::uint64_t, std::uint64_t>> byCore;

    static CoreTimes now() {
        CoreTimes times;
        std::ifstream stat("/proc/stat");
        for (std::string line; std::getline(stat, line);) {
            if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
            std::istringstream fields(line.substr(3));
            int core = 0;
            fields >> core;
            std::uint64_t value = 0, all = 0, idle = 0;
            for (int column = 0; fields >> value; ++column) {
                all += value;
                if (column == 3 || column == 4) idle += value;  // idle, iowait
            }
            times.byCore[core] = {all - idle, all};
        }
        return times;
    }
};

// Of the cores this process may not run on, how many were busy on average between two readings.
inline double otherCoresBusy(const CoreTimes& before, const CoreTimes& after) {
    cpu_set_t own;
    CPU_ZERO(&own);
    ::sched_getaffinity(0, sizeof own, &own);
    double busy = 0;
    for (const auto& [core, now] : after.byCore) {
        if (CPU_ISSET(core, &own)) continue;
        const auto found = before.byCore.find(core);
        if (found == before.byCore.end() || now.second <= found->second.second) continue;
        busy += static_cast<double>(now.first - found->second.first) /
                static_cast<double>(now.second - found->second.second);
    }
    return busy;
}

// The load average over the last minute.
inline double loadAverage() {
    std::ifstream file("/proc/loadavg");
    double load = 0;
    file >> load;
    return load;
}

}  // namespace kestovar::bench
