// The real tray program with the real filter program, in temporary folders, on
// the filter's scripted demo flows: a returning user's start goes through
// onboarding's checks (asking the notification server) to a session, a second
// copy reopens the first over the session bus and leaves, and SIGTERM ends the program through its shutdown; a
// first start waits at the welcome window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <future>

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
const fs::path kFilter = kBundle /
                         "Contents/Library/SystemExtensions/local.kestovar.Kestovar.FilterExtension/Contents/bin/"
                         "local.kestovar.Kestovar.FilterExtension";

// Waits (in real time, for other processes) until `done` holds; false after the bound, which is
// longer than elsewhere: the whole application starts and ends here.
bool eventually(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(40)) {
    return testing::eventually(done, bound);
}

// The filter program's service socket is there.
bool listening(const shell_test::Sandbox& sandbox) {
    const fs::path socket = sandbox.folder("KESTOVAR_RUNTIME_DIR") /
                            "QK5ZR2WX9T.local.kestovar.Kestovar.FilterExtension.socket";
    return eventually([&] { return fs::exists(socket); });
}

// The stores' write-ahead logs and shared-memory files left in the data folder.
std::vector<std::string> storeCompanions(const shell_test::Sandbox& sandbox) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(sandbox.folder("XDG_DATA_HOME") / "kestovar", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.ends_with("-wal") || name.ends_with("-shm")) found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

void seedFirstStart() {
    ASSERT_TRUE(keys::lastRunVersion().write(Version::zero()));
    ASSERT_TRUE(keys::lastWhatsNewVersion().write(0));
}

TEST(TrayProgram, AReturningUserStartsThroughOnboardingOneCopyOnlyAndEndsOnSigtermThroughShutdown) {
    shell_test::Sandbox sandbox;
    sandbox.env().set("KESTOVAR_FLOW_SCENARIO", std::string(KESTOVAR_SOURCE_DIR "/resources/scenarios/demo.json"));
    // A session bus of the test's own: the second copy reaches the first there.
    bus_test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.running());
    sandbox.env().set("DBUS_SESSION_BUS_ADDRESS", bus.address().toStdString());
    // A notification server is there (it owns the name): onboarding's question is answered yes.
    bus_test::BusConnection notificationServer(bus, QStringLiteral("kestovar-program-test-notifications"));
    ASSERT_TRUE(notificationServer.get().registerService(QStringLiteral("org.freedesktop.Notifications")));
    ASSERT_NO_FATAL_FAILURE(shell_test::seedReturningUser(sandbox.folder("KESTOVAR_STATE_DIR")));
    const fs::path logs = sandbox.root();
    shell_test::ProgramChild filter(kFilter, logs / "filter.log");
    ASSERT_TRUE(listening(sandbox)) << testing::fileContents(logs / "filter.log");

    shell_test::ProgramChild application(kApplication, logs / "app.log");
    ASSERT_TRUE(eventually([&] { return testing::fileContents(logs / "app.log").find("Opening session") != std::string::npos; }))
        << testing::fileContents(logs / "app.log");
    const std::string started = testing::fileContents(logs / "app.log");
    EXPECT_NE(started.find("Network extension available and up-to-date"), std::string::npos) << started;
    EXPECT_LT(started.find("Network extension available and up-to-date"), started.find("Main interface start"));
    EXPECT_NE(started.find("Filter service available"), std::string::npos);
    EXPECT_NE(started.find("Received anonymous low-level endpoint from extension for model sync"), std::string::npos);
    EXPECT_NE(started.find("Synchronized with backend"), std::string::npos);
    EXPECT_TRUE(eventually([&] {
        return testing::fileContents(logs / "app.log").find("Notification authorization granted") != std::string::npos;
    })) << "onboarding asks the notification server once it is ready";

    // Both stores are open, with their logs.
    const fs::path data = sandbox.folder("XDG_DATA_HOME") / "kestovar";
    EXPECT_TRUE(fs::exists(data / "history.sqlite3-wal"));
    EXPECT_TRUE(fs::exists(data / "Kestovar.sqlite-wal"));

    shell_test::ProgramChild second(kApplication, logs / "second.log");
    EXPECT_EQ(second.wait(), 0);
    EXPECT_NE(testing::fileContents(logs / "second.log").find("already runs for this user"), std::string::npos);
    EXPECT_EQ(testing::fileContents(logs / "second.log").find("Ensuring filter service availability"), std::string::npos);
    EXPECT_EQ(testing::fileContents(logs / "second.log").find("did not answer the reopen request"), std::string::npos);
    EXPECT_TRUE(eventually([&] {
        return testing::fileContents(logs / "app.log").find("Reopened by another start") != std::string::npos;
    })) << "the running copy hears of the second start";

    ::kill(application.pid(), SIGTERM);
    EXPECT_EQ(application.wait(), 0);
    const std::string ended = testing::fileContents(logs / "app.log");
    const auto at = [&](const char* text) { return ended.find(text); };
    ASSERT_NE(at("Received signal 15"), std::string::npos) << ended;
    EXPECT_LT(at("Received signal 15"), at("Initiating shutdown"));
    EXPECT_LT(at("Initiating shutdown"), at("Finalizing session"));
    EXPECT_LT(at("Finalizing session"), at("Closing session, length"));
    EXPECT_LT(at("Closing session, length"), at("Shutdown complete"));
    EXPECT_NE(at("Saving known bundles information"), std::string::npos);
    // The stores were closed before the end: what their logs held is in the files.
    EXPECT_EQ(storeCompanions(sandbox), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(data / "history.sqlite3"));
    EXPECT_TRUE(fs::exists(data / "Kestovar.sqlite"));

    ::kill(filter.pid(), SIGTERM);
    EXPECT_GE(filter.wait(), 0);
}

TEST(TrayProgram, AFirstStartWaitsAtTheWelcomeWindowAndSigtermEndsItWithoutAQuestion) {
    shell_test::Sandbox sandbox;
    ASSERT_NO_FATAL_FAILURE(seedFirstStart());
    const fs::path logs = sandbox.root();
    shell_test::ProgramChild application(kApplication, logs / "app.log");
    ASSERT_TRUE(eventually([&] { return testing::fileContents(logs / "app.log").find("waitingForSplashFinish") != std::string::npos; }))
        << testing::fileContents(logs / "app.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // time to go wrong
    ::kill(application.pid(), SIGTERM);
    EXPECT_EQ(application.wait(), 0);
    const std::string log = testing::fileContents(logs / "app.log");
    EXPECT_NE(log.find("State changed to welcome"), std::string::npos) << log;
    EXPECT_EQ(log.find("Main interface start"), std::string::npos) << log;
    EXPECT_EQ(log.find("Ensuring filter service availability"), std::string::npos);
    EXPECT_NE(log.find("Application will terminate"), std::string::npos) << log;
}

// As the system would after a reboot: the filter program was installed and
// activated before but does not run; the application starts it before
// onboarding checks it, so the check passes at once.
TEST(TrayProgram, AnInstalledFilterProgramThatDoesNotRunIsStartedBeforeOnboardingChecksIt) {
    shell_test::Sandbox sandbox;
    sandbox.env().set("KESTOVAR_FLOW_SCENARIO", std::string(KESTOVAR_SOURCE_DIR "/resources/scenarios/demo.json"));
    ASSERT_NO_FATAL_FAILURE(shell_test::seedReturningUser(sandbox.folder("KESTOVAR_STATE_DIR")));
    const std::string id = "local.kestovar.Kestovar.FilterExtension";
    SystemExtensionManager extensions(kBundle, sandbox.folder("KESTOVAR_STATE_DIR"));
    auto stopProgram = [&] {
        if (const auto pid = extensions.runningExtension(id)) ::kill(*pid, SIGTERM);
        return eventually([&] { return !extensions.runningExtension(id); });
    };
    ASSERT_EQ(program_test::Activation::run(
                  extensions, SystemExtensionRequest::activationRequest(id, DispatchQueue::make("test.activation"))),
              "");
    ASSERT_TRUE(extensions.runningExtension(id));
    const fs::path pidFile = sandbox.folder("KESTOVAR_STATE_DIR") / "SystemExtensions" / (id + ".pid");
    EXPECT_TRUE(fs::exists(pidFile));
    ASSERT_TRUE(listening(sandbox));
    ASSERT_TRUE(stopProgram());
    // The program took its record with it as it ended.
    EXPECT_TRUE(eventually([&] { return !fs::exists(pidFile); }, std::chrono::seconds(10)));

    const fs::path logs = sandbox.root();
    shell_test::ProgramChild application(kApplication, logs / "app.log");
    const bool started =
        eventually([&] { return testing::fileContents(logs / "app.log").find("Opening session") != std::string::npos; });
    const std::string log = testing::fileContents(logs / "app.log");
    ::kill(application.pid(), SIGTERM);
    EXPECT_EQ(application.wait(), 0);
    EXPECT_TRUE(stopProgram());
    ASSERT_TRUE(started) << log;
    EXPECT_NE(log.find("Started installed extension " + id), std::string::npos) << log;
    EXPECT_LT(log.find("Started installed extension"), log.find("Will check extension version"));
    EXPECT_EQ(log.find("Restart attempt"), std::string::npos) << log;
}

// A history file that cannot be opened is left as it is: this run keeps its
// history in memory and starts as usual.
TEST(TrayProgram, AnUnopenableHistoryLeavesTheFileAloneAndTheRunKeepsItsHistoryInMemory) {
    shell_test::Sandbox sandbox;
    sandbox.env().set("KESTOVAR_FLOW_SCENARIO", std::string(KESTOVAR_SOURCE_DIR "/resources/scenarios/demo.json"));
    ASSERT_NO_FATAL_FAILURE(shell_test::seedReturningUser(sandbox.folder("KESTOVAR_STATE_DIR")));
    const fs::path history = sandbox.folder("XDG_DATA_HOME") / "kestovar" / "history.sqlite3";
    fs::create_directories(history / "unreadable");  // a folder where the database file belongs
    const fs::path logs = sandbox.root();
    shell_test::ProgramChild filter(kFilter, logs / "filter.log");
    ASSERT_TRUE(listening(sandbox)) << testing::fileContents(logs / "filter.log");

    shell_test::ProgramChild application(kApplication, logs / "app.log");
    const bool started =
        eventually([&] { return testing::fileContents(logs / "app.log").find("Opening session") != std::string::npos; });
    ::kill(application.pid(), SIGTERM);
    EXPECT_EQ(application.wait(), 0);
    ::kill(filter.pid(), SIGTERM);
    EXPECT_GE(filter.wait(), 0);
    const std::string log = testing::fileContents(logs / "app.log");
    ASSERT_TRUE(started) << log;
    EXPECT_NE(log.find("History database unavailable"), std::string::npos) << log;
    EXPECT_EQ(log.find("This is fatal"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(history / "unreadable")) << "nothing of it was touched";
}

}  // namespace
}  // namespace kestovar
