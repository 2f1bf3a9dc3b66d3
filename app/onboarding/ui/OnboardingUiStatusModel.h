#pragma once
// The onboarding window's model: mirrors the onboarding machine on the main
// queue, keeps the window's own state, and decides from the state map when the
// window opens, which page is pushed and when the window closes for good. It
// carries the pages' few actions: the next page, quitting for a reboot, and
// the launch-at-login setting (kept in step with "LaunchAtStartup" both ways).
// Free of widgets: the window and the pages are built through its environment.
// Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/onboarding/ui/ControllerState.h"
#include "app/onboarding/ui/OnboardingPage.h"
#include "app/onboarding/ui/OnboardingQuitGuard.h"
#include "app/onboarding/ui/OnboardingStateMap.h"
#include "app/onboarding/ui/OnboardingUiState.h"
#include "app/onboarding/ui/OnboardingWindowHost.h"
#include "app/ui/frame/navigation/NavigationModel.h"
#include "platform/log/Log.h"
#include "platform/reactive/Published.h"

namespace kestovar {
class LoginItemController;
}

namespace kestovar::onboarding {

class OnboardingUiStatusModel {
public:
    using State = OnboardingUiState;

    struct Environment {
        // Builds the window over the model and its navigation stack (not shown yet).
        std::function<std::unique_ptr<OnboardingWindowHost>(OnboardingUiStatusModel&, std::shared_ptr<ui::NavigationModel>)>
            makeWindow;
        // Builds a page to push onto the navigation stack.
        std::function<ui::AnyView(OnboardingPage, OnboardingUiStatusModel&)> makePage;
        // Asked when the user closes the window and when quitting for a reboot.
        std::shared_ptr<OnboardingQuitGuard> quitGuard;
        // The login item's controller; nothing: the shared one.
        LoginItemController* loginItemController = nullptr;
    };

    // Connects to the machine (held weakly) and to "LaunchAtStartup". The
    // machine's current state arrives on the main queue, not here.
    OnboardingUiStatusModel(const std::shared_ptr<OnboardingController>& controller, Environment environment);
    ~OnboardingUiStatusModel();
    OnboardingUiStatusModel(const OnboardingUiStatusModel&) = delete;
    OnboardingUiStatusModel& operator=(const OnboardingUiStatusModel&) = delete;

    const Logger& log() const { return log_; }

    // The UI state; only the state map changes it.
    const Published<State>& state() const { return state_; }
    // Mirrors of the machine, received on the main queue.
    const Published<ControllerState>& controllerState() const { return controllerState_; }
    const Published<std::int64_t>& installationErrors() const { return installationErrors_; }
    // The description of the machine's last installation error.
    const Published<std::optional<std::string>>& lastInstallationError() const { return lastInstallationError_; }
    // The last error says the filter serves another user (set with lastInstallationError, before it).
    const Published<bool>& filterServesAnotherUser() const { return filterServesAnotherUser_; }
    // Where the machine stopped with nothing left to wait for, while it stays there.
    const Published<std::optional<DeadEnd>>& deadEnd() const { return deadEnd_; }
    // The launch-at-login setting of the done page.
    const Published<bool>& launchOnStartup() const { return launchOnStartup_; }
    void setLaunchOnStartup(bool launch);

    // The machine, while it lives; pages send their events through it.
    std::shared_ptr<OnboardingController> onboardingController() const { return controller_.lock(); }
    // Set by the done page's "Let's go"; read when the main interface starts.
    bool onboardingShown() const { return onboardingShown_; }
    void setOnboardingShown(bool shown) { onboardingShown_ = shown; }
    // Set by quitForReboot: the quit guard lets the application go without asking.
    bool clearedToQuit() const { return clearedToQuit_; }
    OnboardingWindowHost* onboardingWindow() const { return window_.get(); }
    const std::shared_ptr<ui::NavigationModel>& onboardingNavigationModel() const { return navigationModel_; }

    // A page asks for the next UI state (welcome: whatsNew or ready; what's new: ready).
    void requestUiState(State requested);
    // The install page's "Quit": with `relaunch`, the login item is enabled first
    // (the setting stays as it is) so the application starts after the reboot.
    void quitForReboot(bool relaunch);
    // The user closes `window`: never closes it directly but asks the quit guard
    // (on the main queue). Answers whether the window may close right away.
    bool windowShouldClose(const OnboardingWindowHost* window);
    // The what's new page appeared: the machine records the version it presented.
    void recordWhatsNewShown();

    // Used by the state map's actions; answers whether a window was created.
    bool showOnboardingWindow();
    void closeOnboardingWindow();

private:
    void controllerStateChanged(ControllerState controllerState);
    void deadEndChanged(const std::optional<DeadEnd>& deadEnd);
    void assignState(State next);
    std::optional<State> run(const StateMapEntry& entry);
    std::optional<State> welcomeOrSkipSplash();
    void pushPage(OnboardingPage page);
    // Pushes the page unless it is on top already.
    void pushOnce(OnboardingPage page);
    void dropWindow();
    bool windowVisible() const { return window_ && window_->isVisible(); }
    std::string controllerStateName() const;

    Logger log_{"OnboardingUiStatusModel"};
    Environment environment_;
    bool onboardingShown_ = false;
    bool clearedToQuit_ = false;
    std::unique_ptr<OnboardingWindowHost> window_;
    std::shared_ptr<ui::NavigationModel> navigationModel_;
    std::weak_ptr<OnboardingController> controller_;
    OnboardingStateMap stateMap_ = OnboardingStateMap::standard();

    Published<State> state_{State::hidden};
    Published<ControllerState> controllerState_{ControllerState::idle};
    Published<bool> launchOnStartup_{false};
    Published<std::int64_t> installationErrors_{0};
    Published<std::optional<std::string>> lastInstallationError_{std::nullopt};
    Published<bool> filterServesAnotherUser_{false};
    Published<std::optional<DeadEnd>> deadEnd_{std::nullopt};

    std::shared_ptr<OnboardingUiStatusModel*> self_;  // cleared first: late deliveries find nothing
    std::vector<Cancellable> subscriptions_;
};

}  // namespace kestovar::onboarding
