/*
 * Checks that a login item is found inside an application bundle and switched on and off through
 * the autostart entries. The fixture builds a small bundle in the sandbox's home: an Info.plist
 * for the application, another for the helper nested under LoginItems, and a program to run.
 * setEnabled looks the helper up by its identifier and registers it, and the tests then read the
 * state or the written file. The last test looks into the built bundle instead and registers
 * nothing.
 */
#include "platform/loginitem/LoginItemService.h"

#include <gtest/gtest.h>

#include "platform/loginitem/DesktopEntry.h"
#include "tests/platform/process/TestSupport.h"

namespace kestovar {
namespace {

using testing::readFile;
using testing::SessionSandbox;
using testing::writeFile;

const std::string kHelperId = "local.kestovar.KestovarLaunchHelper";

// Wraps ready-made key and value elements in a property list. They go in unescaped, so callers
// must pass valid XML.
std::string plist(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries +
           "</dict>\n</plist>\n";
}

class LoginItemServiceTest : public ::testing::Test {
protected:
    std::filesystem::path app() const { return sandbox.home() / "Apps" / "Kestovar"; }
    std::filesystem::path helperProgram() const {
        return app() / "Contents/Library/LoginItems/KestovarLaunchHelper/Contents/bin/KestovarLaunchHelper";
    }
    // Call it once per test: copy_file throws when the program is already there.
    void makeBundles() {
        writeFile(app() / "Contents" / "Info.plist",
                  plist("<key>CFBundleIdentifier</key><string>local.kestovar.Kestovar</string>"
                        "<key>CFBundleName</key><string>Kestovar</string>"));
        writeFile(app() / "Contents/Library/LoginItems/KestovarLaunchHelper/Contents/Info.plist",
                  plist("<key>CFBundleIdentifier</key><string>" + kHelperId + "</string>"
                        "<key>CFBundleExecutable</key><string>KestovarLaunchHelper</string>"));
        // copy_file does not create folders, so the bin folder has to exist first.
        std::filesystem::create_directories(helperProgram().parent_path());
        // Any real executable will do, as the tests never run it. The copy keeps the execute
        // permission, which registering asks for.
        std::filesystem::copy_file("/bin/true", helperProgram());
    }
    std::filesystem::path entryFile() const { return sandbox.configHome() / "autostart" / (kHelperId + ".desktop"); }

    SessionSandbox sandbox;
};

TEST_F(LoginItemServiceTest, RegistersTheLoginItemOfTheApplicationBundle) {
    makeBundles();
    LoginItemService service(app(), AutostartEntries());
    std::string error;
    ASSERT_TRUE(service.setEnabled(kHelperId, true, error)) << error;
    auto state = service.state(kHelperId);
    EXPECT_EQ(state.status, LoginItemStatus::enabled);
    EXPECT_EQ(state.program, helperProgram());
    // The name comes from the application's Info.plist, as the helper's has no CFBundleName.
    EXPECT_EQ(readDesktopEntryGroup(readFile(entryFile())).at("Name"), "Kestovar");

    ASSERT_TRUE(service.setEnabled(kHelperId, false, error)) << error;
    EXPECT_EQ(service.state(kHelperId).status, LoginItemStatus::notRegistered);
}

TEST_F(LoginItemServiceTest, RefusesLoginItemsItCannotFindOrRun) {
    // Made before the bundle exists. The same service finds the helper after makeBundles, so it
    // must look at the bundle anew on each call.
    LoginItemService service(app(), AutostartEntries());
    std::string error;
    EXPECT_FALSE(service.setEnabled(kHelperId, true, error));
    EXPECT_NE(error.find("No login item"), std::string::npos) << error;

    makeBundles();
    // The bundle is complete by now, but no login item in it has this identifier.
    EXPECT_FALSE(service.setEnabled("local.kestovar.Other", true, error));
    // Leaves the file readable but not executable, so that the item is found while its program is
    // refused.
    std::filesystem::permissions(helperProgram(), std::filesystem::perms::owner_read);
    // Where the process may execute the file all the same, the refusal cannot be brought about, so
    // the rest is skipped.
    if (::access(helperProgram().c_str(), X_OK) == 0) GTEST_SKIP() << "running with permission to execute anything";
    EXPECT_FALSE(service.setEnabled(kHelperId, true, error));
    // A different message from the first refusal: the item was found this time, and only its
    // program is unusable.
    EXPECT_NE(error.find("no program"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(entryFile()));
    // Turning it off needs nothing of the bundle.
    EXPECT_TRUE(service.setEnabled(kHelperId, false, error)) << error;
}

TEST_F(LoginItemServiceTest, FindsTheStagedLauncherInTheBuiltBundle) {
    // KESTOVAR_BUNDLE_DIR has to be defined by the build and the helper staged there beforehand,
    // or this test fails.
    LoginItemService service(KESTOVAR_BUNDLE_DIR, AutostartEntries());
    std::string error;
    auto item = service.findLoginItem(kHelperId, error);
    ASSERT_TRUE(item) << error;
    EXPECT_EQ(item->program, std::filesystem::path(KESTOVAR_BUNDLE_DIR) /
                                 "Contents/Library/LoginItems/KestovarLaunchHelper/Contents/bin/KestovarLaunchHelper");
}

}  // namespace
}  // namespace kestovar
