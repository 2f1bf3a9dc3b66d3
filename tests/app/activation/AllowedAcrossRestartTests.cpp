// The user allows an application that the default for unknown applications
// blocks; both programs end and start again, as at the next login. The
// application's model restores its known applications, the profile's states
// are applied, then the filter program reports the application: it must still
// be allowed, and the profile must still say so after the next save.
#include <gtest/gtest.h>

#include "app/activation/ActivationController.h"
#include "app/activation/PresentationModelStates.h"
#include "app/model/PresentationBundle.h"
#include "app/model/PresentationModelPersistence.h"
#include "app/profiles/Application.h"
#include "app/profiles/ConfigurationStore.h"
#include "app/profiles/Profile.h"
#include "shared/settings/Keys.h"
#include "tests/extension/program/MirrorClientSupport.h"

namespace kestovar {
namespace {

using namespace program_test;

constexpr double kWait = std::chrono::duration<double>(kPatience).count();

class AllowedAcrossRestartTest : public ::testing::Test {
protected:
    void SetUp() override {
        game.emplace(sandbox.root(), "game");
        ASSERT_TRUE(keys::fullLockdown().write(false));
        ASSERT_TRUE(keys::defaultForUnknownApps().write(0)) << "unknown applications are blocked";
        keys::profileType().write(ProfileType::none);
        std::filesystem::create_directories(sandbox.root() / "store");
    }

    // One start of both programs, as far as the application's side goes: the filter
    // program, the store, the model with its known applications, the profile's states.
    struct Start {
        std::optional<ActivatedProgram> program;
        std::shared_ptr<ConfigurationStore> store;
        std::optional<MirrorClient> app;
        std::shared_ptr<PresentationModelPersistence> persistence;
        std::shared_ptr<ActivationController> activation;
    };

    // Each run's game opens one flow and stays until the test ends it.
    void writeScenario(int run) {
        const std::string flow = "game-" + std::to_string(run);
        nlohmann::json flows;
        flows[flow] = {{"process", "game"}, {"cookie", 30 + run}, {"protocol", "tcp"},
                       {"local", "192.168.1.20:5003" + std::to_string(run)}, {"remote", "203.0.113.7:443"}};
        nlohmann::json events = nlohmann::json::array(
            {nlohmann::json{{"at", 0}, {"open", flow}},
             nlohmann::json{{"at", 0}, {"waitForFile", sandbox.gateFile("end-" + std::to_string(run)).string()}}});
        nlohmann::json scenario{{"processes", {{"game", game->scenarioEntry()}}},
                                {"flows", flows},
                                {"events", events},
                                {"verdictLog", sandbox.verdictLog().string()}};
        std::ofstream(sandbox.root() / "scenario.json") << scenario.dump(2);
    }

    // Both programs start; the application reaches the point where the filter program has
    // reported the game. What the application does at start, in the order that lost the allow:
    // the known applications come back as placeholders, then the profile's states are applied.
    void start(Start& s, int run) {
        writeScenario(run);
        s.program.emplace(sandbox, sandbox.root() / "scenario.json");
        ASSERT_EQ(s.program->failure(), "");
        s.store = ConfigurationStore::inFolder(sandbox.root() / "store");
        s.app.emplace();
        auto model = s.app->mirror;
        s.persistence = std::make_shared<PresentationModelPersistence>(s.store);
        model->setPersistence(s.persistence);
        s.persistence->load(*model);
        s.persistence->flush();
        if (gameKey) {
            ASSERT_TRUE(RunLoop::runUntil([&] { return model->bundleMap.count(*gameKey) != 0; }, kWait))
                << "the known game came back as a placeholder";
        }
        ActivationController::Environment environment;
        environment.store = s.store;
        s.activation = ActivationController::make(std::make_shared<PresentationModelStates>(model), environment);
        s.activation->setNetworkServices(NetworkServicesDictionary{});
        s.activation->schedulerRequestChanged(SchedulerRequest{});
        s.activation->userRequestChanged(UserActivationRequest{});
        ASSERT_TRUE(RunLoop::runUntil([&] { return s.activation->profileManager().currentProfile().has_value(); },
                                      kWait));

        ASSERT_EQ(s.app->switchOn(), "");
        ASSERT_EQ(s.app->connect(), "");
        ASSERT_TRUE(s.app->refreshUntil([&] {
            auto key = topLevelKey(s);
            if (!key) return false;
            auto bundle = model->bundleMap.find(*key);
            return bundle != model->bundleMap.end() && !bundle->second->placeholder();
        })) << "the game was not reported:\n"
            << model->dump();
        if (!gameKey) gameKey = topLevelKey(s);
        ASSERT_EQ(topLevelKey(s), gameKey);
    }
    // The application in the list that holds the game's process: the top-level bundle
    // above it, which the default for unknown applications applies to.
    std::optional<std::string> topLevelKey(Start& s) {
        auto model = s.app->mirror;
        auto process = model->processMap.find(game->pid());
        if (process == model->processMap.end()) return std::nullopt;
        std::shared_ptr<AppBundle> bundle = process->second->parentBundle();
        while (bundle && bundle->parent() && bundle->parent() != model->root) bundle = bundle->parent();
        if (!bundle || bundle->parent() != model->root) return std::nullopt;
        return bundle->uniqueKey();
    }

    // As the application controller ends: known applications, then the live states into the profile.
    void quit(Start& s, int run) {
        auto model = s.app->mirror;
        s.persistence->save(*model);
        s.persistence->flush();
        EXPECT_FALSE(s.activation->profileManager().saveCurrentProfile(
            PresentationModelStates(model).collectApplicationStates()));
        profileRow = s.activation->profileManager().currentProfile()->rowId;
        s.activation.reset();
        s.app.reset();
        RunLoop::runUntil([] { return false; }, 0.1);
        s.store->close();
        sandbox.openGate("end-" + std::to_string(run));
        s.program.reset();
    }

    std::optional<bool> storedGameEnabled() {
        auto store = ConfigurationStore::inFolder(sandbox.root() / "store");
        std::optional<bool> enabled;
        store->performAndWait([&](StoreSession& session) {
            const ApplicationStates states = applicationStates(profileRow, session);
            if (auto found = states.find(*gameKey); found != states.end()) enabled = found->second.enabled;
        });
        store->close();
        return enabled;
    }
    bool liveEnabled(Start& s) { return s.app->mirror->bundleMap.at(*gameKey)->enabled(); }

    Sandbox sandbox;
    std::optional<StandInProcess> game;
    std::optional<std::string> gameKey;
    std::int64_t profileRow = 0;
};

TEST_F(AllowedAcrossRestartTest, AnAllowedApplicationStaysAllowedWhenTheFilterReportsItAfterANewStart) {
    {
        Start first;
        start(first, 1);
        if (HasFatalFailure()) return;
        ASSERT_FALSE(liveEnabled(first)) << "blocked as an unknown application";
        // The user allows it in the list.
        first.app->mirror->bundleMap.at(*gameKey)->setEnabledByUser(true);
        quit(first, 1);
    }
    ASSERT_EQ(storedGameEnabled(), true) << "the allow reached the profile";

    {
        Start second;
        start(second, 2);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(liveEnabled(second)) << "still allowed once the filter program reported it:\n"
                                         << second.app->mirror->dump();
        quit(second, 2);
    }
    EXPECT_EQ(storedGameEnabled(), true) << "the next save kept the allow";
}

}  // namespace
}  // namespace kestovar
