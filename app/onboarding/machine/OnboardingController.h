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

class SerialOnMainQueue;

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
        std::shared_ptr<ConfigurationStoreMaintenance> store;  // required
        UserDefaults* defaults = nullptr;                      // default: the standard defaults
        // "Delete all data": the user defaults, the traffic history and the group suite.
        std::function<void()> deleteUserData;
        // Ends the application (the `quit` state).
        std::function<void()> terminate;
        // The major number of the application's version (what's new page).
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
    // Answers to a dead end.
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
    struct Impl;
    std::unique_ptr<Impl> impl_;
    const StartupAction startupAction_;
    bool newInstall_ = false;
    int extensionRestartAttempts_ = 0;
    friend struct Impl;
};

}  // namespace kestovar::onboarding
