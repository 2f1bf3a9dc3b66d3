/*
 * Carries history totals and data limits into the presentation tree model, and reads usage and
 * threshold state back from it. Live totals go to the model in one call, while report totals are
 * placed bundle by bundle in the frozen statistics. Usage comes either from the auxiliary totals
 * of the root bundle or from summing the increments not yet taken.
 */
#include "app/sessions/TreeSessionPresentation.h"

#include "app/model/PresentationDomain.h"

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

void TreeSessionPresentation::setTrafficAccounting(TrafficAccounting accounting) {
    model_->setTrafficAccounting(accounting);
    // Sent after the model was set, so a subscriber that looks at the model meets the new
    // accounting.
    model_->trafficAccountingSubject.send(accounting);
}

// Returns null for a key the tree does not hold, which showReportTotals relies on to find
// applications without a bundle.
std::shared_ptr<PresentationBundle> TreeSessionPresentation::bundle(const std::string& key) const {
    auto found = model_->bundleMap.find(key);
    return found == model_->bundleMap.end() ? nullptr : found->second;
}

// The history's answer as the tree takes it: by application, each side a
// domain table, none for a side without traffic.
void TreeSessionPresentation::rebuildLiveStatistics(TrafficByApp totals, bool reapplyPending) {
    PresentationAppTreeModel::HistoryTotals byBundle;
    for (auto& [key, traffic] : totals) byBundle.emplace(key, std::pair{unordered(traffic.local), unordered(traffic.remote)});
    model_->applyHistoryTotals(byBundle, reapplyPending, true);
}

void TreeSessionPresentation::showReportTotals(TrafficByApp totals) {
    // Every bundle is cleared first, the root included; otherwise an application absent from the
    // new totals would go on showing the figures of the earlier period.
    forEachBundle(model_->root, false,
                  [](const std::shared_ptr<PresentationBundle>& b) { b->frozenStatistics().reset(); });
    for (auto it = totals.begin(); it != totals.end();) {
        if (auto b = bundle(it->first)) {
            b->applyHistoryTotalsToFrozen(unordered(it->second.local), unordered(it->second.remote));
            // Erasing yields the next iterator, so the loop must not advance again. What is left
            // in the map afterwards are the applications without a bundle, which are logged below.
            it = totals.erase(it);
        } else {
            ++it;
        }
    }
    if (!totals.empty()) {
        model_->log().info("Apps in history but not in current bundle hierarchy:\nThis is an error and the bundles "
                           "should be recreated.");
        for (const auto& [key, traffic] : totals) model_->log().info("{}", key);
    }
    model_->cleanUpStatistics();
    model_->synchronizeVisibleItems(true);
}

// Adds up the increments of all bundles and domains into one local and one remote counter. It only
// reads them, so they remain for the next take.
ProfileTraffic TreeSessionPresentation::untakenTraffic() const {
    ProfileTraffic traffic;
    const auto add = [&traffic](const DomainDeltaTable& table, bool remote) {
        for (const auto& [domain, delta] : table) addCounters(remote ? traffic.remote : traffic.local, delta.value);
    };
    for (const auto& [key, bundle] : model_->bundleMap) {
        add(bundle->statistics().perDomainLocalDelta(), false);
        add(bundle->statistics().perDomainRemoteDelta(), true);
    }
    // Increments kept aside by a refresh are no longer found through the bundle loop above, so
    // they are added separately; either side may be missing.
    for (const auto& [key, deltas] : model_->deltasLeftByRefresh()) {
        if (deltas.local) add(*deltas.local, false);
        if (deltas.remote) add(*deltas.remote, true);
    }
    return traffic;
}

ProfileTraffic TreeSessionPresentation::auxiliaryUsage() const {
    const auto root = model_->rootBundle();
    return ProfileTraffic{root->auxLocalTotals(), root->auxRemoteTotals()};
}

// The three limits share one type, so swapping them compiles without complaint. The session
// controller passes the traffic limit, the limit threshold and the warning in this order, with -1
// for one the profile lacks.
void TreeSessionPresentation::setAuxiliaryOffsets(const ProfileTraffic& usage, std::int64_t threshold,
                                                  std::int64_t cutoff, std::int64_t warning) {
    model_->setAuxiliaryOffsets(usage.local, usage.remote, threshold, cutoff, warning);
}

SessionPresentation::ThresholdState TreeSessionPresentation::thresholdState() const {
    const auto root = model_->rootBundle();
    ThresholdState state;
    // The cutoff is tested first because usage beyond it may have passed the warning too: with
    // both flags set the state is alarm, not warning.
    state.reached = root->cutoffReached()    ? ThresholdType::alarm
                    : root->warningReached() ? ThresholdType::warning
                                             : ThresholdType::none;
    state.usage = root->monitoredUsage();
    return state;
}

// Subscribes to the root bundle the model has at the time of the call. The caller owns the
// returned Cancellable and with it the subscription.
Cancellable TreeSessionPresentation::observeThresholds(ThresholdHandler handler) {
    return model_->rootBundle()->monitorSubject().sink(
        [handler = std::move(handler)](const std::pair<ThresholdType, std::int64_t>& crossing) {
            handler(crossing.first, crossing.second);
        });
}

}  // namespace kestovar
