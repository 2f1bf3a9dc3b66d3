/*
 * Compares the profile's remote usage with its limit and reports when a threshold is crossed.
 * Totals arrive in two ways, replaced as a whole by setAuxiliaryTotals or increased by
 * addStatisticsDelta, and both end in evaluateThresholds. Its two flags remember the last
 * announced state, which is why an event goes out on a change and not on every delta. The
 * displayed numbers are separate: they are refreshed by updateDisplayedValues and sortChildBundles
 * and may lag behind the totals.
 */
#include "app/model/PresentationRootBundle.h"

#include <algorithm>

#include "app/model/PresentationDomain.h"
#include "app/model/DomainStatisticsRepository.h"

namespace kestovar {

const char* description(ThresholdType type) {
    switch (type) {
        case ThresholdType::none: return "none";
        case ThresholdType::warning: return "warning";
        case ThresholdType::alarm: return "alarm";
    }
    return "none";
}

void PresentationRootBundle::setAuxiliaryTotals(const StatisticsStruct& local, const StatisticsStruct& remote,
                                                std::int64_t max, std::int64_t cutoff, std::int64_t warning) {
    objectWillChange().send(true);
    max_ = max;
    cutoffThreshold_ = cutoff;
    warningThreshold_ = warning;
    auxLocalTotals_ = local;
    auxRemoteTotals_ = remote;
    // With a limit of 1000, a warning at 800 and a cutoff at 950, the ratios are 0.8 and 0.95. A
    // zero or negative limit has no meaningful share, so both become infinite and no division
    // takes place.
    if (max_ >= 1) {
        warningRatio_ = static_cast<double>(warningThreshold_) / static_cast<double>(max_);
        alarmRatio_ = static_cast<double>(cutoffThreshold_) / static_cast<double>(max_);
    } else {
        warningRatio_ = alarmRatio_ = std::numeric_limits<double>::infinity();
    }
    // Must follow the assignments, since it reads the new limit, thresholds and remote totals. The
    // flags carry over from the former limit, so new settings alone can raise or clear an alarm
    // here.
    evaluateThresholds();
    setNeedsSync(UISynchronizationType::shallow, ItemPriority::base);
}

void PresentationRootBundle::addStatisticsDelta(const std::optional<std::string>& domain,
                                                FlowTrafficClass trafficClass, const StatisticsDelta& delta,
                                                bool recordDelta) {
    PresentationBundle::addStatisticsDelta(domain, trafficClass, delta, recordDelta);
    // Every class other than remote is booked as local, and local bytes do not move the
    // thresholds.
    addCounters(trafficClass == FlowTrafficClass::remote ? auxRemoteTotals_ : auxLocalTotals_, delta.value);
    evaluateThresholds();
}

std::int64_t PresentationRootBundle::monitoredUsage() const {
    return saturatingSum(auxRemoteTotals_.inputFiltered, auxRemoteTotals_.outputFiltered);
}

// Flags: clear, warning (warningReached), alarm (both). One event per crossing,
// in either direction; at most one per evaluation.
void PresentationRootBundle::evaluateThresholds() {
    const std::int64_t usage = monitoredUsage();
    if (max_ == 0) {
        // No allowance at all: the alarm is raised, and announced, once.
        if (cutoffReached_) return;
        cutoffReached_ = warningReached_ = true;
        announce(ThresholdType::alarm, usage);
        return;
    }
    if (max_ < 0) {
        // Without a raised flag there is nothing to take back, so repeated evaluations under a
        // negative limit stay silent.
        if (!cutoffReached_ && !warningReached_) return;
        cutoffReached_ = warningReached_ = false;
        announce(ThresholdType::none, 0);
        return;
    }
    // The cutoff is tested before the warning so that a jump past both gives a single alarm. With
    // thresholds 800 and 950, usage going 700, 960, 850, 700 announces alarm, warning and none.
    if (!cutoffReached_ && usage >= cutoffThreshold_) {
        cutoffReached_ = warningReached_ = true;
        announce(ThresholdType::alarm, usage);
    } else if (cutoffReached_ && usage < cutoffThreshold_) {
        // Back below the cutoff: to warning while the warning threshold is still reached.
        cutoffReached_ = false;
        warningReached_ = usage >= warningThreshold_;
        announce(warningReached_ ? ThresholdType::warning : ThresholdType::none, usage);
    } else if (!warningReached_ && usage >= warningThreshold_) {
        warningReached_ = true;
        announce(ThresholdType::warning, usage);
    } else if (warningReached_ && !cutoffReached_ && usage < warningThreshold_) {
        warningReached_ = false;
        announce(ThresholdType::none, usage);
    }
}

void PresentationRootBundle::updateDisplayedValues() {
    totalLocalAuxBytes_ = saturatingSum(auxLocalTotals_.inputFiltered, auxLocalTotals_.outputFiltered);
    totalRemoteAuxBytes_ = monitoredUsage();
    // Progress may pass 1: 1200 bytes of 1000 give 1.2. With a limit below 1 the former value
    // stays.
    if (max_ >= 1) monitoredProgress_ = static_cast<double>(totalRemoteAuxBytes_) / static_cast<double>(max_);
    PresentationBundle::updateDisplayedValues();
}

void PresentationRootBundle::sortChildBundles() {
    PresentationBundle::sortChildBundles();
    // Takes the largest accounted total whatever the sort order is. Without a model or children
    // the result is 0.
    std::int64_t top = 0;
    if (auto owner = model()) {
        for (const auto& child : sortedChildBundles())
            top = std::max(top, totalBytes(child->accountedStatistics(owner->trafficAccounting()).value));
    }
    displayedTopUsage_ = top;
}

}  // namespace kestovar
