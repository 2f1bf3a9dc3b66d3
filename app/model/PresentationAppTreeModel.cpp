/*
 * Keeps the application's tree of bundles, processes and flows in step with the updates it
 * receives, and decides the allowed state of each bundle. Updates enter through the public apply,
 * hop to the model's queue and go by payload kind to the enter, update and remove methods, which
 * keep bundleMap, processMap and flowMap matched to the tree. A delete of the empty payload starts
 * a full refresh: the states move to carriedStates_, the tree is wiped, bundles come in again
 * through setUpNewBundle, and a completed message marks the model in step.
 */
#include "app/model/PresentationAppTreeModel.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "app/model/AppWhitelisting.h"
#include "app/model/PresentationDomain.h"
#include "platform/log/OutsideText.h"
#include "shared/model/DomainList.h"
#include "shared/settings/Keys.h"
#include "shared/timing/DispatchTimer.h"

namespace kestovar {

using Kind = XPCPayload::Kind;
using Op = SerializedUpdate::UpdateType;

// Leaves the model without settings or timer; make adds both, because weak_from_this yields
// nothing until a shared pointer owns the object. The clock is read through this->queue, since the
// parameter of the same name has been moved from by then.
PresentationAppTreeModel::PresentationAppTreeModel(std::shared_ptr<DispatchQueue> queue,
                                                   std::shared_ptr<PresentationRootBundle> root,
                                                   Dependencies dependencies)
    : AppTreeModel(std::move(queue), std::move(root)),
      uiUpdateQueue(DispatchQueue::make("local.kestovar.Kestovar.uiUpdateQueue")),
      domainRepository_(dependencies.domainRepository ? std::move(dependencies.domainRepository)
                                                      : std::make_unique<PlainDomainRepository>()),
      whitelist_(std::move(dependencies.whitelist)),
      rateInterval_(this->queue->clock()) {}

PresentationAppTreeModel::~PresentationAppTreeModel() {
    // The settings callbacks and the timer hold the model only weakly, so a call that still
    // arrives finds no model and returns.
    subscriptions_.clear();
    if (statsCleanupTimer_) statsCleanupTimer_->cancel();
}

std::shared_ptr<PresentationAppTreeModel> PresentationAppTreeModel::make(std::shared_ptr<DispatchQueue> queue,
                                                                         std::shared_ptr<PresentationRootBundle> root,
                                                                         Dependencies dependencies) {
    auto model = std::make_shared<PresentationAppTreeModel>(std::move(queue), std::move(root),
                                                            std::move(dependencies));
    // The root gets its model before the settings are observed, because their current values are
    // applied during observeSettings and already act on the tree.
    model->root->setModel(model);
    model->observeSettings();
    model->startCleanupTimer();
    return model;
}

namespace {

// Set once at start, before the model is made; read on the thread that makes it.
PresentationAppTreeModel::DomainRepositoryMaker& applicationDomainRepositoryMaker() {
    // A static inside the function is built on first use, so a call during start-up does not
    // depend on the order in which globals are initialised.
    static PresentationAppTreeModel::DomainRepositoryMaker maker;
    return maker;
}

}  // namespace

void PresentationAppTreeModel::setApplicationDomainRepositoryMaker(DomainRepositoryMaker maker) {
    applicationDomainRepositoryMaker() = std::move(maker);
}

std::shared_ptr<PresentationAppTreeModel> PresentationAppTreeModel::makeForApplication() {
    Dependencies dependencies;
    // Without a maker the repository stays null, and the constructor falls back to
    // PlainDomainRepository.
    if (const auto& maker = applicationDomainRepositoryMaker()) dependencies.domainRepository = maker();
    return make(DispatchQueue::main(), std::make_shared<PresentationRootBundle>(), std::move(dependencies));
}

std::shared_ptr<PresentationRootBundle> PresentationAppTreeModel::rootBundle() const {
    // The static cast relies on the root being the PresentationRootBundle that was given to the
    // constructor.
    return std::static_pointer_cast<PresentationRootBundle>(root);
}

double PresentationAppTreeModel::now() const { return queue->clock()->now().timeIntervalSinceReferenceDate(); }

// ---- settings --------------------------------------------------------------

template <class T>
void PresentationAppTreeModel::observe(const Key<T>& key, void (PresentationAppTreeModel::*handler)(const T&)) {
    // Shared with the callback, which lives longer than this stack frame. While it is true the
    // handler runs on the spot, so make returns a model that already has its settings; later
    // changes from other threads go through the queue.
    auto starting = std::make_shared<std::atomic<bool>>(true);
    subscriptions_.push_back(key.observe([weak = weak_from_this(), handler, starting](const T& value) {
        auto self = weak.lock();
        if (!self) return;
        // The current value, delivered while the model is being made, applies at once.
        if (*starting || self->queue->isCurrent()) {
            (self.get()->*handler)(value);
            return;
        }
        // The weak pointer is captured again, so a waiting change neither keeps the model alive
        // nor runs on a destroyed one. The value is captured by copy, because the reference need
        // not outlast the callback.
        self->queue->async([weak, handler, value] {
            if (auto model = weak.lock()) (model.get()->*handler)(value);
        });
    }));
    *starting = false;
}

void PresentationAppTreeModel::observeSettings() {
    observe(keys::showLocalTraffic(), &PresentationAppTreeModel::applyShowLocalTraffic);
    observe(keys::applicationSorting(), &PresentationAppTreeModel::applySorting);
    observe(keys::defaultForUnknownApps(), &PresentationAppTreeModel::applyDefaultForUnknownApps);
    observe(keys::privateMode(), &PresentationAppTreeModel::applyPrivateMode);
}

void PresentationAppTreeModel::applyShowLocalTraffic(const bool& value) {
    showLocalTraffic_ = value;
    synchronizeVisibleItems(true);
}

void PresentationAppTreeModel::applySorting(const AppSortOrder& value) {
    bundleSortOrder_ = value;
    applySortAndFilter();
}

void PresentationAppTreeModel::applyDefaultForUnknownApps(const std::int64_t& value) {
    // Any nonzero number means allow. The verdict is only stored here: bundles already in the tree
    // are not revisited, and setUpNewBundle reads it for the next one.
    defaultUnknownVerdict_ = value != 0 ? FlowVerdict::allow : FlowVerdict::block;
    log_.info("Default for unknown apps changed to {}", displayText(defaultUnknownVerdict_));
}

void PresentationAppTreeModel::applyPrivateMode(const bool& value) {
    log_.info("Private mode set to {}", value ? "Enabled" : "Disabled");
    privateMode_ = value;
    refreshShadowedFlows();
}

void PresentationAppTreeModel::startCleanupTimer() {
    // First fires one whole period from now, then repeats on the model's queue. The handler holds
    // the model weakly, because the model owns the timer and a strong capture would form a cycle
    // that keeps both alive.
    statsCleanupTimer_ = DispatchTimer::make(queue->clock()->now() + statisticsCleanupPeriod,
                                             statisticsCleanupPeriod, queue);
    statsCleanupTimer_->setEventHandler([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->startPeriodicCleanup();
    });
    statsCleanupTimer_->resume();
}

// Built on first need, which reads the bundle's resource; a list passed in with the dependencies
// is used instead.
AppWhitelisting& PresentationAppTreeModel::whitelist() {
    if (!whitelist_) whitelist_ = std::make_shared<AppWhitelisting>(queue);
    return *whitelist_;
}

// ---- services on the model queue ------------------------------------------

void PresentationAppTreeModel::refreshShadowedFlows() {
    for (const auto& [id, flow] : flowMap) flow->updateDomain();
}

// Gives a carried state back once. The entry is taken out, so another set-up of the same key falls
// through to the parked states and defaults.
bool PresentationAppTreeModel::restoreCarriedState(PresentationBundle& bundle) {
    auto carried = carriedStates_.find(bundle.uniqueKey());
    if (carried == carriedStates_.end()) return false;
    // Copied before the erase, which invalidates the iterator.
    const CarriedState state = carried->second;
    carriedStates_.erase(carried);
    bundle.setUserTouched(state.userTouched);
    bundle.setEnabled(state.enabled);
    return true;
}

// Picks the allowed state by precedence: carried over a refresh, parked by the profile, on the
// allow list, then the default for unknown applications. The last two apply only directly under
// the root; a nested bundle, or one without a parent, starts enabled. With the default at block,
// an unlisted top-level bundle starts disabled, while a helper beneath it starts enabled.
void PresentationAppTreeModel::setUpNewBundle(const std::shared_ptr<PresentationBundle>& bundle) {
    // The state the application had before a full refresh wins over every default.
    if (restoreCarriedState(*bundle)) return;
    if (auto parked = parkedStates_.find(bundle->uniqueKey()); parked != parkedStates_.end()) {
        log_.info("Found parked state for newly seen bundle {}", outside(bundle->uniqueKey()));
        // The parked entry is not erased, so it applies again if the bundle is set up a second
        // time with no carried state.
        bundle->setEnabled(parked->second.enabled);
        return;
    }
    auto parent = bundle->parent();
    if (parent && parent->uniqueKey() == root->uniqueKey()) {
        if (whitelist().contains(bundle->path()) || whitelist().contains(bundle->uniqueKey())) {
            log_.info("Bundle {} is whitelisted, defaults to enabled", outside(bundle->uniqueKey()));
            bundle->setEnabled(true);
            return;
        }
        const bool allow = defaultUnknownVerdict_ == FlowVerdict::allow;
        log_.info("Bundle {} is a root level bundle, setting hard default to {}",
                  outside(bundle->uniqueKey()),
                  allow ? "allow" : "block");
        bundle->setEnabled(allow);
        return;
    }
    bundle->setEnabled(true);
}

// Applies a profile's states to the whole tree and parks the rest. A bundle with a state takes it
// and loses its touched mark, and one without is set up like a new one. States that match no
// bundle stay in parkedStates_ for applications that appear later; sendParkedStates runs last,
// when only those remain.
void PresentationAppTreeModel::setParkedStates(std::unordered_map<std::string, ExtendedAppState> states) {
    // The system groups are never blocked by a profile.
    for (const char* key : {"kestovar.group.System", "kestovar.group.SystemNonEssentials"}) {
        if (auto found = states.find(key); found != states.end()) {
            found->second.enabled = true;
            found->second.userTouched = true;
        }
    }
    // Copied rather than moved, because the visit below looks up states while it erases from
    // parkedStates_.
    parkedStates_ = states;
    visit(root, true, [&](const std::shared_ptr<PresentationBundle>& bundle) {
        auto state = states.find(bundle->uniqueKey());
        if (state == states.end()) {
            // The key is absent from parkedStates_ as well, so this ends in a carried state or a
            // default.
            setUpNewBundle(bundle);
            return;
        }
        parkedStates_.erase(bundle->uniqueKey());
        bundle->setEnabled(state->second.enabled);
        bundle->setUserTouched(false);
    });
    sendParkedStates();
}

// Walks the live tree without hopping to the queue, so the caller must already be where the tree
// may be read.
std::unordered_map<std::string, ExtendedAppState> PresentationAppTreeModel::collectExtendedAppStates() const {
    std::unordered_map<std::string, ExtendedAppState> states;
    visit(root, true, [&](const std::shared_ptr<PresentationBundle>& bundle) {
        states[bundle->uniqueKey()] = ExtendedAppState{bundle->displayName(), bundle->icon(), bundle->enabled(),
                                                       bundle->path(), false, bundle->userTouched()};
    });
    return states;
}

void PresentationAppTreeModel::setBundleEnabled(const std::string& uniqueKey, bool enabled) {
    // Holds the model strongly, as the services below do, so a request made just before the last
    // owner lets go still finishes.
    queue->async([self = shared_from_this(), uniqueKey, enabled] {
        auto found = self->bundleMap.find(uniqueKey);
        if (found == self->bundleMap.end()) {
            self->log_.error("No bundle with id {}, ignoring action", outside(uniqueKey));
            return;
        }
        // Only the user's own answers come here (a notification's "Allow"): the
        // bundle counts as touched, so the current profile keeps the choice as it
        // keeps the list's check box, and the next reload does not undo it.
        found->second->setEnabledByUser(enabled);
    });
}

// Reports the bundle's name and icon and those of the top-level application that contains it. With
// root > App > Helper, asking for Helper gives Helper's pair and App's; asking for App gives its
// own pair and two empty values. An unknown key gives four empty values. The completion runs on
// the model's queue and must be set.
void PresentationAppTreeModel::bundleSummary(const std::string& uniqueKey, SummaryCompletion completion) {
    queue->async([self = shared_from_this(), uniqueKey, completion = std::move(completion)] {
        auto found = self->bundleMap.find(uniqueKey);
        if (found == self->bundleMap.end()) {
            completion(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
            return;
        }
        const auto bundle = found->second;
        std::shared_ptr<AppBundle> top = bundle;
        while (auto up = top->parent()) {
            // Stops one level below the root, which is not itself an application to report.
            if (up->uniqueKey() == self->root->uniqueKey()) break;
            top = up;
        }
        if (top->uniqueKey() == bundle->uniqueKey()) {
            completion(bundle->displayName(), bundle->icon(), std::nullopt, std::nullopt);
        } else {
            completion(bundle->displayName(), bundle->icon(), top->displayName(), top->icon());
        }
    });
}

// The domains come out in the set's sorted order. The completion must be set, as it is called
// without a check, and it runs on the model's queue.
void PresentationAppTreeModel::shadowedDomains(std::function<void(std::vector<std::string>)> completion) {
    queue->async([self = shared_from_this(), completion = std::move(completion)] {
        const auto set = self->domainRepository_->shadowedDomains();
        completion(std::vector<std::string>(set.begin(), set.end()));
    });
}

void PresentationAppTreeModel::addShadowedDomains(std::vector<std::string> domains, std::function<void()> completion) {
    // The completion is optional here; it runs on the queue once the repository has taken the
    // change.
    queue->async([self = shared_from_this(), domains = std::move(domains), completion = std::move(completion)] {
        self->domainRepository_->addShadowedDomains(domains);
        if (completion) completion();
    });
}

void PresentationAppTreeModel::deleteShadowedDomains(std::vector<std::string> domains,
                                                     std::function<void()> completion) {
    queue->async([self = shared_from_this(), domains = std::move(domains), completion = std::move(completion)] {
        self->domainRepository_->deleteShadowedDomains(domains);
        if (completion) completion();
    });
}

void PresentationAppTreeModel::shadowedDomainsUnreadable(std::function<void(bool)> completion) {
    queue->async([self = shared_from_this(), completion = std::move(completion)] {
        completion(self->domainRepository_->storedShadowedDomainsUnreadable());
    });
}

void PresentationAppTreeModel::forgetUnreadableShadowedDomains(std::function<void(bool)> completion) {
    queue->async([self = shared_from_this(), completion = std::move(completion)] {
        // The plain repository keeps the base class's answer, so with it the completion always
        // gets false.
        const bool forgotten = self->domainRepository_->forgetUnreadableShadowedDomains();
        if (completion) completion(forgotten);
    });
}

// ---- model-sync updates ----------------------------------------------------

void PresentationAppTreeModel::apply(std::shared_ptr<const SerializedUpdate> update) {
    if (!update) return;
    // Updates have to be applied in the order they came, since a child names a parent that must
    // already be in the map. The shared pointer keeps the payload alive until its turn.
    queue->async([self = shared_from_this(), update = std::move(update)] { self->apply(*update); });
}

void PresentationAppTreeModel::channelLost() {
    queue->async([self = shared_from_this()] {
        // A model already out of step is left alone, so subscribers do not get false twice. The
        // tree itself is not touched here.
        if (!self->modelReadySubject.value()) return;
        self->log_.info("Model-sync channel lost, no longer in step");
        self->modelReadySubject.send(false);
    });
}

// Must run on the model's queue, since it changes the maps directly. Each kind accepts only some
// operations, and the case label has established the kind before get is dereferenced.
void PresentationAppTreeModel::apply(const SerializedUpdate& update) {
    const XPCPayload& payload = update.payload();
    const Op op = update.operation();
    switch (payload.kind()) {
        case Kind::appBundle:
            if (op == Op::new_) enterBundle(*payload.get<XPCPayload::AppBundlePayload>());
            else if (op == Op::update) log_.error("Updates unsupported on AppBundle objects");
            else log_.error("Deletes unsupported on AppBundle objects");
            break;
        case Kind::appProcess:
            if (op == Op::new_) enterProcess(*payload.get<XPCPayload::AppProcessPayload>());
            else if (op == Op::update) log_.error("Updates unsupported on AppProcess objects");
            else removeProcess(*payload.get<XPCPayload::AppProcessPayload>());
            break;
        case Kind::flow:
            if (op == Op::new_) enterFlow(*payload.get<XPCPayload::FlowPayload>());
            else if (op == Op::update) updateFlow(*payload.get<XPCPayload::FlowPayload>());
            else removeFlow(*payload.get<XPCPayload::FlowPayload>());
            break;
        case Kind::flowStatisticsDelta:
            if (op == Op::update) applyDelta(*payload.get<XPCPayload::FlowStatisticsDeltaPayload>());
            else log_.error("Unsupported operation on flowStatisticsDelta");
            break;
        case Kind::bundleRuleSet:
            // Rule sets travel from the application to the extension, so an incoming update of
            // this kind changes nothing.
            if (op != Op::update) log_.error("Operation not supported on bundleRuleSet: {}", updateTypeText(op));
            break;
        case Kind::match:
            handleMatch(*payload.get<XPCPayload::MatchPayload>());
            break;
        case Kind::empty:
            // An empty payload names no node, and together with a delete it means the whole tree.
            // With any other operation it is ignored.
            if (op == Op::delete_) startFullRefresh();
            break;
        case Kind::completed:
            markInStep();
            break;
        case Kind::ping:
        case Kind::unsupported:
            log_.info("Received unknown type");
            break;
    }
}

void PresentationAppTreeModel::logMissingParent(const std::string& parentKey) const {
    log_.error("Unable to find parent {} in bundle map", priv(parentKey));
    std::vector<std::string> keys;
    keys.reserve(bundleMap.size());
    for (const auto& entry : bundleMap) keys.push_back(entry.first);
    // Sorted so that the listing reads the same whatever order the map gives.
    std::sort(keys.begin(), keys.end());
    std::string joined;
    for (const auto& key : keys) joined += (joined.empty() ? "" : "\n") + key;
    log_.error("Existing bundles:\n{}", priv(joined));
}

// Links `bundle` under the bundle with `parentKey`; false when the parent is
// unknown or the move would bend the tree (both logged).
bool PresentationAppTreeModel::attachUnder(const std::shared_ptr<PresentationBundle>& bundle,
                                           const std::string& parentKey) {
    auto parent = bundleMap.find(parentKey);
    if (parent == bundleMap.end()) {
        logMissingParent(parentKey);
        return false;
    }
    // Already in place: this counts as success and saves the parent a sync.
    if (bundle->parent() == parent->second) return true;
    if (!attachBundle(bundle, parent->second)) return false;
    // The parent is marked, not the bundle, because its list of children is what changed.
    parent->second->setNeedsSync(UISynchronizationType::fullWithVisibilitySetUpdate, ItemPriority::base);
    return true;
}

// Adds a reported bundle or merges it into the node already there. Without a parent key it stops
// once the model is set. A known placeholder is taken over, any other known key goes to
// reenterBundle, and only an unseen bundle is attached, mapped, given a state, announced and
// stored.
void PresentationAppTreeModel::enterBundle(const XPCPayload::AppBundlePayload& payload) {
    // Decoded nodes have the presentation classes only after installApplicationModelFactory has
    // run; any other class is dropped here.
    auto bundle = std::dynamic_pointer_cast<PresentationBundle>(payload.bundle);
    if (!bundle) {
        log_.error("Received a bundle of another class, dropped");
        return;
    }
    bundle->setModel(weak_from_this());
    if (!payload.parentUniqueKey) return;
    // Top-level checks compare keys with the root's, so a second node under that key would be
    // mistaken for the root.
    if (bundle->uniqueKey() == root->uniqueKey()) {
        log_.error("Bundle with the root's key dropped {}", bundle->description());
        return;
    }

    if (auto existing = bundleMap.find(bundle->uniqueKey()); existing != bundleMap.end()) {
        const auto present = existing->second;
        if (present->placeholder()) {
            takeOverPlaceholder(present, *bundle);
            return;
        }
        log_.error("Bundle already in tree {}", bundle->description());
        reenterBundle(present, *bundle, *payload.parentUniqueKey);
        return;
    }
    // Two failures part ways here. A refused move drops the bundle, while an unknown parent leaves
    // it mapped but unattached, so that its own children and processes can still find it by key.
    const bool attached = attachUnder(bundle, *payload.parentUniqueKey);
    if (!attached && bundleMap.count(*payload.parentUniqueKey)) return;  // the move was refused
    bundleMap[bundle->uniqueKey()] = bundle;
    bundle->objectWillChange().send(true);
    bundle->setLocalizedDisplayName(bundle->displayName());
    // Comes after the attach, because the default depends on the parent, and before the
    // announcement and the store, so that both see the decided state.
    setUpNewBundle(bundle);
    newBundleSubject.send(bundle);
    if (persistence_) persistence_->storeBundle(bundle);
}

// The extension reports a known application: the placeholder keeps its place and
// takes the reported fields. Its allowed state stays: it got one when it entered the
// tree, and the user may have changed it in the list since.
void PresentationAppTreeModel::takeOverPlaceholder(const std::shared_ptr<PresentationBundle>& placeholder,
                                                   const PresentationBundle& copy) {
    placeholder->update(copy);
    // With the mark gone, another report of the same key goes to reenterBundle.
    placeholder->setPlaceholder(false);
    placeholder->objectWillChange().send(true);
    placeholder->setLocalizedDisplayName(placeholder->displayName());
    placeholder->setNeedsSync(UISynchronizationType::full, ItemPriority::base);
}

// The node the tree holds stays (with its children and the application's state of it):
// it takes over the copy's fields and moves when the copy names another known parent.
// Entering the copy instead would leave the map and the parent's children naming
// two different objects for one application.
void PresentationAppTreeModel::reenterBundle(const std::shared_ptr<PresentationBundle>& present,
                                             const PresentationBundle& copy, const std::string& parentKey) {
    // An unknown parent is not a refusal: the node then keeps its place but still takes the new
    // fields below.
    if (!attachUnder(present, parentKey) && bundleMap.count(parentKey)) {
        log_.error("Bundle {} stays where it is, the move under {} was refused", present->description(),
                   bundleMap.at(parentKey)->description());
        return;
    }
    present->update(copy);
    present->objectWillChange().send(true);
    present->setLocalizedDisplayName(present->displayName());
    newBundleSubject.send(present);
    if (persistence_) persistence_->storeBundle(present);
}

void PresentationAppTreeModel::insertPlaceholder(const std::shared_ptr<PresentationBundle>& placeholder,
                                                 const std::optional<std::string>& parentKey) {
    placeholder->setModel(weak_from_this());
    if (!parentKey) return;
    if (auto present = bundleMap.find(placeholder->uniqueKey()); present != bundleMap.end()) {
        // The known applications load on the store's queue while the extension
        // already sends its tree: an application it reported first is in the tree
        // with the state carried over the refresh, and the placeholder adds nothing.
        if (!present->second->placeholder())
            log_.debug("Bundle already in tree {}, placeholder will be ignored", placeholder->description());
        else
            log_.error("Bundle already in tree {}, placeholder will be ignored", placeholder->description());
        return;
    }
    // As in enterBundle, only a refused move drops the node; with an unknown parent it is still
    // mapped, ready to be taken over. Unlike there, nothing is announced as new or stored.
    if (!attachUnder(placeholder, *parentKey) && bundleMap.count(*parentKey)) return;
    bundleMap[placeholder->uniqueKey()] = placeholder;
    // The placeholder shows at once the state it keeps when the extension reports it
    // (what the lists show, the user may change and a save stores): the one carried over
    // a full refresh, else the profile's (its states may have come first), else what a
    // newly seen application gets.
    setUpNewBundle(placeholder);
}

void PresentationAppTreeModel::enterProcess(const XPCPayload::AppProcessPayload& payload) {
    auto process = std::dynamic_pointer_cast<PresentationProcess>(payload.process);
    if (!process) {
        log_.error("Received a process of another class, dropped");
        return;
    }
    process->setModel(weak_from_this());
    // end() stands for an absent parent key as well as an unknown one, so a single test below
    // covers both.
    auto parent = payload.parentUniqueKey ? bundleMap.find(*payload.parentUniqueKey) : bundleMap.end();
    // A process announced again keeps the node that owns its flows; another parent moves it.
    auto stored = processMap.find(process->pid());
    if (stored != processMap.end()) {
        log_.error("Process already in tree {}", process->description());
        // From a repeated announcement only the pid and the parent count; the copy's other fields
        // are dropped.
        process = stored->second;
    }
    if (parent != bundleMap.end()) {
        parent->second->add(process);
    } else {
        log_.error("Missing parent unique key for new process {}", process->description());
    }
    // Mapped even without a parent, so that flows naming this pid still find their process.
    processMap[process->pid()] = process;
}

// The process's flows leave the flow map with it: left there they would be
// orphans that no later delete names, kept and dumped for ever.
void PresentationAppTreeModel::removeProcess(const XPCPayload::AppProcessPayload& payload) {
    auto stored = processMap.find(payload.process->pid());
    if (stored == processMap.end()) {
        log_.error("Received delete for process not in tree {}", payload.process->description());
        return;
    }
    // Held before the erase, because the map may own the last reference and the flows and parent
    // are still needed.
    auto process = stored->second;
    processMap.erase(stored);
    if (!payload.parentUniqueKey || !bundleMap.count(*payload.parentUniqueKey)) {
        log_.error("Missing parent unique key for deleting process");
    }
    for (const auto& [id, flow] : process->flows()) {
        auto held = flowMap.find(id);
        // Compares the objects as well as the ids: a newer flow may hold the same id in the map,
        // and that one must stay.
        if (held != flowMap.end() && held->second == flow) flowMap.erase(held);
    }
    // Out of the bundle that holds it, whatever the message named.
    if (auto owner = std::dynamic_pointer_cast<PresentationBundle>(process->parentBundle())) {
        owner->remove(process);
        owner->setNeedsSync(UISynchronizationType::fullWithVisibilitySetUpdate, ItemPriority::base);
    }
}

void PresentationAppTreeModel::enterFlow(const XPCPayload::FlowPayload& payload) {
    auto flow = std::dynamic_pointer_cast<PresentationFlow>(payload.flow);
    if (!flow) {
        log_.error("Received a flow of another class, dropped");
        return;
    }
    flow->setModel(weak_from_this());
    // A flow announced again replaces the one held, in its process too.
    if (auto stored = flowMap.find(flow->identifier()); stored != flowMap.end()) {
        // Otherwise the old flow could stay in its former process, where a later delete, which
        // goes by the map, would not reach it.
        if (auto owner = stored->second->process()) owner->remove(flow->identifier());
    }
    // A flow with an unknown pid hangs in no process but is still mapped below, so its updates,
    // deltas and delete find it.
    if (auto process = processMap.find(payload.parentPid); process != processMap.end()) {
        process->second->add(flow);
        process->second->setNeedsSync(UISynchronizationType::fullWithVisibilitySetUpdate, ItemPriority::base);
    }
    flowMap[flow->identifier()] = flow;
}

void PresentationAppTreeModel::updateFlow(const XPCPayload::FlowPayload& payload) {
    auto stored = flowMap.find(payload.flow->identifier());
    // Updates and deltas for an unknown flow are dropped without a word, while a delete for one is
    // logged.
    if (stored == flowMap.end()) return;
    stored->second->update(*payload.flow);
    // Only the flow's own fields changed, so a shallow sync is enough. Entering and removing a
    // flow change the process's list and ask for the full sync with the visible set.
    stored->second->setNeedsSync(UISynchronizationType::shallow, ItemPriority::base);
}

void PresentationAppTreeModel::removeFlow(const XPCPayload::FlowPayload& payload) {
    auto stored = flowMap.find(payload.flow->identifier());
    if (stored == flowMap.end()) {
        log_.error("Received delete for flow not in tree {}", priv(payload.flow->description()));
        return;
    }
    // Keeps the flow alive past the erase, as its process and identifier are still read.
    auto flow = stored->second;
    flowMap.erase(stored);
    if (auto process = std::dynamic_pointer_cast<PresentationProcess>(flow->process())) {
        process->remove(flow->identifier());
        process->setNeedsSync(UISynchronizationType::fullWithVisibilitySetUpdate, ItemPriority::base);
    }
}

void PresentationAppTreeModel::applyDelta(const XPCPayload::FlowStatisticsDeltaPayload& payload) {
    if (!payload.delta) return;
    if (auto stored = flowMap.find(payload.flowId); stored != flowMap.end()) stored->second->apply(*payload.delta);
}

// Follows up blocked matches only. The match is announced even when its bundle is unnamed or
// unknown; a known bundle is also given a remote delta without a domain, made of four zeros and
// the current time.
void PresentationAppTreeModel::handleMatch(const XPCPayload::MatchPayload& payload) {
    if (!payload.match || payload.match->verdict != FlowVerdict::block) return;
    ruleMatchSubject.send(payload.match);
    if (!payload.match->bundleUniqueId) return;
    auto found = bundleMap.find(*payload.match->bundleUniqueId);
    if (found == bundleMap.end()) return;
    found->second->addStatisticsDelta(std::nullopt, FlowTrafficClass::remote,
                                      StatisticsDelta(StatisticsStruct{0, 0, 0, 0, now()}), false);
}

// The applications' allowed states outlive the wipe: the extension sends the same
// applications again, and each gets back the state it had.
void PresentationAppTreeModel::startFullRefresh() {
    log_.info("Wiping whole model");
    // Saved first, while the tree still holds the states the wipe is about to take away.
    if (persistence_) persistence_->save(*this);
    // Both flags and the subject change before the wipe, so whoever consults them meanwhile does
    // not take a half-filled tree for the whole model.
    refreshing_ = true;
    holdsStates_ = false;
    modelReadySubject.send(false);
    visit(root, true, [this](const std::shared_ptr<PresentationBundle>& bundle) {
        // Older entries are overwritten by key, not cleared. If A and B were carried and only A
        // has come back when a second refresh starts, A is recorded anew and B's earlier entry is
        // still there for its return.
        carriedStates_[bundle->uniqueKey()] = CarriedState{bundle->enabled(), bundle->userTouched()};
    });
    keepDeltasOfWipedBundles();
    wipe();
    // Has to follow both the carrying and the wipe: placeholders then enter an emptied tree and
    // pick up their carried states in setUpNewBundle.
    if (persistence_) persistence_->load(*this);
}

// A whole model arrives after every (re)connection. The extension drops every
// rule when its last client goes, and rule sets sent while there was no
// connection went nowhere: the whole tree's rules go out again now.
void PresentationAppTreeModel::markInStep() {
    log_.info("Synchronized with backend");
    // The flags are set before the subject fires, so a subscriber that reacts at once already
    // finds a model that holds its states.
    refreshing_ = false;
    holdsStates_ = true;
    modelReadySubject.send(true);
    // In normal mode the bundles' own rules go out again. In any other mode a single verdict is
    // applied instead: block for lockdown, allow otherwise.
    if (filterMode_ == FilterMode::normal) resyncAllRules();
    else applyFilterModeRules(filterMode_ == FilterMode::lockdown ? FlowVerdict::block : FlowVerdict::allow);
    log_.info("Forcing initial UI sync");
    synchronizeVisibleItems(true);
}

}  // namespace kestovar
