#pragma once
// What the kernel decides alone, at a process's first connect or send, with no
// round trip to the provider: executables and cgroups that may not reach the
// network, full lockdown, and the executables that always may. The flow source
// that enforces it implements this; the engine fills it after rule changes.
//
// Rules with endpoints or domains cannot be written here: flows they block are
// ended after the engine's verdict, through the provider's drop verdicts.
#include <sys/stat.h>
#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace kestovar {

// An executable file as stat() names it (st_dev, st_ino).
struct ExecutableFile {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    auto operator<=>(const ExecutableFile&) const = default;

    // The file at `path` (links followed), or nothing when it cannot be read.
    static std::optional<ExecutableFile> at(const std::filesystem::path& path);
};

// A running process as /proc names it: its id and its start (clock ticks after boot).
struct RunningProcess {
    std::int32_t pid = 0;
    std::uint64_t startTicks = 0;

    auto operator<=>(const RunningProcess&) const = default;
};

// An executable inside one application's lineage (the application's key).
struct ScopedExecutable {
    std::string application;
    ExecutableFile file;

    auto operator<=>(const ScopedExecutable&) const = default;
};

struct KernelPolicyRules {
    // Refused wherever they run; what a process running one of them starts is
    // refused too, whatever it runs (its lineage).
    std::set<ExecutableFile> blockedExecutables;
    // cgroup2 ids (the inode number of the cgroup's folder); a cgroup's descendants are blocked too.
    std::set<std::uint64_t> blockedCgroups;
    // Blocks everything but the exempt executables.
    bool fullLockdown = false;
    // Never blocked, not even by lockdown (the hardwired).
    std::set<ExecutableFile> exemptExecutables;
    // Processes of blocked applications, each with the application whose rule
    // refuses it (its key in the list): refused with everything they start (and
    // have started), whatever they run; the programs themselves stay free for
    // everyone else. What they started stays refused, also after they end, for
    // as long as that application is blocked (in blockedApplications).
    std::map<RunningProcess, std::string> blockedProcesses;
    // The applications (keys in the list) whose rules refuse them now.
    std::set<std::string> blockedApplications;
    // Programs a blocked application runs that rules of their own let out under
    // it: that application's lineage does not refuse them (another blocked
    // application's still does).
    std::set<ScopedExecutable> lineageSparedExecutables;
    // Applications blocked by their identity (a desktop id, a Flatpak id, a snap
    // name): the systemd units a sandbox or desktop launcher makes for them are
    // blocked, those there now and those made later.
    std::set<std::string> blockedUnitIdentities;
    // Where the programs of blocked applications live: whatever file is there
    // when it is run (an update renamed over the old one, an installation after
    // the rule) is refused like the file that was there.
    std::set<std::string> blockedPaths;
    // The application whose rule refuses each blocked executable (its key): what
    // a process running one starts lies in that application's lineage.
    std::map<ExecutableFile, std::string> blockedExecutableApplications;
    // Programs refused inside one application's lineage only (a rule blocks
    // every flow of "program|application"): what that application runs, and
    // what that runs. Run by anyone else they are free.
    std::set<ScopedExecutable> lineageRefusedExecutables;
    // Applications let through themselves that hold such a rule: their lineage
    // is watched, not refused. Their processes (with the application's key),
    // and their executables, whose launches from now on start a watched lineage.
    std::set<std::string> watchedApplications;
    std::map<RunningProcess, std::string> watchedProcesses;
    std::map<ExecutableFile, std::string> watchedExecutables;
    // The application whose rule refuses each of blockedCgroups (its key): what a
    // process there starts lies in that application's lineage, in whatever
    // cgroup it runs.
    std::map<std::uint64_t, std::string> blockedCgroupApplications;

    bool operator==(const KernelPolicyRules&) const = default;
};

class KernelPolicy {
public:
    virtual ~KernelPolicy() = default;
    // Replaces the rules; live flows they now refuse are ended.
    virtual void applyKernelPolicy(const KernelPolicyRules& rules) = 0;
    // Adds `added` (processes and cgroups) to the rules in force, which then are
    // `whole`; nothing in force is lifted. Costs what was added, not the whole
    // rules: by default they are replaced.
    virtual void addToKernelPolicy(const KernelPolicyRules& added, const KernelPolicyRules& whole) {
        (void)added;
        applyKernelPolicy(whole);
    }
};

inline std::optional<ExecutableFile> ExecutableFile::at(const std::filesystem::path& path) {
    struct ::stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return ExecutableFile{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace kestovar
