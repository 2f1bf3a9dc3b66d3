#pragma once
// Hands the kernel the part of the rules it can enforce alone: the executables
// of applications whose rules block every flow (refused at their first connect
// or send, with no round trip), the processes of such applications (refused
// with everything they start: a program a blocked application runs is refused
// inside it, never for everyone; one the user blocked under an application by a
// rule of its own is refused inside that application's lineage only, which is
// watched while the application itself is let through, and one let out under a
// blocked application is spared in that application's lineage only), the
// systemd units of blocked applications that a sandbox or desktop launcher
// named, full lockdown, and the executables of applications that may never be
// blocked (exempt). Rules with endpoints, ports,
// protocols or domains cannot be written there: their flows are ended after
// the engine's verdict.
//
// A blocked application is refused from the moment its rule arrives, parked
// or not: its key names its program (a path, a bundle folder, a desktop entry),
// and every executable seen in its bundle stays with it after its processes
// are collected. A rule on an identity (a desktop id, a Flatpak id) refuses
// its units and the files that are that application's alone, never a shell,
// interpreter or launcher others run too, nor a program seen only in its units
// (refused there: a sandbox's path may name another file here). The policy is
// recomputed only when rules or switches change and when a process joins a
// blocked or exempt bundle with an executable new to it; another process of a
// blocked application is added to what the kernel has (and its unit, when it
// runs in a new one). Each process's executable is read once: the file the
// kernel reported it ran, whatever mounts it ran in (its path's file here for
// sources that report none). A rule on a path made from processes that each ran
// their own file there, with mounts of their own (a sandbox, a container),
// refuses those files, not the one the path names here.
//
// Runs on the model queue.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "extension/model/AppTreeModelMaster.h"
#include "platform/netext/KernelPolicy.h"
#include "shared/model/Rule.h"

namespace kestovar {

class KernelPolicyFeed {
  public:
    // What the feed reads from the system; tests point them at fakes.
    struct Lookups {
        // The file a path names, links followed.
        std::function<std::optional<ExecutableFile>(const std::string& path)> executable;
        // The program a path or identifier names: the path itself for a program,
        // a bundle folder's program, a desktop entry's program.
        std::function<std::optional<std::string>(const std::string& pathOrIdentifier)> program;
        // The kernel's cgroup id of the systemd unit the process runs in, when
        // that unit was made for the application `identity` (a Flatpak, Snap or
        // desktop launcher scope).
        std::function<std::optional<std::uint64_t>(ProcessId pid, const std::string& identity)> unitCgroup;
        // Where programs that may be installed but never ran are looked for when
        // lockdown spares the applications that may not be blocked (system services).
        std::function<std::vector<std::string>()> servicePrograms;
        // Whether a program is run by other applications too: a shell, an
        // interpreter, a sandbox's or desktop's launcher, or the program of
        // more than one installed application. A rule on an application's
        // identity never refuses such a file (only the units made for it and
        // the processes it runs); none: no program is shared.
        std::function<bool(const std::string& path)> sharedProgram;
        // Whether the process sees mounts of its own (another mount namespace than
        // this program's: a sandbox, a container); none when that cannot be read
        // (it ended). Asked only of a process that ran another file than its path
        // names here.
        std::function<std::optional<bool>(ProcessId pid)> ownMounts;
        // Whether the process (pid and start time) still runs; none: every process runs.
        std::function<bool(ProcessId pid, std::uint64_t startTicks)> runs;
        // The process that started the process (pid and start time), while both run;
        // none: not known.
        std::function<std::optional<RunningProcess>(ProcessId pid, std::uint64_t startTicks)> parent;
        // The nearest process, of `from` and those above it, that runs `program` (that
        // file, or one inside that folder), below pid 1 and the user's service manager;
        // none: no such process runs, or not known.
        std::function<std::optional<RunningProcess>(const RunningProcess& from, const std::string& program)>
            ancestorRunning;

        // This machine's, with the cgroup2 hierarchy mounted at `cgroup2` (where unit ids are read).
        static Lookups system(std::filesystem::path cgroup2 = "/sys/fs/cgroup");
    };
    struct Switches {
        bool filtering = false;
        bool fullLockdown = false;
    };

    explicit KernelPolicyFeed(std::shared_ptr<KernelPolicy> policy, Lookups lookups = Lookups::system());

    // Rules or switches changed: recomputes from the tree and the parked rules,
    // and hands the rules over when they changed.
    void update(const AppTreeModelMaster& model, Switches switches);
    // A process entered a bundle (new, or moved by a later attribution).
    void processJoined(const AppTreeModelMaster& model, const BackendAppProcess& process, Switches switches);

    // The rule applies to every flow of its bundle.
    static bool coversEveryFlow(const Rule& rule);

  private:
    // What is known of one process, read once.
    struct ProcessFacts {
        std::string path;
        std::optional<std::uint64_t> startTime;
        std::optional<ExecutableFile> executable;
        // The file the flow source reported it ran (none from sources that do not).
        std::optional<ExecutableFile> reported;
        // Where it ran its file: here, or elsewhere (another file than its path
        // names here, with mounts of its own); unknown when it ended before its
        // mounts could be read.
        enum class Ran { here, elsewhere, unknown } ran = Ran::here;
        std::optional<std::optional<std::uint64_t>> unitCgroup;  // read when first needed
        bool endedBeforeUnit = false;  // it ended before its unit could be read: never read again
        std::string bundleKey;                                    // where its executable was learned
        std::optional<std::optional<RunningProcess>> parent;      // read when first needed
        // The process above it that runs the program of the application blocking it
        // (what started it there), read when first needed.
        std::optional<std::optional<RunningProcess>> launcher;
    };

    ProcessFacts& factsOf(const BackendAppProcess& process);
    KernelPolicyRules compute(const AppTreeModelMaster& model, Switches switches);
    // The files a key names (cached until the rules change).
    const std::set<ExecutableFile>& namedFiles(const std::string& key, const AppBundle* bundle);
    // `blockedBy`: the application whose rule blocks the bundle (blocked ones only).
    void learn(const AppBundle& bundle, bool blocked, const std::string& blockedBy, KernelPolicyRules& rules);
    void spareInLineage(const AppBundle& bundle, Switches switches, KernelPolicyRules& rules);
    void spareParked(const AppTreeModelMaster& model, const std::string& key, Switches switches,
                     KernelPolicyRules& rules);
    // The process that started it, read once (none when it ended or is not known).
    std::optional<RunningProcess> parentOf(ProcessFacts& facts, const BackendAppProcess& process);
    // The process above it that runs the program of `blocking` (the application whose
    // rule blocks it), read once: handed over with it, so that what that process starts
    // later is refused from its first packet also when its own file cannot be named
    // (run from memory, or deleted since).
    std::optional<RunningProcess> launcherOf(ProcessFacts& facts, const BackendAppProcess& process,
                                             const AppBundle& blocking);
    void watchLineages(const AppTreeModelMaster& model, Switches switches, KernelPolicyRules& rules);
    void send(KernelPolicyRules rules);
    void pruneFacts(const AppTreeModelMaster& model);
    // Whether a rule on an identity leaves the file alone: others run it too (asked once per file).
    bool sharedWithOthers(const ExecutableFile& file, const std::string& path);
    bool knownShared(const ExecutableFile& file) const;
    // A process of the bundle ran the file outside the units made for its application.
    void seenOutsideUnits(const std::string& key, const ExecutableFile& file);
    // Reads, once, the unit made for `identity` the process runs in; false when the
    // process ended before it could be read (it tells nothing of where its program runs).
    bool readUnit(ProcessFacts& facts, const BackendAppProcess& process, const std::string& identity);
    // The files a blocked bundle's rule refuses by their identity, of those given.
    void insertRefused(const std::string& key, const std::set<ExecutableFile>& files, std::set<ExecutableFile>& into) const;
    // The installed programs lockdown spares: those attribution puts into an
    // application that may not be blocked (read once until the rules change).
    const std::set<ExecutableFile>& sparedPrograms(const AppTreeModelMaster& model);

    std::shared_ptr<KernelPolicy> policy_;
    Lookups lookups_;
    std::optional<KernelPolicyRules> sent_;
    std::unordered_map<ProcessId, ProcessFacts> facts_;
    // Executables seen in each bundle whose flows were all blocked or exempt; they stay after collection.
    std::unordered_map<std::string, std::set<ExecutableFile>> learned_;
    // Of those, the files a bundle named by an identity ran only in the units made for
    // it (refused through the units and processes, not by file), and those it ran elsewhere.
    std::unordered_map<std::string, std::set<ExecutableFile>> onlyInUnits_;
    std::unordered_map<std::string, std::set<ExecutableFile>> seenOutside_;
    std::unordered_map<std::string, std::set<ExecutableFile>> named_;
    // Path keys whose processes all ran another file than the path names here,
    // each in mounts of its own (a sandbox's program at a host path): the
    // path's file here and the path are not theirs and are not refused.
    struct PathRuns {
        bool here = false;
        bool elsewhere = false;
    };
    std::unordered_map<std::string, PathRuns> pathRuns_;
    bool ranOnlyElsewhere(const std::string& key) const;
    // The files each path key's processes ran while it was neither blocked nor
    // exempt (bounded): a rule made after they were collected refuses them (a
    // sandbox's program, whose path names nothing here).
    std::unordered_map<std::string, std::set<ExecutableFile>> ranBefore_;
    // Where ancestorRunning found each parent's launcher, by parent and program (bounded).
    std::map<std::pair<RunningProcess, std::string>, std::optional<RunningProcess>> launchers_;
    void rememberRun(const std::string& key, const BackendAppProcess& process);
    // The programs' paths behind named_ (what the kernel watches for a new file).
    std::unordered_map<std::string, std::set<std::string>> namedPrograms_;
    std::optional<std::set<ExecutableFile>> spared_;
    std::map<ExecutableFile, bool> shared_;
};

}  // namespace kestovar
