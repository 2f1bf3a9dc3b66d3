// The filter program in system mode (root) killed as a crash would end it,
// under the application's side as the program assembles it: the connection
// monitor fed by the service connection and the UI status model that tells the
// filter switch, with a mirror of the tree. It is started again by a supervisor:
// the test standing for one, or the program's own when started without systemd
// (its filter child killed); once the application has reconnected by itself and sent
// its rules again, the application the user blocked is refused by the kernel
// from its first packet. Runs in a test cgroup and two network namespaces.
#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>

#include "app/ui/frame/status/UiStatusModel.h"
#include "messaging/monitor/NEConnectionMonitor.h"
#include "tests/extension/program/MirrorMonitor.h"
#include "shared/model/Rule.h"
#include "shared/model/RuleTransport.h"
#include "shared/model/SerializedUpdate.h"
#include "shared/settings/Keys.h"
#include "tests/extension/program/MirrorClientSupport.h"
#include "tests/extension/program/SystemModeProgram.h"
#include "tests/platform/netext/kernel/KernelTestSupport.h"

namespace kestovar {
namespace {

using namespace program_test;
using testing::TestNetwork;

constexpr std::uint16_t kEchoPort = 7791;
constexpr double kWait = std::chrono::duration<double>(kPatience).count();

// Who starts the killed filter again.
enum class Restart { byTheTest, byItsOwnSupervisor };

class SystemModeFilterRestart : public ::testing::TestWithParam<Restart> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "system mode and the kernel flow source need root: run the test as root";
        try {
            cgroup.emplace();
            network.emplace();
            echo.emplace(network->serverNamespace(), kEchoPort);
        } catch (const std::exception& error) {
            GTEST_SKIP() << "the test network cannot be made: " << error.what();
        }
        for (const auto* copy : {&probe, &blocked}) {
            std::filesystem::copy_file(testing::clientProgram(), *copy);
            std::filesystem::permissions(*copy, std::filesystem::perms::owner_all);
        }
        ASSERT_TRUE(keys::fullLockdown().write(false));
        program.emplace(sandbox.root(), network->clientNamespace(), cgroup->path());
        program->logTo(sandbox.root() / "program.log");
        if (GetParam() == Restart::byItsOwnSupervisor) program->superviseItself();
        ASSERT_EQ(program->start(), "");
        installApplicationModelFactory();
    }
    void TearDown() override {
        if (program) program->stop();
    }

    // SIGKILL of the filter, as a crash would end it, and its start again: what went wrong, or "".
    std::string killAndRestart() {
        if (GetParam() == Restart::byTheTest) {
            program->kill();
            return program->start();
        }
        const pid_t filter = program->supervisedChild();
        if (filter <= 0) return "the filter does not run in a child of its supervisor:\n" + program->log();
        ::kill(filter, SIGKILL);
        const bool again = eventually([&] {
            const pid_t next = program->supervisedChild();
            return next > 0 && next != filter;
        });
        return again ? "" : "the supervisor did not start the filter again:\n" + program->log();
    }

    // Runs a copy of the client in the cgroup and the client namespace: its exit status (EPERM: refused).
    int run(const std::filesystem::path& which, const char* mode) {
        testing::Client client(*cgroup, network->clientNamespace(), which,
                               {mode, TestNetwork::serverIPv4, std::to_string(kEchoPort), "32"});
        return client.wait();
    }

    Sandbox sandbox;
    std::optional<testing::TestCgroup> cgroup;
    std::optional<TestNetwork> network;
    std::optional<testing::EchoServer> echo;
    std::filesystem::path probe = sandbox.root() / "probe_client";
    std::filesystem::path blocked = sandbox.root() / "blocked_client";
    std::optional<SystemModeProgram> program;
};

TEST_P(SystemModeFilterRestart, AfterTheSupervisorsRestartTheBlockedApplicationIsRefusedFromItsFirstPacket) {
    const auto main = DispatchQueue::main();
    MirrorClient app;
    auto monitor = monitorOf(app);
    Cancellable input = app.client->connectionStatusPublisher().receiveOn(main).sink(
        [&monitor](XPCConnection::Status status) { monitor->update(status, ExtensionPointStatus::running); });
    int synchronized = 0;
    Cancellable inStep = monitor->modelSynchronized.sink([&](bool) { ++synchronized; });
    ui::UiStatusModel::Services services;
    services.setFilter = [&app](bool enable, ContentFilterClient::Completion<bool> reply) {
        app.client->setFilter(enable, std::move(reply));
    };
    services.connectionState = monitor->state;
    services.calendar = Calendar::fixed("UTC");
    auto status = ui::UiStatusModel::make(app.mirror, services);

    // Filtering on, as the activation decides it.
    ActivationStatus on;
    on.globalFilter = true;
    status->setActivationStatus(on);
    ASSERT_TRUE(RunLoop::runUntil([&] { return status->extensionFilterEnabled().get() == std::optional<bool>(true); },
                                  kWait));
    ASSERT_EQ(app.connect(), "");
    // The user's block of the application (and of the probe), as the presentation model sends it.
    const auto blockEveryFlow = [] {
        return RuleTransport(std::nullopt, std::make_shared<Rule>(UUID::random(), RuleVerdict::block, std::nullopt,
                                                                  std::nullopt, std::nullopt, std::nullopt,
                                                                  FlowProto::any, FlowDirection::any,
                                                                  FlowTrafficClass::any, std::nullopt, 0));
    };
    const XPCPayload::RuleSet rules{{blocked.string(), {blockEveryFlow()}}, {probe.string(), {blockEveryFlow()}}};
    // Sent until the probe is refused: the channel takes rules once the program has taken the peer.
    const auto blockUntilTheProbeIsRefused = [&] {
        return RunLoop::runUntil(
            [&] {
                if (auto channel = app.modelSync->liveConnection())
                    channel->sendEncoded(
                        SerializedUpdate(SerializedUpdate::UpdateType::update, XPCPayload::bundleRuleSet(rules)));
                return run(probe, "udp-once") == EPERM;
            },
            3 * kWait);
    };
    ASSERT_TRUE(blockUntilTheProbeIsRefused()) << "the block did not reach the kernel";
    synchronized = 0;
    ASSERT_EQ(killAndRestart(), "");
    // The application hears of the loss and reconnects by itself.
    ASSERT_TRUE(RunLoop::runUntil([&] { return synchronized > 0; }, 3 * kWait))
        << "not reconnected: " << monitorStateText(monitor->state.value());
    EXPECT_EQ(monitor->state.value(), NEConnectionMonitor::State::running);
    // The model's rules again over the new channel; the switch is the application's own to tell.
    ASSERT_TRUE(blockUntilTheProbeIsRefused()) << "the new program does not filter:\n" << program->log();
    EXPECT_EQ(run(blocked, "tcp"), EPERM) << "its first connect after the restart";
    EXPECT_EQ(run(blocked, "udp-once"), EPERM) << "its first datagram after the restart";
    EXPECT_TRUE(RunLoop::runUntil(
        [&] { return status->extensionFilterEnabled().get() == std::optional<bool>(true); }, kWait))
        << "the new program's answer to the switch";

    input.cancel();
    if (auto channel = app.modelSync->liveConnection()) channel->xpcConnection->cancel();
    main->drain();
}

INSTANTIATE_TEST_SUITE_P(Restarts, SystemModeFilterRestart,
                         ::testing::Values(Restart::byTheTest, Restart::byItsOwnSupervisor),
                         [](const ::testing::TestParamInfo<Restart>& info) {
                             return info.param == Restart::byTheTest ? "ByTheTest" : "ByItsOwnSupervisor";
                         });

}  // namespace
}  // namespace kestovar
