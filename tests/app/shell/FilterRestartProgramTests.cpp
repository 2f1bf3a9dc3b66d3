// The real tray program with the real filter program, session mode: filtering
// is switched on over the session bus, an unknown application is blocked by the
// default, and the filter program is killed as a crash would end it. The
// application starts it again by itself and reconnects; the new program must
// filter from then on: the flows it had let through before the application came
// back are dropped, and the blocked application's next flow is dropped at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <vector>

#include "platform/netext/FilterConfiguration.h"
#include "shared/settings/Keys.h"
#include "tests/app/shell/ProgramChild.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/app/shell/bus/SessionBusTestSupport.h"
#include "tests/extension/program/ProgramTestSupport.h"
#include "tests/support/ChildEnvironment.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"

namespace kestovar {
namespace {

namespace fs = std::filesystem;

const fs::path kBundle = KESTOVAR_BUNDLE_DIR;
const fs::path kApplication = kBundle / "Contents/bin/Kestovar";
const std::string kFilterId = "local.kestovar.Kestovar.FilterExtension";

// Waits (in real time, for other processes) until `done` holds; the whole
// application starts, loses its filter and reconnects meanwhile.
bool eventually(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(60)) {
    return testing::eventually(done, bound);
}

// A returning user who blocks applications the filter has never reported before.
void seedReturningUserBlockingUnknownApplications(const fs::path& stateFolder) {
    ASSERT_NO_FATAL_FAILURE(shell_test::seedReturningUser(stateFolder));
    ASSERT_TRUE(keys::defaultForUnknownApps().write(0));
    ASSERT_TRUE(keys::fullLockdown().write(false));
}

// The game opens a connection at each gate; a restarted program replays the
// scenario, so it opens the connections of the gates already open at once.
void writeScenario(const fs::path& file, const program_test::StandInProcess& game, const fs::path& gates,
                   const fs::path& verdicts) {
    nlohmann::json flows;
    nlohmann::json events = nlohmann::json::array();
    int index = 0;
    for (const char* name : {"first", "second", "after"}) {
        const std::string flow = std::string("game-") + name;
        flows[flow] = {{"process", "game"},
                       {"cookie", 40 + index},
                       {"protocol", "tcp"},
                       {"local", "192.168.1.20:5004" + std::to_string(index)},
                       {"remote", "203.0.113.7:443"}};
        events.push_back({{"at", 0}, {"waitForFile", (gates / name).string()}});
        events.push_back({{"at", 0}, {"open", flow}});
        ++index;
    }
    nlohmann::json scenario{{"processes", {{"game", game.scenarioEntry()}}},
                            {"flows", flows},
                            {"events", events},
                            {"verdictLog", verdicts.string()}};
    std::ofstream(file) << scenario.dump(2);
}

// How many verdicts of `flow` given at `origin` were `verdict`, by every program so far.
std::size_t verdictCount(const fs::path& log, const std::string& flow, const std::string& origin,
                         const std::string& verdict) {
    const auto all = program_test::readVerdicts(log);
    return std::count_if(all.begin(), all.end(), [&](const program_test::Verdict& v) {
        return v.flow == flow && v.origin == origin && v.verdict == verdict;
    });
}

class AppBus {
public:
    explicit AppBus(const bus_test::PrivateSessionBus& bus) : connection_(bus, QStringLiteral("kestovar-restart-test")) {}
    QDBusMessage call(const QString& member, const QVariantList& args = {}) {
        auto message = QDBusMessage::createMethodCall(QStringLiteral("local.kestovar.Kestovar"),
                                                      QStringLiteral("/local/kestovar/Kestovar"),
                                                      QStringLiteral("local.kestovar.Kestovar"), member);
        message.setArguments(args);
        return connection_.get().call(message, QDBus::Block, 10000);
    }

private:
    bus_test::BusConnection connection_;
};

TEST(FilterRestartUnderTheApplication, AKilledFilterProgramFiltersAgainOnceTheApplicationIsBackInStep) {
    shell_test::Sandbox sandbox;
    const fs::path root = sandbox.root();
    const fs::path gates = root / "gates";
    fs::create_directories(gates);
    const auto open = [&](const char* gate) { std::ofstream(gates / gate) << "go\n"; };
    const fs::path verdicts = root / "verdicts.jsonl";
    program_test::StandInProcess game(root, "game");
    writeScenario(root / "scenario.json", game, gates, verdicts);
    sandbox.env().set("KESTOVAR_FLOW_SCENARIO", (root / "scenario.json").string());
    bus_test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.running());
    sandbox.env().set("DBUS_SESSION_BUS_ADDRESS", bus.address().toStdString());
    bus_test::BusConnection notificationServer(bus, QStringLiteral("kestovar-restart-test-notifications"));
    ASSERT_TRUE(notificationServer.get().registerService(QStringLiteral("org.freedesktop.Notifications")));
    ASSERT_NO_FATAL_FAILURE(seedReturningUserBlockingUnknownApplications(sandbox.folder("KESTOVAR_STATE_DIR")));

    // Installed and started as the application's setup does, so that the application may start it again.
    SystemExtensionManager extensions(kBundle, sandbox.folder("KESTOVAR_STATE_DIR"));
    const auto requests = DispatchQueue::make("test.activation");
    ASSERT_EQ(program_test::Activation::run(extensions, SystemExtensionRequest::activationRequest(kFilterId, requests)),
              "");
    struct Deactivation {
        SystemExtensionManager& extensions;
        std::shared_ptr<DispatchQueue> requests;
        ~Deactivation() {
            EXPECT_EQ(program_test::Activation::run(
                          extensions, SystemExtensionRequest::deactivationRequest(kFilterId, requests)),
                      "");
            EXPECT_FALSE(extensions.runningExtension(kFilterId));
        }
    } deactivation{extensions, requests};
    const auto first = extensions.runningExtension(kFilterId);
    ASSERT_TRUE(first);

    const fs::path appLog = root / "app.log";
    shell_test::ProgramChild application(kApplication, appLog);
    const auto logged = [&](const std::string& text) { return testing::fileContents(appLog).find(text) != std::string::npos; };
    ASSERT_TRUE(eventually([&] { return logged("Synchronized with backend") && logged("Opening session"); }))
        << testing::fileContents(appLog);
    AppBus app(bus);
    ASSERT_EQ(app.call(QStringLiteral("SetFilterState"), {4}).arguments(), (QVariantList{4}));
    ASSERT_TRUE(eventually([&] { return logged("Filter response enabled"); })) << testing::fileContents(appLog);

    // The game is blocked as the filter reports it, and its next connection is dropped at once.
    open("first");
    ASSERT_TRUE(eventually([&] { return verdictCount(verdicts, "game-first", "update", "drop") == 1; }))
        << "the game was not blocked:\n" << testing::fileContents(appLog);
    open("second");
    ASSERT_TRUE(eventually([&] { return verdictCount(verdicts, "game-second", "new flow", "drop") == 1; }))
        << "the first program let the blocked game's connection through";
    EXPECT_EQ(app.call(QStringLiteral("GetFilterState")).arguments(), (QVariantList{4, 2}));

    ASSERT_EQ(::kill(*first, SIGKILL), 0);
    // Scripts asking meanwhile hear what holds (nothing filters while the program is
    // started again), never that Kestovar must be restarted.
    std::vector<QVariantList> answers;
    const auto ask = [&] { answers.push_back(app.call(QStringLiteral("GetFilterState")).arguments()); };
    // The new program replays the open gates before the application is back: what it let
    // through then is dropped once the application has told it the switch and the rules.
    ASSERT_TRUE(eventually([&] {
        ask();
        const auto now = extensions.runningExtension(kFilterId);
        return now && *now != *first && verdictCount(verdicts, "game-second", "new flow", "allow") == 1;
    })) << "the application did not start the filter program again:\n" << testing::fileContents(appLog);
    EXPECT_TRUE(eventually([&] {
        ask();
        return verdictCount(verdicts, "game-second", "update", "drop") == 1;
    })) << "the new program does not filter:\n" << testing::fileContents(appLog);
    for (const auto& answer : answers) EXPECT_EQ(answer.value(0), QVariant(4)) << "the program is only being started again";
    open("after");
    EXPECT_TRUE(eventually([&] { return verdictCount(verdicts, "game-after", "new flow", "drop") == 1; }))
        << "the blocked game's next connection was let through:\n" << testing::fileContents(appLog);
    EXPECT_EQ(verdictCount(verdicts, "game-after", "new flow", "allow"), 0u);
    EXPECT_EQ(app.call(QStringLiteral("GetFilterState")).arguments(), (QVariantList{4, 2}));

    const std::string log = testing::fileContents(appLog);
    EXPECT_NE(log.find("Connection re-established"), std::string::npos) << log;
    EXPECT_EQ(log.find("Max connection retries reached"), std::string::npos) << log;
    EXPECT_EQ(application.terminate(), 0);
}

}  // namespace
}  // namespace kestovar
