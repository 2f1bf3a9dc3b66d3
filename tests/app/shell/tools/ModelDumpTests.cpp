// The model dump as a real program against the fake extension: it asks for
// the dump and nothing else, whatever the user's defaults hold.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/messaging/client/ClientTestSupport.h"
#include "tests/support/TempDir.h"

namespace kestovar {
namespace {

namespace fs = std::filesystem;

constexpr char kDumpService[] = "local.kestovar.test.modeldump";

// Writes Contents/Info.plist under `bundle`, replacing one already there. The body goes between
// the dict tags unescaped, so callers pass finished key and value elements. The stream is a
// temporary and closes at the end of its statement, so the file is complete on return.
void writeDumpPlist(const fs::path& bundle, const std::string& body) {
    fs::create_directories(bundle / "Contents");
    std::ofstream(bundle / "Contents" / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                         "<plist version=\"1.0\"><dict>"
                                                      << body << "</dict></plist>\n";
}

// A main bundle whose filter program serves kDumpService.
void stageDumpBundle(const fs::path& app) {
    writeDumpPlist(app,
                   "<key>CFBundleIdentifier</key><string>local.kestovar.Kestovar</string>"
                   "<key>CFBundleVersion</key><string>100</string>");
    // The extension lies inside the application's own Contents folder, and its plist names the
    // same service the tests start the fake extension with. That shared constant is what brings
    // the program and the fake together.
    writeDumpPlist(
        app / "Contents" / "Library" / "SystemExtensions" / "local.kestovar.Kestovar.FilterExtension",
        "<key>CFBundleIdentifier</key><string>local.kestovar.Kestovar.FilterExtension</string>"
        "<key>NetworkExtension</key><dict><key>NEMachServiceName</key><string>" +
            std::string(kDumpService) + "</string></dict>");
}

// Changes one environment variable for a scope and then puts back what was there. Child processes
// inherit the environment when they start, so an instance has to be declared before the program is
// launched.
class ScopedEnvironment {
  public:
    // Set to `value`; unset without one.
    ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
        // The text is copied before the change, because setenv and unsetenv may invalidate the
        // pointer getenv returned.
        if (const char* old = std::getenv(name)) previous_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        // An unset variable and an empty one are different states: without a previous value the
        // variable is removed again, not set to an empty string.
        if (previous_)
            ::setenv(name_, previous_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* name_;
    std::optional<std::string> previous_;
};

TEST(ModelDumpProgram, AsksForTheDumpAndSendsNoOptions) {
    xpc::test::RuntimeDirectory runtime;
    testing::TempDir app;
    testing::TempDir config;
    stageDumpBundle(app.path());
    // Fresh defaults: the application's client would send {FullLockdown = 1} on connecting.
    const ScopedEnvironment bundle("KESTOVAR_BUNDLE_PATH", app.path().string());
    // An empty folder takes the place of the user's configuration, so the result does not depend
    // on who runs the test.
    const ScopedEnvironment home("XDG_CONFIG_HOME", config.path().string());

    test::FakeExtensionProcess extension(kDumpService);
    ASSERT_TRUE(extension.ready());
    xpc::test::ChildProcess dump(MODEL_DUMP_PROGRAM, {});
    EXPECT_EQ(dump.waitForLine(), std::optional<std::string>("dump"));
    EXPECT_EQ(dump.wait(), 0);

    // The extension is ended before its lines are read, so no more can be added while the loop
    // runs until nextLine() has none left.
    extension.kill();
    std::vector<std::string> calls;
    while (auto line = extension.nextLine()) calls.push_back(*line);
    // The whole list is compared, so one additional call, such as options sent on connecting,
    // fails the test.
    EXPECT_EQ(calls, std::vector<std::string>{"call getModelDump:"});
}

bool noPackagedBundle() {
    // With an error code exists() does not throw; a path that cannot be examined counts as absent.
    std::error_code error;
    return !fs::exists("/usr/lib/kestovar/Kestovar/Contents/Library/SystemExtensions", error);
}

// The program copied to `folder`, where it looks for the bundle around it.
fs::path placeProgram(const fs::path& folder) {
    fs::create_directories(folder);
    const auto copy = folder / "kestovar-model-dump";
    // copy_file carries the permissions over as well, so the copy can be executed.
    fs::copy_file(MODEL_DUMP_PROGRAM, copy, fs::copy_options::overwrite_existing);
    return copy;
}

// Standard output and error of a run, and its exit status.
std::pair<std::string, int> runCapturing(const fs::path& program) {
    std::string output;
    // The quotes keep a path with spaces in one piece for the shell, so the path itself must not
    // contain a single quote. The redirection puts error output into the same pipe.
    FILE* pipe = ::popen(("'" + program.string() + "' 2>&1").c_str(), "r");
    if (!pipe) return {"", -1};
    char chunk[512];
    while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
    const int status = ::pclose(pipe);
    // pclose returns a wait status, not the exit code: on Linux an exit with 2 arrives as 512 and
    // WEXITSTATUS makes it 2 again. An abnormal end gives -1, as does a pipe that could not be
    // opened.
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(ModelDumpProgram, WithoutABundleNamedItFindsTheOneItLiesIn) {
    xpc::test::RuntimeDirectory runtime;
    testing::TempDir app;
    testing::TempDir config;
    stageDumpBundle(app.path());
    // Removed explicitly, since a value inherited from the shell that runs the tests would name a
    // bundle and bypass the search.
    const ScopedEnvironment bundle("KESTOVAR_BUNDLE_PATH", std::nullopt);
    const ScopedEnvironment home("XDG_CONFIG_HOME", config.path().string());

    test::FakeExtensionProcess extension(kDumpService);
    ASSERT_TRUE(extension.ready());
    // From Contents/bin the staged bundle's root is two folders up.
    xpc::test::ChildProcess dump(placeProgram(app.path() / "Contents" / "bin").string(), {});
    EXPECT_EQ(dump.waitForLine(), std::optional<std::string>("dump"));
    EXPECT_EQ(dump.wait(), 0);
}

TEST(ModelDumpProgram, WithoutAnyBundleItSaysWhereItLookedAndExitsWithTwo) {
    if (!noPackagedBundle()) GTEST_SKIP() << "an installed application bundle is found in /usr/lib/kestovar/Kestovar";
    testing::TempDir place;
    const auto program = placeProgram(place.path() / "bin");
    struct Case {
        const char* name;
        std::optional<std::string> bundle;
        const char* says;
    };
    // The first case leaves the variable unset and expects the places searched; the second names a
    // folder holding nothing but bin with the program, and expects the message to mention the
    // variable.
    const Case cases[] = {
        {"nothing named", std::nullopt, "looked in"},
        {"a folder without a filter", place.path().string(), "KESTOVAR_BUNDLE_PATH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop, so each case starts from the original environment.
        const ScopedEnvironment bundle("KESTOVAR_BUNDLE_PATH", c.bundle);
        const auto [output, status] = runCapturing(program);
        EXPECT_EQ(status, 2) << output;
        EXPECT_NE(output.find("No model dump: "), std::string::npos) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        EXPECT_EQ(output.find("Fatal error"), std::string::npos) << output;
    }
}

}  // namespace
}  // namespace kestovar
