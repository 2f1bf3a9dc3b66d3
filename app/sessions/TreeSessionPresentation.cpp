#include "app/sessions/TreeSessionPresentation.h"

namespace kestovar {
namespace {

std::optional<DomainTotals> unordered(const DomainTraffic& traffic) {
    if (traffic.empty()) return std::nullopt;
    return DomainTotals(traffic.begin(), traffic.end());
}

void forEachBundle(const std::shared_ptr<PresentationBundle>& root, bool skipRoot,
                   const std::function<void(const std::shared_ptr<PresentationBundle>&)>& visitor) {
    PresentationAppTreeModel::visit(root, skipRoot, visitor);
}

}  // namespace

TakenStatistics TreeSessionPresentation::takeStatisticsDeltas() {
    TakenStatistics taken;
    forEachBundle(model_->root, true, [&](const std::shared_ptr<PresentationBundle>& bundle) {
        if (auto deltas = bundle->statistics().takeDeltas()) taken.emplace_back(bundle->uniqueKey(), std::move(*deltas));
    });
    return taken;
}

void TreeSessionPresentation::setTrafficAccounting(TrafficAccounting accounting) {
    model_->setTrafficAccounting(accounting);
    model_->trafficAccountingSubject.send(accounting);
}

std::shared_ptr<PresentationBundle> TreeSessionPresentation::bundle(const std::string& key) const {
    auto found = model_->bundleMap.find(key);
    return found == model_->bundleMap.end() ? nullptr : found->second;
}

void TreeSessionPresentation::logMissing(const TrafficByApp& leftovers) const {
    if (leftovers.empty()) return;
    model_->log().info("Apps in history but not in current bundle hierarchy:\nThis is an error and the bundles "
                       "should be recreated.");
    for (const auto& [key, traffic] : leftovers) model_->log().info("{}", key);
}

void TreeSessionPresentation::cleanUpAndSynchronize() {
    model_->log().info("Starting periodic statistics cleanup and coalescing");
    model_->root->cleanUpDomains(PresentationAppTreeModel::minDomainTraffic, PresentationAppTreeModel::maxKeptDomains,
                                 PresentationAppTreeModel::domainStalePeriod);
    forEachBundle(model_->root, true, [](const std::shared_ptr<PresentationBundle>& bundle) {
        bundle->cleanUpDomains(PresentationAppTreeModel::minDomainTraffic, PresentationAppTreeModel::maxKeptDomains,
                               PresentationAppTreeModel::domainStalePeriod);
    });
    model_->synchronizeVisibleItems(true);
}

void TreeSessionPresentation::rebuildLiveStatistics(TrafficByApp totals, bool reapplyPending) {
    std::vector<std::shared_ptr<PresentationBundle>> bundles;
    forEachBundle(model_->root, false, [&](const std::shared_ptr<PresentationBundle>& b) { bundles.push_back(b); });
    for (const auto& b : bundles) b->statistics().reset();
    if (reapplyPending) {
        // What was booked but not yet taken for the history is in no total yet.
        for (const auto& b : bundles) {
            if (b == model_->root) continue;
            const auto& local = b->statistics().perDomainLocalDelta();
            const auto& remote = b->statistics().perDomainRemoteDelta();
            if (local.empty() && remote.empty()) continue;
            b->applyHistoryTotals(local.empty() ? std::nullopt : std::optional<DomainTotals>(local),
                                  remote.empty() ? std::nullopt : std::optional<DomainTotals>(remote), true);
        }
    }
    for (auto it = totals.begin(); it != totals.end();) {
        if (auto b = bundle(it->first); b && b != model_->root) {
            b->applyHistoryTotals(unordered(it->second.local), unordered(it->second.remote), true);
            it = totals.erase(it);
        } else {
            ++it;
        }
    }
    logMissing(totals);
    cleanUpAndSynchronize();
}

void TreeSessionPresentation::showReportTotals(TrafficByApp totals) {
    forEachBundle(model_->root, false,
                  [](const std::shared_ptr<PresentationBundle>& b) { b->frozenStatistics().reset(); });
    for (auto it = totals.begin(); it != totals.end();) {
        if (auto b = bundle(it->first); b && b != model_->root) {
            b->applyHistoryTotalsToFrozen(unordered(it->second.local), unordered(it->second.remote));
            it = totals.erase(it);
        } else {
            ++it;
        }
    }
    logMissing(totals);
    cleanUpAndSynchronize();
}

void TreeSessionPresentation::setAuxiliaryOffsets(const ProfileTraffic& usage, std::int64_t threshold,
                                                  std::int64_t cutoff, std::int64_t warning) {
    model_->rootBundle()->setAuxiliaryTotals(usage.local, usage.remote, threshold, cutoff, warning);
}

SessionPresentation::ThresholdState TreeSessionPresentation::thresholdState() const {
    const auto root = model_->rootBundle();
    ThresholdState state;
    state.reached = root->cutoffReached()    ? ThresholdType::alarm
                    : root->warningReached() ? ThresholdType::warning
                                             : ThresholdType::none;
    state.usage = root->monitoredUsage();
    return state;
}

Cancellable TreeSessionPresentation::observeThresholds(ThresholdHandler handler) {
    return model_->rootBundle()->monitorSubject().sink(
        [handler = std::move(handler)](const std::pair<ThresholdType, std::int64_t>& crossing) {
            handler(crossing.first, crossing.second);
        });
}

}  // namespace kestovar
