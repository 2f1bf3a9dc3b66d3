#include "extension/attribution/ProcessInfoCache.h"

#include <algorithm>

namespace kestovar::attribution {

ProcessInfoCache::ProcessInfoCache(std::shared_ptr<const Pid> pid)
    : pid_(pid ? std::move(pid) : std::shared_ptr<const Pid>(std::shared_ptr<const Pid>(), &Pid::system())),
      realProcesses_(pid_->table().root() == "/proc") {}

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
    if (entry.handle && entry.handle->waitForExit(0)) return std::nullopt;
    return entry;
}

void ProcessInfoCache::makeRoom() const {
    if (entries_.size() < capacity) return;
    std::erase_if(entries_, [&](const auto& item) { return !stillRunning(item.second); });
    if (entries_.size() < capacity) return;
    const auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return a.second.lastUse < b.second.lastUse;
    });
    entries_.erase(oldest);
}

ProcessInfoCache::Entry* ProcessInfoCache::current(ProcessId pid) const {
    if (pid <= 0) return nullptr;
    if (auto found = entries_.find(pid); found != entries_.end()) {
        if (stillRunning(found->second)) {
            found->second.lastUse = ++clock_;
            return &found->second;
        }
        entries_.erase(found);
    }
    auto entry = read(pid);
    if (!entry) return nullptr;
    makeRoom();
    entry->lastUse = ++clock_;
    return &entries_.insert_or_assign(pid, std::move(*entry)).first->second;
}

std::optional<std::string> ProcessInfoCache::path(ProcessId pid) const {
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
    if (!entry->responsible) {
        const auto responsible = pid_->responsibleProcess(pid);
        entry->responsible = responsible ? std::optional<pid_t>(responsible->pid) : std::nullopt;
    }
    return *entry->responsible;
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

std::uint64_t ProcessInfoCache::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

}  // namespace kestovar::attribution
