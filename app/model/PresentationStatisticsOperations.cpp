// Keeping the live statistics bounded and in line with the usage history:
// the hourly cleanup, history totals, the data-limit offsets, domain removal.
#include <algorithm>
#include <iterator>
#include <utility>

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

void addTable(std::optional<DomainDeltaTable>& into, std::optional<DomainDeltaTable> from) {
    if (!from) return;
    if (!into) {
        into = std::move(from);
        return;
    }
    for (auto& [domain, delta] : *from) (*into)[domain] += delta;
}

void addDeltas(TakenDomainDeltas& into, TakenDomainDeltas from) {
    addTable(into.local, std::move(from.local));
    addTable(into.remote, std::move(from.remote));
}
}  // namespace

void PresentationAppTreeModel::cleanUpStatistics() {
    log_.info("Starting periodic statistics cleanup and coalescing");
    visit(root, false, [](const std::shared_ptr<PresentationBundle>& bundle) {
        bundle->cleanUpDomains(minDomainTraffic, maxKeptDomains, domainStalePeriod);
    });
}

namespace {
// The entries a bundle's cleanup goes through: its own tables and its processes'.
std::size_t domainEntries(PresentationBundle& bundle) {
    std::size_t count = bundle.statistics().perDomainLocal().size() + bundle.statistics().perDomainRemote().size();
    for (const auto& child : bundle.childrenProcesses()) {
        if (auto process = std::dynamic_pointer_cast<PresentationProcess>(child))
            count += process->statistics().perDomainLocal().size() + process->statistics().perDomainRemote().size();
    }
    return count;
}
}  // namespace

// With 2,000 applications and 50,000 flows the whole walk held the model
// queue for 50 to 120 ms at a time. The bundles are listed when it starts;
// one that a refresh removed meanwhile is passed over.
void PresentationAppTreeModel::startPeriodicCleanup() {
    log_.info("Starting periodic statistics cleanup and coalescing");
    auto bundles = std::make_shared<BundlesToClean>();
    visit(root, false, [&](const std::shared_ptr<PresentationBundle>& bundle) { bundles->push_back(bundle); });
    cleanUpSlice(std::move(bundles), 0);
}

void PresentationAppTreeModel::cleanUpSlice(std::shared_ptr<BundlesToClean> bundles, std::size_t next) {
    std::size_t entries = 0;
    for (; next < bundles->size() && entries < cleanupSliceEntries; ++next) {
        auto bundle = (*bundles)[next].lock();
        if (!bundle) continue;
        entries += 1 + domainEntries(*bundle);
        bundle->cleanUpDomains(minDomainTraffic, maxKeptDomains, domainStalePeriod);
    }
    if (next >= bundles->size()) return;
    queue->async([weak = weak_from_this(), bundles = std::move(bundles), next]() mutable {
        if (auto self = weak.lock()) self->cleanUpSlice(std::move(bundles), next);
    });
}

// Every bundle of the map, those whose parent never came included: their
// flows' bytes are booked on them like any other.
PresentationAppTreeModel::TakenDeltas PresentationAppTreeModel::takeDeltas() {
    TakenDeltas taken;
    taken.sequence = ++takenSequence_;
    DeltasByBundle byBundle = std::exchange(leftByRefresh_, {});
    for (const auto& [key, bundle] : bundleMap) {
        if (auto deltas = bundle->statistics().takeDeltas()) addDeltas(byBundle[key], std::move(*deltas));
    }
    if (byBundle.empty()) return taken;
    taken.byBundle = std::make_shared<const DeltasByBundle>(std::move(byBundle));
    deltasInFlight_.push_back(taken);
    return taken;
}

// A refresh wipes the bundles with their increments not yet taken: up to a
// minute of traffic. They are kept for the next take.
void PresentationAppTreeModel::keepDeltasOfWipedBundles() {
    for (const auto& [key, bundle] : bundleMap) {
        if (auto deltas = bundle->statistics().takeDeltas()) addDeltas(leftByRefresh_[key], std::move(*deltas));
    }
}

// A minute of traffic is thousands of domain entries: they are freed off the model queue.
void PresentationAppTreeModel::deltasRecorded(std::uint64_t sequence) {
    const auto recorded = std::stable_partition(deltasInFlight_.begin(), deltasInFlight_.end(),
                                         [sequence](const TakenDeltas& taken) { return taken.sequence > sequence; });
    if (recorded == deltasInFlight_.end()) return;
    std::vector<TakenDeltas> released(std::make_move_iterator(recorded), std::make_move_iterator(deltasInFlight_.end()));
    deltasInFlight_.erase(recorded, deltasInFlight_.end());
    DispatchQueue::global()->async([released = std::move(released)] {});
}

void PresentationAppTreeModel::applyHistoryTotals(HistoryTotals& totals, bool reapplyPendingDeltas, bool propagate) {
    visit(root, false, [](const std::shared_ptr<PresentationBundle>& bundle) { bundle->statistics().reset(); });
    if (reapplyPendingDeltas) {
        // Taken for a sample the history does not hold yet: the totals just read lack them too.
        const auto rebookAll = [this](const DeltasByBundle& byBundle) {
            for (const auto& [key, deltas] : byBundle) {
                if (auto found = bundleMap.find(key); found != bundleMap.end()) rebook(*found->second, deltas);
            }
        };
        for (const auto& taken : deltasInFlight_) rebookAll(*taken.byBundle);
        // Not taken yet: wiped by a refresh, or booked since the last sample.
        rebookAll(leftByRefresh_);
        for (const auto& [key, bundle] : bundleMap) {
            const auto& repository = bundle->statistics();
            if (repository.perDomainLocalDelta().empty() && repository.perDomainRemoteDelta().empty()) continue;
            rebook(*bundle, TakenDomainDeltas{repository.perDomainLocalDelta(), repository.perDomainRemoteDelta()});
        }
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
