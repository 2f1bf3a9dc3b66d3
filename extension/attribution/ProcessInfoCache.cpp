/*
 * Serves facts about a process from remembered entries. Look-ups that need an entry go through
 * current, which confirms the remembered process still lives, reads it afresh if not, and puts it
 * first in the use order. Facts that cost more are filled into the entry on first demand. One
 * mutex guards the entries, the use order, the capacity and the read count, and the private
 * helpers rely on their caller holding it.
 */
#include "extension/attribution/ProcessInfoCache.h"

#include <sys/resource.h>

#include <algorithm>

#include "platform/process/AppIdentity.h"

namespace kestovar::attribution {

// Without a given Pid, the pointer aliases the system one with an empty owner, so destroying the
// cache never deletes that object. The root is read through pid_, which is declared first and so
// already set.
ProcessInfoCache::ProcessInfoCache(std::shared_ptr<const Pid> pid)
    : pid_(pid ? std::move(pid) : std::shared_ptr<const Pid>(std::shared_ptr<const Pid>(), &Pid::system())),
      realProcesses_(pid_->table().root() == "/proc") {}

// The handle is asked with a zero wait. Without one, pid and start time must both match: an entry
// for pid 4321 started at tick 900 does not match a pid 4321 started at tick 1500.
bool ProcessInfoCache::stillRunning(const Entry& entry) const {
    if (entry.handle) return !entry.handle->waitForExit(0);
    return pid_->identity(entry.key.pid) == entry.key;
}

std::optional<ProcessInfoCache::Entry> ProcessInfoCache::read(ProcessId pid) const {
    ++reads_;
    Entry entry;
    // The handle first: when the process still lives after the reads below,
    // what they gave is this process's and not a later one's with the same pid.
    if (realProcesses_) {
        entry.handle = std::make_unique<ProcessHandle>(pid);
        if (!entry.handle->valid()) return std::nullopt;
    }
    const auto info = pid_->table().info(pid);
    if (!info) return std::nullopt;
    entry.key = ProcessKey{pid, info->startTicks};
    entry.parent = info->parentPid;
    if (info->executablePath) entry.path = info->executablePath->string();
    // An exit during the reads may have mixed in a later process's facts, so the whole entry is
    // discarded.
    if (entry.handle && entry.handle->waitForExit(0)) return std::nullopt;
    return entry;
}

std::size_t ProcessInfoCache::largestCapacity() const {
    // Entries over a copy of /proc hold no descriptor.
    if (!realProcesses_) return std::size_t{1} << 20;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::size_t{1} << 20;
    // A limit of 1024 open files allows 512 entries; a limit of 300 would give 150, which is
    // raised to the initial 256.
    return std::max<std::size_t>(initialCapacity, static_cast<std::size_t>(limit.rlim_cur) / openFileShareDivisor);
}

// One liveness check at most: the least recently used entry goes when its process ended; when it
// still runs, every entry may well be a live process, and the cache grows instead while it may.
void ProcessInfoCache::makeRoom() const {
    if (entries_.size() < capacity_ || recentUse_.empty()) return;
    const pid_t oldest = recentUse_.back();
    const auto found = entries_.find(oldest);
    if (stillRunning(found->second)) {
        const std::size_t largest = largestCapacity();
        if (capacity_ < largest) {
            // Growth stops at the largest capacity: with a limit of 1024 files, 256 doubles to
            // 512, and after that the oldest entry is dropped even while its process runs.
            capacity_ = std::min(largest, capacity_ * 2);
            return;
        }
    }
    recentUse_.pop_back();
    entries_.erase(found);
}

// The pointer stays usable only while the lock is held, since a later call may erase the entry it
// points to.
ProcessInfoCache::Entry* ProcessInfoCache::current(ProcessId pid) const {
    if (pid <= 0) return nullptr;
    if (auto found = entries_.find(pid); found != entries_.end()) {
        if (stillRunning(found->second)) {
            // Splicing relinks the same list node, so the iterator stored in the entry stays
            // valid.
            recentUse_.splice(recentUse_.begin(), recentUse_, found->second.recent);
            return &found->second;
        }
        // The list node goes first, because its iterator lives in the entry erased next.
        recentUse_.erase(found->second.recent);
        entries_.erase(found);
    }
    auto entry = read(pid);
    if (!entry) return nullptr;
    // Room is made before the new pid joins the list, so the newcomer can't be the entry dropped.
    makeRoom();
    recentUse_.push_front(pid);
    entry->recent = recentUse_.begin();
    return &entries_.insert_or_assign(pid, std::move(*entry)).first->second;
}

std::optional<std::string> ProcessInfoCache::path(ProcessId pid) const {
    // Pid 0 is answered directly, as current rejects it.
    if (pid == 0) return pid_->path(0);
    std::lock_guard lock(mutex_);
    const Entry* entry = current(pid);
    return entry ? entry->path : std::nullopt;
}

std::optional<ProcessId> ProcessInfoCache::parent(ProcessId pid) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = current(pid);
    if (!entry) return std::nullopt;
    return entry->parent;
}

ProcessId ProcessInfoCache::topAncestor(ProcessId pid) const {
    std::lock_guard lock(mutex_);
    Entry* entry = current(pid);
    if (!entry) return pid;
    if (!entry->top) entry->top = pid_->topAncestor(pid);
    return *entry->top;
}

std::optional<ProcessId> ProcessInfoCache::responsibleProcess(ProcessId pid) const {
    std::lock_guard lock(mutex_);
    Entry* entry = current(pid);
    if (!entry) return std::nullopt;
    // The outer optional tells whether the question was asked, the inner one holds the answer, so
    // "no responsible process" is also remembered and not looked up again.
    if (!entry->responsible) {
        const auto responsible = pid_->responsibleProcess(pid);
        entry->responsible = responsible ? std::optional<pid_t>(responsible->pid) : std::nullopt;
    }
    return *entry->responsible;
}

std::optional<std::string> ProcessInfoCache::unitApplication(ProcessId pid) const {
    std::lock_guard lock(mutex_);
    Entry* entry = current(pid);
    if (!entry) return std::nullopt;
    if (!entry->unitApplication) {
        // The unit the process runs in, as the kernel policy names the units a rule on an id refuses.
        std::optional<std::string> id;
        const auto cgroup = pid_->table().cgroupPath(pid);
        const auto unit = cgroup ? systemdUnitOfCgroup(*cgroup) : std::nullopt;
        // A unit that only identifies an executable counts as no application, and that empty
        // answer is kept for the entry's life too.
        if (const auto named = unit ? appIdentityFromCgroup(*unit) : std::nullopt;
            named && named->kind != AppIdentity::Kind::executable)
            id = named->id;
        entry->unitApplication = std::move(id);
    }
    return *entry->unitApplication;
}

std::optional<std::uint64_t> ProcessInfoCache::startTime(ProcessId pid) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = current(pid);
    if (!entry) return std::nullopt;
    return entry->key.startTicks;
}

bool ProcessInfoCache::isServiceManager(ProcessId pid) const {
    return pid_->isServiceManager(pid);
}

std::optional<ProcessKey> ProcessInfoCache::identity(ProcessId pid) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = current(pid);
    if (!entry) return std::nullopt;
    return entry->key;
}

std::size_t ProcessInfoCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t ProcessInfoCache::capacity() const {
    std::lock_guard lock(mutex_);
    return capacity_;
}

std::uint64_t ProcessInfoCache::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

}  // namespace kestovar::attribution
