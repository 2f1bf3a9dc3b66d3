#pragma once
// What the nodes of the presentation tree use of a per-domain statistics
// repository: booking byte reports by domain and side, the three totals with
// their rates, the top domains of each side, rate reset and the hourly cleanup.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/PresentationStatistics.h"
#include "shared/model/FlowTypes.h"
#include "shared/model/Statistics.h"

namespace kestovar {

class PresentationDomain;

class StatisticsRepositoryProtocol {
public:
    virtual ~StatisticsRepositoryProtocol() = default;

    // Books `delta` on the total, on its side (class remote, else local) and on the
    // side's entry for `domain` (none: "Other"); with `recordDelta` also for the history.
    virtual void add(const std::optional<std::string>& domain, FlowTrafficClass trafficClass,
                     const StatisticsDelta& delta, bool recordDelta) = 0;
    virtual PresentationStatistics& total() = 0;
    virtual PresentationStatistics& totalLocal() = 0;
    virtual PresentationStatistics& totalRemote() = 0;
    // Largest total first.
    virtual std::vector<std::shared_ptr<PresentationDomain>> topLocalDomains(std::size_t count) = 0;
    virtual std::vector<std::shared_ptr<PresentationDomain>> topRemoteDomains(std::size_t count) = 0;
    virtual void updateRates(double interval) = 0;
    virtual void resetRates() = 0;
    // Folds small and idle domains of both sides into "Other" (remote side first).
    virtual void cleanUpDomains(std::int64_t minTraffic, std::int64_t maxKept, double stalePeriod) = 0;
};

// The repository for the item `identifier` (a bundle's unique key, a process's pid).
std::unique_ptr<StatisticsRepositoryProtocol> makeStatisticsRepository(const std::string& identifier);

}  // namespace kestovar
