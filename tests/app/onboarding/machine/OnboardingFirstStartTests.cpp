// A first start against the real parts in a temporary home: session-mode
// activation installs the staged extension bundle and starts its filter
// program, the filter configuration is enabled, the post-install check talks
// to the program, and a SQLite configuration store is prepared.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>

#include "app/onboarding/machine/OnboardingController.h"
#include "app/onboarding/machine/ProfilesStoreMaintenance.h"
#include "app/ui/frame/base/Alerts.h"
#include "messaging/status/MachServiceName.h"
#include "platform/bundle/Bundle.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/netext/FilterConfiguration.h"
#include "tests/extension/program/ProgramTestSupport.h"

namespace kestovar::onboarding {
namespace {

using program_test::Activation;
using program_test::Sandbox;
using State = OnboardingState;

const std::string kExtensionId = "local.kestovar.Kestovar.FilterExtension";

class OnboardingFirstStart : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Alerts::setShared(alerts);
        extensions.emplace(KESTOVAR_BUNDLE_DIR, sandbox.root() / "state");
        filter = FilterConfigurationManager::make(sandbox.root() / "state" / "filter-configuration.json",
                                                  DispatchQueue::main());
        manager = NetworkExtensionManager::make({
            [] { return std::optional<std::string>(kExtensionId); },
            [this](std::shared_ptr<SystemExtensionRequest> request) { extensions->submitRequest(std::move(request)); },
            [this] { return filter; },
            DispatchQueue::main(),
            [this](const std::string& identifier) { return extensions->lastStartFailure(identifier); },
        });
        client = ContentFilterClient::make(
            {[service = machServiceName(Bundle(KESTOVAR_EXTENSION_BUNDLE_DIR))] { return service; }, 0,
             DispatchQueue::main()});
        store = ConfigurationStore::inFolder(sandbox.root() / "data");
    }

    void TearDown() override {
        controller.reset();
        if (extensions->runningExtension(kExtensionId)) {
            EXPECT_EQ(Activation::run(*extensions, SystemExtensionRequest::deactivationRequest(
                                                      kExtensionId, DispatchQueue::make("test.deactivation"))),
                      "");
        }
        client->invalidateServiceConnection();
        DispatchQueue::main()->drain();
        ui::Alerts::setShared(nullptr);
    }

    // The machine over the real install, started; its defaults live as long as it does.
    void startController(const char* suite) {
        defaults.emplace(suite);
        OnboardingController::Environment environment;
        environment.extension = ExtensionControl::over(manager, client);
        environment.store = std::make_shared<ProfilesStoreMaintenance>(store);
        environment.defaults = &*defaults;
        controller = OnboardingController::make(StartupAction::none, std::move(environment));
        controller->start();
    }

    std::optional<OnboardingError> installUntilItFails();

    bool runUntil(State target) {
        return RunLoop::runUntil([&] { return controller->state.get() == target; }, 30.0);
    }
    // Where the machine stands, with the error it last met.
    std::string where() const {
        std::string text = "at " + std::string(onboardingStateName(controller->state.get()));
        if (const auto& error = controller->lastInstallationError.get())
            text += " (" + error->domain + " " + std::to_string(error->code) + ": " + error->description + ")";
        return text;
    }

    Sandbox sandbox;
    std::shared_ptr<ui::ScriptedAlerts> alerts = std::make_shared<ui::ScriptedAlerts>();
    std::optional<SystemExtensionManager> extensions;
    std::shared_ptr<FilterConfigurationManager> filter;
    std::shared_ptr<NetworkExtensionManager> manager;
    std::shared_ptr<ContentFilterClient> client;
    std::shared_ptr<ConfigurationStore> store;
    std::optional<UserDefaults> defaults;
    std::shared_ptr<OnboardingController> controller;
};

TEST_F(OnboardingFirstStart, InstallsTheExtensionEnablesTheFilterAndPreparesTheStore) {
    startController("local.kestovar.OnboardingFirstStart");
    ASSERT_TRUE(runUntil(State::waitingForSplashFinish));
    controller->splashFinished();
    ASSERT_TRUE(runUntil(State::waitUserInstallApproval));
    EXPECT_FALSE(extensions->installedExtension(kExtensionId));

    controller->userInstallApproval();
    ASSERT_TRUE(runUntil(State::waitUserFilterActivationRequest)) << where();
    const auto installed = extensions->installedExtension(kExtensionId);
    ASSERT_TRUE(installed);
    EXPECT_TRUE(std::filesystem::exists(installed->url / "Contents" / "Info.plist"));
    EXPECT_TRUE(extensions->runningExtension(kExtensionId));
    EXPECT_FALSE(filter->isEnabled());

    controller->userFilterActivation();
    ASSERT_TRUE(runUntil(State::ready)) << where();
    EXPECT_EQ(controller->installationErrors.get(), 0);
    EXPECT_FALSE(controller->lastInstallationError.get());

    // The saved configuration is on, as another reader of the file sees it.
    auto reader = FilterConfigurationManager::make(filter->file(), DispatchQueue::main());
    bool loaded = false;
    reader->loadFromPreferences([&](const std::optional<FilterConfigurationError>& error) { loaded = !error; });
    ASSERT_TRUE(RunLoop::runUntil([&] { return loaded; }, 10.0));
    EXPECT_TRUE(reader->isEnabled());

    // A new, valid store is in place.
    std::ifstream file(store->storePath(), std::ios::binary);
    std::string header(15, '\0');
    file.read(header.data(), 15);
    EXPECT_EQ(header, "SQLite format 3");
    EXPECT_FALSE(store->testOpen());

    controller->userGo();
    ASSERT_TRUE(runUntil(State::done));
    EXPECT_TRUE(alerts->shown().empty());
}

// An install whose filter program cannot serve, run until the machine stops in an error state; the error
// the setup window then shows.
std::optional<OnboardingError> OnboardingFirstStart::installUntilItFails() {
    startController("local.kestovar.OnboardingFirstStartFails");
    if (!runUntil(State::waitingForSplashFinish)) return std::nullopt;
    controller->splashFinished();
    if (!runUntil(State::waitUserInstallApproval)) return std::nullopt;
    controller->userInstallApproval();
    // Wherever the failure shows (the install, or the check after it), the machine stops in an error state.
    const auto stopped = [&] {
        const State now = controller->state.get();
        if (now == State::waitUserFilterActivationRequest) controller->userFilterActivation();
        return now == State::installationError || now == State::installationFailure ||
               now == State::filterActivationError || now == State::ready;
    };
    EXPECT_TRUE(RunLoop::runUntil(stopped, 60.0)) << where();
    EXPECT_NE(controller->state.get(), State::ready);
    return controller->lastInstallationError.get();
}

// The filter program started by the install cannot serve and ends: the setup window's error names the cause,
// in the program's words, and what to do.
TEST_F(OnboardingFirstStart, AnotherProgramHoldingTheSocketIsNamedWithWhatToDo) {
    const auto socketPath = std::filesystem::path(std::getenv("KESTOVAR_RUNTIME_DIR")) /
                            (machServiceName(Bundle(KESTOVAR_EXTENSION_BUNDLE_DIR)) + ".socket");
    const int holder = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    std::filesystem::create_directories(socketPath.parent_path());
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(holder, 8), 0);

    const auto error = installUntilItFails();
    ::close(holder);
    std::filesystem::remove(socketPath);
    ASSERT_TRUE(error) << where();
    EXPECT_NE(error->description.find("another program (pid " + std::to_string(::getpid()) + ") serves this session at " +
                                      socketPath.string()),
              std::string::npos)
        << error->description;
    EXPECT_NE(error->description.find("Quit that program, then try again"), std::string::npos) << error->description;
}

TEST_F(OnboardingFirstStart, ASessionWithoutARuntimeFolderIsNamedWithWhatToDo) {
    // A plain file where the runtime folder's parent should be: the program's session has no runtime folder.
    const auto blocked = sandbox.root() / "not-a-folder";
    std::ofstream(blocked) << "in the way\n";
    const std::string runtime = std::getenv("KESTOVAR_RUNTIME_DIR");
    ::setenv("KESTOVAR_RUNTIME_DIR", (blocked / "runtime").c_str(), 1);
    const auto error = installUntilItFails();
    ::setenv("KESTOVAR_RUNTIME_DIR", runtime.c_str(), 1);
    ASSERT_TRUE(error) << where();
    EXPECT_NE(error->description.find("no runtime folder: " + (blocked / "runtime").string()), std::string::npos)
        << error->description;
    EXPECT_NE(error->description.find("Log out and log in again from the login screen"), std::string::npos)
        << error->description;
}

}  // namespace
}  // namespace kestovar::onboarding
