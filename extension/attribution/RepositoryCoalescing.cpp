/*
 * Answers which application a path, a service process or a systemd unit's application id belongs
 * to. Paths go straight to the repository's table, service processes to the recovery object, and
 * ids to the desktop entries. The recovery and the remembered entries have separate mutexes, so a
 * desktop entry look-up doesn't wait for a service look-up.
 */
#include "extension/attribution/RepositoryCoalescing.h"

#include <algorithm>

namespace kestovar::attribution {

// The recovery is built from the repository_ member, since the parameter has been moved from by
// then; the repository must therefore not be null.
RepositoryCoalescing::RepositoryCoalescing(std::shared_ptr<const OverrideRepository> repository,
                                           std::shared_ptr<const ProcessInfoSource> processes,
                                           std::optional<std::vector<std::filesystem::path>> applicationFolders)
    : repository_(std::move(repository)),
      processes_(std::move(processes)),
      recovery_(repository_->coalescingXPC(), repository_->runningAppsObserver()),
      applications_(applicationFolders ? std::move(*applicationFolders) : defaultApplicationFolders()) {}

// An exported folder already in the list keeps its place and isn't added twice.
std::vector<std::filesystem::path> RepositoryCoalescing::defaultApplicationFolders() {
    auto folders = LinuxApplicationDirectory().applicationFolders();
    // The filter runs as root, whose data folders often leave out what sandboxes export.
    for (const char* exported : {"/var/lib/flatpak/exports/share/applications", "/var/lib/snapd/desktop/applications"})
        if (std::find(folders.begin(), folders.end(), exported) == folders.end()) folders.emplace_back(exported);
    return folders;
}

std::optional<CoalescedBundle> RepositoryCoalescing::unitApplicationBundle(const std::string& applicationId) const {
    // A group's or the root's key is never an application's.
    if (applicationId.empty() || applicationId.starts_with("kestovar.group") || applicationId.starts_with("__"))
        return std::nullopt;
    // Without a desktop entry the id itself serves as the display name and there is no icon.
    CoalescedBundle bundle{applicationId, applicationId, nullptr};
    std::optional<DesktopApplication> entry;
    {
        std::lock_guard lock(entriesMutex_);
        if (const auto found = entries_.find(applicationId); found != entries_.end()) entry = found->second;
    }
    if (!entry) {
        // The search runs unlocked, so two threads may both look for the same id; the later result
        // simply replaces the earlier. A miss isn't stored, so an application installed afterwards
        // can still be found.
        entry = applications_.desktopApplication(applicationId);
        std::lock_guard lock(entriesMutex_);
        if (entry) entries_.insert_or_assign(applicationId, *entry);
    }
    if (entry) {
        bundle.displayName = entry->name;
        bundle.icon = entry->entry.string();
    }
    return bundle;
}

std::vector<CoalescedBundle> RepositoryCoalescing::coalescedBundles(
    const std::string& path, const std::optional<std::string>& signingIdentifier) const {
    return repository_->coalescedBundle(path, signingIdentifier);
}

std::optional<ProcessId> RepositoryCoalescing::xpcParentPid(
    ProcessId pid, const std::optional<std::string>& signingIdentifier) const {
    // Any answer other than a found parent, "retry later" included, becomes none here; callers
    // that need the difference use serviceParent.
    const auto parent = serviceParent(pid, signingIdentifier);
    return parent.kind == ServiceParent::Kind::parent ? std::optional<ProcessId>(parent.pid) : std::nullopt;
}

ServiceParent RepositoryCoalescing::serviceParent(ProcessId pid,
                                                  const std::optional<std::string>& signingIdentifier) const {
    // The start time is fetched before the lock is taken, so the process source's own locking
    // never nests inside this mutex. A process without one gets no parent.
    const auto startTime = processes_ ? processes_->startTime(pid) : std::nullopt;
    if (!startTime) return ServiceParent::none();
    std::lock_guard lock(mutex_);
    return recovery_.xpcParentPid(ProcessKey{pid, *startTime}, signingIdentifier);
}

}  // namespace kestovar::attribution
