// The application list in system mode, from end to end: the filter program
// runs as root on the kernel flow source inside a test network namespace and
// watches a test cgroup; a client started there connects to an echo server.
// The list shows the client's application through model sync, and unchecking
// that row makes the client's next connect fail.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QApplication>
#include <QTest>

#include "app/calendar/Calendar.h"
#include "app/model/ModelSyncRuleSender.h"
#include "app/ui/usage/root/RootListRows.h"
#include "app/ui/usage/rows/RootBundleListRow.h"
#include "platform/sysext/SystemExtension.h"
#include "shared/settings/Keys.h"
#include "tests/extension/program/MirrorClientSupport.h"
#include "tests/extension/program/SystemModeProgram.h"
#include "tests/platform/netext/kernel/KernelTestSupport.h"

namespace kestovar::ui {
namespace {

using namespace program_test;
using kestovar::testing::TestNetwork;

constexpr std::uint16_t kListEchoPort = 7778;

bool pumpListUntil(const std::function<bool()>& done) {
    return RunLoop::runUntil(
        [&] {
            QCoreApplication::processEvents();
            return done();
        },
        std::chrono::duration<double>(kPatience).count());
}

class ListSystemModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "system mode and the kernel flow source need root: run the test as root";
        try {
            cgroup.emplace();
            network.emplace();
            echo.emplace(network->serverNamespace(), kListEchoPort);
        } catch (const std::exception& error) {
            GTEST_SKIP() << "the test network cannot be made: " << error.what();
        }
        program.emplace(sandbox.root(), network->clientNamespace(), cgroup->path());
        ASSERT_EQ(program->start(), "");
        installApplicationModelFactory();
    }

    Sandbox sandbox;
    std::optional<kestovar::testing::TestCgroup> cgroup;
    std::optional<TestNetwork> network;
    std::optional<kestovar::testing::EchoServer> echo;
    std::optional<SystemModeProgram> program;
};

TEST_F(ListSystemModeTest, UncheckingTheClientsApplicationMakesItsNextConnectFail) {
    ASSERT_TRUE(keys::fullLockdown().write(false));
    ASSERT_TRUE(keys::defaultForUnknownApps().write(1));
    // The held connection has moved few bytes yet: list every application.
    ASSERT_TRUE(keys::showAllApplications().write(true));
    MirrorClient app;
    ASSERT_EQ(app.switchOn(), "");
    ASSERT_EQ(app.connect(), "");
    app.mirror->setRuleSetSender(modelSyncRuleSender(app.modelSync));

    const std::string port = std::to_string(kListEchoPort);
    // UDP sent until the filter runs (its programs attach after the service listens).
    std::string dump;
    ASSERT_TRUE(eventually([&] {
        kestovar::testing::runClient(*cgroup, network->clientNamespace(), {"udp", TestNetwork::serverIPv4, port, "64"});
        dump = app.extensionDump();
        return dump.find(std::string(TestNetwork::serverIPv4) + ":" + port) != std::string::npos;
    })) << "no flow reached the engine:\n"
        << dump;
    // A connection held open: a closed TCP flow leaves the tree.
    kestovar::testing::Client held(*cgroup, network->clientNamespace(), {"tcp-hold", TestNetwork::serverIPv4, port, "100"});
    ASSERT_EQ(held.readLine(), "ready");
    ASSERT_TRUE(app.refreshUntil([&] { return app.bundleKeyOf(held.pid()).has_value(); }))
        << app.mirror->dump() << "\nthe extension has:\n"
        << app.extensionDump();

    // The row the list shows for the client: its application's top-level ancestor.
    auto listedKey = [&]() -> std::optional<std::string> {
        auto process = app.mirror->processMap.find(held.pid());
        if (process == app.mirror->processMap.end()) return std::nullopt;
        std::shared_ptr<AppBundle> node = process->second->parentBundle();
        while (node && node->parent() && node->parent()->uniqueKey() != PresentationRootBundle::kUniqueKey)
            node = node->parent();
        if (!node) return std::nullopt;
        return node->uniqueKey();
    };
    const auto key = listedKey();
    ASSERT_TRUE(key) << app.mirror->dump();

    UiStatusModel::Services services;
    services.setFilter = [](bool, ContentFilterClient::Completion<bool>) {};
    services.calendar = Calendar::fixed("UTC");
    auto uiModel = UiStatusModel::make(app.mirror, services);
    ActivationStatus filtering;
    filtering.globalFilter = true;
    uiModel->setActivationStatus(filtering);
    auto navigation = std::make_shared<NavigationModel>();
    AppListView list(uiModel, rootListRows(uiModel, navigation), OverlayActions{});
    list.resize(320, 433);
    list.show();
    app.mirror->setPresented(true);
    app.mirror->rootBundle()->present();
    RootBundleListRow* row = nullptr;
    ASSERT_TRUE(pumpListUntil([&] {
        row = qobject_cast<RootBundleListRow*>(list.rowOf(*key));
        return row && row->checkBox()->isVisible();
    })) << "the list does not show the client's application:\n"
        << app.mirror->dump();
    ASSERT_TRUE(row->checkBox()->isChecked());

    // Before: a connect goes through.
    EXPECT_EQ(kestovar::testing::runClient(*cgroup, network->clientNamespace(), {"tcp", TestNetwork::serverIPv4, port, "8"})
                  .status,
              0);
    QTest::mouseClick(row->checkBox(), Qt::LeftButton);
    ASSERT_TRUE(pumpListUntil([&] { return !row->checkBox()->isChecked(); }));
    EXPECT_EQ(held.wait(), ECONNABORTED);
    int refused = -1;
    EXPECT_TRUE(eventually([&] {
        refused = kestovar::testing::runClient(*cgroup, network->clientNamespace(),
                                               {"tcp", TestNetwork::serverIPv4, port, "8"})
                      .status;
        return refused == EPERM;
    })) << "the next connect ended with status " << refused;
    app.mirror->setPresented(false);
    app.mirror->setRuleSetSender(nullptr);
}

}  // namespace
}  // namespace kestovar::ui
