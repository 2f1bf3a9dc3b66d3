#pragma once
// Process information read from /proc: executable path, parent, owner, start
// time and name of a process, and the whole process table. The root can be
// pointed at a copy of /proc (tests); every lookup answers nothing for a
// process that is gone or unreadable instead of failing.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Date.h"

namespace kestovar {

struct ProcessInfo {
    pid_t pid = 0;
    pid_t parentPid = 0;
    uid_t uid = 0;                 // real user id
    std::string name;              // the kernel's short command name
    std::optional<std::filesystem::path> executablePath;
    std::uint64_t startTicks = 0;  // clock ticks after boot; with pid, names one process for good
    Date startTime;
};

class ProcessTable {
public:
    explicit ProcessTable(std::filesystem::path procRoot = "/proc");

    const std::filesystem::path& root() const { return root_; }

    // Every process id present now, in ascending order.
    std::vector<pid_t> pids() const;

    // The executable of the process. A program file that was replaced or
    // removed since the process started still gives its former path.
    std::optional<std::filesystem::path> executablePath(pid_t pid) const;
    std::optional<pid_t> parentPid(pid_t pid) const;
    std::optional<uid_t> uid(pid_t pid) const;
    std::optional<std::string> name(pid_t pid) const;
    std::optional<std::uint64_t> startTicks(pid_t pid) const;
    // The same for a process that still runs: nothing also for one that has ended and
    // waits for its parent to reap it (its /proc entry stays until then).
    std::optional<std::uint64_t> liveStartTicks(pid_t pid) const;
    std::optional<Date> startTime(pid_t pid) const;

    // Everything above at once; nothing when the process is gone. The
    // executable path is absent for kernel threads and for processes whose
    // executable this user may not see.
    std::optional<ProcessInfo> info(pid_t pid) const;
    // A snapshot of every readable process.
    std::vector<ProcessInfo> processes() const;

    // The cgroup path of the process (the unified hierarchy's, else systemd's).
    std::optional<std::string> cgroupPath(pid_t pid) const;
    // The process's view of its root directory (to read files of a sandbox).
    std::filesystem::path rootDirectory(pid_t pid) const;

private:
    struct Stat {
        std::string name;
        pid_t parentPid = 0;
        std::uint64_t startTicks = 0;
        char state = 0;  // 'R', 'S', … 'Z' for an ended process not yet reaped
    };
    std::optional<Stat> readStat(pid_t pid) const;
    std::optional<Date> bootTime() const;
    std::optional<Date> dateOfTicks(std::uint64_t ticks) const;
    std::filesystem::path entry(pid_t pid, const char* file) const;

    std::filesystem::path root_;
};

}  // namespace kestovar
