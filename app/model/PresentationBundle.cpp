/*
 * Keeps the traffic figures, child lists and allowed state of one application in the tree ready
 * for display. Byte increments enter at one bundle and climb through its parents, so a parent's
 * totals include those of its descendants. Two statistics stores, live and frozen, are held side
 * by side, and the model's accounting mode decides which one is displayed. Changes are marked with
 * a sync level and posted to the model, which later asks for the visible items and refreshed
 * values. The sorted lists are snapshots that change on a rebuild, not when a child or a byte
 * count does.
 */
#include "app/model/PresentationBundle.h"

#include <algorithm>

#include "app/model/PresentationDomain.h"
#include "app/model/PresentationProcess.h"
#include "app/model/DomainStatisticsRepository.h"

namespace kestovar {

namespace {
const Logger& bundleLog() {
    static const Logger log("PresentationBundle");
    return log;
}
}  // namespace

// The remaining modes count as live, so a newly added frozen mode must be listed here or it would
// read the live store.
bool isFrozenAccounting(TrafficAccounting accounting) {
    return accounting == TrafficAccounting::bothFrozen || accounting == TrafficAccounting::remoteOnlyFrozen ||
           accounting == TrafficAccounting::localOnlyFrozen;
}

// Defined where the repository type is complete, which the unique_ptr members need to delete what
// they own.
PresentationBundle::~PresentationBundle() = default;

// Stores the state first, then has the model send the rules. Without a model the state is kept and
// nothing is sent.
void PresentationBundle::setEnabled(bool value) {
    enabled_.set(value);
    if (auto owner = model()) owner->scheduleRuleSync(sharedBundle());
}

void PresentationBundle::setEnabledByUser(bool value) {
    bundleLog().debug("User touched {} state = {}", uniqueKey(), enabled() ? "ENABLED" : "DISABLED");
    // Set before the state changes, so whatever setEnabled triggers already sees the choice as the
    // user's.
    userTouched_ = true;
    setEnabled(value);
}

// The pending level only rises here: a shallow request after a full one leaves the full one
// pending. The post carries the level just requested, not the pending one. Without a model the
// level is still remembered.
void PresentationBundle::setNeedsSync(UISynchronizationType level, ItemPriority priority) {
    if (needsSync_ < level) needsSync_ = level;
    auto owner = model();
    if (!owner) return;
    owner->postSync(AppTreeItem::bundle(sharedBundle()), level, priority);
}

void PresentationBundle::present() {
    auto owner = model();
    if (!owner) return;
    owner->present(AppTreeItem::bundle(sharedBundle()), "Bundle", uniqueKey(), false);
}

DomainStatisticsRepository& PresentationBundle::statistics() {
    // Created on first use, so even reading the totals of a bundle without traffic makes a
    // repository.
    if (!statistics_) statistics_ = std::make_unique<DomainStatisticsRepository>(uniqueKey());
    return *statistics_;
}

DomainStatisticsRepository& PresentationBundle::frozenStatistics() {
    // The suffix keeps the frozen store's key distinct from the live one of the same bundle.
    if (!frozenStatistics_) frozenStatistics_ = std::make_unique<DomainStatisticsRepository>(uniqueKey() + "-frozen");
    return *frozenStatistics_;
}

// Null at the root, which is what ends the upward walks below.
std::shared_ptr<PresentationBundle> PresentationBundle::presentationParent() const {
    return std::dynamic_pointer_cast<PresentationBundle>(parent());
}

void PresentationBundle::addStatisticsDelta(const std::optional<std::string>& domain, FlowTrafficClass trafficClass,
                                            const StatisticsDelta& delta, bool recordDelta) {
    statistics().add(domain, trafficClass, delta, recordDelta);
    setNeedsSync(UISynchronizationType::shallow, ItemPriority::base);
    // Ancestors get the same bytes with recording off, so the increment is recorded at most once.
    // For 500 bytes booked two levels below the root, three stores grow by 500 but only the first
    // may record them; otherwise history would count them three times.
    if (auto up = presentationParent()) up->addStatisticsDelta(domain, trafficClass, delta, false);
}

const PresentationStatistics& PresentationBundle::accountedStatistics(TrafficAccounting accounting) {
    // The store and the traffic class are chosen separately: remoteOnlyFrozen takes the frozen
    // store, then its remote total. The two modes covering both classes reach the default branch.
    DomainStatisticsRepository& repository = isFrozenAccounting(accounting) ? frozenStatistics() : statistics();
    switch (accounting) {
        case TrafficAccounting::remoteOnlyLive:
        case TrafficAccounting::remoteOnlyFrozen: return repository.totalRemote();
        case TrafficAccounting::localOnlyLive:
        case TrafficAccounting::localOnlyFrozen: return repository.totalLocal();
        default: return repository.total();
    }
}

void PresentationBundle::updateDisplayedValues() {
    if (auto owner = model()) {
        const TrafficAccounting accounting = owner->trafficAccounting();
        const bool frozen = isFrozenAccounting(accounting);
        const PresentationStatistics& source = accountedStatistics(accounting);
        displayedTotalBytes_ = totalBytes(source.value);
        // An undefined rate (-1) is shown as no traffic, never as a negative one.
        displayedInputRate_ = frozen ? 0 : std::max<std::int64_t>(source.inputRate, 0);
        displayedOutputRate_ = frozen ? 0 : std::max<std::int64_t>(source.outputRate, 0);
        // Taken whatever class the accounting selects, so the local total is filled even in a
        // remote-only mode.
        totalLocalBytes_ = totalBytes((frozen ? frozenStatistics() : statistics()).totalLocal().value);
        // Follows the selected class: under remote-only accounting, local traffic does not shorten
        // this interval.
        timeIntervalSinceLastActivity_ = owner->now() - source.value.lastActivity;
    } else {
        // The values displayed before stay as they were.
        plainLog("No model set, traffic accounting display disabled");
    }
    const bool hasRates = saturatingSum(displayedInputRate_, displayedOutputRate_) > 0;
    if (hasRates != showRates_) showRates_ = hasRates;
}

// Takes at most three local and five remote domains from the store the accounting selects, or from
// the live one when there is no model.
void PresentationBundle::refreshStatisticsLists() {
    auto owner = model();
    DomainStatisticsRepository& repository =
        owner && isFrozenAccounting(owner->trafficAccounting()) ? frozenStatistics() : statistics();
    localStatistics_ = repository.topLocalDomains(3);
    remoteStatistics_ = repository.topRemoteDomains(5);
    for (const auto* list : {&localStatistics_, &remoteStatistics_}) {
        for (const auto& domain : *list) {
            // The model is handed over before the sync request that follows, since these entries
            // come from the repository. A domain already waiting for more than a shallow sync is
            // not asked again.
            domain->setModel(model_);
            if (domain->needsSync() <= UISynchronizationType::shallow)
                domain->setNeedsSync(UISynchronizationType::shallow, ItemPriority::base);
        }
    }
}

// Bundles whose sort keys tie keep one defined order: by unique key. The set's
// iteration order (hash order) would otherwise decide and change between runs.
void PresentationBundle::sortChildBundles() {
    sortedChildBundles_.clear();
    for (const auto& child : childrenBundles()) {
        auto bundle = std::dynamic_pointer_cast<PresentationBundle>(child);
        if (bundle && filterClosure_(*bundle)) sortedChildBundles_.push_back(std::move(bundle));
    }
    std::sort(sortedChildBundles_.begin(), sortedChildBundles_.end(), [this](const auto& a, const auto& b) {
        // Asking the closure both ways detects a tie: if neither bundle precedes the other, as
        // with two bundles of equal usage sorted by usage, the key decides. This also keeps the
        // ordering strict, which std::sort requires.
        if (sortClosure_(*a, *b)) return true;
        if (sortClosure_(*b, *a)) return false;
        return a->uniqueKey() < b->uniqueKey();
    });
}

// Processes are not filtered, and ordering by pid keeps their rows in place while traffic changes.
void PresentationBundle::sortChildProcesses() {
    sortedChildProcesses_.clear();
    for (const auto& child : childrenProcesses()) {
        if (auto process = std::dynamic_pointer_cast<PresentationProcess>(child))
            sortedChildProcesses_.push_back(std::move(process));
    }
    std::sort(sortedChildProcesses_.begin(), sortedChildProcesses_.end(),
              [](const auto& a, const auto& b) { return a->pid() < b->pid(); });
}

// Widens with the level: shallow or lower yields the bundle alone, higher levels add children, and
// the highest also rebuilds the lists first.
std::unordered_set<AppTreeItem> PresentationBundle::visibleItems(UISynchronizationType level) {
    std::unordered_set<AppTreeItem> items{AppTreeItem::bundle(sharedBundle())};
    if (level <= UISynchronizationType::shallow) return items;
    const bool rebuild = level == UISynchronizationType::fullWithVisibilitySetUpdate;
    if (rebuild) sortChildBundles();
    // Walks the child set rather than the sorted list, so the filter is evaluated afresh even when
    // nothing was rebuilt.
    for (const auto& child : childrenBundles()) {
        auto bundle = std::dynamic_pointer_cast<PresentationBundle>(child);
        if (bundle && filterClosure_(*bundle)) items.insert(AppTreeItem::bundle(std::move(bundle)));
    }
    // The root stops here: its processes and domain lists are not made visible.
    if (!parent()) return items;
    // Must precede the domain loop below, which inserts whatever the lists hold. Without a rebuild
    // those are the domains of the last refresh.
    if (rebuild) {
        sortChildProcesses();
        refreshStatisticsLists();
    }
    for (const auto& child : childrenProcesses()) {
        if (auto process = std::dynamic_pointer_cast<PresentationProcess>(child))
            items.insert(AppTreeItem::process(std::move(process)));
    }
    for (const auto* list : {&localStatistics_, &remoteStatistics_}) {
        for (const auto& domain : *list) items.insert(AppTreeItem::domain(domain));
    }
    return items;
}

// Recurses through the child bundles, so one call at the root covers the tree with the same
// interval. Frozen stores are left out, as their rates are displayed as zero.
void PresentationBundle::updateRates(double interval) {
    statistics().updateRates(interval);
    for (const auto& child : childrenBundles()) {
        if (auto bundle = std::dynamic_pointer_cast<PresentationBundle>(child)) bundle->updateRates(interval);
    }
}

// Unlike updateRates this does not descend into child bundles, so the caller has to visit each
// bundle itself.
void PresentationBundle::cleanUpDomains(std::int64_t minTraffic, std::int64_t maxKept, double stalePeriod) {
    statistics().cleanUpDomains(minTraffic, maxKept, stalePeriod);
    for (const auto& child : childrenProcesses()) {
        if (auto process = std::dynamic_pointer_cast<PresentationProcess>(child)) {
            process->statistics().cleanUpDomains(minTraffic, maxKept, stalePeriod);
            // The highest level is requested because a cleanup can drop domains that a list still
            // shows.
            process->setNeedsSync(UISynchronizationType::fullWithVisibilitySetUpdate, ItemPriority::base);
        }
    }
}

namespace {
// An absent side is skipped. Recording is off because these bytes come from history, and recording
// them would put them into the next sample again.
void addTotals(DomainStatisticsRepository& repository, const std::optional<DomainTotals>& local,
               const std::optional<DomainTotals>& remote) {
    if (local) {
        for (const auto& [domain, delta] : *local) repository.add(domain, FlowTrafficClass::local, delta, false);
    }
    if (remote) {
        for (const auto& [domain, delta] : *remote) repository.add(domain, FlowTrafficClass::remote, delta, false);
    }
}
}  // namespace

// Adds to what is there rather than replacing it, so applying the same totals twice doubles them.
// Propagate only totals that the ancestors do not receive in another way.
void PresentationBundle::applyHistoryTotals(const std::optional<DomainTotals>& local,
                                            const std::optional<DomainTotals>& remote, bool propagate) {
    addTotals(statistics(), local, remote);
    // Loaded totals are not fresh traffic: without the reset, 1 GB of history arriving between two
    // refreshes 0.5 s apart could show as 2 GB/s.
    statistics().resetRates();
    if (propagate) {
        if (auto up = presentationParent()) up->applyHistoryTotals(local, remote, true);
    }
    setNeedsSync(UISynchronizationType::shallow, ItemPriority::base);
}

void PresentationBundle::applyHistoryTotalsToFrozen(const std::optional<DomainTotals>& local,
                                                    const std::optional<DomainTotals>& remote) {
    addTotals(frozenStatistics(), local, remote);
    // Climbs to the root unconditionally, so the caller must not also pass the ancestors these
    // same bytes.
    if (auto up = presentationParent()) up->applyHistoryTotalsToFrozen(local, remote);
    setNeedsSync(UISynchronizationType::shallow, ItemPriority::base);
}

void PresentationBundle::add(const std::shared_ptr<AppProcess>& process) {
    // The base class enters the process first, so a refresh prompted by the request finds it. The
    // highest level is needed because the process list is sorted again only there.
    AppBundle::add(process);
    setNeedsSync(UISynchronizationType::fullWithVisibilitySetUpdate, ItemPriority::base);
}

void PresentationBundle::removeAllChildren() {
    AppBundle::removeAllChildren();
    // The lists hold owning pointers, so without clearing them the removed children would stay
    // alive and remain displayed.
    sortedChildBundles_.clear();
    sortedChildProcesses_.clear();
    localStatistics_.clear();
    remoteStatistics_.clear();
    setNeedsSync(UISynchronizationType::fullWithVisibilitySetUpdate, ItemPriority::base);
}

}  // namespace kestovar
