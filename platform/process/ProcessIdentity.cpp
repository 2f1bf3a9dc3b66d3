/*
 * Answers who stands behind a process, either by climbing parent pids to the last ancestor below
 * the service manager or by finding the earliest-started member of the systemd unit that holds it.
 * Nothing is cached, so an answer is pieced together from several reads while processes come and
 * go. Start ticks tell a process from a later one under the same pid, and both walks are bounded
 * by the class limits.
 */
#include "platform/process/ProcessIdentity.h"

#include <cerrno>
#include <charconv>
#include <set>
#include <sstream>
#include <vector>

#include "platform/core/AtomicFile.h"
#include "platform/log/Log.h"

namespace kestovar {
namespace {

bool isUnitName(std::string_view name) { return name.ends_with(".scope") || name.ends_with(".service"); }

// A bare prefix is not enough: "/x.scope" holds "/x.scope" and "/x.scope/sub", but not
// "/x.scope2", whose next character is not a slash.
bool inUnit(const std::string& cgroup, const std::string& unit) {
    return cgroup.starts_with(unit) && (cgroup.size() == unit.size() || cgroup[unit.size()] == '/');
}

}  // namespace

std::optional<std::string> systemdUnitOfCgroup(const std::string& cgroupPath) {
    std::size_t end = cgroupPath.size();
    while (end > 0) {
        // Walks the path from its last segment to its first. For "/a.slice/b.scope/c", "c" is no
        // unit, so end moves back to 16; "b.scope" then matches and the first 16 characters,
        // "/a.slice/b.scope", are returned.
        std::size_t slash = cgroupPath.rfind('/', end - 1);
        std::size_t start = slash == std::string::npos ? 0 : slash + 1;
        if (isUnitName(std::string_view(cgroupPath).substr(start, end - start))) return cgroupPath.substr(0, end);
        if (slash == std::string::npos) break;
        end = slash;
    }
    return std::nullopt;
}

Pid::Pid(ProcessTable table, std::filesystem::path cgroupRoot)
    : table_(std::move(table)), cgroupRoot_(std::move(cgroupRoot)) {}

const Pid& Pid::system() {
    static const Pid* pid = new Pid();
    return *pid;
}

std::optional<std::string> Pid::path(pid_t pid) const {
    if (pid == 0) return std::string("kernel_task");
    if (pid < 0) return std::nullopt;
    auto path = table_.executablePath(pid);
    if (!path) return std::nullopt;
    return path->string();
}

pid_t Pid::parent(pid_t pid) const {
    if (pid <= 0) return 0;
    return table_.parentPid(pid).value_or(0);
}

std::optional<ProcessKey> Pid::identity(pid_t pid) const {
    if (pid <= 0) return std::nullopt;
    auto ticks = table_.startTicks(pid);
    if (!ticks) return std::nullopt;
    return ProcessKey{pid, *ticks};
}

// When the process is gone, identity gives an empty optional, which never equals a key, so the
// answer is false.
bool Pid::isRunning(const ProcessKey& key) const { return identity(key.pid) == key; }

bool Pid::isServiceManager(pid_t pid) const {
    if (pid == 1) return true;
    auto path = table_.executablePath(pid);
    return path && path->filename() == "systemd";
}

pid_t Pid::topAncestor(pid_t pid) const {
    pid_t current = pid;
    pid_t parentPid = parent(current);
    // A parent of 0 or 1 means that the process sits directly under pid 1, has no parent or could
    // not be read; it is then its own top ancestor.
    if (parentPid < 2) return current;
    std::set<pid_t> seen{current};
    auto currentStart = table_.startTicks(current);
    for (int step = 0; step < maximumAncestors; ++step) {
        if (isServiceManager(parentPid)) return current;
        if (parentPid == current) return parentPid;
        // A parent seen before closes a cycle; one that started after its
        // child is a later process under a reused pid. Either way the chain
        // of real ancestors ends here.
        auto parentStart = table_.startTicks(parentPid);
        // Equal start ticks are accepted, since a child can start within the same tick as its
        // parent. A parent whose start cannot be read also ends the climb.
        if (!seen.insert(parentPid).second || !parentStart || (currentStart && *parentStart > *currentStart))
            return current;
        // With 50 a child of 40 and 40 a child of 1, the climb from 50 finds grandparent 1 and
        // returns 40. An unreadable parent shows up as 0 and ends the climb in the same way.
        pid_t grandparent = parent(parentPid);
        if (grandparent <= 1) return parentPid;
        current = parentPid;
        currentStart = parentStart;
        parentPid = grandparent;
    }
    return current;
}

std::optional<pid_t> Pid::unitLeader(const std::string& unitPath) const {
    std::vector<pid_t> members;
    // relative_path drops the leading slash; joining an absolute path would replace cgroupRoot_
    // instead of extending it.
    std::vector<std::filesystem::path> folders{cgroupRoot_ / std::filesystem::path(unitPath).relative_path()};
    std::size_t visited = 0;
    bool readable = false;
    while (!folders.empty() && visited < maximumUnitFolders && members.size() < maximumUnitProcesses) {
        auto folder = folders.back();
        folders.pop_back();
        ++visited;
        std::error_code ec;
        auto procs = readSmallFile(folder / "cgroup.procs", ec, 1024 * 1024);
        if (!procs) continue;
        readable = true;
        std::istringstream lines(*procs);
        for (std::string line; std::getline(lines, line) && members.size() < maximumUnitProcesses;) {
            pid_t pid = 0;
            auto [end, err] = std::from_chars(line.data(), line.data() + line.size(), pid);
            if (err == std::errc() && end == line.data() + line.size() && pid > 0) members.push_back(pid);
        }
        // cgroup.procs lists only the processes directly in its folder, so the subfolders are
        // queued and searched as well.
        for (std::filesystem::directory_iterator it(folder, ec), last; !ec && it != last; it.increment(ec)) {
            if (it->is_directory(ec)) folders.push_back(it->path());
        }
    }
    if (!readable) {
        // No cgroup file system to read: find the unit's processes by their own cgroup.
        for (pid_t pid : table_.pids()) {
            if (members.size() >= maximumUnitProcesses) break;
            if (auto cgroup = table_.cgroupPath(pid); cgroup && inUnit(*cgroup, unitPath)) members.push_back(pid);
        }
    }
    std::optional<std::pair<std::uint64_t, pid_t>> earliest;
    for (pid_t pid : members) {
        auto start = table_.startTicks(pid);
        if (!start) continue;
        // Pairs compare by start ticks first and pid second, so among processes started in the
        // same tick the lowest pid leads.
        std::pair<std::uint64_t, pid_t> candidate{*start, pid};
        if (!earliest || candidate < *earliest) earliest = candidate;
    }
    if (!earliest) return std::nullopt;
    return earliest->second;
}

std::optional<ResponsibleProcess> Pid::responsibleProcess(pid_t pid) const {
    auto cgroup = pid > 0 ? table_.cgroupPath(pid) : std::nullopt;
    if (!cgroup) {
        plainLog("responsibleForPid failed with result " + std::to_string(ESRCH));
        return std::nullopt;
    }
    auto unit = systemdUnitOfCgroup(*cgroup);
    auto leader = unit ? unitLeader(*unit) : std::nullopt;
    // Covers both a process outside any unit and a unit whose members' start times could not be
    // read; the logged ENOENT sets these apart from the ESRCH of a process without a cgroup.
    if (!leader) {
        plainLog("responsibleForPid failed with result " + std::to_string(ENOENT));
        return std::nullopt;
    }
    return ResponsibleProcess{*leader, path(*leader)};
}

}  // namespace kestovar
