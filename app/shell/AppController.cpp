/*
 * Builds the application's components in a fixed order, connects them through publishers delivered
 * on the main queue, and winds them down at exit. start creates the interface first and then opens
 * the history; if that fails, the launch ends before any session controller exists. Most
 * connections between controllers wait until the model first reports ready, when readyStep makes
 * them once. Subscriptions that call the controller hold it weakly, so they do not keep it alive.
 * shutdown touches the session and the profile only if start got far enough to set started_.
 */
#include "app/shell/AppController.h"

#include "app/history/HistoryStore.h"
#include "app/ui/frame/base/Alerts.h"
#include "platform/bundle/Localized.h"
#include "shared/settings/Keys.h"
#include "shared/util/Version.h"

namespace kestovar {

// Fills in the main queue and the version source where the caller gave none. The object must be
// owned by a shared_ptr before start runs, because the subscriptions use weak_from_this, which
// stays empty without such an owner.
std::shared_ptr<AppController> AppController::make(Components components) {
    if (!components.mainQueue) components.mainQueue = DispatchQueue::main();
    if (!components.applicationVersion) components.applicationVersion = [] { return Version::applicationVersion(); };
    return std::shared_ptr<AppController>(new AppController(std::move(components)));
}

AppController::AppController(Components components) : components_(std::move(components)) {}

// Delivers each value on the main queue and hands the effect a controller that is locked for the
// length of the call; once the controller is gone, values are dropped. Effects get the controller
// as an argument instead of capturing it, since a strong capture stored in subscriptions_ would
// keep the controller alive through itself.
template <typename T, typename Effect>
void AppController::receive(AnyPublisher<T> source, Effect effect) {
    source.receiveOn(components_.mainQueue)
        .sink([weak = weak_from_this(), effect = std::move(effect)](const T& value) {
            if (auto self = weak.lock()) effect(*self, value);
        })
        .store(subscriptions_);
}

void AppController::start(bool openPopover) {
    // started_ is set only near the end, so this guards against a repeated start after a
    // successful one.
    if (started_) return;
    auto& c = components_;
    log_.info("Starting XPC connection monitor");
    for (auto& input : c.monitor->connectInputs(c.mainQueue)) subscriptions_.push_back(std::move(input));  // S1, S2
    c.model->installPersistence();
    uiStatusModel_ = c.makeUiStatusModel();
    // The order is bound by the references passed on: the host needs the status model, and the
    // popover needs both the host and the status item.
    hostController_ = c.makeHost(*uiStatusModel_);
    statusItem_ = c.makeStatusItem();
    popover_ = c.makePopover(*hostController_, *statusItem_);
    c.requestFullModelRefresh();

    HistoryOpening history = c.openHistoryStore();
    // A missing store with an empty error gets the standard description and reason. Returning here
    // leaves started_ false, so showPopover, showPreferences and the session part of shutdown do
    // nothing afterwards.
    if (!history.store) {
        if (history.error.empty())
            failHistory(kNilDatabaseDescription, kNilDatabaseReason);
        else
            failHistory(history.error, {});
        return;
    }
    historyStore_ = std::move(history.store);

    scObserver_ = c.makeNetworkObserver();
    c.notifications->setPresentationModel(c.model);
    schedulingController_ = c.makeScheduling();
    activationController_ = c.makeActivation();
    sessionController_ = c.makeSessions(historyStore_);
    // S3
    receive(c.monitor->modelSynchronized(), [](AppController& self, bool synchronized) {
        // Only a completed synchronization counts. The effect uses sessionController_ without a
        // test, which is why the subscription is made after the controller was created.
        if (!synchronized) return;
        self.log_.info("Model synchronized, global statistics update requested");
        self.sessionController_->updateGlobalStatistics();
    });
    uiStatusModel_->setControllers(activationController_->controller(), historyStore_);
    // From here on showPopover, showPreferences and shutdown act, although the connections between
    // the controllers still wait for the model.
    started_ = true;
    recordLaunchVersion();

    // Kept apart from subscriptions_ so that readyStep can release this one alone after its first
    // use.
    readySubscription_ = c.model->modelReady().receiveOn(c.mainQueue).sink(
        [weak = weak_from_this(), openPopover](bool ready) {
            if (auto self = weak.lock()) self->readyStep(ready, openPopover);
        });
}

void AppController::failHistory(const std::string& description, const std::string& reason) {
    log_.error("Error initializing history store: {}", description);
    // The modal alert comes before the fatal stop, so the user can read the cause before the
    // application exits.
    ui::Alerts::shared()->runModal(
        {ui::AlertStyle::critical, description,
         reason + "\n" + localized("Try restarting Kestovar. If the error persists, contact support.",
                                   "History store error informative text"),
         {"Quit"}});
    components_.fatalStop("Unable to initialize database store: " + description +
                          "\nThis is fatal, application will exit.");
}

void AppController::recordLaunchVersion() {
    const Date now = components_.mainQueue->clock()->now();
    const Version current = components_.applicationVersion();
    const Version lastRun = keys::lastRunVersion().read();
    if (lastRun == Version::zero())
        keys::installDate().write(now);
    else if (!(lastRun == current))
        keys::lastUpdateDate().write(now);
    // Fills whichever date is still missing, whatever the case above. On a first run with no dates
    // stored, the install date is already written, and the update date gets the same moment.
    if (!keys::installDate().read()) keys::installDate().write(now);
    if (!keys::lastUpdateDate().read()) keys::lastUpdateDate().write(now);
    keys::lastRunVersion().write(current);
}

void AppController::readyStep(bool ready, bool openPopover) {
    // The model may report ready more than once. Without ready_, connectComponents would subscribe
    // again and each event would be handled twice.
    if (!ready || ready_) return;
    ready_ = true;
    // Released after this delivery, not inside it.
    components_.mainQueue->async([held = std::make_shared<Cancellable>(std::move(readySubscription_))] {});
    connectComponents();
    if (openPopover) {
        components_.mainQueue->asyncAfter(popoverDelaySeconds, [weak = weak_from_this()] {
            auto self = weak.lock();
            // Tested when the delay ends, not when it begins: the user may have opened the popover
            // meanwhile, and a toggle would then close it.
            if (self && !self->popover_->isShowing()) self->popover_->toggle();
        });
    }
}

// Called once, from readyStep. The effects reach the components through self and not through these
// local pointers, which serve only for subscribing and add no lasting ownership.
void AppController::connectComponents() {
    auto& c = components_;
    auto activation = activationController_;
    auto sessions = sessionController_;
    auto notifications = c.notifications;
    // C1, C2
    receive(activation->status(), [](AppController& self, const ActivationStatus& status) {
        self.sessionController_->activationStatusChanged(status);
    });
    receive(activation->status(), [](AppController& self, const ActivationStatus& status) {
        self.uiStatusModel_->setActivationStatus(status);
    });
    // C3, C4
    receive(activation->selectableProfiles(), [](AppController& self, const PresentationProfileSet& profiles) {
        self.uiStatusModel_->setSelectableProfiles(profiles);
    });
    receive(sessions->sessionChanged(), [](AppController& self, const SessionsStatus& status) {
        self.uiStatusModel_->setSessionStatus(status);
    });
    // C5
    receive(notifications->changeGlobalFilterRequests(), [](AppController& self, bool filter) {
        Logger("UIStatusModel").info("Global activation change from notification, filter = {}", filter ? 1 : 0);
        // Goes through the status model instead of straight to the activation controller, so a
        // choice made in a notification takes the same path as one made in the popover.
        UserActivationRequest request;
        request.globalFilter = filter;
        self.uiStatusModel_->sendUserActivationRequest(request);
    });
    // C6
    receive(c.model->trafficAccounting(), [](AppController& self, TrafficAccounting accounting) {
        self.uiStatusModel_->setTrafficAccounting(accounting);
    });
    // C7: a burst of network changes counts once, when it has settled.
    receive(scObserver_->changes().debounce(networkDebounceSeconds, c.mainQueue),
            [](AppController& self, const NetworkServicesDictionary& snapshot) {
                self.activationController_->networkServicesChanged(snapshot);
            });
    // C8, C9
    receive(schedulingController_->scheduledEvent(), [](AppController& self, const SchedulerRequest& request) {
        self.activationController_->schedulerRequestChanged(request);
    });
    receive(uiStatusModel_->userActivationRequests(), [](AppController& self, const UserActivationRequest& request) {
        // This subscriber passes the whole request to the activation controller; a second
        // subscriber below picks out the lockdown bypass and the live reset for the sessions.
        self.activationController_->userRequestChanged(request);
    });
    // C10, C11, C12
    receive(c.model->thresholdCrossings(), [](AppController& self, const ThresholdCrossing& crossing) {
        self.sessionController_->thresholdReached(crossing.first, crossing.second);
    });
    receive(uiStatusModel_->trafficPeriods(), [](AppController& self, const TrafficPeriods& periods) {
        self.sessionController_->setTimeFrames(periods.history, periods.report);
        self.sessionController_->updateGlobalStatistics();
    });
    receive(uiStatusModel_->userActivationRequests(), [](AppController& self, const UserActivationRequest& request) {
        // Calls applyThresholdAction directly, because thresholdReached ignores crossings until
        // the active profile's offsets have arrived, and a bypass must work before that too. An
        // unset field counts as false, and one request may carry both wishes.
        if (request.bypassLockdown.value_or(false)) self.sessionController_->applyThresholdAction(ThresholdType::none, 0);
        if (request.resetLive.value_or(false)) self.sessionController_->resetLiveMonitor();
    });
    // C13 to C16
    receive(activation->status(), [](AppController& self, const ActivationStatus& status) {
        self.components_.notifications->activationStatusChanged(status);
        // The observer is optional, and calling an empty std::function would throw.
        if (self.components_.activationStatusObserver) self.components_.activationStatusObserver(status);
    });
    receive(sessions->sessionChanged(), [](AppController& self, const SessionsStatus& status) {
        self.components_.notifications->sessionStatusChanged(status);
    });
    receive(c.model->blockedMatches(), [](AppController& self, const std::shared_ptr<RuleMatch>& match) {
        self.components_.notifications->blockedAccess(match);
    });
    receive(c.monitor->state(), [](AppController& self, NEConnectionMonitor::State state) {
        self.components_.notifications->filterConnectionStatusChanged(state);
    });
    // C17
    receive(notifications->statusItemImage(),
            [](AppController& self, StatusItemIcon icon) { self.statusItem_->setIcon(icon); });
    // C18 holds the model itself.
    notifications->changeAppStateRequests()
        .receiveOn(c.mainQueue)
        .sink([model = c.model](const AppStateChange& change) { model->setBundleEnabled(change.first, change.second); })
        .store(subscriptions_);
    // C19
    receive(hostController_->closeParentRequests(), [](AppController& self, ShellSignal) {
        // toggle works both ways, so without the test a close request would open a hidden popover.
        if (self.popover_->isShowing()) self.popover_->toggle();
    });
    // The notifications' "Unlock" and open-settings actions reach the same
    // requests as the popover's controls.
    receive(notifications->bypassLockdownRequests(), [](AppController& self, bool bypass) {
        // A false value asks for nothing. A true one returns through the request subscription
        // above, which lifts the lockdown with applyThresholdAction.
        if (!bypass) return;
        UserActivationRequest request;
        request.bypassLockdown = true;
        self.uiStatusModel_->sendUserActivationRequest(request);
    });
    receive(notifications->openSettingsRequests(), [](AppController& self, ShellSignal) { self.showPreferences(); });
}

// Does nothing before start has succeeded, and leaves a popover already showing as it is, since a
// toggle would hide it.
void AppController::showPopover() {
    if (!started_) return;
    if (!popover_->isShowing()) popover_->toggle();
}

void AppController::showPreferences() {
    if (!started_) return;
    uiStatusModel_->showPreferences();
}

// The store is empty if the history was not opened. shutdown does not close it, so the caller has
// to do so here.
void AppController::closeStores() {
    if (historyStore_) historyStore_->close();
}

void AppController::shutdown() {
    log_.info("Initiating shutdown");
    // started_ implies that the session and activation controllers were created, so they are used
    // below without null tests. After a failed start only the log lines are written.
    if (started_) {
        Logger("SessionController").info("Finalizing session");
        // The session ends at the time of the main queue's clock, the same clock
        // recordLaunchVersion takes its dates from.
        sessionController_->closeSession(components_.mainQueue->clock()->now());
        components_.model->saveKnownApplications();
        // A model never filled, or wiped by a full refresh not yet complete, would write a
        // tree without the user's states over the profile. After a lost channel the tree
        // still holds them, with the choices made since the last save.
        if (components_.model->holdsApplicationStates()) {
            activationController_->saveCurrentProfile(components_.model->collectApplicationStates());
        } else {
            log_.info("Presentation model holds no application states, application states of the current "
                      "profile left as stored");
        }
        const Logger profiles("ProfileManager");
        profiles.info("Initiating ProfileManager shutdown");
        profiles.info("ProfileManager shutdown complete");
    }
    log_.info("Shutdown complete");
}

}  // namespace kestovar
