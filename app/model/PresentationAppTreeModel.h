#pragma once
// The application's mirror of the extension's tree, with what the application
// needs around it: the defaults of newly seen applications, the filter mode,
// the subjects of readiness, new bundles and rule matches, the private-mode
// handling of flow domains and the services other parts call on the model
// queue. Model-sync updates arrive from any thread through apply() and are
// applied one at a time, in arrival order, on the model queue (the main queue
// in the application).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/model/ApplicationModelTypes.h"
#include "app/model/PresentationBundle.h"
#include "app/model/StatisticsRepository.h"
#include "app/profiles/ExtendedAppState.h"
#include "app/model/PresentationModel.h"
#include "app/model/PresentationModelPersistenceProtocol.h"
#include "app/model/RateInterval.h"
#include "messaging/modelsync/ModelSyncModel.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/reactive/Reactive.h"
#include "shared/model/AppTreeModel.h"
#include "shared/model/RuleMatch.h"
#include "shared/model/SerializedUpdate.h"
#include "shared/settings/DefaultsKey.h"
#include "shared/settings/StoredEnums.h"

namespace kestovar {

class AppWhitelisting;
class DispatchTimer;
class DispatchSourceTimer;

enum class FilterMode : std::uint8_t { passthrough, normal, lockdown };

class PresentationAppTreeModel : public AppTreeModel<ApplicationModelTypes>,
                                 public ModelSyncModel,
                                 public PresentationModel,
                                 public std::enable_shared_from_this<PresentationAppTreeModel> {
public:
    // What the application needs of its neighbours; each has a plain default.
    struct Dependencies {
        std::unique_ptr<DomainRepositoryProtocol> domainRepository;
        // The built-in allow-list; read from the bundle on first use when not given.
        std::shared_ptr<AppWhitelisting> whitelist;
    };

    // The six constants of the presentation.
    static constexpr int updatePeriod = 100;                 // ms, throttle of the UI synchronisation
    static constexpr double statisticsCleanupPeriod = 3600;  // s
    static constexpr int shallowUpdatePeriod = 500;          // ms, rate refresh while shown
    static constexpr double domainStalePeriod = 7200;        // s
    static constexpr std::int64_t minDomainTraffic = 100000;  // bytes
    static constexpr std::int64_t maxKeptDomains = 50;

    // Prefer make(): only it starts the settings observations and the cleanup timer.
    PresentationAppTreeModel(std::shared_ptr<DispatchQueue> queue, std::shared_ptr<PresentationRootBundle> root,
                             Dependencies dependencies = {});
    ~PresentationAppTreeModel() override;

    static std::shared_ptr<PresentationAppTreeModel> make(std::shared_ptr<DispatchQueue> queue,
                                                          std::shared_ptr<PresentationRootBundle> root,
                                                          Dependencies dependencies = {});
    // The application's tree on the main queue with a new root. Decoding the messages
    // that feed it needs the application's node classes installed first
    // (installApplicationModelFactory, once at start).
    // Its domain repository comes from the maker the application installed
    // (installApplicationDomainRepository, once at start), else it is the plain one.
    static std::shared_ptr<PresentationAppTreeModel> makeForApplication();
    using DomainRepositoryMaker = std::function<std::unique_ptr<DomainRepositoryProtocol>()>;
    static void setApplicationDomainRepositoryMaker(DomainRepositoryMaker maker);

    std::shared_ptr<PresentationRootBundle> rootBundle() const;

    // ModelSyncModel: hops to the model queue; never fails towards the caller.
    void apply(std::shared_ptr<const SerializedUpdate> update) override;
    AnyPublisher<bool> modelReady() const override { return modelReadySubject; }
    // Hops to the model queue; the tree is out of step until the next whole model.
    void channelLost() override;

    // Applies one update; on the model queue.
    void apply(const SerializedUpdate& update);
    // Enters a known application restored by the persistence below `parentKey`; on the model queue.
    void insertPlaceholder(const std::shared_ptr<PresentationBundle>& placeholder,
                           const std::optional<std::string>& parentKey);

    // PresentationModel
    const Logger& log() const override { return log_; }
    PassthroughSubject<PrioritizedItem<AppTreeItem>>& syncSubject() override { return syncSubject_; }
    const std::optional<AppTreeItem>& currentPresentedItem() const override { return currentPresentedItem_; }
    void setCurrentPresentedItem(std::optional<AppTreeItem> item) override { currentPresentedItem_ = std::move(item); }
    TrafficAccounting trafficAccounting() const override { return trafficAccounting_; }
    void setTrafficAccounting(TrafficAccounting accounting) { trafficAccounting_ = accounting; }
    DomainRepositoryProtocol& domainRepository() override { return *domainRepository_; }
    bool privateMode() const override { return privateMode_; }
    double now() const override;
    // Hops to the model queue; sends the bundle's rules while the filter mode is normal.
    void scheduleRuleSync(const std::shared_ptr<PresentationBundle>& bundle) override;
    // UI synchronisation. While the main window is shown, refresh requests are
    // coalesced in 100 ms windows on the UI queue and the visible ones refreshed
    // on the model queue; rates every 0.5 s; a presented bundle in full every 2 s.
    bool presented() const { return presented_; }
    void setPresented(bool value);
    void subscribeToPeriodicUpdates() override;
    void unsubscribeFromPeriodicUpdates() override;
    void rebuildVisibilitySet() override;
    void synchronizeVisibleItems(bool rebuildVisibilitySet) override;
    const std::optional<std::unordered_set<AppTreeItem>>& visibilitySet() const { return visibilitySet_; }
    // Refreshes the visible members of one delivered batch, in order, then tells uiBatchDelivered.
    void deliverBatch(const std::vector<AppTreeItem>& items);
    // After each delivered batch, on the model queue: the sorted lists and
    // displayed values of the visible items are fresh; views take them now.
    PassthroughSubject<bool> uiBatchDelivered;
    static constexpr int fullUpdatePeriod = 2000;  // ms, full refresh of a presented bundle

    // Sort order and list filter (installed on every bundle; read the model when called).
    void setNameFilterEnabled(bool value);
    void setNameFilterText(std::string text);
    bool nameFilterEnabled() const { return nameFilterEnabled_; }
    const std::string& nameFilterText() const { return nameFilterText_; }
    void applySortAndFilter();
    // After the session controller set the traffic accounting: re-sorts and tells the UI.
    void refreshPresentedStatistics();
    PresentationBundle::SortClosure comparator(AppSortOrder order) const;
    PresentationBundle::FilterClosure listFilter() const;

    // History totals and data-limit offsets (from the session controller), domain removal.
    using HistoryTotals = std::map<std::string, std::pair<std::optional<DomainTotals>, std::optional<DomainTotals>>>;
    void applyHistoryTotals(HistoryTotals& totals, bool reapplyPendingDeltas, bool propagate);
    void setAuxiliaryOffsets(const StatisticsStruct& local, const StatisticsStruct& remote, std::int64_t threshold,
                             std::int64_t cutoff, std::int64_t warning);
    void removeDomains(std::vector<DomainRemoval> removals);
    // Every bundle's and process's live domain tables cleaned at once.
    void cleanUpStatistics();
    // The hourly cleanup: the same, in slices of about this many domain entries,
    // each its own turn on the model queue, so that byte reports and the views
    // go on between them.
    static constexpr std::size_t cleanupSliceEntries = 2000;
    void startPeriodicCleanup();
    // The increments every bundle booked since the previous take, for one history
    // sample, by unique key; with them the increments of bundles a full refresh
    // removed before they were taken. They stay held (and count when totals are
    // re-applied) until deltasRecorded() says the sample that carries them, or a
    // later one, is in the history.
    using DeltasByBundle = std::map<std::string, TakenDomainDeltas>;
    struct TakenDeltas {
        std::uint64_t sequence = 0;
        // Shared with the held copy and never changed: the sample is built from
        // it on another queue while the model may book it again for the totals.
        std::shared_ptr<const DeltasByBundle> byBundle = std::make_shared<const DeltasByBundle>();
    };
    TakenDeltas takeDeltas();
    void deltasRecorded(std::uint64_t sequence);
    // Bytes booked and not yet taken for the history, the increments a refresh
    // kept included (tests, and the data-limit accounting).
    const DeltasByBundle& deltasLeftByRefresh() const { return leftByRefresh_; }

    // Filter mode: a change resends the rules of the whole tree.
    FilterMode filterMode() const { return filterMode_; }
    void setFilterMode(FilterMode mode);
    // Where rule sets go (the model-sync connection); key -> requested rules.
    // Returns false when there was no connection to send on.
    using RuleSets = std::map<std::string, std::vector<std::shared_ptr<PresentationRule>>>;
    using RuleSetSender = std::function<bool(const RuleSets&)>;
    void setRuleSetSender(RuleSetSender sender) { ruleSetSender_ = std::move(sender); }
    // Rule synchronisation: a list departing from the root's default verdict.
    static std::vector<std::shared_ptr<PresentationRule>> requestedRules(bool enabled);
    void scheduleSendRules(const std::string& uniqueKey, bool recursive);
    void sendRules(const std::string& uniqueKey, bool recursive, const std::optional<RuleSets>& parkedRules);
    void scheduleFilterModeRules(FlowVerdict rootVerdict);
    void applyFilterModeRules(FlowVerdict rootVerdict);
    void scheduleResyncAllRules();
    // Every bundle's rules for the current filter mode (the parked states in normal mode).
    void resyncAllRules();
    void sendParkedStates();

    // The initial allowed state of a bundle the extension just reported.
    void setUpNewBundle(const std::shared_ptr<PresentationBundle>& bundle);
    // The active profile's application states: bundles in the tree take theirs at
    // once, the others wait here until their bundle enters the tree.
    void setParkedStates(std::unordered_map<std::string, ExtendedAppState> states);
    const std::unordered_map<std::string, ExtendedAppState>& parkedStates() const { return parkedStates_; }
    // The state of every bundle below the root, by unique key.
    std::unordered_map<std::string, ExtendedAppState> collectExtendedAppStates() const;
    // Hops to the model queue.
    void setBundleEnabled(const std::string& uniqueKey, bool enabled);
    using SummaryCompletion = std::function<void(std::optional<std::string>, std::optional<std::string>,
                                                 std::optional<std::string>, std::optional<std::string>)>;
    // Hops to the model queue and answers there: name, icon, top parent's name and icon.
    void bundleSummary(const std::string& uniqueKey, SummaryCompletion completion);
    void shadowedDomains(std::function<void(std::vector<std::string>)> completion);
    void addShadowedDomains(std::vector<std::string> domains, std::function<void()> completion);
    void deleteShadowedDomains(std::vector<std::string> domains, std::function<void()> completion);
    // Whether the stored shadowed domains could not be read, and discarding
    // them for good when the user asks; answered on the model queue.
    void shadowedDomainsUnreadable(std::function<void(bool)> completion);
    void forgetUnreadableShadowedDomains(std::function<void(bool)> completion);
    // Derives every flow's grouping domain and shadowed flag again.
    void refreshShadowedFlows();

    void setPersistence(std::shared_ptr<PresentationModelPersistenceProtocol> persistence) {
        persistence_ = std::move(persistence);
    }

    bool showLocalTraffic() const { return showLocalTraffic_; }
    AppSortOrder bundleSortOrder() const { return bundleSortOrder_; }
    FlowVerdict defaultUnknownVerdict() const { return defaultUnknownVerdict_; }
    static constexpr FlowVerdict defaultRootVerdict = FlowVerdict::allow;

    // True once the extension reported a whole model; false while a full refresh is applied.
    CurrentValueSubject<bool> modelReadySubject{false};
    // Whether the tree holds the application states the user works with: from the first
    // whole model until a full refresh wipes it. A lost channel leaves the tree as it is,
    // and so the states in it; on the model queue.
    bool holdsApplicationStates() const { return holdsStates_; }
    // Every bundle a new-bundle update entered into the tree.
    PassthroughSubject<std::shared_ptr<PresentationBundle>> newBundleSubject;
    // Every rule match with the verdict block.
    PassthroughSubject<std::shared_ptr<RuleMatch>> ruleMatchSubject;
    PassthroughSubject<TrafficAccounting> trafficAccountingSubject;
    const std::shared_ptr<DispatchQueue> uiUpdateQueue;

private:
    struct CarriedState {
        bool enabled = true;
        bool userTouched = false;
    };

    void observeSettings();
    // Settings may be written on any thread: what they change reaches the model on its queue.
    template <class T>
    void observe(const Key<T>& key, void (PresentationAppTreeModel::*apply)(const T&));
    void applyShowLocalTraffic(const bool& value);
    void applySorting(const AppSortOrder& value);
    void applyDefaultForUnknownApps(const std::int64_t& value);
    void applyPrivateMode(const bool& value);
    void startCleanupTimer();
    AppWhitelisting& whitelist();

    void enterBundle(const XPCPayload::AppBundlePayload& payload);
    void takeOverPlaceholder(const std::shared_ptr<PresentationBundle>& placeholder, const PresentationBundle& copy);
    void reenterBundle(const std::shared_ptr<PresentationBundle>& present, const PresentationBundle& copy,
                       const std::string& parentKey);
    bool attachUnder(const std::shared_ptr<PresentationBundle>& bundle, const std::string& parentKey);
    void enterProcess(const XPCPayload::AppProcessPayload& payload);
    void removeProcess(const XPCPayload::AppProcessPayload& payload);
    void enterFlow(const XPCPayload::FlowPayload& payload);
    void updateFlow(const XPCPayload::FlowPayload& payload);
    void removeFlow(const XPCPayload::FlowPayload& payload);
    void applyDelta(const XPCPayload::FlowStatisticsDeltaPayload& payload);
    void handleMatch(const XPCPayload::MatchPayload& payload);
    void startFullRefresh();
    void keepDeltasOfWipedBundles();
    using BundlesToClean = std::vector<std::weak_ptr<PresentationBundle>>;
    void cleanUpSlice(std::shared_ptr<BundlesToClean> bundles, std::size_t next);
    void markInStep();
    void logMissingParent(const std::string& parentKey) const;
    bool restoreCarriedState(PresentationBundle& bundle);
    using RuleList = std::vector<std::shared_ptr<PresentationRule>>;
    // One catch-all block rule.
    static RuleList blockAll();
    RuleSets parkedRuleSets() const;
    bool send(const RuleSets& ruleSets);
    void subscribeToUIUpdates();
    void refreshRates();
    void markVisibleItems();

    Logger log_{"PresentationModel"};
    std::unique_ptr<DomainRepositoryProtocol> domainRepository_;
    std::shared_ptr<AppWhitelisting> whitelist_;
    std::shared_ptr<PresentationModelPersistenceProtocol> persistence_;
    PassthroughSubject<PrioritizedItem<AppTreeItem>> syncSubject_;
    std::optional<AppTreeItem> currentPresentedItem_;
    std::optional<std::unordered_set<AppTreeItem>> visibilitySet_;
    FilterMode filterMode_ = FilterMode::normal;
    RuleSetSender ruleSetSender_;
    FlowVerdict defaultUnknownVerdict_ = FlowVerdict::block;
    bool showLocalTraffic_ = false;
    bool privateMode_ = false;
    TrafficAccounting trafficAccounting_ = TrafficAccounting::remoteOnlyLive;
    AppSortOrder bundleSortOrder_ = AppSortOrder::dataUsage;
    // The allowed states of the tree's bundles taken before a full refresh wipes
    // it, given back when the same applications come again.
    std::unordered_map<std::string, CarriedState> carriedStates_;
    std::unordered_map<std::string, ExtendedAppState> parkedStates_;
    // From the start of a full refresh until the whole model is in.
    bool refreshing_ = false;
    bool holdsStates_ = false;
    std::vector<DefaultsObservation> subscriptions_;
    std::shared_ptr<DispatchTimer> statsCleanupTimer_;

    bool presented_ = false;
    std::optional<Cancellable> uiUpdateCancellable_;
    std::shared_ptr<DispatchSourceTimer> uiShallowSyncTimer_;
    std::shared_ptr<DispatchSourceTimer> uiFullSyncTimer_;
    // Rates are bytes over the time between two refreshes on the monotonic
    // clock: a step of the time of day neither reverses nor collapses them.
    RateInterval rateInterval_;
    bool nameFilterEnabled_ = false;
    std::string nameFilterText_;
    std::uint64_t takenSequence_ = 0;
    // Taken for a history sample, not yet known to be in the history.
    std::vector<TakenDeltas> deltasInFlight_;
    // Booked on bundles a full refresh wiped, before any sample took them.
    DeltasByBundle leftByRefresh_;
};

}  // namespace kestovar
