#pragma once
// The process look-ups of attribution, kept per process: a process is read
// from /proc once, and later flows of it cost a map look-up and a check that
// this one process still lives (through a pidfd, or by its start time when the
// table is a copy of /proc). An entry names one process, by pid and start
// time, so a pid reused by a later process is read afresh, never answered
// with the old process's facts. The cache grows with the number of processes
// that make flows: a full cache drops its least recently used entry when that
// process has ended, and makes room for more when it still runs, as far as
// the open-file limit allows (each entry of a real process holds a pidfd).
#include <sys/types.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "extension/model/AttributionSources.h"
#include "platform/process/ProcessHandle.h"
#include "platform/process/ProcessIdentity.h"

namespace kestovar::attribution {

class ProcessInfoCache final : public ProcessInfoSource {
  public:
    // Processes remembered at first; the cache doubles from there while the
    // least recently used process still runs.
    static constexpr std::size_t initialCapacity = 256;
    // At most this share of the open-file limit goes to pidfds.
    static constexpr std::size_t openFileShareDivisor = 2;

    // Over this machine's /proc, or over the given look-ups (a copy of /proc).
    explicit ProcessInfoCache(std::shared_ptr<const Pid> pid = nullptr);

    std::optional<std::string> path(ProcessId pid) const override;
    std::optional<ProcessId> parent(ProcessId pid) const override;
    ProcessId topAncestor(ProcessId pid) const override;
    std::optional<ProcessId> responsibleProcess(ProcessId pid) const override;
    std::optional<std::uint64_t> startTime(ProcessId pid) const override;
    bool isServiceManager(ProcessId pid) const override;
    std::optional<std::string> unitApplication(ProcessId pid) const override;

    // The process that has this pid now.
    std::optional<ProcessKey> identity(ProcessId pid) const;
    std::size_t size() const;
    std::size_t capacity() const;
    // How many look-ups read /proc (a process not known, or one that ended).
    std::uint64_t reads() const;

  private:
    struct Entry {
        ProcessKey key;
        std::unique_ptr<ProcessHandle> handle;  // none over a copy of /proc
        std::optional<std::string> path;
        pid_t parent = 0;
        std::optional<pid_t> top;
        std::optional<std::optional<pid_t>> responsible;
        std::optional<std::optional<std::string>> unitApplication;
        std::list<pid_t>::iterator recent;  // its place in recentUse_
    };

    // The entry of the process that has the pid now, read when needed; none
    // when no process has it. Called with the lock held.
    Entry* current(ProcessId pid) const;
    bool stillRunning(const Entry& entry) const;
    std::optional<Entry> read(ProcessId pid) const;
    void makeRoom() const;
    std::size_t largestCapacity() const;

    std::shared_ptr<const Pid> pid_;
    bool realProcesses_;
    mutable std::mutex mutex_;
    mutable std::unordered_map<pid_t, Entry> entries_;
    // Pids by last use, the most recent first.
    mutable std::list<pid_t> recentUse_;
    mutable std::size_t capacity_ = initialCapacity;
    mutable std::uint64_t reads_ = 0;
};

}  // namespace kestovar::attribution
