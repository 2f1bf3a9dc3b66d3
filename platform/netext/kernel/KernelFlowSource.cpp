#include "platform/netext/kernel/KernelFlowSource.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <fstream>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "platform/netext/kernel/AdoptedSocket.h"
#include "platform/netext/kernel/CgroupMount.h"
#include "platform/netext/kernel/EventBacklog.h"
#include "platform/netext/kernel/FlowOrigins.h"
#include "platform/netext/kernel/KernelFlowEvent.h"
#include "platform/netext/kernel/KernelPrograms.h"
#include "platform/netext/kernel/LiveFlowTable.h"
#include "platform/netext/kernel/OpenSockets.h"
#include "platform/netext/kernel/SocketDestroyer.h"
#include "platform/netext/kernel/SocketSweep.h"
#include "platform/process/AppIdentity.h"
#include "platform/process/ProcessTable.h"

namespace kestovar {
namespace {

const Logger& kernelFlowSourceLog() {
    static const Logger logger("KernelFlowSource");
    return logger;
}

// Executables whose paths are remembered; past this the memory starts afresh.
constexpr std::size_t maxKnownExecutables = 4096;
constexpr std::size_t maxIdleNamespaces = 16;

kv_exe_key kernelKey(const ExecutableFile& file) { return kv_exe_key{kernelDeviceNumber(file.device), file.inode}; }

struct ExeKeyLess {
    bool operator()(const kv_exe_key& a, const kv_exe_key& b) const { return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino; }
};
using ExeKeys = std::set<kv_exe_key, ExeKeyLess>;
// Executables that start a lineage, each with its application's root.
using RootedExeKeys = std::map<kv_exe_key, std::uint64_t, ExeKeyLess>;

// Deletes the map's keys that are not among `kept`.
template <typename Key>
void dropKeysNotIn(int fd, const std::vector<Key>& kept) {
    std::vector<Key> present;
    Key key{}, next{};
    Key* previous = nullptr;
    while (bpf_map_get_next_key(fd, previous, &next) == 0) {
        present.push_back(next);
        key = next;
        previous = &key;
    }
    for (const Key& old : present) {
        const bool found = std::any_of(kept.begin(), kept.end(),
                                       [&](const Key& k) { return std::memcmp(&k, &old, sizeof(Key)) == 0; });
        if (!found) bpf_map_delete_elem(fd, &old);
    }
}

// Makes the map hold exactly `wanted`.
template <typename Key>
void replaceMapKeys(int fd, const std::vector<Key>& wanted) {
    dropKeysNotIn(fd, wanted);
    const std::uint8_t one = 1;
    for (const Key& k : wanted) bpf_map_update_elem(fd, &k, &one, BPF_ANY);
}

// The same for a map whose values name an application's root.
template <typename Key>
void replaceMapEntries(int fd, const std::vector<std::pair<Key, std::uint64_t>>& wanted) {
    std::vector<Key> keys;
    for (const auto& entry : wanted) keys.push_back(entry.first);
    dropKeysNotIn(fd, keys);
    for (const auto& [k, value] : wanted) bpf_map_update_elem(fd, &k, &value, BPF_ANY);
}

std::uint64_t nanosecondsPerTick() {
    static const long ticks = ::sysconf(_SC_CLK_TCK);
    return 1'000'000'000ull / static_cast<std::uint64_t>(ticks > 0 ? ticks : 100);
}

// An application as a lineage's root names it: its key's hash (FNV-1a), never 0.
std::uint64_t applicationRoot(const std::string& application) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : application) hash = (hash ^ c) * 1099511628211ull;
    return hash ? hash : 1;
}

// The roots of the applications blocked now: those the rules name, and those of their handed-over processes.
std::set<std::uint64_t> applicationRoots(const KernelPolicyRules& rules) {
    std::set<std::uint64_t> roots;
    for (const auto& application : rules.blockedApplications) roots.insert(applicationRoot(application));
    for (const auto& [process, application] : rules.blockedProcesses) roots.insert(applicationRoot(application));
    return roots;
}

// The roots of the applications watched now.
std::set<std::uint64_t> watchedRoots(const KernelPolicyRules& rules) {
    std::set<std::uint64_t> roots;
    for (const auto& application : rules.watchedApplications) roots.insert(applicationRoot(application));
    for (const auto& [process, application] : rules.watchedProcesses) roots.insert(applicationRoot(application));
    for (const auto& [file, application] : rules.watchedExecutables) roots.insert(applicationRoot(application));
    return roots;
}

kv_scoped_exe_key scopedKey(const ScopedExecutable& scoped) {
    const auto file = kernelKey(scoped.file);
    return kv_scoped_exe_key{applicationRoot(scoped.application), file.dev, file.ino};
}

// A lineage's mark is lifted when the rule it came from is gone. A refusing
// one: its application is not blocked any more (one rooted at an executable
// of no known application: that executable is not). A file an update replaced
// or removed since is no longer among the blocked ones, yet what it started
// belongs to its application still. A watched one: its application holds no
// rule on a program it runs any more. Whether the process it started in still
// runs does not matter: what it started outlives it.
bool lineageLifted(const kv_lineage& mark, const ExeKeys& blocked, const std::set<std::uint64_t>& applications,
                   const std::set<std::uint64_t>& watched) {
    if (!mark.refusing) return !watched.count(mark.root_application);
    if (mark.root_application && applications.count(mark.root_application)) return false;
    if (mark.root_dev || mark.root_ino) return !blocked.count(kv_exe_key{mark.root_dev, mark.root_ino});
    return true;
}

void dropLiftedLineages(int fd, const ExeKeys& blocked, const std::set<std::uint64_t>& applications,
                        const std::set<std::uint64_t>& watched) {
    std::vector<std::uint32_t> lifted;
    std::uint32_t key = 0, next = 0;
    std::uint32_t* previous = nullptr;
    while (bpf_map_get_next_key(fd, previous, &next) == 0) {
        kv_lineage mark{};
        if (bpf_map_lookup_elem(fd, &next, &mark) == 0 && lineageLifted(mark, blocked, applications, watched))
            lifted.push_back(next);
        key = next;
        previous = &key;
    }
    for (const auto tgid : lifted) bpf_map_delete_elem(fd, &tgid);
}

// Processes handed over before and not now (a later attribution put them in
// another application) lose their own mark, when it came from that hand-over;
// what they started keeps its own.
void releaseProcesses(int fd, const std::map<RunningProcess, std::string>& before,
                      const std::map<RunningProcess, std::string>& now, bool refusing) {
    for (const auto& [process, application] : before) {
        if (now.count(process)) continue;
        const auto tgid = static_cast<std::uint32_t>(process.pid);
        kv_lineage mark{};
        if (bpf_map_lookup_elem(fd, &tgid, &mark) != 0 || mark.start_ticks != process.startTicks) continue;
        if (mark.root_dev || mark.root_ino || mark.root_application != applicationRoot(application)) continue;
        if ((mark.refusing != 0) != refusing) continue;
        bpf_map_delete_elem(fd, &tgid);
    }
}

// Marks a process of a blocked (refusing) or watched application as the start
// of a lineage rooted at that application; the mark, for what it started. A
// refusing mark it has already is not weakened to a watched one.
kv_lineage markRoot(int fd, const RunningProcess& process, const std::string& application, bool refusing) {
    kv_lineage root{};
    root.root_application = applicationRoot(application);
    root.start_ticks = process.startTicks;
    root.refusing = refusing ? 1 : 0;
    const auto tgid = static_cast<std::uint32_t>(process.pid);
    kv_lineage known{};
    if (!refusing && bpf_map_lookup_elem(fd, &tgid, &known) == 0 && known.start_ticks == process.startTicks &&
        known.refusing)
        return known;
    bpf_map_update_elem(fd, &tgid, &root, BPF_ANY);
    return root;
}

// Marks the processes handed over that still run (each its own start), as the roots of their lineages.
void markHandedOver(int fd, const std::map<RunningProcess, std::string>& processes, bool refusing) {
    const ProcessTable table;
    for (const auto& [process, application] : processes)
        if (table.startTicks(process.pid) == process.startTicks) markRoot(fd, process, application, refusing);
}

// What markRunningLineages starts from.
struct LineageRoots {
    RootedExeKeys blockedExecutables, watchedExecutables;
    const std::map<RunningProcess, std::string>* blockedProcesses = nullptr;
    const std::map<RunningProcess, std::string>* watchedProcesses = nullptr;
};

// Marks the running processes in a lineage: the handed-over processes of
// blocked and watched applications and everything they started, and what
// processes running a blocked or watched executable started. Processes forked
// from now on are marked by the kernel at their fork; this finds those that
// were there before. Refusing lineages are walked first: a process in one
// stays refused whatever watched one it also descends from.
void markRunningLineages(int fd, const LineageRoots& roots) {
    const ProcessTable table;
    struct Known {
        std::uint64_t start = 0;
        pid_t parent = 0;
    };
    std::unordered_map<pid_t, Known> known;
    std::unordered_multimap<pid_t, pid_t> children;
    // Walked from the back: watched roots first in, last out.
    std::vector<std::pair<pid_t, kv_lineage>> watched, refusing;
    const bool byExecutable = !roots.blockedExecutables.empty() || !roots.watchedExecutables.empty();
    for (const pid_t pid : table.pids()) {
        const auto start = table.startTicks(pid);
        const auto parent = table.parentPid(pid);
        if (!start || !parent) continue;
        known[pid] = Known{*start, *parent};
        children.emplace(*parent, pid);
        if (!byExecutable) continue;
        const auto file = ExecutableFile::at(table.root() / std::to_string(pid) / "exe");
        if (!file) continue;
        const auto key = kernelKey(*file);
        kv_lineage root{};
        root.root_dev = key.dev;
        root.root_ino = key.ino;
        if (const auto blocked = roots.blockedExecutables.find(key); blocked != roots.blockedExecutables.end()) {
            root.root_application = blocked->second;
            root.refusing = 1;
            refusing.emplace_back(pid, root);
            // The process itself too, as the kernel marks one that runs a blocked file from
            // now on: it stays refused whatever becomes of its file.
            kv_lineage own = root;
            own.start_ticks = *start;
            const auto tgid = static_cast<std::uint32_t>(pid);
            kv_lineage known{};
            const bool weaker = bpf_map_lookup_elem(fd, &tgid, &known) == 0 && known.start_ticks == *start &&
                                !known.refusing;
            bpf_map_update_elem(fd, &tgid, &own, weaker ? BPF_ANY : BPF_NOEXIST);
        } else if (const auto seen = roots.watchedExecutables.find(key); seen != roots.watchedExecutables.end()) {
            root.root_application = seen->second;
            watched.emplace_back(pid, root);
        }
    }
    const auto handOver = [&](const std::map<RunningProcess, std::string>* processes, bool refuses,
                              std::vector<std::pair<pid_t, kv_lineage>>& into) {
        if (!processes) return;
        for (const auto& [process, application] : *processes) {
            const auto found = known.find(process.pid);
            if (found == known.end() || found->second.start != process.startTicks) continue;
            into.emplace_back(process.pid, markRoot(fd, process, application, refuses));
        }
    };
    handOver(roots.watchedProcesses, false, watched);
    handOver(roots.blockedProcesses, true, refusing);
    std::vector<std::pair<pid_t, kv_lineage>> pending = std::move(watched);
    pending.insert(pending.end(), refusing.begin(), refusing.end());
    std::set<pid_t> visited;
    while (!pending.empty()) {
        const auto [pid, mark] = pending.back();
        pending.pop_back();
        if (!visited.insert(pid).second) continue;
        const auto [first, last] = children.equal_range(pid);
        for (auto child = first; child != last; ++child) {
            if (visited.count(child->second)) continue;
            kv_lineage inherited = mark;
            inherited.start_ticks = known[child->second].start;
            const auto tgid = static_cast<std::uint32_t>(child->second);
            // A mark the kernel made at the fork stays as it is.
            bpf_map_update_elem(fd, &tgid, &inherited, BPF_NOEXIST);
            pending.emplace_back(child->second, inherited);
        }
    }
}

// Marks the processes in a blocked unit's cgroup (and those nested in it) as
// in its application's lineage, unless they carry a refusing mark already.
void markProcessesIn(int fd, const std::filesystem::path& folder, std::uint64_t application) {
    const ProcessTable table;
    kv_lineage root{};
    root.root_application = application;
    root.refusing = 1;
    std::error_code error;
    const auto markAll = [&](const std::filesystem::path& cgroup) {
        std::ifstream procs(cgroup / "cgroup.procs");
        for (pid_t pid = 0; procs >> pid;) {
            const auto start = table.startTicks(pid);
            if (!start) continue;
            const auto key = static_cast<std::uint32_t>(pid);
            kv_lineage known{};
            if (bpf_map_lookup_elem(fd, &key, &known) == 0 && known.start_ticks == *start && known.refusing) continue;
            kv_lineage mark = root;
            mark.start_ticks = *start;
            bpf_map_update_elem(fd, &key, &mark, BPF_ANY);
        }
    };
    markAll(folder);
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_directory(error) && !it->is_symlink(error)) markAll(it->path());
}

// Marks a process handed over as blocked, and the processes it has started
// so far (read from its threads' children, not from a walk of every process):
// those it starts from now on the kernel marks at their fork.
void markProcessLineage(int fd, const RunningProcess& process, const std::string& application) {
    const ProcessTable table;
    if (table.startTicks(process.pid) != process.startTicks) return;
    const kv_lineage root = markRoot(fd, process, application, true);
    std::vector<pid_t> pending{process.pid};
    std::set<pid_t> visited;
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        if (!visited.insert(pid).second) continue;
        std::error_code error;
        for (std::filesystem::directory_iterator it(table.root() / std::to_string(pid) / "task", error), end;
             !error && it != end; it.increment(error)) {
            std::ifstream children(it->path() / "children");
            for (pid_t child = 0; children >> child;) {
                const auto start = table.startTicks(child);
                if (!start || visited.count(child)) continue;
                kv_lineage inherited = root;
                inherited.start_ticks = *start;
                const auto key = static_cast<std::uint32_t>(child);
                // A mark the kernel made at the fork stays as it is, unless it only watched.
                kv_lineage known{};
                const bool weaker = bpf_map_lookup_elem(fd, &key, &known) == 0 && known.start_ticks == *start &&
                                    !known.refusing;
                bpf_map_update_elem(fd, &key, &inherited, weaker ? BPF_ANY : BPF_NOEXIST);
                pending.push_back(child);
            }
        }
    }
}

// The unit-name forms of an identity: as it is, and with systemd's escape of '-';
// each with its application's root.
std::vector<std::pair<kv_unit_key, std::uint64_t>> unitKeys(const std::set<std::string>& identities) {
    std::vector<std::pair<kv_unit_key, std::uint64_t>> keys;
    for (const auto& identity : identities) {
        std::string escaped;
        for (const char c : identity) escaped += c == '-' ? std::string("\\x2d") : std::string(1, c);
        for (const std::string* form : {&identity, static_cast<const std::string*>(&escaped)}) {
            kv_unit_key key{};
            std::memcpy(key.name, form->data(), std::min(form->size(), sizeof key.name));
            if (std::none_of(keys.begin(), keys.end(),
                             [&](const auto& k) { return std::memcmp(&k.first, &key, sizeof key) == 0; }))
                keys.emplace_back(key, applicationRoot(identity));
        }
    }
    return keys;
}

// A unit made for a blocked identity: its cgroup's id, its folder and its application's root.
struct UnitCgroup {
    std::uint64_t id = 0;
    std::filesystem::path folder;
    std::uint64_t application = 0;
};

// The cgroups under `top` that are units made for one of the identities.
std::vector<UnitCgroup> unitCgroupsOf(const std::filesystem::path& top, const std::set<std::string>& identities) {
    constexpr std::size_t maximumFolders = 20000;
    std::vector<UnitCgroup> found;
    if (identities.empty()) return found;
    std::error_code error;
    std::size_t visited = 0;
    for (std::filesystem::recursive_directory_iterator it(top, error), end; !error && it != end && visited < maximumFolders;
         it.increment(error), ++visited) {
        if (!it->is_directory(error) || it->is_symlink(error)) continue;
        const auto identity = appIdentityFromCgroup(it->path().filename().string());
        if (!identity || identity->kind == AppIdentity::Kind::executable || !identities.count(identity->id)) continue;
        struct ::stat status {};
        if (::stat(it->path().c_str(), &status) == 0)
            found.push_back(UnitCgroup{status.st_ino, it->path(), applicationRoot(identity->id)});
        // Its descendants are blocked with it.
        it.disable_recursion_pending();
    }
    return found;
}

// The cgroups under `top` nested in one of `blocked` (by id, the folder's inode):
// the kernel refuses their connects with their ancestor's, and their open flows
// end with it.
std::vector<std::uint64_t> cgroupsNestedIn(const std::filesystem::path& top, const std::set<std::uint64_t>& blocked) {
    constexpr std::size_t maximumFolders = 20000;
    std::vector<std::uint64_t> found;
    if (blocked.empty()) return found;
    std::error_code error;
    std::size_t visited = 0;
    // The depth of the blocked folder the walk is in, while it is in one.
    std::optional<int> inside;
    struct ::stat status {};
    if (::stat(top.c_str(), &status) == 0 && blocked.count(status.st_ino)) inside = -1;
    // Only folders count: each cgroup's folder holds some fifty files.
    for (std::filesystem::recursive_directory_iterator it(top, error), end; !error && it != end && visited < maximumFolders;
         it.increment(error)) {
        if (!it->is_directory(error) || it->is_symlink(error)) continue;
        ++visited;
        if (inside && it.depth() <= *inside) inside.reset();
        if (::stat(it->path().c_str(), &status) != 0) continue;
        if (inside)
            found.push_back(status.st_ino);
        else if (blocked.count(status.st_ino))
            inside = it.depth();
    }
    return found;
}

// A program's place as the kernel sees it at exec: its folder and its name
// there, and the same under the folder's parent (the kernel looks there when a
// new folder has taken the old one's place). A folder that is not there yet
// names nothing; its parent still does.
std::vector<kv_path_key> pathKeys(const std::string& path) {
    std::error_code error;
    const auto canonical = std::filesystem::weakly_canonical(path, error);
    if (error || !canonical.has_filename()) return {};
    const auto keyIn = [](const std::filesystem::path& folder, const std::string& below,
                          const std::string& name) -> std::optional<kv_path_key> {
        struct ::stat status {};
        if (::stat(folder.c_str(), &status) != 0) return std::nullopt;
        kv_path_key key{};
        key.dir_dev = kernelDeviceNumber(status.st_dev);
        key.dir_ino = status.st_ino;
        std::memcpy(key.folder, below.data(), std::min(below.size(), sizeof key.folder - 1));
        std::memcpy(key.name, name.data(), std::min(name.size(), sizeof key.name - 1));
        return key;
    };
    std::vector<kv_path_key> keys;
    const auto folder = canonical.parent_path();
    const std::string name = canonical.filename().string();
    if (auto own = keyIn(folder, {}, name)) keys.push_back(*own);
    if (folder.has_filename())
        if (auto above = keyIn(folder.parent_path(), folder.filename().string(), name)) keys.push_back(*above);
    return keys;
}

bool newFlowDrops(const NEFilterNewFlowVerdict& verdict) { return verdict.kind() == NEFilterVerdictKind::drop; }

// A connection found open at the start, listed with its counts at once.
struct AdoptedCounts {
    std::uint64_t cookie = 0;
    std::optional<Date> lastActivity;  // when the stack last saw it move, when it keeps that
};

}  // namespace

std::uint64_t kernelDeviceNumber(std::uint64_t statDevice) {
    return (static_cast<std::uint64_t>(major(statDevice)) << 20) | minor(statDevice);
}

std::uint64_t statDeviceNumber(std::uint64_t kernelDevice) {
    return makedev(static_cast<unsigned>(kernelDevice >> 20), static_cast<unsigned>(kernelDevice & 0xfffff));
}

// Everything that touches the kernel, on one thread: events, statistics,
// verdicts and policy changes run there in order.
class KernelFlowSource::Worker {
public:
    Worker(const Options& options, const KernelPolicyRules& rules)
        : options_(options), backlog_(options.eventBacklogBytes) {
        programs_ = KernelPrograms::load();
        try {
            open(options, rules);
        } catch (...) {
            release();
            throw;
        }
    }

    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake();
        stopReader();
        if (thread_.joinable()) thread_.join();
        if (reader_.joinable()) reader_.join();
        release();
    }

    // Everything but the programs' load; the programs are attached last.
    void open(const Options& options, const KernelPolicyRules& rules) {
        const auto cgroup = options.cgroup ? options.cgroup : cgroup2Mount();
        if (!cgroup) throw KernelProgramsError("No cgroup2 hierarchy is mounted (see /proc/self/mountinfo)");
        cgroup_ = *cgroup;
        sockets_ = programs_->mapFd("sockets");
        destinations_ = programs_->mapFd("destinations");
        knownExecutables_ = programs_->mapFd("known_executables");
        statisticsRound_ = programs_->mapFd("statistics_round");
        sourceIdle_ = programs_->mapFd("source_idle");
        // Fresh sockets' entries start at round 0: the first round is 1, so that they are noted.
        writeRound();
        policy_ = writePolicy(rules);
        const int events = programs_->mapFd("events");
        bpf_map_info info{};
        std::uint32_t infoSize = sizeof info;
        if (bpf_obj_get_info_by_fd(events, &info, &infoSize) == 0) ringBytes_ = info.max_entries;
        ring_ = ring_buffer__new(events, &Worker::onEvent, this, nullptr);
        if (!ring_) throw KernelProgramsError("The flow events cannot be read: " + std::string(std::strerror(errno)));
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        readerStop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        readerEpoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (wake_ < 0 || epoll_ < 0 || readerStop_ < 0 || readerEpoll_ < 0)
            throw KernelProgramsError("The flow source cannot wait: " + std::string(std::strerror(errno)));
        epoll_event wakeEvent{EPOLLIN, {.u32 = 1}};
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &wakeEvent);
        // Edge-triggered: the kernel wakes the reader only when much is waiting;
        // otherwise it looks on its own, once a latency.
        epoll_event ringEvent{EPOLLIN | EPOLLET, {.u32 = 0}};
        epoll_event stopEvent{EPOLLIN, {.u32 = 1}};
        ::epoll_ctl(readerEpoll_, EPOLL_CTL_ADD, events, &ringEvent);
        ::epoll_ctl(readerEpoll_, EPOLL_CTL_ADD, readerStop_, &stopEvent);
        programs_->attach(*cgroup);
    }

    void release() {
        programs_->detach();
        if (ring_) ring_buffer__free(std::exchange(ring_, nullptr));
        if (wake_ >= 0) ::close(std::exchange(wake_, -1));
        if (epoll_ >= 0) ::close(std::exchange(epoll_, -1));
        if (readerStop_ >= 0) ::close(std::exchange(readerStop_, -1));
        if (readerEpoll_ >= 0) ::close(std::exchange(readerEpoll_, -1));
    }

    void setSettings(const std::optional<NEFilterSettings>& settings) {
        std::lock_guard lock(mutex_);
        settings_ = settings ? std::make_shared<const NEFilterSettings>(*settings) : nullptr;
    }

    void start(std::weak_ptr<NEFilterDataProvider> provider) {
        std::lock_guard lock(mutex_);
        if (thread_.joinable()) return;
        provider_ = std::move(provider);
        thread_ = std::thread([this] { run(); });
        reader_ = std::thread([this] { readLoop(); });
    }

    void post(std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(work));
        }
        wake();
    }

    void flush() {
        {
            std::lock_guard lock(mutex_);
            if (!thread_.joinable() || stopping_) return;
        }
        std::mutex done;
        std::condition_variable signal;
        bool finished = false;
        post([&] {
            std::lock_guard lock(done);
            finished = true;
            signal.notify_all();
        });
        std::unique_lock lock(done);
        signal.wait(lock, [&] { return finished; });
    }

    struct Policy {
        ExeKeys blocked, exempt;
        std::set<std::uint64_t> cgroups;
        bool lockdown = false;

        bool refuses(const kv_exe_key& executable, std::uint64_t cgroup) const {
            if (exempt.count(executable)) return false;
            return lockdown || blocked.count(executable) || cgroups.count(cgroup);
        }
    };

    // Writes the maps (any thread); endRefusedFlows, on the thread, ends the
    // live flows the rules now refuse.
    Policy writePolicy(const KernelPolicyRules& rules) {
        // Each blocked file and place with the root of the application that refuses it (0: none known).
        const auto rootOf = [&](const ExecutableFile& file) -> std::uint64_t {
            const auto found = rules.blockedExecutableApplications.find(file);
            return found == rules.blockedExecutableApplications.end() ? 0 : applicationRoot(found->second);
        };
        std::vector<kv_exe_key> blocked, exempt;
        std::vector<std::pair<kv_exe_key, std::uint64_t>> blockedEntries;
        for (const auto& file : rules.blockedExecutables) blockedEntries.emplace_back(kernelKey(file), rootOf(file));
        // The files at the blocked places now (the kernel adds those run there later).
        std::vector<std::pair<kv_path_key, std::uint64_t>> places;
        for (const auto& path : rules.blockedPaths) {
            const auto file = ExecutableFile::at(path);
            const std::uint64_t root = file ? rootOf(*file) : 0;
            for (const auto& key : pathKeys(path)) places.emplace_back(key, root);
            if (file) blockedEntries.emplace_back(kernelKey(*file), root);
        }
        for (const auto& entry : blockedEntries) blocked.push_back(entry.first);
        for (const auto& file : rules.exemptExecutables) exempt.push_back(kernelKey(file));
        // The filter program itself is never refused: it must reach its peers.
        if (const auto self = ExecutableFile::at("/proc/self/exe")) exempt.push_back(kernelKey(*self));
        // Each blocked cgroup with its application's root: what is forked there carries its lineage.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> cgroupEntries;
        for (const auto id : rules.blockedCgroups) {
            const auto found = rules.blockedCgroupApplications.find(id);
            cgroupEntries.emplace_back(id, found == rules.blockedCgroupApplications.end() ? 0 : applicationRoot(found->second));
        }
        const auto units = unitCgroupsOf(cgroup_, rules.blockedUnitIdentities);
        for (const auto& unit : units) cgroupEntries.emplace_back(unit.id, unit.application);
        std::vector<std::uint64_t> cgroups;
        for (const auto& entry : cgroupEntries) cgroups.push_back(entry.first);
        std::vector<kv_scoped_exe_key> spared, scopedRefused;
        for (const auto& scoped : rules.lineageSparedExecutables) spared.push_back(scopedKey(scoped));
        for (const auto& scoped : rules.lineageRefusedExecutables) scopedRefused.push_back(scopedKey(scoped));
        LineageRoots roots;
        roots.blockedProcesses = &rules.blockedProcesses;
        roots.watchedProcesses = &rules.watchedProcesses;
        for (const auto& [key, root] : blockedEntries) roots.blockedExecutables.emplace(key, root);
        std::vector<std::pair<kv_exe_key, std::uint64_t>> watchedEntries;
        for (const auto& [file, application] : rules.watchedExecutables) {
            watchedEntries.emplace_back(kernelKey(file), applicationRoot(application));
            roots.watchedExecutables.emplace(kernelKey(file), applicationRoot(application));
        }
        // A blocked application's lineage may outlive its processes: kept while it is blocked; a
        // watched one while its application holds its rules.
        const bool lineage = !blocked.empty() || !places.empty() || !rules.blockedProcesses.empty() ||
                             !rules.blockedApplications.empty() || !watchedEntries.empty() ||
                             !rules.watchedProcesses.empty() || !rules.watchedApplications.empty();
        const std::uint32_t zero = 0;
        const int lineages = programs_->mapFd("blocked_lineage");
        // Exemptions first, lockdown last: at no moment is an exempt executable refused.
        replaceMapKeys(programs_->mapFd("exempt_executables"), exempt);
        // Scoped refusals before the marks that bring them into force, spares before the marks lose theirs.
        replaceMapKeys(programs_->mapFd("lineage_spared_executables"), spared);
        replaceMapKeys(programs_->mapFd("lineage_refused_executables"), scopedRefused);
        replaceMapEntries(programs_->mapFd("watched_executables"), watchedEntries);
        // The handed-over processes are marked before any file is refused: once one
        // is (a program of the rules refused at its connect), what those processes
        // start is in their lineage too. The walk below finds what they started before.
        if (lineage) {
            kv_settings now{};
            if (bpf_map_lookup_elem(programs_->mapFd("settings"), &zero, &now) == 0) {
                now.rules |= KV_RULES_BLOCKED_LINEAGES;
                now.ns_per_tick = nanosecondsPerTick();
                bpf_map_update_elem(programs_->mapFd("settings"), &zero, &now, BPF_ANY);
            }
            markHandedOver(lineages, rules.watchedProcesses, false);
            markHandedOver(lineages, rules.blockedProcesses, true);
        }
        replaceMapEntries(programs_->mapFd("blocked_executables"), blockedEntries);
        replaceMapEntries(programs_->mapFd("blocked_units"), unitKeys(rules.blockedUnitIdentities));
        replaceMapEntries(programs_->mapFd("blocked_paths"), places);
        replaceMapEntries(programs_->mapFd("blocked_cgroups"), cgroupEntries);
        ExeKeys blockedKeys(blocked.begin(), blocked.end());
        dropLiftedLineages(lineages, blockedKeys, applicationRoots(rules), watchedRoots(rules));
        releaseProcesses(lineages, handedOver_, rules.blockedProcesses, true);
        releaseProcesses(lineages, watchedHandedOver_, rules.watchedProcesses, false);
        handedOver_ = rules.blockedProcesses;
        watchedHandedOver_ = rules.watchedProcesses;
        std::uint32_t present = 0;
        if (!blocked.empty()) present |= KV_RULES_BLOCKED_EXECUTABLES;
        if (!cgroups.empty()) present |= KV_RULES_BLOCKED_CGROUPS;
        // Units made from now on are blocked by the kernel as they are made.
        if (!rules.blockedUnitIdentities.empty()) present |= KV_RULES_BLOCKED_UNITS | KV_RULES_BLOCKED_CGROUPS;
        if (!places.empty()) present |= KV_RULES_BLOCKED_PATHS | KV_RULES_BLOCKED_EXECUTABLES;
        if (!watchedEntries.empty()) present |= KV_RULES_WATCHED_EXECUTABLES;
        if (lineage) present |= KV_RULES_BLOCKED_LINEAGES;
        kv_settings settings{rules.fullLockdown ? 1u : 0u, present, nanosecondsPerTick()};
        bpf_map_update_elem(programs_->mapFd("settings"), &zero, &settings, BPF_ANY);
        // After the settings: from here the kernel marks new forks, the walk finds the older ones.
        if (lineage) markRunningLineages(lineages, roots);
        auto blockedCgroups = rules.blockedCgroups;
        blockedCgroups.insert(cgroups.begin(), cgroups.end());
        // Units made between the first look and the map's replacement. The
        // processes in the units carry their application's lineage, so that a
        // move to another cgroup does not take them out.
        for (const auto& unit : unitCgroupsOf(cgroup_, rules.blockedUnitIdentities)) {
            bpf_map_update_elem(programs_->mapFd("blocked_cgroups"), &unit.id, &unit.application, BPF_ANY);
            blockedCgroups.insert(unit.id);
            if (lineage) markProcessesIn(lineages, unit.folder, unit.application);
        }
        const auto nested = cgroupsNestedIn(cgroup_, blockedCgroups);
        blockedCgroups.insert(nested.begin(), nested.end());
        return Policy{std::move(blockedKeys), ExeKeys(exempt.begin(), exempt.end()), std::move(blockedCgroups),
                      rules.fullLockdown};
    }

    // Adds processes and cgroups to the maps (any thread, as writePolicy):
    // the cgroups the live flows may now be refused by.
    std::set<std::uint64_t> addPolicy(const KernelPolicyRules& added) {
        for (const auto id : added.blockedCgroups) {
            const auto found = added.blockedCgroupApplications.find(id);
            const std::uint64_t root = found == added.blockedCgroupApplications.end() ? 0 : applicationRoot(found->second);
            bpf_map_update_elem(programs_->mapFd("blocked_cgroups"), &id, &root, BPF_ANY);
        }
        const std::uint32_t zero = 0;
        kv_settings settings{};
        if (bpf_map_lookup_elem(programs_->mapFd("settings"), &zero, &settings) != 0) return {};
        if (!added.blockedCgroups.empty()) settings.rules |= KV_RULES_BLOCKED_CGROUPS;
        if (!added.blockedProcesses.empty()) settings.rules |= KV_RULES_BLOCKED_LINEAGES;
        bpf_map_update_elem(programs_->mapFd("settings"), &zero, &settings, BPF_ANY);
        // After the settings: from here the kernel marks their new forks.
        const int lineages = programs_->mapFd("blocked_lineage");
        for (const auto& [process, application] : added.blockedProcesses)
            markProcessLineage(lineages, process, application);
        handedOver_.insert(added.blockedProcesses.begin(), added.blockedProcesses.end());
        return added.blockedCgroups;
    }

    void endFlowsInCgroups(const std::set<std::uint64_t>& cgroups) {
        if (cgroups.empty()) return;
        policy_.cgroups.insert(cgroups.begin(), cgroups.end());
        endRefusedFlows(std::move(policy_));
    }

    void endRefusedFlows(Policy policy) {
        policy_ = std::move(policy);
        std::vector<FlowKey> refused;
        for (const auto& flow : flows_) {
            const FlowOrigin& origin = origins_[flow.origin];
            if (policy_.refuses(origin.executable, origin.cgroup)) refused.push_back(flow.key());
        }
        for (const auto& key : refused) {
            kernelFlowSourceLog().info("Ending flow {}/{}: its application is blocked now", key.first, key.second);
            end(key, true);
        }
    }

    Counters counters() {
        Counters result;
        const int fd = programs_->mapFd("counters");
        const std::pair<std::uint32_t, std::uint64_t Counters::*> slots[] = {
            {KV_COUNTER_DROPPED_EVENTS, &Counters::droppedEvents},
            {KV_COUNTER_DENIED, &Counters::refused},
            {KV_COUNTER_NEW_EXECUTABLE_WAKEUPS, &Counters::newExecutableWakeUps},
            {KV_COUNTER_QUIET_WAKEUPS, &Counters::quietWakeUps},
        };
        for (const auto& [slot, field] : slots) {
            std::uint64_t value = 0;
            bpf_map_lookup_elem(fd, &slot, &value);
            result.*field = value;
        }
        result.droppedEvents += droppedInProcess_.load();
        std::lock_guard lock(mutex_);
        clockid_t clock;
        timespec used{};
        if (thread_.joinable() && ::pthread_getcpuclockid(thread_.native_handle(), &clock) == 0 &&
            ::clock_gettime(clock, &used) == 0)
            result.threadCpuSeconds = static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
        result.liveFlows = liveFlowCount_;
        result.statisticsRounds = statisticsRounds_;
        result.looks = looks_.load(std::memory_order_relaxed);
        result.socketsReadLastRound = socketsReadLastRound_;
        result.sweptSockets = sweptSockets_;
        result.knownExecutables = knownExecutableCount_;
        result.namespaces = namespaceCount_;
        result.refusalsReported = refusedReported_;
        return result;
    }

    void updateFlow(FlowKey key, NEFilterVerdictKind kind, bool report) {
        post([this, key, kind, report] {
            LiveFlow* found = flows_.find(key);
            if (!found) return;
            if (kind == NEFilterVerdictKind::drop) {
                end(key, true);
                return;
            }
            found->report = found->report || report;
            if (kind != NEFilterVerdictKind::pause) found->paused = false;
        });
    }

    void resume(FlowKey key, bool drop, bool report) {
        post([this, key, drop, report] {
            LiveFlow* found = flows_.find(key);
            if (!found || !found->paused) {
                kernelFlowSourceLog().error("Resume of flow {}/{} that is not paused, ignored", key.first, key.second);
                return;
            }
            found->paused = false;
            found->report = report;
            if (drop) end(key, true);
        });
    }

private:
    // On whichever thread reads the ring (under ringMutex_): the event waits in the backlog.
    static int onEvent(void* context, void* data, std::size_t size) {
        auto* self = static_cast<Worker*>(context);
        if (!self->backlog_.push(data, size)) self->droppedInProcess_.fetch_add(1);
        return 0;
    }

    // Reads what the ring holds into the backlog, while the backlog has room for a
    // whole ring (or half of it, when it is smaller); otherwise the kernel keeps the
    // events, and counts what it cannot keep. The number of events read.
    int readRing() {
        std::lock_guard lock(ringMutex_);
        if (backlog_.freeBytes() < std::min(ringBytes_, options_.eventBacklogBytes / 2)) return 0;
        return ring_buffer__consume(ring_);
    }

    // The ring's own thread, for bursts: the kernel wakes it only when much is
    // waiting, and it reads the ring into the backlog then, also while the source's
    // thread is busy handing flows over. The regular looks are the source's own.
    void readLoop() {
        while (!stopping()) {
            epoll_event ready[2];
            const int count = ::epoll_wait(readerEpoll_, ready, 2, -1);
            for (int i = 0; i < count; ++i)
                if (ready[i].data.u32 == 1) return;
            if (readRing() > 0) wake();
        }
    }

    void stopReader() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(readerStop_, &one, sizeof one);
    }

    // One event off the backlog.
    void handleEvent(const std::uint8_t* data, std::size_t size) {
        std::uint32_t kind = 0;
        if (size < sizeof kind) return;
        std::memcpy(&kind, data, sizeof kind);
        if (kind == KV_EVENT_NEW_FLOW && size >= KV_EVENT_SIZE_WITHOUT_PATH) {
            // Most events end before the path; they never claim one.
            kv_event event;
            std::memcpy(&event, data, std::min(size, sizeof event));
            if (size < sizeof event) event.path_components = 0;
            newFlow(event);
        } else if (kind == KV_EVENT_CLOSED && size >= sizeof(kv_closed)) {
            kv_closed event;
            std::memcpy(&event, data, sizeof event);
            kv_flow_bytes last{};
            last.family = event.socket_family;
            last.local_port = event.local_port;
            std::memcpy(last.local_addr, event.local_addr, sizeof last.local_addr);
            closed(event.cookie, event.bytes_in, event.bytes_out, last);
        } else if (kind == KV_EVENT_MOVED && size >= sizeof(kv_moved)) {
            kv_moved note;
            std::memcpy(&note, data, sizeof note);
            movedCookies_.push_back(note.cookie);
        } else if (kind == KV_EVENT_REFUSED && size >= KV_REFUSED_SIZE_WITHOUT_PATH) {
            kv_refused event;
            std::memcpy(&event, data, std::min(size, sizeof event));
            if (size < sizeof event) event.flow.path_components = 0;
            refusedAttempts(event);
        } else if (kind == KV_EVENT_REFUSED_ENDED && size >= sizeof(kv_refused_ended)) {
            // The kernel counted them after the process's last event: told at its end.
            kv_refused_ended ended;
            std::memcpy(&ended, data, sizeof ended);
            kernelFlowSourceLog().info("Refused {} more attempt(s) of process {} in its last round", ended.attempts,
                                       ended.tgid);
        }
    }

    // The number of events handled.
    std::size_t handleBacklog() {
        std::size_t handled = 0;
        backlog_.drain([this, &handled](const std::uint8_t* data, std::size_t size) {
            handleEvent(data, size);
            ++handled;
        });
        return handled;
    }

    // New flows are handed over once the events read with theirs are handled: a
    // socket that sent and closed in the meantime names its local end in its close.
    // The ring's thread keeps reading while a burst is handed over: a flow handed
    // over takes far longer than its event is read, and a full ring loses events.
    // The number of events handled.
    std::size_t consume() {
        std::size_t handled = 0;
        for (;;) {
            readRing();
            handled += handleBacklog();
            if (undelivered_.empty()) {
                // Read again after they were found closed, and still no close (lost
                // to a full ring, or held in it): handed over without their local end.
                for (const auto& key : std::exchange(closeSought_, {})) deliver(key);
                return handled;
            }
            for (const auto& key : std::exchange(undelivered_, {})) deliver(key);
        }
    }

    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
    }

    bool stopping() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    std::shared_ptr<NEFilterDataProvider> provider() {
        std::lock_guard lock(mutex_);
        return stopping_ ? nullptr : provider_.lock();
    }

    void run() {
        adoptOpenSockets();
        using Clock = std::chrono::steady_clock;
        const auto latency = std::max(options_.eventLatency, std::chrono::milliseconds(1));
        // The thread looks at the ring once a latency after its last look, and
        // sooner when woken: by posted work, or by the ring's thread after a burst.
        // The statistics rounds ride on the looks: no wake-up of their own. A look
        // that found nothing leaves the ring to the kernel: its first event wakes
        // the ring's thread, which wakes this one; until then only the rounds run.
        auto nextLook = Clock::now() + latency;
        auto nextStatistics = Clock::now() + options_.statisticsInterval;
        auto nextSweep = Clock::now() + options_.socketSweepInterval;
        bool idle = false;
        while (!stopping()) {
            const auto until = idle ? nextStatistics : nextLook;
            const auto untilLook = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            const int wait = static_cast<int>(std::clamp<long long>(untilLook, 0, 60'000));
            epoll_event ready[2];
            const int count = ::epoll_wait(epoll_, ready, 2, wait);
            for (int i = 0; i < count; ++i) {
                if (ready[i].data.u32 != 1) continue;
                std::uint64_t drained = 0;
                [[maybe_unused]] auto read = ::read(wake_, &drained, sizeof drained);
                // By an event (whose kernel program cleared the mark) or by posted work.
                idle = false;
            }
            // Everything this look hands over is one batch: the provider sends what it changed once.
            const FilterEventBatch batch(provider());
            std::size_t handled = consume();
            handled += runTasks();
            looks_.fetch_add(1, std::memory_order_relaxed);
            const auto now = Clock::now();
            nextLook = now + latency;
            if (now >= nextStatistics) {
                publishStatistics();
                nextStatistics = now + options_.statisticsInterval;
                if (now >= nextSweep) {
                    sweepSockets();
                    nextSweep = now + options_.socketSweepInterval;
                }
            }
            // A round's own timeout leaves the mark set: no event came meanwhile, or the
            // ring's thread would have woken this one.
            if (handled == 0 && !idle) idle = waitForTheRing();
        }
    }

    // After a look that found nothing: true when the kernel will wake the thread at
    // the next event. Events that came before the mark are looked at as usual (the
    // mark left behind costs one early look at most).
    bool waitForTheRing() {
        const std::uint32_t zero = 0, one = 1;
        if (bpf_map_update_elem(sourceIdle_, &zero, &one, BPF_ANY) != 0) return false;
        return readRing() == 0 && backlog_.usedBytes() == 0;
    }

    // The number of tasks run.
    std::size_t runTasks() {
        for (std::size_t ran = 0;; ++ran) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) return ran;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // Events that came first are handled first: a verdict never overtakes its flow.
            consume();
            task();
        }
    }

    // The flows of one executable share its path's text.
    SharedText executablePath(const kv_event& event) {
        const kv_exe_key key{event.owner.exe_dev, event.owner.exe_ino};
        std::string walked = walkedExecutablePath(event);
        const auto found = executables_.find(key);
        if (!walked.empty()) {
            // Walked again (the first flows of an executable come before the kernel knows it).
            if (found != executables_.end() && found->second == walked) return found->second;
            return remember(key, SharedText(std::move(walked)));
        }
        if (found != executables_.end()) return found->second;
        // The kernel did not walk it: the path was known once and forgotten since.
        std::error_code error;
        const auto path = std::filesystem::read_symlink("/proc/" + std::to_string(event.owner.tgid) + "/exe", error);
        if (error) return {};
        const auto file = ExecutableFile::at(path);
        if (!file || kernelDeviceNumber(file->device) != key.dev || file->inode != key.ino) return {};
        return remember(key, SharedText(path.string()));
    }

    SharedText remember(const kv_exe_key& key, SharedText path) {
        if (executables_.size() >= maxKnownExecutables) {
            for (const auto& [old, unused] : executables_) bpf_map_delete_elem(knownExecutables_, &old);
            executables_.clear();
        }
        executables_[key] = path;
        const std::uint8_t one = 1;
        bpf_map_update_elem(knownExecutables_, &key, &one, BPF_ANY);
        std::lock_guard lock(mutex_);
        knownExecutableCount_ = executables_.size();
        return path;
    }

    // Attempts the policy refused in the kernel: the provider hears of them as
    // a refused attempt (a flow that ended at once, with nothing moved), so that
    // the application is listed with it, blocked, to where it tried to go. Each
    // stands for the process's attempts of a statistics round (the kernel
    // counts the others); no socket lives on, so nothing here keeps it.
    void refusedAttempts(const kv_refused& refused) {
        kv_event event = refused.flow;
        // Its own identity: no socket's cookie (the kernel's count from 1 never gets this high).
        event.cookie = refusedCookies | ++refusedSequence_;
        const auto flow = socketFlowFor(event, executablePath(event));
        kernelFlowSourceLog().info("Refused {} attempt(s) of process {} to reach {}", refused.attempts,
                                   event.owner.tgid, flow->remoteEndpoint() ? flow->remoteEndpoint()->hostname : "?");
        std::shared_ptr<const NEFilterSettings> settings;
        {
            std::lock_guard lock(mutex_);
            settings = settings_;
            refusedReported_ += 1;
        }
        const NEFilterAction action = settings ? settings->action(*flow) : NEFilterAction::allow;
        auto provider = action == NEFilterAction::filterData ? this->provider() : nullptr;
        if (!provider) return;
        // Dropped: the provider has ended it as a refusal. Otherwise it hears of its end.
        if (newFlowDrops(provider->handleNewFlow(flow))) return;
        provider->handleReport(NEFilterReport{flow, NEFilterReportEvent::flowClosed, 0, 0});
    }

    void newFlow(const kv_event& event) {
        const FlowKey key{event.cookie, event.destination};
        if (flows_.contains(key)) return;
        LiveFlow live;
        live.cookie = event.cookie;
        live.destination = event.destination;
        live.flow = socketFlowFor(event, executablePath(event));
        live.origin = origins_.hold(
            {kv_exe_key{event.owner.exe_dev, event.owner.exe_ino}, event.owner.cgroup_id, event.netns_cookie});
        live.family = event.socket_family;
        live.protocol = static_cast<std::uint8_t>(event.protocol);
        live.unconnected = event.unconnected != 0;
        // The destination as the socket names it: an IPv4 one of an IPv6 socket is IPv4-mapped.
        if (event.socket_family == AF_INET6 && event.family == AF_INET) {
            live.remote[10] = live.remote[11] = 0xff;
            std::memcpy(live.remote.data() + 12, event.remote_addr, 4);
        } else {
            std::memcpy(live.remote.data(), event.remote_addr, 16);
        }
        live.remotePort = event.remote_port;
        if (!destroyer_.learnNamespace(event.netns_cookie, static_cast<pid_t>(event.owner.tgid)))
            kernelFlowSourceLog().info("Flow {}: its network namespace is gone, it cannot be ended", event.cookie);
        namespaceUsers_[event.netns_cookie]++;
        flows_.insert(std::move(live));
        undelivered_.push_back(key);
        noteCounts();
    }

    // Sockets the cgroup's processes opened before the programs attached: the
    // connected ones become flows like those the programs report (ended when the
    // policy refuses their process), the others get their holder as their maker.
    void adoptOpenSockets() {
        std::vector<AdoptedCounts> listed;
        for (const auto& open : openSocketsOf(cgroup_)) {
            const auto adopted = adoptedSocket(open);
            if (!adopted) continue;
            // One the programs know already (made or connected since they attached) is theirs.
            if (bpf_map_update_elem(sockets_, &open.cookie, &adopted->entry, BPF_NOEXIST) != 0 || !adopted->newFlow)
                continue;
            newFlow(*adopted->newFlow);
            // Its bytes from before the start moved before any round: read once.
            unreadCookies_.push_back(open.cookie);
            // The stack knows when a TCP connection last moved; a UDP socket's last datagram is not kept.
            std::optional<Date> lastActivity;
            if (open.idleMilliseconds) lastActivity = Clock::currentNow() - *open.idleMilliseconds / 1000.0;
            listed.push_back({open.cookie, lastActivity});
        }
        if (!listed.empty())
            kernelFlowSourceLog().info("Listed {} flow(s) open before the filter started", listed.size());
        consume();
        endRefusedFlows(policy_);
        reportAdoptedCounts(listed);
    }

    // A connection found open has moved bytes already: they go with its listing,
    // not a statistics round later, so that it is never shown idle and empty.
    // Their last activity is the stack's, when it knows it: not the moment the filter started.
    void reportAdoptedCounts(const std::vector<AdoptedCounts>& adopted) {
        auto provider = this->provider();
        for (const auto& [cookie, lastActivity] : adopted) {
            kv_socket socket{};
            if (bpf_map_lookup_elem(sockets_, &cookie, &socket) != 0) continue;
            for (const auto& key : flowsOfSocket(cookie)) {
                LiveFlow* flow = flows_.find(key);
                // Only a flow that reports takes the counts now; the round reads the others.
                if (flow && flow->delivered && flow->report && !flow->paused)
                    refresh(key, *flow, socket.bytes, provider, lastActivity);
            }
        }
    }

    // The provider hears of the flow (once).
    void deliver(const FlowKey& key) {
        const std::uint64_t cookie = key.first;
        LiveFlow* found = flows_.find(key);
        if (!found || found->delivered) return;
        LiveFlow& flow = *found;
        // A connect is seen before the stack binds the socket; its first packet (sent
        // by the time the ring is read) names the local end the flow is shown with.
        // One not sent yet names it to the next statistics round.
        if (kv_socket socket{}; !flow.flow->hasLocalEndpoint()) {
            if (bpf_map_lookup_elem(sockets_, &cookie, &socket) != 0) {
                // Closed since the ring was read: the kernel put its close, which names
                // the local end, in the ring before the entry went. Read that first.
                if (!flow.closeSought) {
                    flow.closeSought = true;
                    closeSought_.push_back(key);
                    return;
                }
                goneSockets_.push_back(cookie);  // its close event is awaited
            } else if (socket.bytes.local_port)
                flow.flow->setLocalEndpoint(packedSocketLocalEndpoint(socket.bytes));
            else
                unreadCookies_.push_back(cookie);
        }
        flow.delivered = true;
        std::shared_ptr<const NEFilterSettings> settings;
        {
            std::lock_guard lock(mutex_);
            settings = settings_;
        }
        const NEFilterAction action = settings ? settings->action(*flow.flow) : NEFilterAction::allow;
        if (action == NEFilterAction::drop) {
            end(key, true);
            return;
        }
        auto provider = action == NEFilterAction::filterData ? this->provider() : nullptr;
        if (!provider) return;
        const auto verdict = provider->handleNewFlow(flow.flow);
        flow.report = verdict.shouldReport();
        if (verdict.kind() == NEFilterVerdictKind::pause) flow.paused = true;
        if (newFlowDrops(verdict)) end(key, true);
    }

    // The socket ended: every flow of it does (the close carries the first destination's counts).
    // `last`: where its packets left from.
    void closed(std::uint64_t cookie, std::uint64_t in, std::uint64_t out, const kv_flow_bytes& last) {
        for (const auto& key : flowsOfSocket(cookie)) {
            LiveFlow* found = flows_.find(key);
            if (!found) continue;
            if (!found->delivered) {
                if (last.local_port && !found->flow->hasLocalEndpoint())
                    found->flow->setLocalEndpoint(packedSocketLocalEndpoint(last));
                found->closeSought = true;  // this is its close: handed over now, whatever it names
                deliver(key);
                found = flows_.find(key);
                if (!found) continue;
            }
            if (key.second == 0) {
                found->in = in;
                found->out = out;
            }
            end(key, false);
        }
        forgetRefusedDestinations(cookie);
    }

    std::vector<FlowKey> flowsOfSocket(std::uint64_t cookie) const { return flows_.keysOf(cookie); }

    kv_destination_key destinationKey(const FlowKey& key, const LiveFlow& flow) const {
        kv_destination_key destination{};
        destination.cookie = key.first;
        std::memcpy(destination.addr, flow.remote.data(), 16);
        destination.port = flow.remotePort;
        return destination;
    }

    // The refused destinations of a socket that ended: their entries go with it.
    void forgetRefusedDestinations(std::uint64_t cookie) {
        const auto [first, last] = refusedDestinations_.equal_range(cookie);
        for (auto it = first; it != last; ++it) bpf_map_delete_elem(destinations_, &it->second);
        refusedDestinations_.erase(first, last);
    }

    // The flow leaves: dropped ones are destroyed in the kernel (a destination a
    // UDP socket sends to by address is refused from then on, the socket lives),
    // every one reports its end when it asked for reports.
    void end(const FlowKey& key, bool drop) {
        const std::uint64_t cookie = key.first;
        std::optional<LiveFlow> taken = flows_.take(key);
        if (!taken) return;
        LiveFlow& flow = *taken;
        const std::uint64_t netns = origins_[flow.origin].netns;
        origins_.release(flow.origin);
        const kv_destination_key destination = destinationKey(key, flow);
        kv_destination counted{};
        if (key.second != 0 && bpf_map_lookup_elem(destinations_, &destination, &counted) == 0) {
            flow.in = counted.bytes_in;
            flow.out = counted.bytes_out;
        }
        // The socket's entry stays until the kernel ends it: the socket is not made a new flow again.
        kv_socket socket{};
        const bool open = drop && bpf_map_lookup_elem(sockets_, &cookie, &socket) == 0;
        if (open && flow.unconnected) {
            counted.index = key.second;
            counted.refused = 1;
            bpf_map_update_elem(destinations_, &destination, &counted, BPF_ANY);
            refusedDestinations_.emplace(cookie, destination);
            if (key.second == 0) {
                flow.in = socket.bytes.bytes_in;
                flow.out = socket.bytes.bytes_out;
            }
        } else if (open) {
            const kv_flow_bytes& bytes = socket.bytes;
            SocketTuple tuple;
            tuple.family = flow.family;
            tuple.protocol = flow.protocol;
            tuple.cookie = cookie;
            std::memcpy(tuple.local.data(), bytes.local_addr, 16);
            std::memcpy(tuple.remote.data(), flow.remote.data(), 16);
            tuple.localPort = bytes.local_port;
            tuple.remotePort = flow.remotePort;
            if (key.second == 0) {
                flow.in = bytes.bytes_in;
                flow.out = bytes.bytes_out;
            }
            if (const int error = destroyer_.destroy(netns, tuple); error && error != ENOENT)
                kernelFlowSourceLog().error("Flow {} cannot be ended: {}", cookie, std::strerror(error));
        }
        if (key.second != 0 && !(open && flow.unconnected)) bpf_map_delete_elem(destinations_, &destination);
        if (flow.report)
            if (auto provider = this->provider())
                provider->handleReport(NEFilterReport{flow.flow, NEFilterReportEvent::flowClosed, flow.in, flow.out});
        if (--namespaceUsers_[netns] == 0) forgetIdleNamespaces();
        noteCounts();
    }

    // Namespaces without flows keep their diagnostic socket while they are few:
    // a busy namespace would otherwise make one for every short flow.
    void forgetIdleNamespaces() {
        if (destroyer_.namespaceCount() <= maxIdleNamespaces) return;
        for (auto user = namespaceUsers_.begin(); user != namespaceUsers_.end();) {
            if (user->second == 0) {
                destroyer_.forgetNamespace(user->first);
                user = namespaceUsers_.erase(user);
            } else {
                ++user;
            }
        }
    }

    // Counts of every reporting flow whose bytes moved. The kernel notes the
    // sockets that moved (once a round each), so an idle flow costs nothing
    // here. When the kernel lost something (a full ring or a full map), every
    // flow is read once: flows whose counters left the kernel without a close
    // event end then, and moves that were not noted are caught up.
    void publishStatistics() {
        // Taken before the round turns: a socket that moves in between is noted
        // in the next round, and read in this one after its move.
        readRing();
        handleBacklog();
        const std::vector<std::uint64_t> movedCookies = std::exchange(movedCookies_, {});
        ++round_;
        writeRound();
        const std::uint64_t lost = lostCount();
        std::size_t read = 0;
        if (lost != lostSeen_) {
            lostSeen_ = lost;
            read = readEveryFlow();
        } else {
            auto provider = this->provider();
            std::vector<std::uint64_t> cookies = movedCookies;
            cookies.insert(cookies.end(), unreadCookies_.begin(), unreadCookies_.end());
            std::sort(cookies.begin(), cookies.end());
            cookies.erase(std::unique(cookies.begin(), cookies.end()), cookies.end());
            // A socket found gone in the last round whose close has still not come
            // never sends it: its flows end now, as after a loss.
            for (const auto cookie : std::exchange(goneSockets_, {})) {
                for (const auto& key : flowsOfSocket(cookie)) end(key, false);
                forgetRefusedDestinations(cookie);
            }
            for (const auto cookie : cookies) {
                const auto keys = flowsOfSocket(cookie);
                if (keys.empty()) continue;
                kv_socket socket{};
                ++read;
                if (bpf_map_lookup_elem(sockets_, &cookie, &socket) != 0) {
                    goneSockets_.push_back(cookie);  // its close event is on its way
                    continue;
                }
                for (const auto& key : keys)
                    if (LiveFlow* flow = flows_.find(key)) refresh(key, *flow, socket.bytes, provider);
            }
        }
        unreadCookies_.clear();
        std::lock_guard lock(mutex_);
        ++statisticsRounds_;
        socketsReadLastRound_ = read;
    }

    // The flows of sockets that went without a close (see SocketSweep) end as if it had come. TCP
    // connections are left out: their close comes from their state changes, and one the
    // application closed outlives its last holder while the stack finishes it.
    void sweepSockets() {
        std::vector<std::uint64_t> swept;
        kv_socket socket{};
        for (const auto& flow : flows_) {
            const std::uint64_t cookie = flow.key().first;
            if (!swept.empty() && swept.back() == cookie) continue;
            if (bpf_map_lookup_elem(sockets_, &cookie, &socket) == 0 && socket.bytes.protocol != IPPROTO_TCP)
                swept.push_back(cookie);
        }
        std::sort(swept.begin(), swept.end());
        swept.erase(std::unique(swept.begin(), swept.end()), swept.end());
        if (swept.empty()) {
            sweep_.clear();
            return;
        }
        const auto held = heldSockets(*programs_);
        if (!held) return;
        std::size_t ended = 0;
        for (const auto cookie : sweep_.gone(swept, *held)) {
            // The entry's removal decides: a close the kernel sends meanwhile removes it first.
            if (bpf_map_lookup_elem(sockets_, &cookie, &socket) != 0 || bpf_map_delete_elem(sockets_, &cookie) != 0)
                continue;
            {
                // Counted before the provider hears of the end: whoever hears it finds it counted.
                std::lock_guard lock(mutex_);
                ++sweptSockets_;
            }
            closed(cookie, socket.bytes.bytes_in, socket.bytes.bytes_out, socket.bytes);
            ++ended;
        }
        if (ended > 0)
            kernelFlowSourceLog().info("Ended the flows of {} socket(s) that closed without a word from the kernel", ended);
    }

    // Every flow's counts, and the end of those whose socket left the kernel unseen.
    std::size_t readEveryFlow() {
        std::vector<std::uint64_t> vanished;
        auto provider = this->provider();
        std::size_t read = 0;
        std::uint64_t last = 0;
        kv_socket socket{};
        bool present = false;
        // A socket's flows lie apart in the table: one whose later flows come after
        // another socket's is read again.
        for (auto& flow : flows_) {
            const FlowKey key = flow.key();
            if (read == 0 || key.first != last) {
                last = key.first;
                ++read;
                present = bpf_map_lookup_elem(sockets_, &key.first, &socket) == 0;
            }
            if (!present) {
                if (vanished.empty() || vanished.back() != key.first) vanished.push_back(key.first);
                continue;
            }
            refresh(key, flow, socket.bytes, provider);
        }
        std::sort(vanished.begin(), vanished.end());
        vanished.erase(std::unique(vanished.begin(), vanished.end()), vanished.end());
        for (const auto cookie : vanished) {
            for (const auto& key : flowsOfSocket(cookie)) end(key, false);
            forgetRefusedDestinations(cookie);
        }
        return read;
    }

    // One flow's counts from its socket's entry (a later destination's from its own).
    void refresh(const FlowKey& key, LiveFlow& flow, const kv_flow_bytes& bytes,
                 const std::shared_ptr<NEFilterDataProvider>& provider,
                 std::optional<Date> lastActivity = std::nullopt) {
        if (bytes.local_port && !flow.flow->hasLocalEndpoint()) flow.flow->setLocalEndpoint(packedSocketLocalEndpoint(bytes));
        std::uint64_t in = bytes.bytes_in, out = bytes.bytes_out;
        if (key.second != 0) {
            const auto destination = destinationKey(key, flow);
            kv_destination counted{};
            if (bpf_map_lookup_elem(destinations_, &destination, &counted) != 0) return;
            in = counted.bytes_in;
            out = counted.bytes_out;
        }
        if (in == flow.in && out == flow.out) return;
        flow.in = in;
        flow.out = out;
        if (flow.report && !flow.paused && provider)
            provider->handleReport(
                NEFilterReport{flow.flow, NEFilterReportEvent::statistics, flow.in, flow.out, lastActivity});
    }

    void writeRound() {
        const std::uint32_t zero = 0;
        bpf_map_update_elem(statisticsRound_, &zero, &round_, BPF_ANY);
    }

    // What was lost so far: events (in the kernel or past the backlog's bound), flows
    // the kernel could not count, moves it could not note.
    std::uint64_t lostCount() const {
        const int fd = programs_->mapFd("counters");
        std::uint64_t total = 0;
        for (std::uint32_t slot : {KV_COUNTER_DROPPED_EVENTS, KV_COUNTER_UNCOUNTED_FLOWS, KV_COUNTER_UNNOTED_MOVES}) {
            std::uint64_t value = 0;
            bpf_map_lookup_elem(fd, &slot, &value);
            total += value;
        }
        return total + droppedInProcess_.load();
    }

    void noteCounts() {
        std::lock_guard lock(mutex_);
        liveFlowCount_ = flows_.size();
        namespaceCount_ = destroyer_.namespaceCount();
    }

    const Options options_;
    std::filesystem::path cgroup_;
    std::unique_ptr<KernelPrograms> programs_;
    ring_buffer* ring_ = nullptr;
    std::size_t ringBytes_ = 2 * 1024 * 1024;
    int wake_ = -1;
    int epoll_ = -1;
    int readerStop_ = -1;
    int readerEpoll_ = -1;
    int sockets_ = -1;
    int destinations_ = -1;
    int knownExecutables_ = -1;
    int statisticsRound_ = -1;
    int sourceIdle_ = -1;
    std::thread thread_;
    std::thread reader_;  // reads the ring into the backlog
    std::mutex ringMutex_;  // one reader of the ring at a time
    EventBacklog backlog_;
    std::atomic<std::uint64_t> droppedInProcess_{0};  // events read while the backlog was full

    // The thread's own.
    std::vector<std::uint64_t> movedCookies_;  // noted by the kernel since the last round
    LiveFlowTable flows_;
    FlowOrigins origins_;
    std::vector<FlowKey> undelivered_;  // flows read in this look at the ring
    std::vector<FlowKey> closeSought_;  // flows found closed before their hand-over, their close looked for
    std::uint32_t round_ = 1;
    std::uint64_t lostSeen_ = 0;  // lostCount() at the last reading of every flow
    std::vector<std::uint64_t> unreadCookies_;  // read in the next round though the kernel noted no move
    std::vector<std::uint64_t> goneSockets_;    // found gone from the kernel in the last round, close awaited
    SocketSweep sweep_;
    std::multimap<std::uint64_t, kv_destination_key> refusedDestinations_;  // by socket cookie
    std::map<kv_exe_key, SharedText, ExeKeyLess> executables_;
    std::unordered_map<std::uint64_t, std::size_t> namespaceUsers_;
    SocketDestroyer destroyer_;
    Policy policy_;
    // The processes of blocked applications in force (written under the source's lock, as the policy).
    std::map<RunningProcess, std::string> handedOver_, watchedHandedOver_;

    std::mutex mutex_;
    bool stopping_ = false;
    std::weak_ptr<NEFilterDataProvider> provider_;
    std::shared_ptr<const NEFilterSettings> settings_;  // shared, not copied per flow
    std::deque<std::function<void()>> tasks_;
    std::size_t liveFlowCount_ = 0, knownExecutableCount_ = 0, namespaceCount_ = 0;
    std::uint64_t refusedReported_ = 0;  // refused attempts' events handed on (under mutex_)
    static constexpr std::uint64_t refusedCookies = KernelFlowSource::refusedAttemptCookies;
    std::uint64_t refusedSequence_ = 0;  // on the source's thread
    std::uint64_t statisticsRounds_ = 0, socketsReadLastRound_ = 0, sweptSockets_ = 0;
    std::atomic<std::uint64_t> looks_{0};
};

std::shared_ptr<KernelFlowSource> KernelFlowSource::make(Options options) {
    return std::shared_ptr<KernelFlowSource>(new KernelFlowSource(std::move(options)));
}

KernelFlowSource::KernelFlowSource(Options options) : options_(std::move(options)) {}

KernelFlowSource::~KernelFlowSource() { stop(); }

std::optional<std::string> KernelFlowSource::applySettings(const std::optional<NEFilterSettings>& settings) {
    if (settings)
        if (auto error = settings->validationError()) return error;
    std::lock_guard lock(mutex_);
    if (!worker_) {
        try {
            worker_ = std::make_unique<Worker>(options_, rules_);
        } catch (const KernelProgramsError& error) {
            kernelFlowSourceLog().error("The kernel flow source cannot start: {}", error.what());
            return error.what();
        }
    }
    worker_->setSettings(settings);
    return std::nullopt;
}

void KernelFlowSource::start(std::weak_ptr<NEFilterDataProvider> provider) {
    std::lock_guard lock(mutex_);
    if (!worker_) {
        kernelFlowSourceLog().error("The kernel flow source starts without its programs: the settings were not applied");
        return;
    }
    worker_->start(std::move(provider));
}

void KernelFlowSource::stop() {
    std::unique_ptr<Worker> worker;
    {
        std::lock_guard lock(mutex_);
        worker = std::move(worker_);
    }
    worker.reset();  // joins the thread and detaches the programs
}

void KernelFlowSource::updateFlow(const std::shared_ptr<NEFilterSocketFlow>& flow, const NEFilterDataVerdict& verdict,
                                  NETrafficDirection) {
    if (!flow) return;
    std::lock_guard lock(mutex_);
    if (worker_) worker_->updateFlow({flow->socketCookie(), flow->destination()}, verdict.kind(), verdict.shouldReport());
}

void KernelFlowSource::resumeFlow(const std::shared_ptr<NEFilterSocketFlow>& flow, const NEFilterNewFlowVerdict& verdict) {
    if (!flow) return;
    std::lock_guard lock(mutex_);
    if (worker_) worker_->resume({flow->socketCookie(), flow->destination()}, newFlowDrops(verdict), verdict.shouldReport());
}

void KernelFlowSource::resumeFlow(const std::shared_ptr<NEFilterSocketFlow>& flow, const NEFilterDataVerdict& verdict) {
    if (!flow) return;
    std::lock_guard lock(mutex_);
    if (worker_)
        worker_->resume({flow->socketCookie(), flow->destination()}, verdict.kind() == NEFilterVerdictKind::drop,
                        verdict.shouldReport());
}

void KernelFlowSource::applyKernelPolicy(const KernelPolicyRules& rules) {
    std::lock_guard lock(mutex_);
    rules_ = rules;
    if (!worker_) return;
    Worker* worker = worker_.get();
    worker->post([worker, policy = worker->writePolicy(rules)]() mutable { worker->endRefusedFlows(std::move(policy)); });
}

void KernelFlowSource::addToKernelPolicy(const KernelPolicyRules& added, const KernelPolicyRules&) {
    std::lock_guard lock(mutex_);
    // What was added joins the rules kept: a copy of the whole would cost every
    // new process of a blocked application as much as all of them.
    rules_.blockedProcesses.insert(added.blockedProcesses.begin(), added.blockedProcesses.end());
    rules_.blockedApplications.insert(added.blockedApplications.begin(), added.blockedApplications.end());
    rules_.blockedCgroups.insert(added.blockedCgroups.begin(), added.blockedCgroups.end());
    rules_.blockedCgroupApplications.insert(added.blockedCgroupApplications.begin(), added.blockedCgroupApplications.end());
    if (!worker_) return;
    Worker* worker = worker_.get();
    worker->post([worker, cgroups = worker->addPolicy(added)] { worker->endFlowsInCgroups(cgroups); });
}

KernelPolicyRules KernelFlowSource::kernelPolicy() const {
    std::lock_guard lock(mutex_);
    return rules_;
}

KernelFlowSource::Counters KernelFlowSource::counters() const {
    std::lock_guard lock(mutex_);
    return worker_ ? worker_->counters() : Counters{};
}

bool KernelFlowSource::attached() const {
    std::lock_guard lock(mutex_);
    return worker_ != nullptr;
}

void KernelFlowSource::flush() {
    Worker* worker = nullptr;
    {
        std::lock_guard lock(mutex_);
        worker = worker_.get();
    }
    if (worker) worker->flush();
}

}  // namespace kestovar
