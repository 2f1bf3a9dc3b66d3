#pragma once
// Decides, each time one of its inputs changes, whether filtering is on, what
// the weekly schedule is doing and which profile applies, and publishes the
// result. Inputs: network snapshots (debounced), the schedule's requests, the
// user's requests, the settings "AlwaysOn", "EnableScheduledActivation" and
// "ProfileType", clock and time-zone changes, local midnight and the end of
// the profile's accounting period. It owns the profile manager and hands a
// loaded profile's application states to the presentation model.
//
// All state lives on the main queue: every input hops there first.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/activation/ActivationSettings.h"
#include "app/activation/ActivationStatus.h"
#include "app/activation/ProfileStatesTarget.h"
#include "app/activation/UserActivationRequest.h"
#include "app/calendar/Calendar.h"
#include "app/profiles/ProfileManager.h"
#include "app/scheduling/SchedulerRequest.h"
#include "platform/log/Log.h"
#include "platform/netenv/NetworkServices.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/reactive/Reactive.h"
#include "shared/timing/DispatchTimer.h"

namespace kestovar {

class ActivationController : public std::enable_shared_from_this<ActivationController> {
public:
    struct Environment {
        std::shared_ptr<ConfigurationStore> store;      // default: the application's store
        std::shared_ptr<Clock> clock;                   // default: the process clock
        std::shared_ptr<const Calendar> calendar;       // default: the shared calendar
        NotificationCenter* notifications = nullptr;    // default: the default centre
        std::shared_ptr<DispatchQueue> mainQueue;       // default: the main queue
        // Where the timers fire before they hop to the main queue; it runs on `clock`.
        std::shared_ptr<DispatchQueue> timerQueue;      // default: a queue of its own
    };

    // Network snapshots settle this long before they count.
    static constexpr double networkDebounceSeconds = 0.5;

    // Made on the main queue, as the application controller runs there.
    static std::shared_ptr<ActivationController> make(std::shared_ptr<ProfileStatesTarget> presentationModel,
                                                      Environment environment);
    static std::shared_ptr<ActivationController> make(std::shared_ptr<ProfileStatesTarget> presentationModel) {
        return make(std::move(presentationModel), Environment());
    }
    ~ActivationController();
    ActivationController(const ActivationController&) = delete;
    ActivationController& operator=(const ActivationController&) = delete;

    // One value per completed recomputation, on the main queue; no current value.
    AnyPublisher<ActivationStatus> status() const { return status_; }
    // The last published status (the default one before the first).
    const ActivationStatus& currentActivation() const { return currentActivation_; }
    ProfileManager& profileManager() { return *profileManager_; }

    // Wiring of the streams; each lasts as long as the controller.
    void connectNetworkServices(AnyPublisher<NetworkServicesDictionary> changes);
    void connectSchedulerRequests(AnyPublisher<SchedulerRequest> requests);
    void connectUserRequests(AnyPublisher<UserActivationRequest> requests);
    // The profiles preferences' signal: true when the edited profile is the current one.
    void connectProfileModifications(AnyPublisher<bool> reloadFromStorage);

    // From any thread. Counts once no other snapshot came for the debounce time.
    void networkServicesChanged(NetworkServicesDictionary snapshot);
    // A snapshot that has settled already (the caller debounced the stream):
    // stored, then the recomputation; on the main queue.
    void setNetworkServices(NetworkServicesDictionary snapshot);
    // These run on the main queue (called elsewhere, they hop there).
    void schedulerRequestChanged(const SchedulerRequest& request);
    void userRequestChanged(const UserActivationRequest& request);
    void refreshActivation(bool reloadFromStorage);
    // The recomputation. With saveCurrentProfile the live states are stored
    // into the profile being left before another one is made current.
    void updateActivation(bool saveCurrentProfile);

    // The per-network choice stored for a network's hash string.
    std::optional<bool> activationOverride(const std::string& key) const;

    // When the armed timers are due (none when not armed).
    std::optional<Date> dayChangeDate() const;
    std::optional<Date> trafficLimitDate() const;

private:
    // A choice made where no network can be told apart (no primary
    // interface): not stored, but held while that environment lasts.
    struct HeldChoice {
        std::string networkKey;
        bool globalFilter = false;
    };
    // The scheduled period the user suspended, by its bounds.
    struct Suspension {
        std::optional<Date> start;
        std::optional<Date> end;
    };

    ActivationController(std::shared_ptr<ProfileStatesTarget> presentationModel, Environment environment);
    void start();
    // Runs work on the main queue: at once when already there.
    void onMain(std::function<void(ActivationController&)> work);
    void observeSettings();
    void observeClock();

    void applyNetworkServices(NetworkServicesDictionary snapshot);
    void onSchedulerEnabledChange(bool enabled);
    void onProfileSwitchingTypeChange(int rawType);
    void onAlwaysOnChange();
    void onClockChange(const char* what);

    void applySchedule(ActivationStatus& status, ProfileActivation& profileActivation);
    bool suspensionHolds(const SchedulerRequest& request) const;
    void switchProfile(ActivationStatus& status, ProfileActivation profileActivation, bool saveCurrentProfile);
    void applyCurrentProfile(ActivationStatus& status);
    void recordChoice(bool automatic, bool computed, bool requested);
    void scheduleDayChangeTimer();
    void armTrafficLimitTimer(Date due);
    std::shared_ptr<DispatchTimer> makeTimer(Date due, void (ActivationController::*fired)());
    void dayChanged();
    void trafficPeriodEnded();
    std::string shortRelativeDate(Date date) const;

    Logger log_{"ActivationController"};
    PassthroughSubject<ActivationStatus> status_;
    std::shared_ptr<DispatchTimer> trafficLimitTimer_;
    std::shared_ptr<DispatchTimer> dayChangeTimer_;
    std::vector<Cancellable> subscriptions_;
    std::vector<DefaultsObservation> settingObservations_;
    std::optional<NetworkServicesDictionary> networkServices_;
    std::optional<SchedulerRequest> schedulerRequest_;
    std::optional<UserActivationRequest> userRequest_;
    bool schedulerEnabled_ = false;
    ProfileType profileSwitchingType_ = ProfileType::none;
    std::shared_ptr<ProfileStatesTarget> presentationModel_;
    Environment env_;
    ActivationSettings settings_;
    std::unique_ptr<ProfileManager> profileManager_;
    ActivationStatus currentActivation_;

    std::optional<HeldChoice> heldChoice_;
    std::optional<Suspension> suspension_;
    // Timers fire on this queue (on the environment's clock), then hop to main.
    std::shared_ptr<DispatchQueue> timerQueue_;
    // Debounce of the network snapshots: only the latest one counts.
    std::uint64_t snapshotGeneration_ = 0;
};

}  // namespace kestovar
