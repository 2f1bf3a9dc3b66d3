/*
 * Checks the launcher's sequence at three depths: with recorded fake services, as plain functions
 * on arguments, bundles and paths, and with the system services against a fake application. The
 * sequence asks whether the application runs; if not, it records the time, requests the open and
 * terminates once the completion has come back through the main queue. The fake fixture holds that
 * completion back, so its tests must call it and then drain the main queue before they look for
 * the termination. The system fixture runs the real main queue instead and replaces only the
 * termination.
 */
#include "launcher/LaunchHelper.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/bundle/Bundle.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/process/ProcessHandle.h"
#include "tests/platform/process/TestSupport.h"

namespace kestovar {
namespace {

using testing::SessionSandbox;

// These paths are just compared as text with the fakes and in the location test, so nothing has to
// exist there. The helper path is built from this one, which therefore has to be defined first.
const std::filesystem::path kAppBundle = "/opt/Kestovar";
const std::filesystem::path kHelperBundle = kAppBundle / "Contents/Library/LoginItems/KestovarLaunchHelper";

// Fake services that write down every call in order.
class LaunchHelperTest : public ::testing::Test {
protected:
    // The functions capture the fixture and append to `calls`, so one list shows the order across
    // all services. A delegate made with them must not outlive the fixture.
    LaunchHelperServices fakes() {
        LaunchHelperServices s;
        s.isApplicationRunning = [this](const std::string& id) {
            calls.push_back("running? " + id);
            // Read at the time of the call, so a test may set the flag at any point before the
            // launch.
            return applicationRuns;
        };
        s.openApplication = [this](const std::filesystem::path& bundle, LaunchHelperServices::OpenCompletion done) {
            calls.push_back("open " + bundle.string());
            // Kept instead of called, so that the test chooses when the open request finishes and
            // with which result. A later request replaces it.
            pendingOpen = std::move(done);
        };
        s.recordLaunch = [this](const std::string& suite, Date launch) {
            calls.push_back("record " + suite + " " + launch.iso8601());
        };
        // A fixed time lets a test work out the exact "record" entry beforehand.
        s.now = [] { return Date::sinceReferenceDate(800000000); };
        // Only noted, so the test process goes on and can look at the state after the end of the
        // sequence.
        s.terminate = [this] { calls.push_back("terminate"); };
        return s;
    }
    // Turns the records of the category "Main" into "level: message" lines, in their order, and
    // checks the subsystem of each on the way. Records of other categories are left out, so they
    // cannot upset an exact comparison.
    std::vector<std::string> mainLines() const {
        std::vector<std::string> lines;
        for (const auto& r : capture.records()) {
            if (r.category == "Main") {
                EXPECT_EQ(r.subsystem, "local.kestovar.KestovarLaunchHelper");
                lines.push_back(std::string(logLevelName(r.level)) + ": " + r.message);
            }
        }
        return lines;
    }
    void drainMain() {
        // Repeats until a pass runs nothing, so work that is queued by other queued work is done
        // as well.
        while (DispatchQueue::main()->drain() > 0) {
        }
    }

    bool applicationRuns = false;
    std::vector<std::string> calls;
    LaunchHelperServices::OpenCompletion pendingOpen;
    LogCapture capture;
};

TEST_F(LaunchHelperTest, QuitsWithoutRecordingWhenTheApplicationRuns) {
    applicationRuns = true;
    // A temporary object is enough here: when the application runs already, the whole sequence,
    // termination included, ends within this call and needs no drain of the main queue.
    LaunchHelperDelegate(kHelperBundle, fakes()).applicationDidFinishLaunching();
    // The exact list also shows that neither "record" nor "open" took place.
    EXPECT_EQ(calls, (std::vector<std::string>{"running? local.kestovar.Kestovar", "terminate"}));
    EXPECT_EQ(mainLines(), (std::vector<std::string>{"info: Kestovar Launch Helper starting",
                                                     "info: Kestovar is already running",
                                                     "info: Kestovar Launch Helper exiting"}));
}

TEST_F(LaunchHelperTest, RecordsTheLaunchThenOpensTheApplication) {
    LaunchHelperDelegate delegate(kHelperBundle, fakes());
    delegate.applicationDidFinishLaunching();
    const std::string recorded = "record QK5ZR2WX9T.local.kestovar.Kestovar " +
                                 Date::sinceReferenceDate(800000000).iso8601();
    // The time is recorded before the open request, and there is no "terminate" yet because the
    // completion is still outstanding.
    EXPECT_EQ(calls, (std::vector<std::string>{"running? local.kestovar.Kestovar", recorded, "open /opt/Kestovar"}));
    ASSERT_TRUE(pendingOpen);

    RunningApplication app;
    app.pid = 4242;
    app.bundleIdentifier = "local.kestovar.Kestovar";
    app.executablePath = "/opt/Kestovar/Contents/bin/Kestovar";
    pendingOpen(app, std::nullopt);
    // The three entries are the question, the record and the open request. A fourth at this point
    // would mean that the completion had terminated directly.
    EXPECT_EQ(calls.size(), 3u) << "termination goes through the main queue";
    drainMain();
    EXPECT_EQ(calls.back(), "terminate");
    EXPECT_FALSE(delegate.openFailed());
    EXPECT_EQ(mainLines(), (std::vector<std::string>{
                               "info: Kestovar Launch Helper starting",
                               "info: Kestovar is not running, launching\u2026",
                               "info: Launching main app at path file:///opt/Kestovar/",
                               "info: Main application successfully loaded: " + app.description(),
                               "info: Kestovar Launch Helper exiting"}));
}

TEST_F(LaunchHelperTest, ReportsAFailedOpenAndQuits) {
    LaunchHelperDelegate failing(kHelperBundle, fakes());
    failing.applicationDidFinishLaunching();
    ASSERT_TRUE(pendingOpen);
    // An error without an application is the failure case: it sets openFailed(), and the launcher
    // still terminates.
    pendingOpen(std::nullopt, std::string("No such file or directory"));
    drainMain();
    EXPECT_EQ(calls.back(), "terminate");
    EXPECT_TRUE(failing.openFailed());
    auto lines = mainLines();
    // Guards the index below, as size() - 2 is unsigned and would wrap round to a huge value for
    // fewer than two lines.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "error: Error opening main application: No such file or directory");
    EXPECT_EQ(lines.back(), "info: Kestovar Launch Helper exiting");

    // Neither an application nor an error: nothing but the exit line.
    capture.clear();
    LaunchHelperDelegate silent(kHelperBundle, fakes());
    silent.applicationDidFinishLaunching();
    // This is the completion of the second delegate, stored over the first one when it asked for
    // the open. With no error given, the outcome does not count as a failed open.
    pendingOpen(std::nullopt, std::nullopt);
    drainMain();
    EXPECT_EQ(mainLines().back(), "info: Kestovar Launch Helper exiting");
    EXPECT_FALSE(capture.contains("Main application successfully loaded"));
    EXPECT_FALSE(silent.openFailed());
}

TEST(LaunchHelperArguments, OnlyHelpIsTaken) {
    // No argument at all means launch, while one empty argument is still an argument and is
    // refused. Help must stand alone, so even a repeated "--help" is invalid.
    const std::pair<std::vector<std::string>, LaunchHelperCommand> cases[] = {
        {{}, LaunchHelperCommand::launch},
        {{"--help"}, LaunchHelperCommand::help},
        {{"-h"}, LaunchHelperCommand::help},
        {{"--help", "--help"}, LaunchHelperCommand::invalid},
        {{"help"}, LaunchHelperCommand::invalid},
        {{""}, LaunchHelperCommand::invalid},
    };
    for (const auto& [arguments, command] : cases)
        EXPECT_EQ(launchHelperCommand(arguments), command) << ::testing::PrintToString(arguments);
}

TEST(LaunchHelperBundleCheck, OnlyABundleWithTheApplicationsIdentifierIsTheApplication) {
    testing::ScopedTempDir dir;
    const auto bundle = dir / "Kestovar";
    const auto info = bundle / "Contents" / "Info.plist";
    auto plist = [](const std::string& entries) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries + "</dict></plist>\n";
    };
    const std::string prefix = "No application bundle at " + bundle.string() + ": " + info.string();
    // Each pair holds the content of Info.plist, or none for a missing file, and the expected
    // refusal, or none for an accepted bundle. The identifier is compared with regard to case, so
    // "local.kestovar.kestovar" is refused. An identifier that is no string and a file that cannot
    // be parsed give the same message as a missing entry.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, prefix + " does not exist"},
        {plist("<key>CFBundleIdentifier</key><string>local.kestovar.Kestovar</string>"), std::nullopt},
        {plist("<key>CFBundleIdentifier</key><string>local.kestovar.KestovarLaunchHelper</string>"),
         prefix + " names the bundle identifier \"local.kestovar.KestovarLaunchHelper\", not \"local.kestovar.Kestovar\""},
        {plist("<key>CFBundleIdentifier</key><string>local.kestovar.kestovar</string>"),
         prefix + " names the bundle identifier \"local.kestovar.kestovar\", not \"local.kestovar.Kestovar\""},
        {plist("<key>CFBundleIdentifier</key><integer>1</integer>"),
         prefix + " names no bundle identifier (\"local.kestovar.Kestovar\" expected)"},
        {plist("<key>CFBundleName</key><string>Kestovar</string>"),
         prefix + " names no bundle identifier (\"local.kestovar.Kestovar\" expected)"},
        {std::string("not a property list"), prefix + " names no bundle identifier (\"local.kestovar.Kestovar\" expected)"},
    };
    for (const auto& [text, refusal] : cases) {
        // Removes the Info.plist of the case before, so no case can pass or fail on old content.
        std::filesystem::remove_all(bundle);
        if (text) testing::writeFile(info, *text);
        EXPECT_EQ(applicationBundleRefusal(bundle, LaunchHelperDelegate::kMainAppBundleId), refusal)
            << text.value_or("(no Info.plist)");
    }
}

TEST(LaunchHelperBundleCheck, TheBuiltApplicationBundleHasTheIdentifierTheLauncherExpects) {
    // Ties the launcher's constant to the bundle that is really built. If one of the two
    // identifiers changed alone, the launcher would refuse its own application.
    EXPECT_EQ(Bundle(KESTOVAR_MAIN_BUNDLE).bundleIdentifier(), LaunchHelperDelegate::kMainAppBundleId);
    EXPECT_EQ(applicationBundleRefusal(KESTOVAR_MAIN_BUNDLE, LaunchHelperDelegate::kMainAppBundleId), std::nullopt);
}

TEST(LaunchHelperLocation, TheApplicationLiesFourLevelsAboveTheLauncher) {
    // From the usual place the steps are LoginItems, Library, Contents and then the application. A
    // trailing slash must not use up a step, though parent_path() alone would only strip the
    // slash. A path with too few levels stops at the root: "/a/Launcher" gives "/".
    const std::pair<std::filesystem::path, std::filesystem::path> cases[] = {
        {kHelperBundle, kAppBundle},
        {"/home/me/My Apps/Kestovar/Contents/Library/LoginItems/KestovarLaunchHelper/",
         "/home/me/My Apps/Kestovar"},
        {"/tmp/elsewhere/a/b/Launcher", "/tmp"},
        {"/a/Launcher", "/"},
    };
    for (const auto& [helper, app] : cases) {
        EXPECT_EQ(LaunchHelperDelegate::applicationBundle(helper), app) << helper;
    }
}

// The real services, against a fake application bundle in a temporary home.
class LaunchHelperSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An application that runs already is seen machine-wide and would change every answer.
        if (RunningApplications().isRunning("local.kestovar.Kestovar")) GTEST_SKIP() << "Kestovar runs on this machine";
        sandbox.env().set("KESTOVAR_TEST_EXTENSION_LOG", (sandbox.home() / "app.log").string());
    }
    void TearDown() override {
        for (const auto& app : RunningApplications().list()) {
            // Matches every bundle below the sandbox home, not just the one from
            // makeApplication(). The home is resolved first, so that a symbolic link in its path
            // does not hide a running application from the prefix test.
            if (app.bundleURL && app.bundleURL->string().starts_with(std::filesystem::canonical(sandbox.home()).string()))
                ::kill(app.pid, SIGKILL);
        }
    }
    std::filesystem::path makeApplication() {
        auto bundle = sandbox.home() / "Applications" / "Kestovar";
        testing::writeFile(bundle / "Contents" / "Info.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>CFBundleIdentifier</key><string>local.kestovar.Kestovar</string>"
                           "<key>CFBundleExecutable</key><string>Kestovar</string></dict></plist>\n");
        // The directory has to exist before the copy, since copy_file creates none.
        std::filesystem::create_directories(bundle / "Contents" / "bin");
        std::filesystem::copy_file(KESTOVAR_FAKE_APPLICATION, bundle / "Contents" / "bin" / "Kestovar");
        return bundle;
    }
    // Runs the launch sequence with the real services until it terminates.
    void launch(const std::filesystem::path& helperBundle) {
        auto services = LaunchHelperServices::system();
        bool terminated = false;
        // The other services stay real. Only the termination becomes a flag, which ends the wait
        // below and leaves the test process running.
        services.terminate = [&] { terminated = true; };
        LaunchHelperDelegate delegate(helperBundle, services);
        // Queued instead of called directly, so the sequence starts inside the running main loop,
        // which also delivers the completion of the open request.
        DispatchQueue::main()->async([&] { delegate.applicationDidFinishLaunching(); });
        // The limit keeps a launch that never terminates from hanging the test. A failed ASSERT
        // leaves only this helper, so the calling test goes on to its own checks.
        ASSERT_TRUE(RunLoop::runUntil([&] { return terminated; }, 20));
    }
    std::optional<Date> lastSessionLaunch() const {
        return UserDefaults("QK5ZR2WX9T.local.kestovar.Kestovar").dateValue("LastSessionLaunch");
    }

    SessionSandbox sandbox;
    LogCapture capture;
};

TEST_F(LaunchHelperSystemTest, StartsTheApplicationAroundItOnce) {
    auto app = makeApplication();
    auto helper = app / "Contents" / "Library" / "LoginItems" / "KestovarLaunchHelper";
    // Taken before the launch; with the time read after it, this encloses the moment that has to
    // be recorded.
    Date before = Date::fromSystemTime(std::chrono::system_clock::now());

    launch(helper);
    EXPECT_TRUE(capture.contains("Main", "Main application successfully loaded: <RunningApplication pid="));
    auto recorded = lastSessionLaunch();
    ASSERT_TRUE(recorded);
    // The margin of 0.001 lets a stored time pass that comes back slightly smaller through
    // rounding.
    EXPECT_GE(*recorded, before - 0.001);
    EXPECT_LE(*recorded, Date::fromSystemTime(std::chrono::system_clock::now()));
    EXPECT_TRUE(RunningApplications().isRunning("local.kestovar.Kestovar"));

    // A second login: the application runs, nothing is recorded or started.
    UserDefaults("QK5ZR2WX9T.local.kestovar.Kestovar").remove("LastSessionLaunch");
    capture.clear();
    launch(helper);
    EXPECT_TRUE(capture.contains("Main", "Kestovar is already running"));
    EXPECT_FALSE(lastSessionLaunch());
}

TEST_F(LaunchHelperSystemTest, ALauncherOutsideAnApplicationBundleEndsWithTheErrorLine) {
    auto helper = sandbox.home() / "Downloads" / "KestovarLaunchHelper";
    // Four levels above a launcher in Downloads lie outside the sandbox home, so the expected path
    // is taken from the same function that the launcher uses.
    auto bundle = LaunchHelperDelegate::applicationBundle(helper);
    launch(helper);
    EXPECT_TRUE(capture.contains("Main", "Launching main app at path file:///"));
    EXPECT_TRUE(capture.contains("Main", "Error opening main application: No application bundle at " + bundle.string() +
                                             ": " + (bundle / "Contents" / "Info.plist").string() + " does not exist"));
    EXPECT_TRUE(lastSessionLaunch()) << "the time is written before the open request";
}

TEST_F(LaunchHelperSystemTest, AnApplicationBundleWithoutItsProgramIsNamedInTheErrorLine) {
    auto app = makeApplication();
    // Info.plist stays and still names the right identifier, so the bundle check passes and the
    // failure comes from the missing program itself.
    std::filesystem::remove(app / "Contents" / "bin" / "Kestovar");
    launch(app / "Contents" / "Library" / "LoginItems" / "KestovarLaunchHelper");
    // The comparison ends at the colon: the program's path is required, while the reason after it
    // is left open.
    EXPECT_TRUE(capture.contains("Main", "Error opening main application: " +
                                             (app / "Contents" / "bin" / "Kestovar").string() + ": "));
}

}  // namespace
}  // namespace kestovar
