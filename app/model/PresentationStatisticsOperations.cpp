// Keeping the live statistics bounded and in line with the usage history:
// the hourly cleanup, history totals, the data-limit offsets, domain removal.
#include "app/model/PresentationAppTreeModel.h"
#include "app/model/PresentationProcess.h"

namespace kestovar {

namespace {
// Books a table of increments on `bundle` and every ancestor, for the totals only
// (no history record, no data-limit accounting: those saw the bytes already).
void rebook(PresentationBundle& bundle, const std::optional<DomainDeltaTable>& table, FlowTrafficClass side) {
    if (!table) return;
    for (AppBundle* node = &bundle; node; node = node->parent().get()) {
        auto* presentation = dynamic_cast<PresentationBundle*>(node);
        if (!presentation) break;
        for (const auto& [domain, delta] : *table) presentation->statistics().add(domain, side, delta, false);
        presentation->setNeedsSync(UISynchronizationType::shallow, ItemPriority::base);
    }
}

void rebook(PresentationBundle& bundle, const TakenDomainDeltas& deltas) {
    rebook(bundle, deltas.local, FlowTrafficClass::local);
    rebook(bundle, deltas.remote, FlowTrafficClass::remote);
}
}  // namespace

void PresentationAppTreeModel::cleanUpStatistics() {
    log_.info("Starting periodic statistics cleanup and coalescing");
    visit(root, false, [](const std::shared_ptr<PresentationBundle>& bundle) {
        bundle->cleanUpDomains(minDomainTraffic, maxKeptDomains, domainStalePeriod);
    });
}

PresentationAppTreeModel::TakenDeltas PresentationAppTreeModel::takeDeltas() {
    TakenDeltas taken;
    taken.sequence = ++takenSequence_;
    visit(root, false, [&](const std::shared_ptr<PresentationBundle>& bundle) {
        if (auto deltas = bundle->statistics().takeDeltas()) taken.byBundle.emplace(bundle->uniqueKey(), *deltas);
    });
    if (!taken.byBundle.empty()) deltasInFlight_.push_back(taken);
    return taken;
}

void PresentationAppTreeModel::deltasRecorded(std::uint64_t sequence) {
    std::erase_if(deltasInFlight_, [sequence](const TakenDeltas& taken) { return taken.sequence <= sequence; });
}

void PresentationAppTreeModel::applyHistoryTotals(HistoryTotals& totals, bool reapplyPendingDeltas, bool propagate) {
    visit(root, false, [](const std::shared_ptr<PresentationBundle>& bundle) { bundle->statistics().reset(); });
    if (reapplyPendingDeltas) {
        // Taken for a sample the history does not hold yet: the totals just read lack them too.
        for (const auto& taken : deltasInFlight_) {
            for (const auto& [key, deltas] : taken.byBundle) {
                if (auto found = bundleMap.find(key); found != bundleMap.end()) rebook(*found->second, deltas);
            }
        }
        visit(root, false, [](const std::shared_ptr<PresentationBundle>& bundle) {
            const auto& repository = bundle->statistics();
            rebook(*bundle, TakenDomainDeltas{repository.perDomainLocalDelta(), repository.perDomainRemoteDelta()});
        });
    }
    visit(root, false, [&](const std::shared_ptr<PresentationBundle>& bundle) {
        auto entry = totals.find(bundle->uniqueKey());
        if (entry == totals.end()) return;
        bundle->applyHistoryTotals(entry->second.first, entry->second.second, propagate);
        totals.erase(entry);
    });
    if (!totals.empty()) {
        log_.info("Apps in history but not in current bundle hierarchy:\nThis is an error and the bundles should be "
                  "recreated.");
        for (const auto& [key, value] : totals) log_.info("{}", key);
    }
    cleanUpStatistics();
    synchronizeVisibleItems(true);
}

void PresentationAppTreeModel::setAuxiliaryOffsets(const StatisticsStruct& local, const StatisticsStruct& remote,
                                                   std::int64_t threshold, std::int64_t cutoff, std::int64_t warning) {
    auto rootBundle = std::dynamic_pointer_cast<PresentationRootBundle>(root);
    if (!rootBundle) return;
    log_.info("Setting auxiliary statistics offsets local={} remote={}, threshold={} cutoff={}, warning={}",
              local.description(), remote.description(), threshold, cutoff, warning);
    rootBundle->setAuxiliaryTotals(local, remote, threshold, cutoff, warning);
}

namespace {
void removeBelow(PresentationBundle& bundle, const std::vector<DomainRemoval>& removals) {
    bundle.statistics().removeDomains(removals);
    for (const auto& child : bundle.childrenProcesses()) {
        if (auto process = std::dynamic_pointer_cast<PresentationProcess>(child))
            process->statistics().removeDomains(removals);
    }
    for (const auto& child : bundle.childrenBundles()) {
        if (auto nested = std::dynamic_pointer_cast<PresentationBundle>(child)) removeBelow(*nested, removals);
    }
}
}  // namespace

void PresentationAppTreeModel::removeDomains(std::vector<DomainRemoval> removals) {
    queue->async([self = shared_from_this(), removals = std::move(removals)] { removeBelow(*self->root, removals); });
}

}  // namespace kestovar
