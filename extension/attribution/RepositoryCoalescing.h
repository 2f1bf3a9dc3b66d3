#pragma once
// Coalescing from the table of the program's resources, and the application
// an XPC-style helper works for, recovered from the running applications.
// Each service look-up is one attempt that answers at once; "retry later"
// when the running applications do not tell yet (they are refreshed on their
// own queue meanwhile).
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "extension/model/AttributionSources.h"
#include "extension/process/XPCParentRecovery.h"
#include "shared/apps/BundleInformation.h"
#include "shared/apps/OverrideRepository.h"

namespace kestovar::attribution {

class RepositoryCoalescing final : public BundleCoalescing {
  public:
    // `processes` names the service process for good (pid and start time); the
    // desktop entries of applications named by their id are looked for in
    // `applicationFolders` (the data folders' and the exported entries of
    // Flatpak and snap when absent).
    RepositoryCoalescing(std::shared_ptr<const OverrideRepository> repository,
                         std::shared_ptr<const ProcessInfoSource> processes,
                         std::optional<std::vector<std::filesystem::path>> applicationFolders = std::nullopt);

    std::vector<CoalescedBundle> coalescedBundles(
        const std::string& path, const std::optional<std::string>& signingIdentifier) const override;
    std::optional<ProcessId> xpcParentPid(ProcessId pid,
                                          const std::optional<std::string>& signingIdentifier) const override;
    ServiceParent serviceParent(ProcessId pid,
                                const std::optional<std::string>& signingIdentifier) const override;
    std::optional<CoalescedBundle> unitApplicationBundle(const std::string& applicationId) const override;

    // The data folders' entries, then those Flatpak and snap export for every user.
    static std::vector<std::filesystem::path> defaultApplicationFolders();

    const OverrideRepository& repository() const { return *repository_; }

  private:
    std::shared_ptr<const OverrideRepository> repository_;
    std::shared_ptr<const ProcessInfoSource> processes_;
    mutable std::mutex mutex_;
    mutable XPCParentRecovery recovery_;
    LinuxApplicationDirectory applications_;
    // Entries found, read once per application (its processes come and go).
    mutable std::mutex entriesMutex_;
    mutable std::map<std::string, DesktopApplication, std::less<>> entries_;
};

// The tree asks again at least as often as the recovery answers "retry later"
// (its own lookups, then its heuristics) before it answers for good.
static_assert(serviceParentRetries >= 2 * XPCParentRecovery::maximumAttempts);
static_assert(serviceParentRetryDelaySeconds == XPCParentRecovery::retryDelaySeconds);

}  // namespace kestovar::attribution
