#pragma once
// The staged filter program started in system mode as its own process, as
// root's start runs it: from its copy in the state folder, with this benchmark
// recorded as the application, watching one cgroup. Its CPU time and resident
// memory are read from /proc/<pid>.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>

namespace kestovar::bench {

class FilterProgramProcess {
public:
    FilterProgramProcess(std::filesystem::path stateRoot, std::filesystem::path cgroup);
    ~FilterProgramProcess();
    FilterProgramProcess(const FilterProgramProcess&) = delete;
    FilterProgramProcess& operator=(const FilterProgramProcess&) = delete;

    // Starts it and waits until its service listens: what went wrong, or "".
    std::string start();
    // SIGTERM, SIGKILL when that does not end it.
    void stop();

    pid_t pid() const { return pid_; }
    // utime + stime so far, in seconds (counted in clock ticks: coarse for a
    // program that runs in short bursts).
    double cpuSeconds() const;
    // How long each of its live threads has run so far, in seconds, to the
    // nanosecond (schedstat), by thread id.
    std::map<pid_t, double> threadRunSeconds() const;
    // VmRSS and VmHWM (its peak), in megabytes.
    double residentMegabytes() const;
    double peakResidentMegabytes() const;

    static std::filesystem::path serviceSocket();
    // The built program's bundle; KESTOVAR_BENCH_PROGRAM_BUNDLE names another build's (to compare).
    static std::filesystem::path programBundle();

private:
    std::filesystem::path installed_;
    std::filesystem::path cgroup_;
    pid_t pid_ = -1;
};

// What the threads ran between two readings: a thread that came meanwhile counts
// whole; one that ended meanwhile is left out (its time since `before` is lost).
double ranBetween(const std::map<pid_t, double>& before, const std::map<pid_t, double>& after);

}  // namespace kestovar::bench
