#include "extension/attribution/RepositoryCoalescing.h"

namespace kestovar::attribution {

RepositoryCoalescing::RepositoryCoalescing(std::shared_ptr<const OverrideRepository> repository,
                                           std::shared_ptr<const ProcessInfoSource> processes)
    : repository_(std::move(repository)),
      processes_(std::move(processes)),
      recovery_(repository_->coalescingXPC(), repository_->runningAppsObserver()) {}

std::vector<CoalescedBundle> RepositoryCoalescing::coalescedBundles(
    const std::string& path, const std::optional<std::string>& signingIdentifier) const {
    return repository_->coalescedBundle(path, signingIdentifier);
}

std::optional<ProcessId> RepositoryCoalescing::xpcParentPid(
    ProcessId pid, const std::optional<std::string>& signingIdentifier) const {
    const auto parent = serviceParent(pid, signingIdentifier);
    return parent.kind == ServiceParent::Kind::parent ? std::optional<ProcessId>(parent.pid) : std::nullopt;
}

ServiceParent RepositoryCoalescing::serviceParent(ProcessId pid,
                                                  const std::optional<std::string>& signingIdentifier) const {
    const auto startTime = processes_ ? processes_->startTime(pid) : std::nullopt;
    if (!startTime) return ServiceParent::none();
    std::lock_guard lock(mutex_);
    return recovery_.xpcParentPid(ProcessKey{pid, *startTime}, signingIdentifier);
}

}  // namespace kestovar::attribution
