// A filter program that dies as a crash would (SIGKILL, no goodbye) while the
// application watches it: the application's connection monitor hears the lost
// connection, starts the session's installed program again without any
// activation request, and the model is in step again over a new channel.
#include <gtest/gtest.h>
#include <signal.h>

#include <vector>

#include "messaging/monitor/NEConnectionMonitor.h"
#include "tests/extension/program/MirrorMonitor.h"
#include "platform/log/Log.h"
#include "tests/extension/program/MirrorClientSupport.h"

namespace kestovar {
namespace {

using namespace program_test;

constexpr double kFilterLostWait = std::chrono::duration<double>(kPatience).count();

TEST(FilterLost, AKilledSessionProgramIsNoticedAndStartedAgainWithoutARequest) {
    Sandbox sandbox;
    LogCapture logs;
    installApplicationModelFactory();
    ::setenv("KESTOVAR_FLOW_SCENARIO", "", 1);
    auto requests = DispatchQueue::make("test.filterLost.requests");
    SystemExtensionManager extensions(KESTOVAR_BUNDLE_DIR, sandbox.root() / "state");
    // Deactivated (and so stopped) however the test ends.
    struct Deactivation {
        SystemExtensionManager& extensions;
        std::shared_ptr<DispatchQueue> requests;
        ~Deactivation() {
            EXPECT_EQ(Activation::run(extensions, SystemExtensionRequest::deactivationRequest(kExtensionId, requests)), "");
            EXPECT_FALSE(extensions.runningExtension(kExtensionId));
            ::unsetenv("KESTOVAR_FLOW_SCENARIO");
        }
    } deactivation{extensions, requests};
    ASSERT_EQ(Activation::run(extensions, SystemExtensionRequest::activationRequest(kExtensionId, requests)), "");
    const auto first = extensions.runningExtension(kExtensionId);
    ASSERT_TRUE(first);
    // A client that comes before the program listens is turned away.
    const auto socket = std::filesystem::path(std::getenv("KESTOVAR_RUNTIME_DIR")) /
                        (machServiceName(Bundle(KESTOVAR_EXTENSION_BUNDLE_DIR)) + ".socket");
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket); })) << "the program does not listen";
    {
        MirrorClient app;
        auto monitor = monitorOf(app);
        monitor->setRestartProgram([&extensions] { extensions.restartInstalledIfEnded(kExtensionId); });
        std::vector<XPCConnection::Status> heard;
        Cancellable input = app.client->connectionStatusPublisher().receiveOn(DispatchQueue::main()).sink(
            [&](XPCConnection::Status status) {
                heard.push_back(status);
                monitor->update(status, ExtensionPointStatus::running);
            });
        int synchronized = 0;
        Cancellable inStep = monitor->modelSynchronized.sink([&](bool) { ++synchronized; });

        ASSERT_EQ(app.switchOn(), "");
        ASSERT_EQ(app.connect(), "");
        ASSERT_TRUE(app.refreshUntil([] { return true; }));
        ASSERT_EQ(synchronized, 0) << "no reconnection yet";

        ASSERT_EQ(::kill(*first, SIGKILL), 0);
        ASSERT_TRUE(RunLoop::runUntil(
            [&] { return std::find(heard.begin(), heard.end(), XPCConnection::Status::interrupted) != heard.end(); },
            kFilterLostWait))
            << "the loss went unnoticed";
        // Started again by the monitor, and reconnected: its attempts ask for the model until it is in step.
        ASSERT_TRUE(RunLoop::runUntil([&] { return synchronized > 0; }, 6 * kFilterLostWait))
            << "not reconnected; logs:\n" << ::testing::PrintToString(logs.messages());
        const auto second = extensions.runningExtension(kExtensionId);
        ASSERT_TRUE(second);
        EXPECT_NE(*second, *first);
        // The client may hear more than one interruption of the lost program; it is started once.
        EXPECT_GE(monitor->recentProgramRestarts(), 1u);
        EXPECT_EQ(logs.count("Starting " + kExtensionId + " again: its program ended"), 1u);
        EXPECT_NE(monitor->state.value(), NEConnectionMonitor::State::invalidated);
        input.cancel();
        if (auto channel = app.modelSync->liveConnection()) channel->xpcConnection->cancel();
        DispatchQueue::main()->drain();
    }
}

}  // namespace
}  // namespace kestovar
