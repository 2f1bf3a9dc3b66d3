/*
 * Checks how a program's path leads to the bundle around it, and how identifiers, desktop entries
 * and display names are resolved. Each test starts from two small bundles written to a temporary
 * folder: Tool, whose plist has an identifier and a name, and Plain, whose plist is an empty
 * dictionary. Most lookups are given absolute paths below that folder. The last test also replaces
 * the installed application directory, which outlives the fixture, and so has to reset it.
 */
#include "shared/apps/BundleInformation.h"

#include <gtest/gtest.h>

#include "platform/log/Log.h"
#include "tests/platform/process/TestSupport.h"

namespace kestovar {
namespace {

using testing::writeFile;

// The body goes in unescaped, so it must be well-formed key and value elements; an empty one gives
// a plist without keys.
std::string infoPlist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
}

class BundleInformationTest : public ::testing::Test {
protected:
    BundleInformationTest() {
        writeFile(dir / "Tool/Contents/Info.plist",
                  infoPlist("<key>CFBundleIdentifier</key><string>org.example.Tool</string>"
                            "<key>CFBundleName</key><string>Tool Name</string>"));
        writeFile(dir / "Tool/Contents/bin/tool", "");
        // Plain has a plist but no identifier, so a lookup that fails here fails for the missing
        // key, not for a missing file.
        writeFile(dir / "Plain/Contents/Info.plist", infoPlist(""));
        writeFile(dir / "Plain/Contents/bin/plain", "");
    }
    std::string at(const std::string& relative) const { return (dir / relative).string(); }

    testing::ScopedTempDir dir;
};

TEST_F(BundleInformationTest, TheNearestBundleWithAnIdentifierEnclosesAProgram) {
    EXPECT_EQ(enclosingBundlePath(at("Tool/Contents/bin/tool")), at("Tool"));
    EXPECT_EQ(enclosingBundlePath(at("Tool")), at("Tool"));
    EXPECT_FALSE(enclosingBundlePath(at("Plain/Contents/bin/plain")));
    EXPECT_FALSE(enclosingBundlePath("/"));
    EXPECT_FALSE(enclosingBundlePath("relative/path"));
}

TEST_F(BundleInformationTest, BundleIdentifierOrALogLine) {
    LogCapture logs;
    EXPECT_EQ(bundleIdentifierForExecutablePath(at("Tool/Contents/bin/tool")), "org.example.Tool");
    EXPECT_FALSE(bundleIdentifierForExecutablePath("/usr/bin/env"));
    // The path lies in no bundle, so the result is empty and the log names the path that was asked
    // for.
    EXPECT_TRUE(logs.contains("Unable to retrieve bundle identifier from plist for path /usr/bin/env"));
}

TEST_F(BundleInformationTest, KnownApplicationsGroupsAndPaths) {
    EXPECT_TRUE(isKnownApplicationOrGroup("kestovar.group.System"));
    EXPECT_TRUE(isKnownApplicationOrGroup(at("Tool")));
    EXPECT_FALSE(isKnownApplicationOrGroup(at("Deleted")));
    EXPECT_FALSE(isKnownApplicationOrGroup(""));
}

TEST_F(BundleInformationTest, DesktopEntriesNameInstalledApplications) {
    writeFile(dir / "share/applications/org.example.Editor.desktop",
              "[Desktop Entry]\nType=Application\nName=Editor\nExec=/usr/bin/env editor %F\n");
    writeFile(dir / "share/applications/shell.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c true\n");
    // Its Exec would resolve, so Hidden=true alone must keep the entry out.
    writeFile(dir / "share/applications/hidden.desktop", "[Desktop Entry]\nType=Application\nHidden=true\nExec=/bin/sh\n");
    writeFile(dir / "share/applications/link.desktop", "[Desktop Entry]\nType=Link\nURL=https://example.com\n");
    LinuxApplicationDirectory directory({dir / "share/applications"});
    // Only the program of "/usr/bin/env editor %F" counts; canonical() on the expected side allows
    // for systems where it is a symbolic link.
    EXPECT_EQ(directory.pathForBundleIdentifier("org.example.Editor"), std::filesystem::canonical("/usr/bin/env").string());
    EXPECT_EQ(directory.pathForApplication("org.example.Editor.app"), std::filesystem::canonical("/usr/bin/env").string());
    EXPECT_EQ(directory.pathForApplication("shell"), std::filesystem::canonical("/bin/sh").string());
    // "../applications/shell" would reach the real shell.desktop if joined to the folder, so its
    // refusal shows that identifiers are not followed as paths.
    for (const char* refused : {"hidden", "link", "missing", "../applications/shell", ""})
        EXPECT_FALSE(directory.pathForBundleIdentifier(refused)) << refused;
    EXPECT_EQ(directory.signingIdentifier(at("Tool/Contents/bin/tool")), "org.example.Tool");
    EXPECT_FALSE(directory.signingIdentifier("/usr/bin/env"));
    EXPECT_EQ(directory.bundleDisplayName(at("Tool")), "Tool Name");
    EXPECT_FALSE(directory.bundleDisplayName(at("Plain")));
}

TEST_F(BundleInformationTest, DisplayNamesThroughTheInstalledDirectory) {
    ApplicationDirectory::install(std::make_shared<LinuxApplicationDirectory>(std::vector<std::filesystem::path>{}));
    EXPECT_EQ(displayNameForBundlePath("Tool", at("Tool")), "Tool Name");
    // "Other" differs from the folder's name, so the answer is "Tool" and not the plist's "Tool
    // Name".
    EXPECT_EQ(displayNameForBundlePath("Other", at("Tool")), "Tool");
    EXPECT_EQ(displayNameForBundlePath("Kept.app", "kestovar.group.System"), "Kept.app");
    ApplicationDirectory::install(nullptr);
}

}  // namespace
}  // namespace kestovar
