#pragma once
// What attribution needs to know about a process beyond its flow: its
// executable, its parent, its topmost ancestor below the service manager and
// the process responsible for it (the leader of its systemd scope or
// service). A process is named for good by its pid together with its start
// time, so a pid reused by a later process is never taken for the old one.
// The /proc and cgroup roots can be pointed at copies (tests).
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/process/ProcessTable.h"

namespace kestovar {

struct ProcessKey {
    pid_t pid = 0;
    std::uint64_t startTicks = 0;
    bool operator==(const ProcessKey&) const = default;
};

struct ResponsibleProcess {
    pid_t pid = 0;
    std::optional<std::string> path;
};

class Pid {
  public:
    explicit Pid(ProcessTable table = ProcessTable(), std::filesystem::path cgroupRoot = "/sys/fs/cgroup");

    // The look-ups of this machine.
    static const Pid& system();

    const ProcessTable& table() const { return table_; }

    // "kernel_task" for pid 0; nothing when the process is gone or hidden.
    std::optional<std::string> path(pid_t pid) const;
    // 0 when the process is gone (as for the kernel's own processes).
    pid_t parent(pid_t pid) const;
    std::optional<ProcessKey> identity(pid_t pid) const;
    // True while the process that had this identity still runs.
    bool isRunning(const ProcessKey& key) const;

    // The last process before the service manager (pid 1, or a user's
    // "systemd --user"): the process itself when its parent is one of them.
    // Ends on a cycle and on a parent that started after its child (a reused pid).
    pid_t topAncestor(pid_t pid) const;

    // The earliest-started process of the innermost systemd scope or service
    // that holds the process, with its path; nothing when the process is in
    // no such unit or is gone (logged).
    std::optional<ResponsibleProcess> responsibleProcess(pid_t pid) const;

    // pid 1 or a user's "systemd --user".
    bool isServiceManager(pid_t pid) const;

    // Units beyond this many folders or processes are not searched further.
    static constexpr std::size_t maximumUnitFolders = 256;
    static constexpr std::size_t maximumUnitProcesses = 4096;
    // No ancestor chain is followed further than this.
    static constexpr int maximumAncestors = 1024;

  private:
    std::optional<pid_t> unitLeader(const std::string& unitPath) const;

    ProcessTable table_;
    std::filesystem::path cgroupRoot_;
};

// The innermost "*.scope" or "*.service" folder of a cgroup path, with the
// folders above it ("/user.slice/.../app-x-1.scope"); nothing when none.
std::optional<std::string> systemdUnitOfCgroup(const std::string& cgroupPath);

}  // namespace kestovar
