/*
 * Lets a test run an AppController with nothing real behind it and see the order in which it
 * builds and calls its parts. Input goes in through the fakes' public subjects and plain fields;
 * most calls coming out are turned into short text entries in the Journal, and a few are also kept
 * whole, as in sent and saved. FakeComponents owns the journal and one instance of every fake, and
 * its components() wraps them in the factories the controller expects. The fakes hold the journal
 * by reference and the factories hold the FakeComponents by pointer, so it must outlive whatever
 * uses them.
 */
#pragma once
// Stand-ins for the components the application controller wires, each
// recording what reaches it in one shared journal, in order.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/AppController.h"

namespace kestovar::shell_test {

using Journal = std::vector<std::string>;

// Gives switches one spelling in the journal, so entries from different fakes read alike.
inline std::string onOff(bool value) { return value ? "on" : "off"; }

// A model whose readiness, events and application states are all set from outside; it does no work
// of its own when told to change something.
class FakeModel final : public ShellModel {
public:
    explicit FakeModel(Journal& journal) : journal_(journal) {}
    AnyPublisher<bool> modelReady() const override { return ready; }
    bool isReady() const override { return ready.value(); }
    // Follows `ready` unless a test says otherwise.
    bool holdsApplicationStates() const override { return holdsStates.value_or(ready.value()); }
    AnyPublisher<TrafficAccounting> trafficAccounting() const override { return accounting; }
    AnyPublisher<ThresholdCrossing> thresholdCrossings() const override { return thresholds; }
    AnyPublisher<std::shared_ptr<RuleMatch>> blockedMatches() const override { return matches; }
    // Enabling the id "a.b" leaves the entry "model.setBundleEnabled a.b on"; nothing is
    // remembered beyond that text.
    void setBundleEnabled(const std::string& id, bool enabled) override {
        journal_.push_back("model.setBundleEnabled " + id + " " + onOff(enabled));
    }
    void installPersistence() override { journal_.push_back("model.installPersistence"); }
    void saveKnownApplications() override { journal_.push_back("model.saveKnownApplications"); }
    // Hands out a copy of states as they are at the moment of the call, so a test fills them
    // beforehand.
    ApplicationStates collectApplicationStates() override {
        journal_.push_back("model.collectApplicationStates");
        return states;
    }
    // Calls done before returning, so the caller must be ready for its callback to run inside the
    // call.
    void dump(std::function<void(std::string)> done) override { done(dumpText); }

    // Starts as not ready and keeps its latest value, which isReady() reads back; the passthrough
    // subjects below are created without a value.
    CurrentValueSubject<bool> ready{false};
    // While empty, the answer follows ready. Setting it to false with ready at true gives a model
    // that is ready but does not hold its application states.
    std::optional<bool> holdsStates;
    PassthroughSubject<TrafficAccounting> accounting;
    PassthroughSubject<ThresholdCrossing> thresholds;
    PassthroughSubject<std::shared_ptr<RuleMatch>> matches;
    ApplicationStates states;
    std::string dumpText = "local tree";

private:
    Journal& journal_;
};

// Stores the status and the profiles it is given and returns them on request, so what the
// controller publishes can be read back as well as seen in the journal.
class FakeUiStatus final : public ShellUiStatus {
public:
    explicit FakeUiStatus(Journal& journal) : journal_(journal) {}
    // Neither argument is kept; the entry tells only whether a history store was passed, so a null
    // one reads "ui.setControllers".
    void setControllers(std::shared_ptr<ActivationController>, std::shared_ptr<HistoryStore> history) override {
        journal_.push_back(std::string("ui.setControllers") + (history ? " with history" : ""));
    }
    ActivationStatus activationStatus() const override { return status; }
    // Journals just the global filter switch; other fields have to be checked in status.
    void setActivationStatus(const ActivationStatus& s) override {
        status = s;
        journal_.push_back("ui.activationStatus " + onOff(s.globalFilter));
    }
    PresentationProfileSet selectableProfiles() const override { return profiles; }
    // The entry carries the number of selectable profiles, so an empty set reads
    // "ui.selectableProfiles 0".
    void setSelectableProfiles(const PresentationProfileSet& p) override {
        profiles = p;
        journal_.push_back("ui.selectableProfiles " + std::to_string(p.selectableProfiles.size()));
    }
    void setSessionStatus(const SessionsStatus&) override { journal_.push_back("ui.sessionStatus"); }
    // Enum values are journaled as their numbers, so reordering the enum changes the expected
    // text.
    void setTrafficAccounting(TrafficAccounting a) override {
        journal_.push_back("ui.trafficAccounting " + std::to_string(static_cast<int>(a)));
    }
    AnyPublisher<UserActivationRequest> userActivationRequests() const override { return requests; }
    // Leaves no journal entry: the request is added to sent first and then published, so it is
    // already listed there when subscribers are told.
    void sendUserActivationRequest(const UserActivationRequest& request) override {
        sent.push_back(request);
        requests.send(request);
    }
    AnyPublisher<TrafficPeriods> trafficPeriods() const override { return periods; }
    void showPreferences() override { journal_.push_back("ui.showPreferences"); }

    ActivationStatus status;
    PresentationProfileSet profiles;
    // Begins with a request in which nothing has been filled in, so there is a current value
    // before anyone sends one.
    CurrentValueSubject<UserActivationRequest> requests{UserActivationRequest{}};
    CurrentValueSubject<TrafficPeriods> periods{TrafficPeriods{}};
    // Keeps every request in order, whereas the subject above holds on to the latest.
    std::vector<UserActivationRequest> sent;

private:
    Journal& journal_;
};

// Has no calls to record and so takes no journal; a test asks for the parent to close by sending
// on closeParent.
class FakeHost final : public ShellHost {
public:
    AnyPublisher<ShellSignal> closeParentRequests() const override { return closeParent; }
    PassthroughSubject<ShellSignal> closeParent;
};

class FakeStatusItem final : public ShellStatusItem {
public:
    explicit FakeStatusItem(Journal& journal) : journal_(journal) {}
    void setIcon(StatusItemIcon icon) override {
        journal_.push_back("statusItem.setIcon " + std::to_string(static_cast<int>(icon)));
    }

private:
    Journal& journal_;
};

// Keeps only whether it is open, which a test may also set directly to choose the starting state.
class FakePopover final : public ShellPopover {
public:
    explicit FakePopover(Journal& journal) : journal_(journal) {}
    bool isShowing() const override { return showing; }
    // Flips before writing, so the entry names the new state: the first toggle from the default
    // reads "popover.toggle open".
    void toggle() override {
        showing = !showing;
        journal_.push_back(std::string("popover.toggle ") + (showing ? "open" : "closed"));
    }
    bool showing = false;

private:
    Journal& journal_;
};

// Works in both directions: calls from the controller become journal entries, and the subjects at
// the end play the user's requests back to it.
class FakeNotifications final : public ShellNotifications {
public:
    explicit FakeNotifications(Journal& journal) : journal_(journal) {}
    // The model is not kept; the entry shows only that it was handed over, and at which point.
    void setPresentationModel(std::shared_ptr<ShellModel>) override { journal_.push_back("notifications.model"); }
    void activationStatusChanged(const ActivationStatus& s) override {
        journal_.push_back("notifications.activationStatus " + onOff(s.globalFilter));
    }
    void sessionStatusChanged(const SessionsStatus&) override { journal_.push_back("notifications.sessionStatus"); }
    void blockedAccess(const std::shared_ptr<RuleMatch>&) override { journal_.push_back("notifications.blockedAccess"); }
    void filterConnectionStatusChanged(NEConnectionMonitor::State state) override {
        journal_.push_back("notifications.filterConnection " + std::to_string(static_cast<int>(state)));
    }
    AnyPublisher<StatusItemIcon> statusItemImage() const override { return icons; }
    AnyPublisher<bool> changeGlobalFilterRequests() const override { return globalFilter; }
    AnyPublisher<AppStateChange> changeAppStateRequests() const override { return appState; }
    AnyPublisher<bool> bypassLockdownRequests() const override { return bypass; }
    AnyPublisher<ShellSignal> openSettingsRequests() const override { return openSettings; }

    // None of these five has an initial value, so each stays silent until the test sends something
    // on it.
    PassthroughSubject<StatusItemIcon> icons;
    PassthroughSubject<bool> globalFilter;
    PassthroughSubject<AppStateChange> appState;
    PassthroughSubject<bool> bypass;
    PassthroughSubject<ShellSignal> openSettings;

private:
    Journal& journal_;
};

// Records what the controller asks of the session side; changed is the one way back, and the calls
// here do not trigger it.
class FakeSessions final : public ShellSessions {
public:
    explicit FakeSessions(Journal& journal) : journal_(journal) {}
    void activationStatusChanged(const ActivationStatus& s) override {
        journal_.push_back("sessions.activationStatus " + onOff(s.globalFilter));
    }
    // The date is dropped, so a test can tell that a session was closed but not with which time.
    void closeSession(Date) override { journal_.push_back("sessions.closeSession"); }
    void updateGlobalStatistics() override { journal_.push_back("sessions.updateGlobalStatistics"); }
    // For a type whose number is 1 and a volume of 500 the entry is "sessions.thresholdReached 1
    // 500".
    void thresholdReached(ThresholdType type, std::int64_t volume) override {
        journal_.push_back("sessions.thresholdReached " + std::to_string(static_cast<int>(type)) + " " +
                           std::to_string(volume));
    }
    // The two numbers follow the order of the parameters, so swapped arguments show up in the
    // entry.
    void setTimeFrames(TrafficCounterType h, TrafficCounterType r) override {
        journal_.push_back("sessions.setTimeFrames " + std::to_string(static_cast<int>(h)) + " " +
                           std::to_string(static_cast<int>(r)));
    }
    // Unlike thresholdReached, this leaves out both type and volume.
    void applyThresholdAction(ThresholdType, std::int64_t) override { journal_.push_back("sessions.applyThresholdAction"); }
    void resetLiveMonitor() override { journal_.push_back("sessions.resetLiveMonitor"); }
    AnyPublisher<SessionsStatus> sessionChanged() const override { return changed; }
    PassthroughSubject<SessionsStatus> changed;

private:
    Journal& journal_;
};

// Takes the inputs that would decide the activation without deciding anything; a new status
// appears only when a test sends one on statuses.
class FakeActivation final : public ShellActivation {
public:
    explicit FakeActivation(Journal& journal) : journal_(journal) {}
    AnyPublisher<ActivationStatus> status() const override { return statuses; }
    AnyPublisher<PresentationProfileSet> selectableProfiles() const override { return profiles; }
    void networkServicesChanged(const NetworkServicesDictionary&) override {
        journal_.push_back("activation.networkServices");
    }
    void schedulerRequestChanged(const SchedulerRequest&) override { journal_.push_back("activation.schedulerRequest"); }
    // Names only the fields that are set, in this fixed order. A request with the volatile switch
    // off and profile 7 reads "activation.userRequest globalFilterVolatile=off profileId=7", and
    // an empty one has nothing after the name.
    void userRequestChanged(const UserActivationRequest& r) override {
        std::string fields;
        if (r.globalFilter) fields += " globalFilter=" + onOff(*r.globalFilter);
        if (r.globalFilterVolatile) fields += " globalFilterVolatile=" + onOff(*r.globalFilterVolatile);
        if (r.profileId) fields += " profileId=" + std::to_string(*r.profileId);
        if (r.bypassLockdown) fields += " bypassLockdown";
        if (r.resetLive) fields += " resetLive";
        journal_.push_back("activation.userRequest" + fields);
    }
    // The journal gets the number of states and saved gets the full copy. It reports success for
    // every call, including one with no states.
    bool saveCurrentProfile(const ApplicationStates& states) override {
        journal_.push_back("activation.saveCurrentProfile " + std::to_string(states.size()));
        saved.push_back(states);
        return true;
    }
    PassthroughSubject<ActivationStatus> statuses;
    // Starts with an empty set, so a current value exists from the beginning, while statuses has
    // none.
    CurrentValueSubject<PresentationProfileSet> profiles{PresentationProfileSet{}};
    std::vector<ApplicationStates> saved;

private:
    Journal& journal_;
};

// Only a source of events, with nothing to journal; it starts from a default request, so a test
// sends on events to play a schedule.
class FakeScheduling final : public ShellScheduling {
public:
    AnyPublisher<SchedulerRequest> scheduledEvent() const override { return events; }
    CurrentValueSubject<SchedulerRequest> events{SchedulerRequest{}};
};

// Likewise only a source: it begins with an empty dictionary, and a test sends later snapshots on
// the subject.
class FakeNetworkObserver final : public ShellNetworkObserver {
public:
    AnyPublisher<NetworkServicesDictionary> changes() const override { return snapshots; }
    CurrentValueSubject<NetworkServicesDictionary> snapshots{NetworkServicesDictionary{}};
};

class FakeMonitor final : public ShellConnectionMonitor {
public:
    explicit FakeMonitor(Journal& journal) : journal_(journal) {}
    // Ignores the queue and returns no subscriptions, so the caller has nothing to keep alive; the
    // entry marks when the inputs were connected.
    std::vector<Cancellable> connectInputs(std::shared_ptr<DispatchQueue>) override {
        journal_.push_back("monitor.connectInputs");
        return {};
    }
    AnyPublisher<bool> modelSynchronized() const override { return synchronized; }
    AnyPublisher<NEConnectionMonitor::State> state() const override { return states; }
    PassthroughSubject<bool> synchronized;
    // The connection starts as indeterminate, and a test moves it on by sending another state.
    CurrentValueSubject<NEConnectionMonitor::State> states{NEConnectionMonitor::State::indeterminate};

private:
    Journal& journal_;
};

// Every fake, and the controller's components over them.
struct FakeComponents {
    // Must stay the first member, because the fakes below bind a reference to it while they are
    // being constructed. A copied FakeComponents would share the fakes, which would go on writing
    // to the original's journal.
    Journal journal;
    std::shared_ptr<FakeModel> model = std::make_shared<FakeModel>(journal);
    std::shared_ptr<FakeUiStatus> ui = std::make_shared<FakeUiStatus>(journal);
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::shared_ptr<FakeStatusItem> statusItem = std::make_shared<FakeStatusItem>(journal);
    std::shared_ptr<FakePopover> popover = std::make_shared<FakePopover>(journal);
    std::shared_ptr<FakeNotifications> notifications = std::make_shared<FakeNotifications>(journal);
    std::shared_ptr<FakeSessions> sessions = std::make_shared<FakeSessions>(journal);
    std::shared_ptr<FakeActivation> activation = std::make_shared<FakeActivation>(journal);
    std::shared_ptr<FakeScheduling> scheduling = std::make_shared<FakeScheduling>();
    std::shared_ptr<FakeNetworkObserver> network = std::make_shared<FakeNetworkObserver>();
    std::shared_ptr<FakeMonitor> monitor = std::make_shared<FakeMonitor>(journal);
    // What the history opener answers.
    AppController::HistoryOpening history;
    // Holds the message of each stop; the journal shows only that one happened and where it falls
    // in the order.
    std::vector<std::string> fatalStops;
    Version version{1, 0, 0};

    // The fakes exist before this is called, so a factory creates nothing: it notes the moment it
    // was asked and hands out the same shared instance each time. Monitor, model and notifications
    // are passed in directly and so have no "make" entry.
    AppController::Components components() {
        AppController::Components c;
        c.monitor = monitor;
        c.model = model;
        c.makeUiStatusModel = [this] {
            journal.push_back("make uiStatusModel");
            return ui;
        };
        // The status model passed in is not used, and the host stays the one the test already
        // holds.
        c.makeHost = [this](ShellUiStatus&) {
            journal.push_back("make host");
            return host;
        };
        c.makeStatusItem = [this] {
            journal.push_back("make statusItem");
            return statusItem;
        };
        c.makePopover = [this](ShellHost&, ShellStatusItem&) {
            journal.push_back("make popover");
            return popover;
        };
        c.requestFullModelRefresh = [this] { journal.push_back("requestFullModelRefresh"); };
        // Reads history at the time of the call, so a test sets the wanted answer before the
        // controller opens the store.
        c.openHistoryStore = [this] {
            journal.push_back("open historyStore");
            return history;
        };
        c.makeNetworkObserver = [this] {
            journal.push_back("make networkObserver");
            return network;
        };
        c.notifications = notifications;
        c.makeScheduling = [this] {
            journal.push_back("make scheduling");
            return scheduling;
        };
        c.makeActivation = [this] {
            journal.push_back("make activation");
            return activation;
        };
        // Notes whether a store came along, which shows how the history opening was passed on:
        // without one the entry is just "make sessions".
        c.makeSessions = [this](std::shared_ptr<HistoryStore> store) {
            journal.push_back(std::string("make sessions") + (store ? " with history" : ""));
            return sessions;
        };
        // Returns to its caller instead of ending the process, so a test can look at what happens
        // after the stop.
        c.fatalStop = [this](const std::string& message) {
            journal.push_back("fatalStop");
            fatalStops.push_back(message);
        };
        // Looks at version on each call, so a test may change it after the components have been
        // handed over.
        c.applicationVersion = [this] { return version; };
        c.mainQueue = DispatchQueue::main();
        return c;
    }
};

}  // namespace kestovar::shell_test
