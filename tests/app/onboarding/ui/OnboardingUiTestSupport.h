#pragma once
// What the onboarding window's tests share: a machine whose requests never
// complete (so it stays where a test puts it), a store with nothing to do, a
// quit guard that counts, and a temporary home for the whole run.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/onboarding/machine/OnboardingController.h"
#include "app/onboarding/ui/OnboardingQuitGuard.h"
#include "messaging/loginitem/LoginItemController.h"
#include "shared/settings/Keys.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/platform/process/TestSupport.h"

namespace kestovar::onboarding::test {

// Records what the machine asks for and never answers.
class SilentExtensionControl final : public ExtensionControl {
public:
    void loadFilterStatus(bool, FilterStatusCompletion) override { requests.push_back("loadFilterStatus"); }
    void setFilter(bool enabled, FilterCompletion) override { requests.push_back(enabled ? "enableFilter" : "disableFilter"); }
    void refreshFilterStatus() override {}
    AnyPublisher<ExtensionPointStatus> filterStatusChanges() override { return {}; }
    void activateExtension(ActivationCompletion) override { requests.push_back("activateExtension"); }
    void deactivateExtension(ActivationCompletion) override { requests.push_back("deactivateExtension"); }
    void checkAvailability(bool, AvailabilityCompletion) override { requests.push_back("checkAvailability"); }
    void invalidateServiceConnection() override {}

    std::vector<std::string> requests;
};

class IdleStore final : public ConfigurationStoreMaintenance {
public:
    bool needsMigration() override { return false; }
    Outcome migrate(const Progress&) override { return std::nullopt; }
    Outcome check() override { return std::nullopt; }
    std::optional<std::filesystem::path> moveAside() override { return std::filesystem::path("/copy"); }
    bool hasStore() override { return true; }
};

class CountingQuitGuard final : public OnboardingQuitGuard {
public:
    void requestQuit() override { ++requests; }
    int requests = 0;
};

// The running version's major number, as the machine is told it.
inline constexpr std::int64_t kApplicationMajor = 3;

inline std::shared_ptr<OnboardingController> makeController(const std::shared_ptr<SilentExtensionControl>& extension,
                                                            std::vector<std::string>* terminations = nullptr) {
    OnboardingController::Environment environment;
    environment.extension = extension;
    environment.store = std::make_shared<IdleStore>();
    environment.applicationMajorVersion = kApplicationMajor;
    environment.resetUserDefaults = [] {};
    environment.terminate = [terminations] {
        if (terminations) terminations->push_back("terminate");
    };
    return OnboardingController::make(StartupAction::none, std::move(environment));
}

// A login-item controller that records each change instead of touching the autostart folder.
inline LoginItemController::Environment recordingLoginItem(std::vector<bool>& changes) {
    LoginItemController::Environment e;
    e.lastSessionLaunch = [] { return Date::distantPast(); };
    e.sessionLaunchDelay = [] { return std::int64_t(0); };
    e.observeLaunchAtStartup = [](std::function<void(bool)>) { return Cancellable(); };
    e.setLoginItemEnabled = [&changes](const std::string&, bool enabled) {
        changes.push_back(enabled);
        return true;
    };
    return e;
}

// A machine that stays where the test puts it, the quit guard and login item
// recorded, and the settings onboarding reads back at their defaults.
class OnboardingFixture : public ::testing::Test {
protected:
    void SetUp() override {
        keys::lastRunVersion().remove();
        keys::lastWhatsNewVersion().remove();
        keys::launchAtStartup().remove();
    }

    LogCapture log;
    std::shared_ptr<SilentExtensionControl> extension = std::make_shared<SilentExtensionControl>();
    std::shared_ptr<OnboardingController> controller = makeController(extension);
    std::shared_ptr<CountingQuitGuard> quitGuard = std::make_shared<CountingQuitGuard>();
    std::vector<bool> loginItemChanges;
    LoginItemController loginItem{recordingLoginItem(loginItemChanges)};
};

// The whole run in a temporary home: settings, autostart entries, runtime files.
class TemporaryHome final : public ::testing::Environment {
public:
    void SetUp() override { sandbox_ = std::make_unique<kestovar::testing::SessionSandbox>(); }
    void TearDown() override { sandbox_.reset(); }
    static std::filesystem::path configHome() { return std::filesystem::path(::getenv("XDG_CONFIG_HOME")); }

private:
    std::unique_ptr<kestovar::testing::SessionSandbox> sandbox_;
};

}  // namespace kestovar::onboarding::test
