// The application list against the real filter program: session-mode
// activation starts the staged program on a scripted scenario, the list shows
// its applications through model sync, and unchecking one in the list makes
// the program drop that application's flows while the other's pass.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "app/calendar/Calendar.h"
#include "app/model/ModelSyncRuleSender.h"
#include "app/ui/usage/root/RootListRows.h"
#include "app/ui/usage/rows/RootBundleListRow.h"
#include "shared/settings/Keys.h"
#include "tests/extension/program/MirrorClientSupport.h"

namespace kestovar::ui {
namespace {

using namespace program_test;

// Runs the main queue and Qt's events until `done`, for at most the program tests' patience.
bool pumpUntil(const std::function<bool()>& done) {
    return RunLoop::runUntil(
        [&] {
            QCoreApplication::processEvents();
            return done();
        },
        std::chrono::duration<double>(kPatience).count());
}

class ListProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeScenario();
        program.emplace(sandbox, sandbox.root() / "scenario.json");
        ASSERT_EQ(program->failure(), "");
    }

    void writeScenario() {
        auto tcp = [](const char* process, int cookie, const char* remote) {
            return nlohmann::json{{"process", process}, {"cookie", cookie}, {"protocol", "tcp"},
                                  {"local", "192.168.1.20:" + std::to_string(50000 + cookie)}, {"remote", remote}};
        };
        nlohmann::json flows{{"browser-live", tcp("browser", 11, "93.184.216.34:443")},
                             {"mailer-live", tcp("mailer", 21, "198.51.100.25:993")},
                             {"browser-new", tcp("browser", 12, "93.184.216.34:443")},
                             {"mailer-new", tcp("mailer", 22, "198.51.100.25:993")}};
        auto at = [](double time, nlohmann::json event) {
            event["at"] = time;
            return event;
        };
        nlohmann::json events{
            at(0, {{"open", "browser-live"}}),
            at(0, {{"open", "mailer-live"}}),
            // Enough bytes for both to be listed.
            at(0.1, {{"report", "browser-live"}, {"in", 250000}, {"out", 4000}}),
            at(0.1, {{"report", "mailer-live"}, {"in", 48000}, {"out", 2700}}),
            at(0.1, {{"waitForFile", sandbox.gateFile("unchecked").string()}}),
            at(0.1, {{"open", "browser-new"}}),
            at(0.1, {{"open", "mailer-new"}}),
            at(0.1, {{"waitForFile", sandbox.gateFile("end").string()}}),
        };
        // Processes of the scenario only (no such process runs): a process of this test would be listed
        // under the test program, and both under one row.
        auto process = [](pid_t pid, const char* path) {
            return nlohmann::json{{"pid", pid}, {"startTime", 900000}, {"path", path}, {"uid", ::getuid()}};
        };
        nlohmann::json processes{{"browser", process(kBrowserPid, "/usr/lib/example/browser")},
                                 {"mailer", process(kMailerPid, "/usr/lib/example/mailer")}};
        nlohmann::json scenario{
            {"processes", processes}, {"flows", flows}, {"events", events}, {"verdictLog", sandbox.verdictLog().string()}};
        std::ofstream(sandbox.root() / "scenario.json") << scenario.dump(2);
    }

    std::optional<std::string> verdictOf(const std::string& flow, const std::string& origin) const {
        return program_test::verdictOf(sandbox.verdictLog(), flow, origin);
    }

    static constexpr pid_t kBrowserPid = 4190001;
    static constexpr pid_t kMailerPid = 4190002;
    Sandbox sandbox;
    std::optional<ActivatedProgram> program;
};

TEST_F(ListProgramTest, UncheckingAnApplicationInTheListDropsItsNewFlows) {
    ASSERT_TRUE(keys::fullLockdown().write(false));
    // Applications the user has not decided on are allowed.
    ASSERT_TRUE(keys::defaultForUnknownApps().write(1));
    // Listed whether or not their bytes have been counted yet.
    ASSERT_TRUE(keys::showAllApplications().write(true));
    MirrorClient app;
    ASSERT_EQ(app.switchOn(), "");
    ASSERT_EQ(app.connect(), "");
    app.mirror->setRuleSetSender(modelSyncRuleSender(app.modelSync));
    ASSERT_TRUE(app.refreshUntil([&] { return app.bundleKeyOf(kBrowserPid) && app.bundleKeyOf(kMailerPid); }))
        << "the whole model did not arrive:\n"
        << app.mirror->dump();
    const std::string browserKey = *app.bundleKeyOf(kBrowserPid);
    const std::string mailerKey = *app.bundleKeyOf(kMailerPid);

    // The popover's status model on the mirror, filtering on.
    UiStatusModel::Services services;
    services.setFilter = [](bool, ContentFilterClient::Completion<bool>) {};
    services.calendar = Calendar::fixed("UTC");
    auto uiModel = UiStatusModel::make(app.mirror, services);
    ActivationStatus filtering;
    filtering.globalFilter = true;
    uiModel->setActivationStatus(filtering);
    auto navigation = std::make_shared<NavigationModel>();
    {
        AppListView list(uiModel, rootListRows(uiModel, navigation), OverlayActions{});
        list.resize(320, 433);
        list.show();
        app.mirror->setPresented(true);
        app.mirror->rootBundle()->present();

        auto rowOf = [&](const std::string& key) { return qobject_cast<RootBundleListRow*>(list.rowOf(key)); };
        ASSERT_TRUE(pumpUntil([&] { return rowOf(browserKey) && rowOf(mailerKey); }))
            << "the list does not show both applications:\n"
            << app.mirror->dump();
        RootBundleListRow* browserRow = rowOf(browserKey);
        ASSERT_TRUE(pumpUntil([&] { return browserRow->checkBox()->isVisible(); }));
        EXPECT_TRUE(browserRow->checkBox()->isChecked());
        EXPECT_TRUE(rowOf(mailerKey)->checkBox()->isChecked());

        QTest::mouseClick(browserRow->checkBox(), Qt::LeftButton);
        ASSERT_TRUE(pumpUntil([&] { return !browserRow->checkBox()->isChecked(); }));
        // The rule reached the program: the browser's running flow is dropped.
        EXPECT_EQ(verdictOf("browser-live", "update"), "drop");
        app.mirror->setPresented(false);
    }

    sandbox.openGate("unchecked");
    EXPECT_EQ(verdictOf("browser-new", "new flow"), "drop");
    EXPECT_EQ(verdictOf("mailer-new", "new flow"), "allow");
    for (const auto& v : readVerdicts(sandbox.verdictLog())) {
        EXPECT_NE(v.flow + v.verdict, "mailer-livedrop");
    }
    sandbox.openGate("end");
    app.mirror->setRuleSetSender(nullptr);
}

}  // namespace
}  // namespace kestovar::ui
