#include "extension/engine/KernelPolicyFeed.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/bundle/Bundle.h"
#include "platform/process/AppIdentity.h"
#include "platform/process/BundlePrograms.h"
#include "platform/process/ProcessIdentity.h"
#include "platform/process/ProcessTable.h"
#include "shared/model/AppInfo.h"
#include "shared/model/AppProcess.h"
#include "shared/model/Override.h"
#include "shared/apps/BundleInformation.h"
#include "shared/model/ApplicationDirectory.h"

namespace kestovar {
namespace {

enum class PolicyOutcome { blocked, allowed, exempt, undecided, next };

// What one bundle's own rules give every flow, in the order the engine tries them.
PolicyOutcome levelOutcome(const std::vector<std::shared_ptr<Rule>>& rules) {
    for (const auto& rule : rules) {
        const bool everyFlow = KernelPolicyFeed::coversEveryFlow(*rule);
        switch (rule->verdict()) {
            case RuleVerdict::block:
                if (everyFlow) return PolicyOutcome::blocked;
                break;
            case RuleVerdict::allowQuick:
                // Some or all flows pass here for good: the kernel cannot refuse the executable.
                return everyFlow ? PolicyOutcome::allowed : PolicyOutcome::undecided;
            default:
                break;
        }
    }
    return PolicyOutcome::next;
}

// What the engine's evaluation gives every flow of the bundle, when it is the
// same for all of them (the chain up to the root, as FilterEngine::evaluate walks it).
PolicyOutcome bundleOutcome(const AppBundle& bundle, bool fullLockdown) {
    for (const AppBundle* level = &bundle; level;) {
        if (!fullLockdown && !level->allowsBlocking()) return PolicyOutcome::exempt;
        if (const auto outcome = levelOutcome(level->rules()); outcome != PolicyOutcome::next) return outcome;
        const auto parent = level->parent();
        level = parent.get();
    }
    return PolicyOutcome::allowed;
}

// The application whose rule gives the bundle its outcome: the bundle itself or
// one it lies in (the level FilterEngine::evaluate stops at).
std::string decidingKey(const AppBundle& bundle, bool fullLockdown) {
    for (const AppBundle* level = &bundle; level;) {
        if (!fullLockdown && !level->allowsBlocking()) return level->uniqueKey();
        if (levelOutcome(level->rules()) != PolicyOutcome::next) return level->uniqueKey();
        const auto parent = level->parent();
        level = parent.get();
    }
    return bundle.uniqueKey();
}

// The same for the bundle a parked key will make: its parents are the bundles
// of the key's tails ("a|b|c" lies in "b|c", which lies in "c").
PolicyOutcome parkedOutcome(const AppTreeModelMaster& model, const std::string& key,
                            const std::vector<std::shared_ptr<Rule>>& rules, bool fullLockdown) {
    if (const auto outcome = levelOutcome(rules); outcome != PolicyOutcome::next) return outcome;
    for (auto bar = key.find('|'); bar != std::string::npos; bar = key.find('|', bar + 1)) {
        const std::string tail = key.substr(bar + 1);
        if (const auto found = model.bundleMap.find(tail); found != model.bundleMap.end())
            return bundleOutcome(*found->second, fullLockdown);
        if (const auto parked = model.parkedRules.find(tail); parked != model.parkedRules.end())
            if (const auto outcome = levelOutcome(parked->second); outcome != PolicyOutcome::next) return outcome;
    }
    return bundleOutcome(*model.root, fullLockdown);
}

// The application a key names first: its own bundle's identifier or path.
std::string ownIdentifier(const std::string& key) { return key.substr(0, key.find('|')); }

// A key of a program that another application started ("program|application").
bool startedByAnother(const std::string& key) { return key.find('|') != std::string::npos; }

// The application that started it: the key's tail ("a|b|c" lies in "b|c").
std::string starterOf(const std::string& key) { return key.substr(key.find('|') + 1); }

// Refused by their files wherever they run, each with the application whose rule refuses it.
void refuseFiles(const std::set<ExecutableFile>& files, const std::string& application, KernelPolicyRules& rules) {
    for (const auto& file : files) {
        rules.blockedExecutables.insert(file);
        rules.blockedExecutableApplications.emplace(file, application);
    }
}

// Refused inside the lineage of `application` only.
void refuseInLineage(const std::set<ExecutableFile>& files, const std::string& application, KernelPolicyRules& rules) {
    for (const auto& file : files) rules.lineageRefusedExecutables.insert(ScopedExecutable{application, file});
}

bool namesNoProgram(const std::string& identifier) {
    return identifier.empty() || identifier.starts_with("kestovar.group") || identifier.starts_with("__");
}

// An application named by an identity of its own (not a path), whose sandbox or
// launcher may have made a systemd unit for it.
bool namesUnit(const std::string& identifier) { return !identifier.starts_with('/') && !namesNoProgram(identifier); }

std::optional<std::string> systemProgram(const std::string& pathOrIdentifier) {
    if (namesNoProgram(pathOrIdentifier)) return std::nullopt;
    if (pathOrIdentifier.front() != '/') {
        if (auto program = ApplicationDirectory::current()->pathForBundleIdentifier(pathOrIdentifier)) return program;
        // The filter program keeps the model's directory (it names nothing); desktop entries are read here.
        static const LinuxApplicationDirectory installed;
        return installed.pathForBundleIdentifier(pathOrIdentifier);
    }
    std::error_code error;
    const std::filesystem::path path(pathOrIdentifier);
    if (std::filesystem::is_regular_file(path / "Contents" / "Info.plist", error)) {
        const auto program = programOfBundle(Bundle(path));
        return program ? std::optional<std::string>(program->string()) : std::nullopt;
    }
    if (std::filesystem::is_regular_file(path, error)) return pathOrIdentifier;
    // Not installed yet: the kernel refuses it from its first run once it is.
    if (!std::filesystem::exists(path, error) && !error) return pathOrIdentifier;
    return std::nullopt;
}

// Programs through which many applications run: shells, interpreters, sandbox
// and desktop launchers. By file name, without a version ("python3.11", "wine64").
bool isSharedLauncher(const std::filesystem::path& path) {
    static const std::set<std::string, std::less<>> launchers{
        "sh",     "bash",   "dash",    "zsh",      "ksh",      "mksh",       "fish",      "csh",     "tcsh",
        "ash",    "busybox", "env",    "python",   "pypy",     "perl",       "ruby",      "node",    "nodejs",
        "deno",   "bun",    "php",     "lua",      "luajit",   "tclsh",      "wish",      "guile",   "Rscript",
        "java",   "javaw",  "mono",    "dotnet",   "gjs",      "electron",   "wine",      "wine-preloader",
        "proton", "flatpak", "snap",   "bwrap",    "firejail", "xdg-open",   "gtk-launch", "gio",    "kioclient",
        "exo-open", "sudo", "pkexec",  "su",       "runuser",  "doas",       "nohup",     "nice",    "ionice",
        "setsid", "stdbuf", "timeout", "systemd-run", "flatpak-spawn", "appimage-run"};
    std::string name = path.filename().string();
    while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '.' ||
                             name.back() == '-' || name.back() == '_'))
        name.pop_back();
    return launchers.count(name) != 0;
}

bool systemSharedProgram(const std::string& path) {
    if (path.empty() || isSharedLauncher(path)) return true;
    std::error_code error;
    const auto real = std::filesystem::canonical(path, error);
    if (!error && isSharedLauncher(real)) return true;
    const std::string program = error ? path : real.string();
    // The program of more than one installed application is none's alone. The
    // entries are read again when one of their folders changed (an entry added,
    // removed or replaced).
    static const LinuxApplicationDirectory installed;
    const auto current = ApplicationDirectory::current();
    const auto* directory = dynamic_cast<const LinuxApplicationDirectory*>(current.get());
    if (!directory) directory = &installed;
    struct Index {
        std::vector<std::filesystem::path> folders;
        std::vector<std::filesystem::file_time_type> stamps;
        std::map<std::string, std::set<std::string>> byProgram;
    };
    static std::mutex mutex;
    static Index index;
    std::vector<std::filesystem::file_time_type> stamps;
    for (const auto& folder : directory->applicationFolders()) {
        std::error_code ignored;
        stamps.push_back(std::filesystem::last_write_time(folder, ignored));
    }
    std::lock_guard lock(mutex);
    if (index.folders != directory->applicationFolders() || index.stamps != stamps)
        index = Index{directory->applicationFolders(), std::move(stamps), directory->identifiersByProgram()};
    const auto found = index.byProgram.find(program);
    return found != index.byProgram.end() && found->second.size() > 1;
}

std::optional<std::uint64_t> systemUnitCgroup(const std::filesystem::path& cgroup2, ProcessId pid,
                                              const std::string& identity) {
    static const ProcessTable table;
    const auto cgroup = table.cgroupPath(pid);
    if (!cgroup) return std::nullopt;
    const auto unit = systemdUnitOfCgroup(*cgroup);
    if (!unit) return std::nullopt;
    // Only a unit made for this very application: a shared slice or session scope holds others too.
    const auto named = appIdentityFromCgroup(*unit);
    if (!named || named->kind == AppIdentity::Kind::executable || named->id != identity) return std::nullopt;
    struct ::stat status {};
    if (::stat((cgroup2.string() + *unit).c_str(), &status) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(status.st_ino);
}

// The folders system services are installed in, two levels deep: the programs
// the coalescing table can give to an application that may not be blocked.
std::vector<std::string> installedServicePrograms() {
    static const char* const folders[] = {"/usr/sbin", "/sbin", "/usr/lib/systemd", "/lib/systemd", "/usr/libexec",
                                          "/usr/lib/NetworkManager", "/usr/lib/cups", "/usr/lib/iwd",
                                          "/usr/lib/polkit-1", "/usr/lib/geoclue-2.0"};
    constexpr std::size_t maximumPrograms = 20000;
    std::vector<std::string> programs;
    for (const char* folder : folders) {
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            if (it.depth() >= 2) it.disable_recursion_pending();
            if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
            if ((it->status(error).permissions() & std::filesystem::perms::owner_exec) == std::filesystem::perms::none)
                continue;
            programs.push_back(it->path().string());
            if (programs.size() >= maximumPrograms) return programs;
        }
    }
    return programs;
}

// The nearest process of `from` and those above it that runs `program` (that file or one
// in that folder), below pid 1 and the service managers.
std::optional<RunningProcess> systemAncestorRunning(const RunningProcess& from, const std::string& program) {
    constexpr int maximumAncestors = 64;
    static const ProcessTable table;
    const auto& pids = Pid::system();
    RunningProcess at = from;
    for (int step = 0; step < maximumAncestors; ++step) {
        if (at.pid <= 1 || table.liveStartTicks(at.pid) != at.startTicks || pids.isServiceManager(at.pid))
            return std::nullopt;
        if (const auto path = table.executablePath(at.pid)) {
            const std::string text = path->string();
            if (text == program || (program.size() > 1 && text.starts_with(program + "/"))) return at;
        }
        const auto parent = table.parentPid(at.pid);
        if (!parent || *parent <= 1) return std::nullopt;
        const auto start = table.liveStartTicks(*parent);
        // A parent that started after its child holds a reused pid: the line ends.
        if (!start || *start > at.startTicks) return std::nullopt;
        at = RunningProcess{*parent, *start};
    }
    return std::nullopt;
}

// The level of the bundle's chain a key names (the bundle itself or one it lies in).
const AppBundle* levelNamed(const AppBundle& bundle, const std::string& key) {
    for (const AppBundle* level = &bundle; level;) {
        if (level->uniqueKey() == key) return level;
        const auto parent = level->parent();
        level = parent.get();
    }
    return nullptr;
}

// Whether the process's mount namespace is another than this program's.
std::optional<bool> systemOwnMounts(ProcessId pid) {
    struct ::stat own {}, theirs {};
    if (::stat("/proc/self/ns/mnt", &own) != 0) return std::nullopt;
    if (::stat(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), &theirs) != 0) return std::nullopt;
    return own.st_dev != theirs.st_dev || own.st_ino != theirs.st_ino;
}

}  // namespace

KernelPolicyFeed::Lookups KernelPolicyFeed::Lookups::system(std::filesystem::path cgroup2) {
    return Lookups{[](const std::string& path) { return ExecutableFile::at(path); }, systemProgram,
                   [cgroup2 = std::move(cgroup2)](ProcessId pid, const std::string& identity) {
                       return systemUnitCgroup(cgroup2, pid, identity);
                   },
                   installedServicePrograms, systemSharedProgram, systemOwnMounts,
                   [](ProcessId pid, std::uint64_t startTicks) {
                       static const ProcessTable table;
                       return table.liveStartTicks(pid) == startTicks;
                   },
                   [](ProcessId pid, std::uint64_t startTicks) -> std::optional<RunningProcess> {
                       static const ProcessTable table;
                       if (table.liveStartTicks(pid) != startTicks) return std::nullopt;
                       const auto parent = table.parentPid(pid);
                       if (!parent || *parent <= 1) return std::nullopt;
                       const auto start = table.liveStartTicks(*parent);
                       if (!start) return std::nullopt;
                       return RunningProcess{*parent, *start};
                   },
                   systemAncestorRunning};
}

const std::set<ExecutableFile>& KernelPolicyFeed::sparedPrograms(const AppTreeModelMaster& model) {
    if (spared_) return *spared_;
    spared_.emplace();
    const auto& coalescing = model.sources.coalescing;
    if (!coalescing || !lookups_.servicePrograms) return *spared_;
    for (const auto& path : lookups_.servicePrograms()) {
        const auto bundles = coalescing->coalescedBundles(path, std::nullopt);
        if (bundles.empty()) continue;
        const auto& own = bundles.front();
        const bool spared = isSystemGroupKey(own.signingIdentifier) || (own.override && !own.override->allowsBlocking());
        // Only where the attribution believes the claim: a root-owned location.
        if (!spared || (model.sources.trust && !model.sources.trust->isRootOwnedLocation(path))) continue;
        if (const auto file = lookups_.executable(path)) spared_->insert(*file);
    }
    return *spared_;
}

KernelPolicyFeed::KernelPolicyFeed(std::shared_ptr<KernelPolicy> policy, Lookups lookups)
    : policy_(std::move(policy)), lookups_(std::move(lookups)) {}

bool KernelPolicyFeed::coversEveryFlow(const Rule& rule) {
    const bool noDomains = !rule.domains();
    return !rule.remoteNetwork() && !rule.localNetwork() && !rule.localPortRange() && !rule.remotePortRange() &&
           !rule.userId() && rule.protocol() == FlowProto::any && rule.direction() == FlowDirection::any &&
           rule.flowClass() == FlowTrafficClass::any && noDomains;
}

KernelPolicyFeed::ProcessFacts& KernelPolicyFeed::factsOf(const BackendAppProcess& process) {
    auto& facts = facts_[process.pid()];
    const auto reported = process.executable ? std::optional(ExecutableFile{process.executable->device,
                                                                             process.executable->inode})
                                             : std::nullopt;
    // A pid given to another process (or a known process's new program) is read again.
    if (facts.path != process.path() || facts.startTime != process.startTime || facts.path.empty() ||
        facts.reported != reported) {
        facts = ProcessFacts{process.path(), process.startTime, lookups_.executable(process.path())};
        // The file it ran names it, whatever mounts it ran in. Another file than
        // its path names here was run elsewhere only with mounts of its own: one
        // renamed over since (an update) or gone is this machine's file still.
        if (reported) {
            if (facts.executable != reported) {
                const auto own = lookups_.ownMounts ? lookups_.ownMounts(process.pid()) : std::nullopt;
                facts.ran = !own  ? ProcessFacts::Ran::unknown
                            : *own ? ProcessFacts::Ran::elsewhere
                                   : ProcessFacts::Ran::here;
            }
            facts.executable = reported;
            facts.reported = reported;
        }
    }
    return facts;
}

bool KernelPolicyFeed::ranOnlyElsewhere(const std::string& key) const {
    const auto runs = pathRuns_.find(key);
    return runs != pathRuns_.end() && runs->second.elsewhere && !runs->second.here;
}

const std::set<ExecutableFile>& KernelPolicyFeed::namedFiles(const std::string& key, const AppBundle* bundle) {
    if (const auto found = named_.find(key); found != named_.end()) return found->second;
    std::set<ExecutableFile> files;
    auto& programs = namedPrograms_[key];
    std::vector<std::string> names{ownIdentifier(key)};
    if (bundle && bundle->path().starts_with('/') && bundle->path() != names.front()) names.push_back(bundle->path());
    // A rule on an identity names a program only when it is that application's alone.
    const bool identity = namesUnit(names.front());
    for (const auto& name : names) {
        const auto program = lookups_.program(name);
        if (!program) continue;
        if (identity && lookups_.sharedProgram && lookups_.sharedProgram(*program)) continue;
        programs.insert(*program);
        if (const auto file = lookups_.executable(*program)) files.insert(*file);
    }
    return named_.emplace(key, std::move(files)).first->second;
}

// A program run by a blocked application that rules of its own let out: that
// application's lineage (the one its marks name: the application whose rule
// blocks it) does not refuse it, the engine decides its flows; another blocked
// application's lineage still refuses it.
void KernelPolicyFeed::spareInLineage(const AppBundle& bundle, Switches switches, KernelPolicyRules& rules) {
    const auto parent = bundle.parent();
    if (!parent || bundleOutcome(*parent, switches.fullLockdown) != PolicyOutcome::blocked) return;
    const auto lineage = decidingKey(*parent, switches.fullLockdown);
    for (const auto& child : bundle.childrenProcesses())
        if (const auto& file = factsOf(static_cast<const BackendAppProcess&>(*child)).executable)
            rules.lineageSparedExecutables.insert(ScopedExecutable{lineage, *file});
    if (const auto program = lookups_.program(ownIdentifier(bundle.uniqueKey())))
        if (const auto file = lookups_.executable(*program))
            rules.lineageSparedExecutables.insert(ScopedExecutable{lineage, *file});
}

// The same for a row whose processes are gone (its rules parked): the files its key names.
void KernelPolicyFeed::spareParked(const AppTreeModelMaster& model, const std::string& key, Switches switches,
                                   KernelPolicyRules& rules) {
    const auto starter = model.bundleMap.find(starterOf(key));
    if (starter == model.bundleMap.end() || bundleOutcome(*starter->second, switches.fullLockdown) != PolicyOutcome::blocked)
        return;
    const auto lineage = decidingKey(*starter->second, switches.fullLockdown);
    if (const auto program = lookups_.program(ownIdentifier(key)))
        if (const auto file = lookups_.executable(*program))
            rules.lineageSparedExecutables.insert(ScopedExecutable{lineage, *file});
}

// Applications that run a program refused inside them while they are let
// through themselves: their lineage is watched. Their processes are handed
// over; their own files start a watched lineage when launched anew (not for a
// program another application started: its file runs elsewhere too).
std::optional<RunningProcess> KernelPolicyFeed::parentOf(ProcessFacts& facts, const BackendAppProcess& process) {
    if (!facts.parent) {
        if (!lookups_.parent || !process.startTime) return std::nullopt;
        facts.parent = lookups_.parent(process.pid(), *process.startTime);
    }
    return *facts.parent;
}

std::optional<RunningProcess> KernelPolicyFeed::launcherOf(ProcessFacts& facts, const BackendAppProcess& process,
                                                         const AppBundle& blocking) {
    if (facts.launcher) return *facts.launcher;
    facts.launcher.emplace();
    const std::string& program = blocking.path();
    if (!lookups_.ancestorRunning || !program.starts_with('/')) return std::nullopt;
    // From its parent (the process itself is handed over already): the one its flow
    // source recorded, else the one it has now.
    std::optional<RunningProcess> from;
    if (process.parentPid > 0 && process.parentStartTime)
        from = RunningProcess{process.parentPid, process.parentStartTime};
    else
        from = parentOf(facts, process);
    if (!from) return std::nullopt;
    // The children of one launcher share the answer: asked once.
    constexpr std::size_t maximumAnswers = 1024;
    auto answer = launchers_.find({*from, program});
    if (answer == launchers_.end()) {
        if (launchers_.size() >= maximumAnswers) launchers_.clear();
        answer = launchers_.emplace(std::pair{*from, program}, lookups_.ancestorRunning(*from, program)).first;
    }
    *facts.launcher = answer->second;
    return *facts.launcher;
}

void KernelPolicyFeed::rememberRun(const std::string& key, const BackendAppProcess& process) {
    constexpr std::size_t maximumKeys = 4096;
    constexpr std::size_t maximumFiles = 16;
    if (!process.executable || !ownIdentifier(key).starts_with('/')) return;
    auto found = ranBefore_.find(key);
    if (found == ranBefore_.end()) {
        // Past the bound the memory starts afresh.
        if (ranBefore_.size() >= maximumKeys) ranBefore_.clear();
        found = ranBefore_.try_emplace(key).first;
    }
    if (found->second.size() < maximumFiles)
        found->second.insert(ExecutableFile{process.executable->device, process.executable->inode});
}

void KernelPolicyFeed::watchLineages(const AppTreeModelMaster& model, Switches switches, KernelPolicyRules& rules) {
    std::set<std::string> applications;
    for (const auto& scoped : rules.lineageRefusedExecutables) applications.insert(scoped.application);
    for (const auto& application : applications) {
        const auto found = model.bundleMap.find(application);
        const AppBundle* bundle = found == model.bundleMap.end() ? nullptr : found->second.get();
        static const std::vector<std::shared_ptr<Rule>> none;
        const auto parked = model.parkedRules.find(application);
        const auto outcome = bundle ? bundleOutcome(*bundle, switches.fullLockdown)
                                    : parkedOutcome(model, application,
                                                    parked == model.parkedRules.end() ? none : parked->second,
                                                    switches.fullLockdown);
        // A blocked application's lineage refuses the program already.
        if (outcome == PolicyOutcome::blocked) continue;
        rules.watchedApplications.insert(application);
        const bool ownFiles = !startedByAnother(application);
        if (bundle) {
            for (const auto& child : bundle->childrenProcesses()) {
                const auto& process = static_cast<const BackendAppProcess&>(*child);
                if (process.startTime)
                    rules.watchedProcesses.emplace(RunningProcess{process.pid(), *process.startTime}, application);
                if (const auto& file = factsOf(process).executable; file && ownFiles)
                    rules.watchedExecutables.emplace(*file, application);
            }
        }
        if (!ownFiles) continue;
        for (const auto& file : namedFiles(application, bundle)) rules.watchedExecutables.emplace(file, application);
    }
    // Starting processes of a blocked application: its lineage refuses them already.
    std::erase_if(rules.watchedProcesses,
                  [&](const auto& entry) { return !rules.watchedApplications.count(entry.second); });
}

bool KernelPolicyFeed::sharedWithOthers(const ExecutableFile& file, const std::string& path) {
    if (const auto known = shared_.find(file); known != shared_.end()) return known->second;
    const bool shared = lookups_.sharedProgram && lookups_.sharedProgram(path);
    shared_.emplace(file, shared);
    return shared;
}

bool KernelPolicyFeed::knownShared(const ExecutableFile& file) const {
    const auto known = shared_.find(file);
    return known != shared_.end() && known->second;
}

void KernelPolicyFeed::insertRefused(const std::string& key, const std::set<ExecutableFile>& files,
                                     std::set<ExecutableFile>& into) const {
    // A blocked identity's processes ran an interpreter or launcher: refused
    // through those processes and units, the file stays free for the others.
    const bool identity = namesUnit(ownIdentifier(key));
    const auto inUnits = onlyInUnits_.find(key);
    for (const auto& file : files) {
        if (identity && knownShared(file)) continue;
        // Seen only in the units made for it: refused there, its file stays free
        // (a sandbox's path may name another file here, and a unit runs what others run too).
        if (inUnits != onlyInUnits_.end() && inUnits->second.count(file)) continue;
        into.insert(file);
    }
}

void KernelPolicyFeed::learn(const AppBundle& bundle, bool blocked, const std::string& blockedBy,
                             KernelPolicyRules& rules) {
    const std::string& key = bundle.uniqueKey();
    auto& known = learned_[key];
    if (const auto before = ranBefore_.find(key); before != ranBefore_.end())
        known.insert(before->second.begin(), before->second.end());
    const std::string identity = ownIdentifier(key);
    const bool unitNamed = blocked && namesUnit(identity);
    const AppBundle* blocking = blocked ? levelNamed(bundle, blockedBy) : nullptr;
    for (const auto& child : bundle.childrenProcesses()) {
        const auto& process = static_cast<const BackendAppProcess&>(*child);
        auto& facts = factsOf(process);
        facts.bundleKey = key;
        if (facts.executable) {
            known.insert(*facts.executable);
            if (identity.starts_with('/') && facts.ran != ProcessFacts::Ran::unknown)
                (facts.ran == ProcessFacts::Ran::elsewhere ? pathRuns_[key].elsewhere : pathRuns_[key].here) = true;
            if (namesUnit(identity)) sharedWithOthers(*facts.executable, facts.path);
        }
        // The process and what it starts are refused, whatever they run, while the rule is in force.
        if (blocked && process.startTime)
            rules.blockedProcesses.emplace(RunningProcess{process.pid(), *process.startTime}, blockedBy);
        // So is the blocked application's process that started it, with what it starts later.
        if (blocking)
            if (const auto launcher = launcherOf(facts, process, *blocking))
                rules.blockedProcesses.emplace(*launcher, blockedBy);
        if (!unitNamed) {
            if (facts.executable) seenOutsideUnits(key, *facts.executable);
            continue;
        }
        // It ended before its unit was read: where it ran is unknown. Its program is
        // not refused for everyone on its account (its units and processes are); a
        // run of it seen outside the units refuses it by its file.
        if (!readUnit(facts, process, identity)) {
            if (facts.executable && !seenOutside_[key].count(*facts.executable))
                onlyInUnits_[key].insert(*facts.executable);
            continue;
        }
        if (*facts.unitCgroup) {
            rules.blockedCgroups.insert(**facts.unitCgroup);
            rules.blockedCgroupApplications.emplace(**facts.unitCgroup, blockedBy);
        }
        if (!facts.executable) continue;
        if (!*facts.unitCgroup) seenOutsideUnits(key, *facts.executable);
        else if (!seenOutside_[key].count(*facts.executable)) onlyInUnits_[key].insert(*facts.executable);
    }
    if (!blocked) {
        rules.exemptExecutables.insert(known.begin(), known.end());
        return;
    }
    // A program another application started is refused inside that
    // application only: run by anyone else it is free. Blocked with the
    // application, through its processes' lineage; blocked by a rule of its
    // own there, also by its files, in that application's lineage.
    if (startedByAnother(key)) {
        if (levelOutcome(bundle.rules()) != PolicyOutcome::blocked) return;
        std::set<ExecutableFile> files;
        insertRefused(key, known, files);
        if (!ranOnlyElsewhere(key)) files.insert(namedFiles(key, &bundle).begin(), namedFiles(key, &bundle).end());
        refuseInLineage(files, starterOf(key), rules);
        // The processes that started its runs are the application's, whatever the list
        // knows of them: handed over as watched (kept when the application is).
        for (const auto& child : bundle.childrenProcesses()) {
            const auto& process = static_cast<const BackendAppProcess&>(*child);
            if (const auto starter = parentOf(factsOf(process), process))
                rules.watchedProcesses.emplace(*starter, starterOf(key));
        }
        return;
    }
    if (unitNamed) rules.blockedUnitIdentities.insert(identity);
    std::set<ExecutableFile> files;
    insertRefused(key, known, files);
    refuseFiles(files, blockedBy, rules);
    // Its path names another file here than every process of it ran (each with
    // mounts of its own): that file is someone else's, and so is the path here.
    if (ranOnlyElsewhere(key)) return;
    refuseFiles(namedFiles(key, &bundle), blockedBy, rules);
    const auto& programs = namedPrograms_[key];
    rules.blockedPaths.insert(programs.begin(), programs.end());
}

bool KernelPolicyFeed::readUnit(ProcessFacts& facts, const BackendAppProcess& process, const std::string& identity) {
    if (facts.unitCgroup) return true;
    // Ended stays ended: each recompute would read /proc again for every ended process.
    if (facts.endedBeforeUnit) return false;
    auto unit = lookups_.unitCgroup(process.pid(), identity);
    // A short-lived process (one refused at once) may end before its cgroup is read: it
    // is not taken for one outside the units, which would refuse its program everywhere.
    if (!unit && lookups_.runs && process.startTime && !lookups_.runs(process.pid(), *process.startTime)) {
        facts.endedBeforeUnit = true;
        return false;
    }
    facts.unitCgroup = unit;
    return true;
}

void KernelPolicyFeed::seenOutsideUnits(const std::string& key, const ExecutableFile& file) {
    seenOutside_[key].insert(file);
    if (const auto inUnits = onlyInUnits_.find(key); inUnits != onlyInUnits_.end()) inUnits->second.erase(file);
}

KernelPolicyRules KernelPolicyFeed::compute(const AppTreeModelMaster& model, Switches switches) {
    KernelPolicyRules rules;
    if (!switches.filtering) return rules;
    // Lockdown in the kernel: the root refuses every flow and no bundle lets any
    // flow pass. Without the full option, applications that may not be blocked
    // stay free: their executables are exempt, and so are the installed programs
    // attribution would give them (a program never seen is refused otherwise).
    bool everything = bundleOutcome(*model.root, switches.fullLockdown) == PolicyOutcome::blocked;
    const auto refusedOrSpared = [&](PolicyOutcome outcome) {
        return outcome == PolicyOutcome::blocked || (!switches.fullLockdown && outcome == PolicyOutcome::exempt);
    };
    std::vector<const AppBundle*> pending;
    for (const auto& child : model.root->childrenBundles()) pending.push_back(child.get());
    while (!pending.empty()) {
        const AppBundle* bundle = pending.back();
        pending.pop_back();
        const auto outcome = bundleOutcome(*bundle, switches.fullLockdown);
        if (outcome == PolicyOutcome::blocked) {
            // What its processes started stays refused while this rule is in force, after they are gone too.
            const auto blockedBy = decidingKey(*bundle, switches.fullLockdown);
            rules.blockedApplications.insert(blockedBy);
            learn(*bundle, true, blockedBy, rules);
        } else if (outcome == PolicyOutcome::exempt) {
            learn(*bundle, false, {}, rules);
        } else if (startedByAnother(bundle->uniqueKey())) {
            spareInLineage(*bundle, switches, rules);
        }
        everything = everything && refusedOrSpared(outcome);
        for (const auto& child : bundle->childrenBundles()) pending.push_back(child.get());
    }
    for (const auto& [key, parked] : model.parkedRules) {
        const auto outcome = parkedOutcome(model, key, parked, switches.fullLockdown);
        everything = everything && refusedOrSpared(outcome);
        if (outcome == PolicyOutcome::allowed && startedByAnother(key)) spareParked(model, key, switches, rules);
        // A parked key holds rules of its own: blocked by them, its files are refused.
        if (outcome != PolicyOutcome::blocked) continue;
        const bool own = levelOutcome(parked) == PolicyOutcome::blocked;
        if (own) rules.blockedApplications.insert(key);
        std::set<ExecutableFile> files;
        if (!ranOnlyElsewhere(key)) files = namedFiles(key, nullptr);
        if (const auto learnt = learned_.find(key); learnt != learned_.end()) insertRefused(key, learnt->second, files);
        if (const auto before = ranBefore_.find(key); before != ranBefore_.end()) insertRefused(key, before->second, files);
        // A program another application started, as in learn: inside that application only.
        if (startedByAnother(key)) {
            if (own) refuseInLineage(files, starterOf(key), rules);
            continue;
        }
        // Its units are refused before any of its processes is seen (the flows of
        // this mode name executables, not the identities their units carry).
        if (namesUnit(key)) rules.blockedUnitIdentities.insert(key);
        refuseFiles(files, key, rules);
        if (!ranOnlyElsewhere(key)) {
            const auto& programs = namedPrograms_[key];
            rules.blockedPaths.insert(programs.begin(), programs.end());
        }
    }
    watchLineages(model, switches, rules);
    rules.fullLockdown = everything;
    if (everything && !switches.fullLockdown) {
        const auto& spared = sparedPrograms(model);
        rules.exemptExecutables.insert(spared.begin(), spared.end());
    }
    // An executable in a blocked and an exempt bundle at once is left to the engine.
    for (const auto& file : rules.exemptExecutables) {
        rules.blockedExecutables.erase(file);
        rules.blockedExecutableApplications.erase(file);
    }
    return rules;
}

void KernelPolicyFeed::send(KernelPolicyRules rules) {
    if (sent_ && *sent_ == rules) return;
    policy_->applyKernelPolicy(rules);
    sent_ = std::move(rules);
}

void KernelPolicyFeed::pruneFacts(const AppTreeModelMaster& model) {
    std::erase_if(facts_, [&](const auto& entry) { return !model.processMap.count(entry.first); });
}

void KernelPolicyFeed::update(const AppTreeModelMaster& model, Switches switches) {
    // Rules changed: what their keys name is read again (a program may have been installed since).
    named_.clear();
    namedPrograms_.clear();
    spared_.reset();
    pruneFacts(model);
    send(compute(model, switches));
}

void KernelPolicyFeed::processJoined(const AppTreeModelMaster& model, const BackendAppProcess& process,
                                     Switches switches) {
    if (!switches.filtering) return;
    if (facts_.size() > 2 * model.processMap.size() + 64) pruneFacts(model);
    const auto bundle = process.parentBundle();
    const std::string key = bundle ? bundle->uniqueKey() : std::string();
    if (const auto known = facts_.find(process.pid()); known != facts_.end() && !known->second.bundleKey.empty() &&
                                                        known->second.bundleKey != key &&
                                                        known->second.path == process.path() &&
                                                        known->second.startTime == process.startTime) {
        // Moved: what was learned of it belongs to its new bundle only.
        if (const auto& file = known->second.executable)
            if (const auto old = learned_.find(known->second.bundleKey); old != learned_.end()) old->second.erase(*file);
        known->second.bundleKey.clear();
        send(compute(model, switches));
        return;
    }
    if (!bundle) return;
    const auto outcome = bundleOutcome(*bundle, switches.fullLockdown);
    if (outcome != PolicyOutcome::blocked && outcome != PolicyOutcome::exempt) {
        rememberRun(key, process);
        // A new process of a watched application is handed over: what it starts is watched too.
        if (sent_ && process.startTime && sent_->watchedApplications.count(key) &&
            !sent_->watchedProcesses.count(RunningProcess{process.pid(), *process.startTime}))
            send(compute(model, switches));
        return;
    }
    auto& facts = factsOf(process);
    facts.bundleKey = key;
    // A run of a program refused inside a watched application, started by a
    // process of it not handed over yet: that process is, with what it starts.
    if (sent_ && startedByAnother(key) && sent_->watchedApplications.count(starterOf(key)))
        if (const auto starter = parentOf(facts, process); starter && !sent_->watchedProcesses.count(*starter)) {
            send(compute(model, switches));
            return;
        }
    // A program new to the bundle changes its files: the policy is computed again.
    if (!sent_ || !facts.executable || !learned_[key].count(*facts.executable)) {
        send(compute(model, switches));
        return;
    }
    // Another process of a program the bundle already had: an exempt one changes
    // nothing; a blocked one is added with what it changes, no more: the process
    // (what it starts is refused with it), and the unit it runs in when that is
    // a new launch's.
    if (outcome != PolicyOutcome::blocked) return;
    KernelPolicyRules added;
    const auto blockedBy = decidingKey(*bundle, switches.fullLockdown);
    if (process.startTime) {
        const RunningProcess running{process.pid(), *process.startTime};
        if (!sent_->blockedProcesses.count(running)) {
            added.blockedProcesses.emplace(running, blockedBy);
            added.blockedApplications.insert(blockedBy);
        }
    }
    if (const AppBundle* blocking = levelNamed(*bundle, blockedBy))
        if (const auto launcher = launcherOf(facts, process, *blocking); launcher && !sent_->blockedProcesses.count(*launcher)) {
            added.blockedProcesses.emplace(*launcher, blockedBy);
            added.blockedApplications.insert(blockedBy);
        }
    if (const std::string identity = ownIdentifier(key); namesUnit(identity) && readUnit(facts, process, identity)) {
        if (*facts.unitCgroup && !sent_->blockedCgroups.count(**facts.unitCgroup)) {
            added.blockedCgroups.insert(**facts.unitCgroup);
            added.blockedCgroupApplications.emplace(**facts.unitCgroup, blockedBy);
        }
        // A program it ran only in its units, run outside them now: refused by its file from here on.
        if (const auto inUnits = onlyInUnits_.find(key);
            !*facts.unitCgroup && inUnits != onlyInUnits_.end() && inUnits->second.count(*facts.executable)) {
            send(compute(model, switches));
            return;
        }
    }
    if (added.blockedProcesses.empty() && added.blockedCgroups.empty()) return;
    sent_->blockedProcesses.insert(added.blockedProcesses.begin(), added.blockedProcesses.end());
    sent_->blockedApplications.insert(added.blockedApplications.begin(), added.blockedApplications.end());
    sent_->blockedCgroups.insert(added.blockedCgroups.begin(), added.blockedCgroups.end());
    sent_->blockedCgroupApplications.insert(added.blockedCgroupApplications.begin(), added.blockedCgroupApplications.end());
    policy_->addToKernelPolicy(added, *sent_);
}

}  // namespace kestovar
