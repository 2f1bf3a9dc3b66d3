// The staged KestovarLaunchHelper program, run as the session would run it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/defaults/UserDefaults.h"
#include "platform/process/RunningApplications.h"
#include "tests/platform/process/TestSupport.h"

// The launched program inherits this process's environment through it, so variables meant for a
// run have to be set before run() is called.
extern char** environ;

namespace kestovar {
namespace {

using testing::SessionSandbox;

// The exit status stays -1 when the program could not be started or was ended by a signal, which
// matches none of the statuses 0, 1 and 2 that the tests expect.
struct ProgramRun {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

class LaunchHelperProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An application that runs already is seen machine-wide and would change every answer.
        if (RunningApplications().isRunning("local.kestovar.Kestovar")) GTEST_SKIP() << "Kestovar runs on this machine";
        // The program's log lines go to its standard error, which the runs capture.
        sandbox.env().set("KESTOVAR_LOG_QUIET", "0");
    }
    // The application is started by the launcher and outlives it, so it is no child that the test
    // could wait for. It is found by its bundle path and killed, or it would run on after the
    // test.
    void TearDown() override {
        for (pid_t pid : applicationsIn(appBundle())) ::kill(pid, SIGKILL);
    }
    // Copies the program to `helperBundle`/Contents/bin and runs it to its end.
    ProgramRun run(const std::filesystem::path& helperBundle, const std::vector<std::string>& arguments = {}) {
        // No argument names an application, so the place of this copy decides which bundle the
        // launcher looks at.
        auto program = helperBundle / "Contents" / "bin" / "KestovarLaunchHelper";
        std::filesystem::create_directories(program.parent_path());
        // copy_file throws when the target exists already. A test that runs the same helper bundle
        // twice has to remove it in between.
        std::filesystem::copy_file(KESTOVAR_LAUNCH_HELPER, program);
        const auto out = sandbox.home() / "launcher.out", err = sandbox.home() / "launcher.err";

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // O_TRUNC empties the files of an earlier run in the same sandbox, so each result holds
        // the output of its own run.
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> args{program.string()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of `args`, which must not be changed or go away
        // before the spawn. The list has to end with a null pointer.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        int spawned = posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        ProgramRun result;
        // posix_spawn returns the error number instead of setting errno, so the returned value
        // itself is turned into text.
        EXPECT_EQ(spawned, 0) << std::strerror(spawned);
        if (spawned != 0) return result;
        int status = 0;
        // The output files are read only after the program has ended, when everything it wrote is
        // in them.
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = testing::readFile(out);
        result.err = testing::readFile(err);
        return result;
    }
    // The processes running the program of `bundle`, whatever identifier it has.
    static std::vector<pid_t> applicationsIn(const std::filesystem::path& bundle) {
        std::error_code error;
        // Fails when the bundle does not exist, and the answer is then an empty list instead of an
        // exception. Resolving links matters for the comparison below, which would miss a home
        // reached through a symbolic link.
        auto canonical = std::filesystem::canonical(bundle, error);
        std::vector<pid_t> pids;
        if (error) return pids;
        for (const auto& app : RunningApplications().list()) {
            if (app.bundleURL == canonical) pids.push_back(app.pid);
        }
        return pids;
    }
    std::filesystem::path appBundle() const { return sandbox.home() / "Kestovar"; }
    std::filesystem::path helperBundle() const {
        return appBundle() / "Contents" / "Library" / "LoginItems" / "KestovarLaunchHelper";
    }
    // An application bundle around the launcher, with this identifier and the fake application as its program.
    void makeApplication(const std::string& identifier) {
        testing::writeFile(appBundle() / "Contents" / "Info.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>CFBundleIdentifier</key><string>" + identifier + "</string></dict></plist>\n");
        // copy_file does not create missing directories, so "bin" has to exist first.
        std::filesystem::create_directories(appBundle() / "Contents" / "bin");
        std::filesystem::copy_file(KESTOVAR_FAKE_APPLICATION, appBundle() / "Contents" / "bin" / "Kestovar");
    }
    // Empty when no time was recorded. Reading has a side effect: it creates the settings
    // directory, so a check that nothing was written must come before it.
    std::optional<Date> lastSessionLaunch() const {
        return UserDefaults("QK5ZR2WX9T.local.kestovar.Kestovar").dateValue("LastSessionLaunch");
    }

    SessionSandbox sandbox;
};

TEST_F(LaunchHelperProgramTest, StartsTheApplicationOfItsBundleAndRecordsTheTime) {
    makeApplication("local.kestovar.Kestovar");

    auto result = run(helperBundle());
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // run() has waited for the launcher, so what is found here has outlived it. Exactly one also
    // rules out a double start.
    EXPECT_EQ(applicationsIn(appBundle()).size(), 1u) << "the application runs on after the launcher has quit";
    EXPECT_TRUE(lastSessionLaunch());
}

TEST_F(LaunchHelperProgramTest, FailsNamingTheFileWhenItsBundleHoldsNoApplication) {
    auto helper = sandbox.home() / "Downloads" / "KestovarLaunchHelper";
    // Four steps up from a launcher in Downloads lead above the sandbox: with a home of
    // /tmp/x/home they pass /tmp/x/home/Downloads, /tmp/x/home and /tmp/x and end at /tmp.
    auto expectedBundle = std::filesystem::path(helper).parent_path().parent_path().parent_path().parent_path();

    auto result = run(helper);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("Error opening main application: No application bundle at " + expectedBundle.string() +
                              ": " + (expectedBundle / "Contents" / "Info.plist").string()),
              std::string::npos)
        << result.err;
    // The time is recorded although the application could not be opened, since recording comes
    // before the open request.
    EXPECT_TRUE(lastSessionLaunch());
}

TEST_F(LaunchHelperProgramTest, LeavesTheBundleOfAnotherApplicationAlone) {
    // Everything but the identifier is in place, program included, so the identifier alone must
    // stop the launch.
    makeApplication("local.other.Application");

    auto result = run(helperBundle());
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find((appBundle() / "Contents" / "Info.plist").string() +
                              " names the bundle identifier \"local.other.Application\", not \"local.kestovar.Kestovar\""),
              std::string::npos)
        << result.err;
    // The search goes by bundle path and not by identifier, so it would find this foreign program
    // if it had been started.
    EXPECT_TRUE(applicationsIn(appBundle()).empty()) << "the program of another application was started";
}

TEST_F(LaunchHelperProgramTest, HelpAndUnknownArgumentsTouchNothing) {
    makeApplication("local.kestovar.Kestovar");
    struct Case {
        std::vector<std::string> arguments;
        int exitStatus;
        bool usageOnStdout;
    };
    // Help counts only as the sole argument: "--help extra" is refused with status 2 like an
    // unknown option.
    const Case cases[] = {
        {{"--help"}, 0, true},
        {{"-h"}, 0, true},
        {{"--launch"}, 2, false},
        {{"--help", "extra"}, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " (" + std::to_string(c.arguments.size()) + " arguments)");
        // Makes room for the fresh copy that run() puts there for each case.
        std::filesystem::remove_all(helperBundle());
        std::filesystem::remove_all(sandbox.configHome() / "kestovar");  // reading the time below makes it
        auto result = run(helperBundle(), c.arguments);
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        const std::string& usageStream = c.usageOnStdout ? result.out : result.err;
        // Requested help starts with the usage line itself. After a wrong argument the text starts
        // with the program's name, and the usage line only has to follow somewhere.
        EXPECT_TRUE(usageStream.starts_with(c.usageOnStdout ? "Usage: KestovarLaunchHelper" : "KestovarLaunchHelper "))
            << usageStream;
        EXPECT_NE(usageStream.find("Usage: KestovarLaunchHelper [--help]"), std::string::npos);
        // Has to come before lastSessionLaunch(), which creates this directory by reading.
        EXPECT_FALSE(std::filesystem::exists(sandbox.configHome() / "kestovar")) << "settings were written";
        EXPECT_FALSE(lastSessionLaunch()) << "the launch time was written";
        EXPECT_TRUE(applicationsIn(appBundle()).empty()) << "the application was started";
    }
}

}  // namespace
}  // namespace kestovar
