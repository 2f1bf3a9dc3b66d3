#pragma once
// The onboarding machine on a manual clock: a scripted extension and filter,
// a scripted or real configuration store, scripted alerts, captured logs and
// every published state recorded in order.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/onboarding/machine/OnboardingController.h"
#include "app/ui/frame/base/Alerts.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "tests/app/profiles/ProfilesTestSupport.h"

namespace kestovar::onboarding::testing {

using State = OnboardingState;
using Availability = ExtensionControl::Availability;
using ActivationStatus = ExtensionControl::ActivationStatus;

// Answers at once, on the calling thread, as the test scripted.
class ScriptedExtension final : public ExtensionControl {
public:
    void loadFilterStatus(bool publish, FilterStatusCompletion completion) override;
    void setFilter(bool enabled, FilterCompletion completion) override;
    void refreshFilterStatus() override;
    AnyPublisher<ExtensionPointStatus> filterStatusChanges() override { return changes; }
    void activateExtension(ActivationCompletion completion) override;
    void deactivateExtension(ActivationCompletion completion) override;
    void checkAvailability(bool forceUpgrade, AvailabilityCompletion completion) override;
    void invalidateServiceConnection() override { calls.push_back("invalidate"); }
    std::optional<std::string> whyFilterCannotServe() override { return cannotServe; }

    size_t count(const std::string& call) const;

    bool filterEnabled = false;
    // Enabling the filter makes it report running (else it never does).
    bool filterStartsRunning = true;
    std::optional<OnboardingError> loadError;
    std::optional<OnboardingError> enableError;
    std::deque<Availability> availability;  // answers in turn; then `installed`
    std::optional<std::string> cannotServe;  // the reason the filter program left at its last start
    bool holdChecks = false;                // keep the check's completion in pendingCheck instead
    AvailabilityCompletion pendingCheck;
    ActivationCompletion activation;        // of the latest activation request
    ActivationCompletion deactivation;      // of the latest deactivation request
    std::vector<std::string> calls;
    PassthroughSubject<ExtensionPointStatus> changes;
};

// A store that only says what the test wants.
class ScriptedStore final : public ConfigurationStoreMaintenance {
public:
    bool needsMigration() override { return older; }
    Outcome migrate(const Progress& progress) override;
    Outcome check() override { return checkFailure; }
    std::optional<std::filesystem::path> moveAside() override {
        ++movedAside;
        if (moveFails) return std::nullopt;
        return std::filesystem::path("/store/Kestovar.sqlite.previous");
    }
    bool hasStore() override { return true; }

    bool older = false;
    Outcome migrationFailure;
    Outcome checkFailure;
    int movedAside = 0;
    bool moveFails = false;  // the file stays where it is
};

class MachineHarness {
public:
    explicit MachineHarness(StartupAction action = StartupAction::none,
                            std::shared_ptr<ConfigurationStoreMaintenance> store = nullptr);
    ~MachineHarness();

    // Runs the main queue until nothing is left to run now.
    void settle();
    // Runs the main queue until the machine is in `target` (the store step works on another thread).
    bool settleUntil(State target);
    // Moves the clock in steps of 0.1 s (`seconds` a multiple of it).
    void advance(double seconds);
    // A status of the latest activation or deactivation request, delivered on the main queue.
    void activationStatus(ActivationStatus status, std::optional<OnboardingError> error = std::nullopt);
    void deactivationStatus(ActivationStatus status, std::optional<OnboardingError> error = std::nullopt);
    State state() const { return controller->state.get(); }
    // The states published after `idle`, in order.
    std::vector<State> visited() const;
    bool logged(const std::string& text) const { return logs.contains(text); }

    // Paths of the whole flow.
    void toInstallApproval();     // a new install up to waitUserInstallApproval
    void toFilterReady();         // a current extension up to filterReady
    // A new install, approved and activated, up to the user's filter activation and the machine's answer to it.
    void toFilterActivation();

    kestovar::testing::ScopedFolders folders;
    ScopedManualClock clock;
    LogCapture logs;
    std::shared_ptr<ui::ScriptedAlerts> alerts = std::make_shared<ui::ScriptedAlerts>();
    std::shared_ptr<ScriptedExtension> extension = std::make_shared<ScriptedExtension>();
    std::shared_ptr<ScriptedStore> scriptedStore = std::make_shared<ScriptedStore>();
    UserDefaults defaults{"local.kestovar.OnboardingTests"};
    int terminated = 0;
    int defaultsReset = 0;
    // The machine's state at each notification authorization request.
    std::vector<State> authorizationRequests;
    std::shared_ptr<OnboardingController> controller;

private:
    std::shared_ptr<ui::Alerts> previousAlerts_;
    std::vector<State> states_;
    Cancellable stateSubscription_;
};

}  // namespace kestovar::onboarding::testing
