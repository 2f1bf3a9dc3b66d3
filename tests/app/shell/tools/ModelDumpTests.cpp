// The model dump as a real program against the fake extension: it asks for
// the dump and nothing else, whatever the user's defaults hold.
#include <gtest/gtest.h>
#include <stdlib.h>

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
    writeDumpPlist(
        app / "Contents" / "Library" / "SystemExtensions" / "local.kestovar.Kestovar.FilterExtension",
        "<key>CFBundleIdentifier</key><string>local.kestovar.Kestovar.FilterExtension</string>"
        "<key>NetworkExtension</key><dict><key>NEMachServiceName</key><string>" +
            std::string(kDumpService) + "</string></dict>");
}

class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        if (previous_)
            ::setenv(name_, previous_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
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
    const ScopedEnvironment home("XDG_CONFIG_HOME", config.path().string());

    test::FakeExtensionProcess extension(kDumpService);
    ASSERT_TRUE(extension.ready());
    xpc::test::ChildProcess dump(MODEL_DUMP_PROGRAM, {});
    EXPECT_EQ(dump.waitForLine(), std::optional<std::string>("dump"));
    EXPECT_EQ(dump.wait(), 0);

    extension.kill();
    std::vector<std::string> calls;
    while (auto line = extension.nextLine()) calls.push_back(*line);
    EXPECT_EQ(calls, std::vector<std::string>{"call getModelDump:"});
}

}  // namespace
}  // namespace kestovar
