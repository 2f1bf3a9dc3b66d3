/*
 * Runs AutostartEntries against a sandboxed session and checks both the desktop files it writes
 * and the state it reads back. Registering writes an entry in the user's autostart folder, and
 * unregistering removes it or, where a system folder holds one too, hides that one. The tests read
 * the file with the desktop entry functions, so those must agree with the writer. Each
 * AutostartEntries is made inside a test body, after the fixture has set up the sandbox whose
 * folders it uses.
 */
#include "platform/loginitem/AutostartEntries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/loginitem/DesktopEntry.h"
#include "tests/platform/process/TestSupport.h"

namespace kestovar {
namespace {

using testing::readFile;
using testing::SessionSandbox;
using testing::writeFile;

// The space in "Kestovar 1.0" is useful: the Exec value has to be quoted, and must still read back
// as a single argument.
const LoginItem helper{"local.kestovar.KestovarLaunchHelper", "Kestovar",
                       "/home/me/Apps/Kestovar 1.0/Contents/Library/LoginItems/KestovarLaunchHelper/Contents/bin/"
                       "KestovarLaunchHelper"};

class AutostartEntriesTest : public ::testing::Test {
protected:
    // A new fixture is made for each test, so no entry carries over from one to the next.
    SessionSandbox sandbox;
    std::filesystem::path entryFile() const {
        return sandbox.configHome() / "autostart" / "local.kestovar.KestovarLaunchHelper.desktop";
    }
};

TEST_F(AutostartEntriesTest, RegistersUnregistersAndReportsTheItem) {
    AutostartEntries entries;  // from XDG_CONFIG_HOME and XDG_CONFIG_DIRS
    EXPECT_EQ(entries.userDirectory(), sandbox.configHome() / "autostart");
    EXPECT_EQ(entries.state(helper.identifier).status, LoginItemStatus::notRegistered);

    std::string error;
    ASSERT_TRUE(entries.registerItem(helper, error)) << error;
    auto keys = readDesktopEntryGroup(readFile(entryFile()));
    EXPECT_EQ(keys.at("Type"), "Application");
    EXPECT_EQ(keys.at("Name"), "Kestovar");
    // Compared after parsing, since the raw value holds quotes around the path.
    EXPECT_EQ(parseDesktopExecValue(keys.at("Exec")), std::vector<std::string>{helper.program.string()});
    EXPECT_EQ(keys.at("TryExec"), helper.program.string()) << "a removed program is skipped, not started";
    struct stat st {};
    ASSERT_EQ(::stat(entryFile().c_str(), &st), 0);
    // The mask drops the file type bits. 0644 lets the owner write and everyone read.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    auto state = entries.state(helper.identifier);
    EXPECT_EQ(state.status, LoginItemStatus::enabled);
    EXPECT_EQ(state.program, helper.program);
    EXPECT_EQ(state.entryPath, entryFile());

    // Registering again rewrites the entry for a moved program.
    LoginItem moved = helper;
    moved.program = "/opt/Kestovar/Contents/Library/LoginItems/KestovarLaunchHelper/Contents/bin/KestovarLaunchHelper";
    ASSERT_TRUE(entries.registerItem(moved, error)) << error;
    EXPECT_EQ(entries.state(helper.identifier).program, moved.program);

    ASSERT_TRUE(entries.unregisterItem(helper.identifier, error)) << error;
    EXPECT_FALSE(std::filesystem::exists(entryFile()));
    EXPECT_EQ(entries.state(helper.identifier).status, LoginItemStatus::notRegistered);
    EXPECT_TRUE(entries.unregisterItem(helper.identifier, error)) << "removing nothing succeeds";
}

TEST_F(AutostartEntriesTest, MasksASystemEntryWhenUnregistering) {
    // Stands for an entry installed for all users, which unregistering has to leave in place.
    writeFile(sandbox.configDirs() / "autostart" / "local.kestovar.KestovarLaunchHelper.desktop",
              "[Desktop Entry]\nType=Application\nName=Kestovar\nExec=/usr/lib/kestovar/helper\n");
    AutostartEntries entries;
    auto state = entries.state(helper.identifier);
    EXPECT_EQ(state.status, LoginItemStatus::enabled);
    EXPECT_EQ(state.program, std::filesystem::path("/usr/lib/kestovar/helper"));

    std::string error;
    ASSERT_TRUE(entries.unregisterItem(helper.identifier, error)) << error;
    // A user entry of the same file name takes precedence over the system's, so Hidden=true there
    // switches the item off. The status is then disabled rather than notRegistered, because an
    // entry still exists.
    EXPECT_EQ(readDesktopEntryGroup(readFile(entryFile())).at("Hidden"), "true");
    EXPECT_EQ(entries.state(helper.identifier).status, LoginItemStatus::disabled);

    // Registering replaces the mask with a full entry, which turns the item on again.
    ASSERT_TRUE(entries.registerItem(helper, error)) << error;
    EXPECT_EQ(entries.state(helper.identifier).status, LoginItemStatus::enabled);
}

TEST_F(AutostartEntriesTest, ReadsEntriesSwitchedOffByTheSession) {
    AutostartEntries entries;
    // Two entries with an explicit switch, one whose quoted Exec never ends and one with no Exec
    // at all. All four count as disabled: a file is there, but it would start nothing.
    const char* switchedOff[] = {
        "[Desktop Entry]\nExec=/bin/x\nHidden=true\n",
        "[Desktop Entry]\nExec=/bin/x\nX-GNOME-Autostart-enabled=false\n",
        "[Desktop Entry]\nExec=\"/broken\n",
        "[Desktop Entry]\nName=No program\n",
    };
    for (const char* text : switchedOff) {
        writeFile(entryFile(), text);
        EXPECT_EQ(entries.state(helper.identifier).status, LoginItemStatus::disabled) << text;
    }
}

TEST_F(AutostartEntriesTest, RefusesItemsItCannotWriteSafely) {
    AutostartEntries entries;
    std::string error;
    // The identifier becomes a file name, so an empty one, a path separator, a leading dot or a
    // space is refused. Asking for the state of such a name just finds nothing registered.
    for (const char* identifier : {"", "../escape", "a/b", ".hidden", "with space"}) {
        LoginItem item = helper;
        item.identifier = identifier;
        EXPECT_FALSE(entries.registerItem(item, error)) << identifier;
        EXPECT_FALSE(entries.unregisterItem(identifier, error)) << identifier;
        EXPECT_EQ(entries.state(identifier).status, LoginItemStatus::notRegistered);
    }
    LoginItem relative = helper;
    relative.program = "bin/KestovarLaunchHelper";
    EXPECT_FALSE(entries.registerItem(relative, error));
    LoginItem newline = helper;
    // Written as it stands, the line break would add a second Exec line to the entry.
    newline.program = "/tmp/evil\nExec=/bin/sh";
    EXPECT_FALSE(entries.registerItem(newline, error));
    // Looked at after both refusals, to show that neither left a file behind.
    EXPECT_FALSE(std::filesystem::exists(entryFile()));

    // A folder that cannot be created is reported, not ignored.
    writeFile(sandbox.configHome() / "blocked", "a file, not a folder");
    // The parent is a regular file, so creating the folder fails whatever the user's permissions.
    // The empty list means no system folders.
    AutostartEntries blocked(sandbox.configHome() / "blocked" / "autostart", {});
    EXPECT_FALSE(blocked.registerItem(helper, error));
    EXPECT_NE(error.find("Cannot write"), std::string::npos) << error;
}

}  // namespace
}  // namespace kestovar
