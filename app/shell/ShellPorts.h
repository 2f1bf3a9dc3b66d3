#pragma once
// What the application controller holds and wires, each behind a small
// interface: the real controllers of the other subsystems stand behind the
// adapters in RealComponents, the windows of the menu-bar frame and the
// notifications controller behind theirs once they exist, and fakes in tests.
// Every publisher here may send from any thread; the controller receives on main.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/activation/ActivationStatus.h"
#include "app/activation/UserActivationRequest.h"
#include "app/model/PresentationRootBundle.h"
#include "app/profiles/ExtendedAppState.h"
#include "app/scheduling/SchedulerRequest.h"
#include "app/sessions/SessionsStatus.h"
#include "messaging/monitor/NEConnectionMonitor.h"
#include "platform/core/Date.h"
#include "platform/netenv/NetworkServices.h"
#include "platform/reactive/Reactive.h"
#include "shared/model/RuleMatch.h"
#include "shared/settings/StoredEnums.h"
#include "shared/settings/TrafficAccounting.h"

namespace kestovar {

class ActivationController;
class HistoryStore;

// A value-less event (a close request, an open-settings request).
struct ShellSignal {
    bool operator==(const ShellSignal&) const = default;
};

enum class StatusItemIcon { normal, disabled, blockedAccess, lockdown, error };

// History period and report period the user picked.
struct TrafficPeriods {
    TrafficCounterType history = TrafficCounterType::session;
    TrafficCounterType report = TrafficCounterType::session;
    bool operator==(const TrafficPeriods&) const = default;
};

// The threshold a bundle crossed and the byte volume then.
using ThresholdCrossing = std::pair<ThresholdType, std::int64_t>;
// A notification's answer about one application: its identifier, allowed or not.
using AppStateChange = std::pair<std::string, bool>;

// The presentation model, as the shell uses it.
class ShellModel {
public:
    virtual ~ShellModel() = default;
    // Current value first (false until a whole model arrived).
    virtual AnyPublisher<bool> modelReady() const = 0;
    virtual bool isReady() const = 0;
    // Whether the tree holds the user's application states: filled once and not wiped since
    // (a lost channel leaves them in the tree).
    virtual bool holdsApplicationStates() const = 0;
    virtual AnyPublisher<TrafficAccounting> trafficAccounting() const = 0;
    virtual AnyPublisher<ThresholdCrossing> thresholdCrossings() const = 0;
    virtual AnyPublisher<std::shared_ptr<RuleMatch>> blockedMatches() const = 0;
    virtual void setBundleEnabled(const std::string& identifier, bool enabled) = 0;
    // Gives the model its persistence of known applications.
    virtual void installPersistence() = 0;
    // Saves the known applications (when a persistence is installed).
    virtual void saveKnownApplications() = 0;
    virtual ApplicationStates collectApplicationStates() = 0;
    // The text of the tree, taken on the model's own queue; `done` runs there.
    virtual void dump(std::function<void(std::string)> done) = 0;
};

// The UI-wide state of the menu-bar frame (UiStatusModel).
class ShellUiStatus {
public:
    virtual ~ShellUiStatus() = default;
    virtual void setControllers(std::shared_ptr<ActivationController> activation,
                                std::shared_ptr<HistoryStore> history) = 0;
    virtual ActivationStatus activationStatus() const = 0;
    // Also refreshes the scheduler button and switches the filter when globalFilter changed.
    virtual void setActivationStatus(const ActivationStatus& status) = 0;
    virtual PresentationProfileSet selectableProfiles() const = 0;
    virtual void setSelectableProfiles(const PresentationProfileSet& profiles) = 0;
    virtual void setSessionStatus(const SessionsStatus& status) = 0;
    virtual void setTrafficAccounting(TrafficAccounting accounting) = 0;
    // Current value first: a request with every field absent at the start.
    virtual AnyPublisher<UserActivationRequest> userActivationRequests() const = 0;
    virtual void sendUserActivationRequest(const UserActivationRequest& request) = 0;
    virtual AnyPublisher<TrafficPeriods> trafficPeriods() const = 0;
    // Opens the preferences window (no pane, no profile preselected).
    virtual void showPreferences() = 0;
};

// The popover's hosting controller.
class ShellHost {
public:
    virtual ~ShellHost() = default;
    virtual AnyPublisher<ShellSignal> closeParentRequests() const = 0;
};

// The status item with its icon controller.
class ShellStatusItem {
public:
    virtual ~ShellStatusItem() = default;
    virtual void setIcon(StatusItemIcon icon) = 0;
};

class ShellPopover {
public:
    virtual ~ShellPopover() = default;
    virtual bool isShowing() const = 0;
    virtual void toggle() = 0;
};

// The notifications controller: its inputs and the requests its actions make.
class ShellNotifications {
public:
    virtual ~ShellNotifications() = default;
    virtual void setPresentationModel(std::shared_ptr<ShellModel> model) = 0;
    virtual void activationStatusChanged(const ActivationStatus& status) = 0;
    virtual void sessionStatusChanged(const SessionsStatus& status) = 0;
    virtual void blockedAccess(const std::shared_ptr<RuleMatch>& match) = 0;
    virtual void filterConnectionStatusChanged(NEConnectionMonitor::State state) = 0;
    virtual AnyPublisher<StatusItemIcon> statusItemImage() const = 0;
    virtual AnyPublisher<bool> changeGlobalFilterRequests() const = 0;
    virtual AnyPublisher<AppStateChange> changeAppStateRequests() const = 0;
    virtual AnyPublisher<bool> bypassLockdownRequests() const = 0;
    virtual AnyPublisher<ShellSignal> openSettingsRequests() const = 0;
};

class ShellSessions {
public:
    virtual ~ShellSessions() = default;
    virtual void activationStatusChanged(const ActivationStatus& status) = 0;
    virtual void closeSession(Date end) = 0;
    virtual void updateGlobalStatistics() = 0;
    virtual void thresholdReached(ThresholdType type, std::int64_t volume) = 0;
    virtual void setTimeFrames(TrafficCounterType history, TrafficCounterType report) = 0;
    virtual void applyThresholdAction(ThresholdType type, std::int64_t volume) = 0;
    virtual void resetLiveMonitor() = 0;
    virtual AnyPublisher<SessionsStatus> sessionChanged() const = 0;
};

class ShellActivation {
public:
    virtual ~ShellActivation() = default;
    virtual AnyPublisher<ActivationStatus> status() const = 0;
    virtual AnyPublisher<PresentationProfileSet> selectableProfiles() const = 0;
    // A settled network snapshot: stored, then a recomputation that saves the profile left.
    virtual void networkServicesChanged(const NetworkServicesDictionary& snapshot) = 0;
    virtual void schedulerRequestChanged(const SchedulerRequest& request) = 0;
    // Stored as the user's request, then a recomputation that saves the profile left.
    virtual void userRequestChanged(const UserActivationRequest& request) = 0;
    // Writes the live application states into the current profile; false when that failed.
    virtual bool saveCurrentProfile(const ApplicationStates& states) = 0;
    // The real controller for the UI status model (absent behind fakes).
    virtual std::shared_ptr<ActivationController> controller() const { return nullptr; }
};

class ShellScheduling {
public:
    virtual ~ShellScheduling() = default;
    // Current value first.
    virtual AnyPublisher<SchedulerRequest> scheduledEvent() const = 0;
};

class ShellNetworkObserver {
public:
    virtual ~ShellNetworkObserver() = default;
    // Current value first.
    virtual AnyPublisher<NetworkServicesDictionary> changes() const = 0;
};

// The connection monitor and what feeds it.
class ShellConnectionMonitor {
public:
    virtual ~ShellConnectionMonitor() = default;
    // Feeds the monitor the service connection's status and the filter configuration's.
    virtual std::vector<Cancellable> connectInputs(std::shared_ptr<DispatchQueue> mainQueue) = 0;
    virtual AnyPublisher<bool> modelSynchronized() const = 0;
    // Current value first.
    virtual AnyPublisher<NEConnectionMonitor::State> state() const = 0;
};

}  // namespace kestovar
