/*
 * Adapts the concrete controllers, the model and the shared clients to the Shell interfaces and
 * packs them, or factories for them, into AppController::Components. installApplicationModel
 * builds the model and links it to the shared ModelSyncClient; make then wraps that model and lets
 * the activation and sessions factories capture it, so they work on the same tree. The history
 * store, network observer, scheduling, activation and sessions are created when their factories
 * are called, and the store reaches the sessions as an argument. Beyond forwarding, the adapters
 * settle queues, the order of calls and how results are reported.
 */
#include "app/shell/RealComponents.h"

#include "app/activation/ActivationController.h"
#include "app/activation/PresentationModelStates.h"
#include "app/domains/ApplicationDomainRepository.h"
#include "app/history/HistoryStore.h"
#include "app/model/ApplicationModelTypes.h"
#include "app/model/ModelSyncRuleSender.h"
#include "app/model/PresentationAppTreeModel.h"
#include "app/model/PresentationModelPersistence.h"
#include "app/model/qt/QtTextContainment.h"
#include "app/network/SystemConfigurationObserver.h"
#include "app/profiles/ConfigurationStore.h"
#include "app/scheduling/SchedulingController.h"
#include "app/sessions/LogindSleepSource.h"
#include "app/sessions/SessionController.h"
#include "app/sessions/TreeSessionPresentation.h"
#include "messaging/manager/NetworkExtensionManager.h"
#include "messaging/modelsync/ModelSyncClient.h"
#include "platform/timechange/SystemTimeWatcher.h"

namespace kestovar {

namespace {

class RealConnectionMonitor final : public ShellConnectionMonitor {
public:
    // Feeds two status streams into the shared monitor and returns both subscriptions, so the
    // caller decides how long they last.
    std::vector<Cancellable> connectInputs(std::shared_ptr<DispatchQueue> mainQueue) override {
        auto monitor = NEConnectionMonitor::shared();
        std::vector<Cancellable> inputs;
        // Each sink renews its own half of the state and passes the monitor's current value for
        // the other half. Both are delivered on mainQueue, so on a serial queue one sink's read
        // and update cannot interleave with the other's and bring back an old value.
        inputs.push_back(ContentFilterClient::shared()->connectionStatusPublisher().receiveOn(mainQueue).sink(
            [monitor](XPCConnection::Status status) { monitor->update(status, monitor->contentFilterStatus()); }));
        inputs.push_back(NetworkExtensionManager::shared()->filterStatusCurrent.receiveOn(mainQueue).sink(
            [monitor](ExtensionPointStatus status) { monitor->update(monitor->xpcStatus(), status); }));
        return inputs;
    }
    AnyPublisher<bool> modelSynchronized() const override { return NEConnectionMonitor::shared()->modelSynchronized; }
    AnyPublisher<NEConnectionMonitor::State> state() const override { return NEConnectionMonitor::shared()->state; }
};

class RealModel final : public ShellModel {
public:
    explicit RealModel(std::shared_ptr<PresentationAppTreeModel> model) : model_(std::move(model)) {}
    AnyPublisher<bool> modelReady() const override { return model_->modelReadySubject; }
    bool isReady() const override { return model_->modelReadySubject.value(); }
    bool holdsApplicationStates() const override {
        // A synchronous call onto the queue that is already running this code would wait for
        // itself, so on the model's queue the answer is read directly. From elsewhere the caller
        // blocks until the queue has answered.
        if (model_->queue->isCurrent()) return model_->holdsApplicationStates();
        return model_->queue->syncResult([model = model_] { return model->holdsApplicationStates(); });
    }
    AnyPublisher<TrafficAccounting> trafficAccounting() const override { return model_->trafficAccountingSubject; }
    // The session controller follows the root's crossings itself, on the model's queue.
    AnyPublisher<ThresholdCrossing> thresholdCrossings() const override { return {}; }
    AnyPublisher<std::shared_ptr<RuleMatch>> blockedMatches() const override { return model_->ruleMatchSubject; }
    void setBundleEnabled(const std::string& identifier, bool enabled) override {
        model_->setBundleEnabled(identifier, enabled);
    }
    void installPersistence() override {
        // Kept here as well as given to the model, because saveKnownApplications saves and flushes
        // through this same object.
        persistence_ = std::make_shared<PresentationModelPersistence>(ConfigurationStore::shared());
        model_->setPersistence(persistence_);
    }
    void saveKnownApplications() override {
        // Does nothing until installPersistence has run.
        if (!persistence_) return;
        persistence_->save(*model_);
        // The flush comes after the save so that it covers what was just handed over.
        persistence_->flush();
    }
    ApplicationStates collectApplicationStates() override {
        return PresentationModelStates(model_).collectApplicationStates();
    }
    // The dump is taken on the model's queue, and done is called there too, so a receiver that
    // touches widgets must change to its own thread. The captured pointer keeps the model alive
    // until then, even if this adapter is gone.
    void dump(std::function<void(std::string)> done) override {
        model_->queue->async([model = model_, done = std::move(done)] { done(model->dump()); });
    }

private:
    std::shared_ptr<PresentationAppTreeModel> model_;
    std::shared_ptr<PresentationModelPersistence> persistence_;
};

class RealSessions final : public ShellSessions {
public:
    explicit RealSessions(std::shared_ptr<SessionController> controller) : controller_(std::move(controller)) {}
    void activationStatusChanged(const ActivationStatus& status) override { controller_->activationStatusChanged(status); }
    // The wait follows the close, so this call returns only after waitForPendingSamples does, and
    // samples still pending at the close are included.
    void closeSession(Date end) override {
        controller_->closeSession(end);
        controller_->waitForPendingSamples();
    }
    void updateGlobalStatistics() override { controller_->updateGlobalStatistics(); }
    void thresholdReached(ThresholdType type, std::int64_t volume) override { controller_->thresholdReached(type, volume); }
    void setTimeFrames(TrafficCounterType history, TrafficCounterType report) override {
        controller_->setTimeFrames(history, report);
    }
    void applyThresholdAction(ThresholdType type, std::int64_t volume) override {
        controller_->applyThresholdAction(type, volume);
    }
    void resetLiveMonitor() override { controller_->resetLiveMonitor(); }
    AnyPublisher<SessionsStatus> sessionChanged() const override { return controller_->sessionChanged(); }

private:
    std::shared_ptr<SessionController> controller_;
};

class RealActivation final : public ShellActivation {
public:
    explicit RealActivation(std::shared_ptr<ActivationController> controller) : controller_(std::move(controller)) {}
    AnyPublisher<ActivationStatus> status() const override { return controller_->status(); }
    AnyPublisher<PresentationProfileSet> selectableProfiles() const override {
        return controller_->profileManager().selectableProfilesSubject();
    }
    void networkServicesChanged(const NetworkServicesDictionary& snapshot) override {
        // The wiring debounced the stream already: a second wait would double the delay.
        controller_->setNetworkServices(snapshot);
    }
    void schedulerRequestChanged(const SchedulerRequest& request) override {
        controller_->schedulerRequestChanged(request);
    }
    void userRequestChanged(const UserActivationRequest& request) override { controller_->userRequestChanged(request); }
    bool saveCurrentProfile(const ApplicationStates& states) override {
        const StoreOutcome outcome = controller_->profileManager().saveCurrentProfile(states);
        // Mind the negation: an outcome that holds a value is reported as false, an empty one as
        // true.
        return !outcome.has_value();
    }
    std::shared_ptr<ActivationController> controller() const override { return controller_; }

private:
    std::shared_ptr<ActivationController> controller_;
};

class RealScheduling final : public ShellScheduling {
public:
    explicit RealScheduling(std::shared_ptr<SchedulingController> controller) : controller_(std::move(controller)) {}
    AnyPublisher<SchedulerRequest> scheduledEvent() const override { return controller_->scheduledEvent(); }

private:
    std::shared_ptr<SchedulingController> controller_;
};

class RealNetworkObserver final : public ShellNetworkObserver {
public:
    explicit RealNetworkObserver(std::shared_ptr<SystemConfigurationObserver> observer)
        : observer_(std::move(observer)) {}
    AnyPublisher<NetworkServicesDictionary> changes() const override { return observer_->changes(); }

private:
    std::shared_ptr<SystemConfigurationObserver> observer_;
};

}  // namespace

std::shared_ptr<ShellModel> makeShellModel(std::shared_ptr<PresentationAppTreeModel> model) {
    return std::make_shared<RealModel>(std::move(model));
}

// The three installs run before the model is made, so they are in place when makeForApplication
// runs. The model gets its rule sender before the client gets the model, so it is already able to
// send rules when the client first works with it. Both links use the same shared client.
std::shared_ptr<PresentationAppTreeModel> RealComponents::installApplicationModel() {
    installQtTextContainment();
    installApplicationModelFactory();
    installApplicationDomainRepository();
    auto model = PresentationAppTreeModel::makeForApplication();
    model->setRuleSetSender(modelSyncRuleSender(ModelSyncClient::shared()));
    ModelSyncClient::shared()->setModel(model);
    return model;
}

// Takes the components by value, fills them in and returns them. A main queue set by the caller is
// kept; the other members assigned here are overwritten.
AppController::Components RealComponents::make(std::shared_ptr<PresentationAppTreeModel> model,
                                               AppController::Components c) {
    // Must be settled before makeSessions is set below, since that factory copies the queue when
    // it is created and would otherwise keep a null one.
    if (!c.mainQueue) c.mainQueue = DispatchQueue::main();
    c.monitor = std::make_shared<RealConnectionMonitor>();
    c.model = makeShellModel(model);
    c.requestFullModelRefresh = [] { ContentFilterClient::shared()->requestFullModelRefresh(); };
    // A failed opening gives a null store with the error's description, a successful one the store
    // with an empty text, so the pointer tells the two apart.
    c.openHistoryStore = [] {
        auto opened = HistoryStore::open();
        if (!opened.ok()) return AppController::HistoryOpening{nullptr, opened.error().description};
        return AppController::HistoryOpening{opened.value(), {}};
    };
    c.makeNetworkObserver = [] {
        return std::make_shared<RealNetworkObserver>(
            SystemConfigurationObserver::create(SystemConfigurationObserver::Environment::system()));
    };
    c.makeScheduling = [] { return std::make_shared<RealScheduling>(SchedulingController::make()); };
    // Capturing the shared pointer keeps the model alive as long as this factory exists.
    c.makeActivation = [model] {
        return std::make_shared<RealActivation>(
            ActivationController::make(std::make_shared<PresentationModelStates>(model)));
    };
    // Each call builds a fresh environment, because the sleep source is held by a unique pointer
    // and is moved into the controller with the rest. The store is handed over in the same way.
    c.makeSessions = [model, main = c.mainQueue](std::shared_ptr<HistoryStore> store) {
        SessionController::Environment environment;
        environment.queue = main;
        environment.sleepSource = std::make_unique<LogindSleepSource>();
        return std::make_shared<RealSessions>(SessionController::make(
            std::make_shared<TreeSessionPresentation>(model), std::move(store), std::move(environment)));
    };
    return c;
}

// A failure to start the watcher is logged and gives null instead of ending the launch, so the
// caller must be ready for a null pointer. Only exceptions derived from std::exception are caught.
std::unique_ptr<SystemTimeWatcher> startSystemTimeWatcher() {
    try {
        return std::make_unique<SystemTimeWatcher>();
    } catch (const std::exception& error) {
        Logger("AppController").error("Clock and time-zone changes cannot be followed: {}", error.what());
        return nullptr;
    }
}

}  // namespace kestovar
