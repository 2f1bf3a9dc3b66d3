#pragma once
// One application (or group) of the observable presentation tree: the shared
// bundle with its allowed state, displayed totals and rates, sorted children,
// top domains and its live and frozen per-domain statistics.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/model/PresentationModel.h"
#include "app/model/DomainStatisticsRepository.h"
#include "shared/model/AppBundle.h"
#include "shared/model/FlowTypes.h"
#include "shared/model/Rule.h"
#include "shared/model/Statistics.h"

namespace kestovar {

class PresentationDomain;
class PresentationProcess;
class PresentationRule;


// Per-domain traffic tables from the history; the absent key is "Other".
using DomainTotals = DomainDeltaTable;

bool isFrozenAccounting(TrafficAccounting accounting);

class PresentationBundle : public AppBundle {
public:
    using SortClosure = std::function<bool(const PresentationBundle&, const PresentationBundle&)>;
    using FilterClosure = std::function<bool(const PresentationBundle&)>;

    using AppBundle::AppBundle;
    ~PresentationBundle() override;

    // A known application restored from the store until the extension reports it.
    bool placeholder() const { return placeholder_; }
    void setPlaceholder(bool value) { placeholder_ = value; }

    // The tree this bundle was entered into (weak).
    std::shared_ptr<PresentationModel> model() const { return model_.lock(); }
    void setModel(std::weak_ptr<PresentationModel> model) { model_ = std::move(model); }

    const std::string& localizedDisplayName() const { return localizedDisplayName_; }
    void setLocalizedDisplayName(std::string name) { localizedDisplayName_ = std::move(name); }

    // Whether the application may use the network. Setting it by any path asks the
    // model (when there is one) to send this bundle's rules.
    bool enabled() const { return enabled_.get(); }
    void setEnabled(bool value);
    AnyPublisher<bool> enabledPublisher() const { return enabled_.publisher(); }
    // The user's toggle: marks the bundle as touched, then sets it.
    virtual void setEnabledByUser(bool value);
    bool userTouched() const { return userTouched_; }
    void setUserTouched(bool value) { userTouched_ = value; }

    // Order and filter of the listed children; the model installs them.
    void setSortClosure(SortClosure closure) { sortClosure_ = std::move(closure); }
    void setFilterClosure(FilterClosure closure) { filterClosure_ = std::move(closure); }
    const FilterClosure& filterClosure() const { return filterClosure_; }

    std::int64_t displayedTotalBytes() const { return displayedTotalBytes_; }
    std::int64_t totalLocalBytes() const { return totalLocalBytes_; }
    double timeIntervalSinceLastActivity() const { return timeIntervalSinceLastActivity_; }
    std::int64_t displayedInputRate() const { return displayedInputRate_; }
    std::int64_t displayedOutputRate() const { return displayedOutputRate_; }
    bool showRates() const { return showRates_; }
    const std::vector<std::shared_ptr<PresentationBundle>>& sortedChildBundles() const { return sortedChildBundles_; }
    const std::vector<std::shared_ptr<PresentationProcess>>& sortedChildProcesses() const {
        return sortedChildProcesses_;
    }
    const std::vector<std::shared_ptr<PresentationDomain>>& localStatistics() const { return localStatistics_; }
    const std::vector<std::shared_ptr<PresentationDomain>>& remoteStatistics() const { return remoteStatistics_; }

    const std::vector<std::shared_ptr<PresentationRule>>& requestedRules() const { return requestedRules_; }
    void setRequestedRules(std::vector<std::shared_ptr<PresentationRule>> rules) {
        requestedRules_ = std::move(rules);
    }

    UISynchronizationType needsSync() const { return needsSync_; }
    void clearNeedsSync() { needsSync_ = UISynchronizationType::none; }
    // Raises the pending level and posts this bundle on the model's subject, every call.
    void setNeedsSync(UISynchronizationType level, ItemPriority priority);
    void present();

    // The live repository (identifier the unique key) and the history's copy
    // ("<key>-frozen"), both made on first use.
    virtual DomainStatisticsRepository& statistics();
    virtual DomainStatisticsRepository& frozenStatistics();

    // Books a byte report here and on every ancestor; only this bundle records it for the history.
    virtual void addStatisticsDelta(const std::optional<std::string>& domain, FlowTrafficClass trafficClass,
                                    const StatisticsDelta& delta, bool recordDelta);
    // The counters that `accounting` shows: live or frozen repository, both sides or one.
    const PresentationStatistics& accountedStatistics(TrafficAccounting accounting);
    virtual void updateDisplayedValues();
    virtual void refreshStatisticsLists();
    virtual void sortChildBundles();
    void sortChildProcesses();
    virtual std::unordered_set<AppTreeItem> visibleItems(UISynchronizationType level);
    virtual void updateRates(double interval);
    virtual void cleanUpDomains(std::int64_t minTraffic, std::int64_t maxKept, double stalePeriod);
    virtual void applyHistoryTotals(const std::optional<DomainTotals>& local,
                                    const std::optional<DomainTotals>& remote, bool propagate);
    virtual void applyHistoryTotalsToFrozen(const std::optional<DomainTotals>& local,
                                            const std::optional<DomainTotals>& remote);

    void add(const std::shared_ptr<AppProcess>& process) override;
    void removeAllChildren() override;

    ChangePublisher& objectWillChange() { return objectWillChange_; }

    std::shared_ptr<PresentationBundle> sharedBundle() {
        return std::static_pointer_cast<PresentationBundle>(shared_from_this());
    }

protected:
    // The parent as a presentation bundle, if it is one.
    std::shared_ptr<PresentationBundle> presentationParent() const;

private:
    std::string localizedDisplayName_;
    Published<bool> enabled_{true};
    bool userTouched_ = false;
    SortClosure sortClosure_ = [](const PresentationBundle& a, const PresentationBundle& b) {
        return a.displayName() < b.displayName();
    };
    FilterClosure filterClosure_ = [](const PresentationBundle&) { return true; };
    std::int64_t displayedTotalBytes_ = 0;
    std::int64_t totalLocalBytes_ = 0;
    double timeIntervalSinceLastActivity_ = 0;
    std::int64_t displayedInputRate_ = 0;
    std::int64_t displayedOutputRate_ = 0;
    bool showRates_ = false;
    std::vector<std::shared_ptr<PresentationBundle>> sortedChildBundles_;
    std::vector<std::shared_ptr<PresentationProcess>> sortedChildProcesses_;
    std::vector<std::shared_ptr<PresentationDomain>> localStatistics_;
    std::vector<std::shared_ptr<PresentationDomain>> remoteStatistics_;
    bool placeholder_ = false;
    UISynchronizationType needsSync_ = UISynchronizationType::none;
    std::weak_ptr<PresentationModel> model_;
    std::vector<std::shared_ptr<PresentationRule>> requestedRules_;
    std::unique_ptr<DomainStatisticsRepository> statistics_;
    std::unique_ptr<DomainStatisticsRepository> frozenStatistics_;
    ChangePublisher objectWillChange_;
};

class PresentationRule : public Rule {
public:
    using Rule::Rule;
};

}  // namespace kestovar
