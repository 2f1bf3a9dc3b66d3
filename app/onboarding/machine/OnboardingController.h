#pragma once
// The onboarding state machine: takes the application from launch to the point
// where its main interface may start. Every transition and entry action runs
// as one work item of a serial queue that runs on the main queue, in the order
// requested. Events read the state and either request a transition or log that
// the state refuses them.
//
// A state's delays and timers end when the machine leaves it, and completions
// of work started in an earlier state are dropped: a late one never moves the
// machine. `done` and `quit` are final.
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/onboarding/machine/ConfigurationStoreMaintenance.h"
#include "app/onboarding/machine/DeadEnd.h"
#include "app/onboarding/machine/ExtensionControl.h"
#include "app/onboarding/machine/OnboardingError.h"
#include "app/onboarding/machine/OnboardingState.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/Log.h"
#include "platform/reactive/Published.h"
#include "platform/reactive/Reactive.h"
#include "shared/util/Version.h"

namespace kestovar {
class UserDefaults;
}

namespace kestovar::onboarding {

class OnboardingController : public std::enable_shared_from_this<OnboardingController> {
public:
    using State = OnboardingState;
    using Action = std::function<void()>;

    static constexpr const char* kQueueLabel = "local.kestovar.onboardingFSM";
    static constexpr int kMaxExtensionRestarts = 3;
    static constexpr double kActivationPause = 1.0;
    static constexpr double kRestartPause = 3.0;
    static constexpr double kFilterLaunchPause = 2.0;
    static constexpr double kFilterPollInterval = 1.0;
    static constexpr double kFilterActivationTimeout = 10.0;

    struct Environment {
        std::shared_ptr<ExtensionControl> extension;          // default: ExtensionControl::shared()
        std::shared_ptr<ConfigurationStoreMaintenance> store;  // default: the application's configuration store
        UserDefaults* defaults = nullptr;                      // default: the standard defaults
        // The reset's part beyond the store: the user defaults and the group suite
        // (default: resetUserDefaults()).
        std::function<void()> resetUserDefaults;
        // Ends the application (the `quit` state); the shell passes its termination.
        std::function<void()> terminate;
        // Asks whether notifications may be shown, once the machine is ready; the shell
        // hands the answer to its notifications. Without it the step only logs.
        std::function<void()> requestNotificationAuthorization;
        // The major number of the application's version (what's new page); default: the bundle's.
        std::int64_t applicationMajorVersion = 0;
        std::shared_ptr<DispatchQueue> mainQueue;  // default: DispatchQueue::main()
    };

    static std::shared_ptr<OnboardingController> make(StartupAction startupAction, Environment environment);
    ~OnboardingController();
    OnboardingController(const OnboardingController&) = delete;
    OnboardingController& operator=(const OnboardingController&) = delete;

    // The transition primitive: returns at once; the transition runs later on
    // the machine's queue. A transition to the current state, or out of a final
    // state, is dropped.
    void setState(State target, Action action = {});
    // Starts the machine as the launch sequence does for the start-up action.
    void start();

    // Whether the welcome window must open: a new install, or a major version
    // whose what's new page was not shown yet.
    bool needsWelcome() const;
    // The what's new page was shown for this major version.
    void whatsNewShown();

    // Events of the pages.
    void splashFinished();
    void userInstallApproval();
    void userRetry();
    void userReinstall();
    void userFilterActivation();
    void userGo();
    // Answers to a dead end; Quit also ends a wait for a reboot (installRequiresReboot).
    void userRetryFromDeadEnd();
    void userQuit();

    // Entry action of `uninstallExtension`.
    void confirmExtensionUninstall();
    // Completion of the post-install availability check; any thread.
    void postInstallCheckCompleted(ExtensionControl::Availability result);

    // Published values; changed on the main queue only.
    Published<State> state{State::idle};
    Published<std::int64_t> installationErrors{0};
    Published<std::optional<OnboardingError>> lastInstallationError{std::nullopt};
    Published<std::int64_t> migrationProgress{0};
    Published<std::optional<DeadEnd>> deadEnd{std::nullopt};

    StartupAction startupAction() const { return startupAction_; }
    bool newInstall() const { return newInstall_; }
    int extensionRestartAttempts() const { return extensionRestartAttempts_; }

private:
    OnboardingController(StartupAction startupAction, Environment environment);

    // The machine's queue: a FIFO of work items, each run as one main-queue item.
    void enqueue(std::function<void()> work);
    void runNext();
    void applyTransition(State target, const Action& action);
    // Runs `work` as a machine work item while the state entered at `epoch` lasts;
    // a completion that comes later, or after the controller is gone, is dropped.
    static void whileInState(const std::weak_ptr<OnboardingController>& weak, std::uint64_t epoch,
                             std::function<void(OnboardingController&)> work);
    // Runs `work` on the machine `seconds` later unless the state was left meanwhile.
    void afterDelay(double seconds, std::function<void(OnboardingController&)> work);
    bool inState(std::initializer_list<State> states) const;
    void refuse(std::string_view text) const;
    void reachDeadEnd(DeadEndReason reason, std::optional<OnboardingError> error);
    std::int64_t takeSimulatedFailure(std::string_view key);
    // Loads the filter's status and hands it to `next` while the current state lasts.
    void loadFilterStatus(bool publish, void (OnboardingController::*next)(const ExtensionControl::FilterStatusResult&));

    // Extension checks and installation.
    void preFlightCheck();
    void preFlightCheckCompleted(const ExtensionControl::FilterStatusResult& result);
    void checkExtensionVersion();
    void versionCheckCompleted(ExtensionControl::Availability availability);
    void filterDisabledForUpgrade(const std::optional<OnboardingError>& error);
    void filterDisabledForRestart(const std::optional<OnboardingError>& error);
    void filterRestarted(const std::optional<OnboardingError>& error);
    void sendActivationRequest();
    void extensionActivationChanged(ExtensionControl::ActivationStatus status, const std::optional<OnboardingError>& error);
    void countInstallationError();
    // Adds the reason the filter program recorded when it ended without serving, with
    // what to do, to the error the window shows (or makes it the error): a bare
    // "cannot connect" from a slow path leaves the user nothing to act on.
    void addRecordedFilterReason();
    void sendRemovalRequest();
    void extensionRemovalChanged(ExtensionControl::ActivationStatus status, const std::optional<OnboardingError>& error);
    void extensionUninstallChanged(ExtensionControl::ActivationStatus status, const std::optional<OnboardingError>& error);
    void showUninstallError(const OnboardingError& error);
    void showUninstallDoneAlert();
    // Every status of the latest request goes to `handler` while the machine is in one of `states`.
    void sendExtensionRequest(bool activation, std::initializer_list<State> states,
                              void (OnboardingController::*handler)(ExtensionControl::ActivationStatus,
                                                                    const std::optional<OnboardingError>&));

    // Filter activation and post-install check.
    void checkFilterActivation();
    void filterActivationChecked(const ExtensionControl::FilterStatusResult& result);
    void requestFilterActivation();
    void subscribeToFilterStatus();
    void unsubscribeFromFilterStatus();
    void filterStatusChanged(ExtensionPointStatus status);
    void filterActivationRequestCompleted(const std::optional<OnboardingError>& error);
    void startFilterActivationMonitoring();
    void pollFilterStatus();
    void filterStatusPolled(const ExtensionControl::FilterStatusResult& result);
    void filterActivationFailed();
    void waitForFilterLaunch();
    void postInstallCheck();
    void postInstallCheckResult(ExtensionControl::Availability result);

    // Configuration store and completion.
    void prepareConfigurationStore();
    void inspectConfigurationStore();
    void checkConfigurationStore();
    void migrateConfigurationStore();
    void migrationFailed(const OnboardingError& error);
    void storeFoundCorrupt(const OnboardingError& error);
    void storeUnavailable(const OnboardingError& error);
    void showCorruptedStoreAlert(const OnboardingError& error, const std::filesystem::path& copy);
    void confirmDatabaseReset();
    void requestNotificationAuthorization();
    void onboardingDone();
    void quitApplication();

    Environment environment_;
    const StartupAction startupAction_;
    const Logger log_{"OnboardingController"};
    std::shared_ptr<DispatchQueue> storeQueue_;

    std::mutex queueMutex_;
    std::deque<std::function<void()>> pending_;
    bool running_ = false;  // a work item is under way (an alert may run the main queue meanwhile)
    int deferred_ = 0;      // main-queue turns that found an item under way

    std::uint64_t stateEpoch_ = 0;        // changes with every state change
    std::uint64_t extensionRequest_ = 0;  // the latest activation or deactivation request
    std::uint64_t statusSerial_ = 0;      // statuses of that request taken so far
    std::uint64_t filterSubscriptionId_ = 0;
    Cancellable filterStatusSubscription_;
    bool newInstall_ = false;
    int extensionRestartAttempts_ = 0;
};

}  // namespace kestovar::onboarding
