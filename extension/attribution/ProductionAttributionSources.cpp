/*
 * Wires the concrete attribution sources together, filling in a default for each option left
 * empty. The process cache is built before the coalescing source because both the result and that
 * source share it, so a process read for one is already known to the other.
 */
#include "extension/attribution/ProductionAttributionSources.h"

#include "extension/attribution/DnsCacheNames.h"
#include "extension/attribution/ProcessInfoCache.h"
#include "extension/attribution/RepositoryCoalescing.h"
#include "platform/bundle/Bundle.h"
#include "platform/process/RunningApplications.h"

namespace kestovar::attribution {

AttributionSources makeAttributionSources(ProductionSourcesOptions options) {
    auto repository =
        options.repository ? std::move(options.repository) : std::make_shared<const OverrideRepository>();
    // Asked before the repository is moved into the coalescing source below, after which this
    // pointer is empty.
    repository->runningAppsObserver()->requestReload();
    auto processes = std::make_shared<const ProcessInfoCache>(std::move(options.pid));
    AttributionSources sources;
    sources.processes = processes;
    sources.coalescing = std::make_shared<const RepositoryCoalescing>(std::move(repository), processes,
                                                                std::move(options.applicationFolders));
    sources.names =
        std::make_shared<const DnsCacheNames>(options.names ? *options.names : DnsCache::shared());
    sources.trust = std::make_shared<const RootOwnedLocations>();
    return sources;
}

}  // namespace kestovar::attribution
