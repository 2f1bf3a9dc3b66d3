/*
 * Covers how the application finds its extension and what it agrees on with it: the connection
 * status texts, the search for the extension bundle, the service name in that bundle's Info.plist
 * and the declared protocol. The lookup tests build small bundle trees in temporary directories.
 * locateExtensionBundle returns either a bundle or a text that explains the failure, so those
 * tests first check which of the two they hold. A missing service name is an empty result from
 * findMachServiceName but ends the process in machServiceName.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "messaging/status/FilterExtensionProtocol.h"
#include "messaging/status/MachServiceName.h"
#include "messaging/status/XPCConnection.h"
#include "tests/support/TempDir.h"

namespace kestovar {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Puts body between the dict tags unescaped, so callers pass complete key and value elements.
// Missing folders are created, which lets a test name a bundle path that does not exist yet.
void writeInfoPlist(const fs::path& bundle, const std::string& body) {
    fs::create_directories(bundle / "Contents");
    std::ofstream(bundle / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<plist version=\"1.0\"><dict>"
        << body << "</dict></plist>\n";
}

TEST(XPCConnectionStatus, TextFormRoundTripsAndRejectsOtherTexts) {
    using S = XPCConnection::Status;
    const std::pair<S, const char*> cases[] = {{S::stopped, "stopped"},         {S::indeterminate, "indeterminate"},
                                               {S::unableToConnect, "unableToConnect"}, {S::running, "running"},
                                               {S::invalidated, "invalidated"}, {S::interrupted, "interrupted"}};
    // Counts along with the table to pin the numeric values as well as the texts: stopped must be
    // 0 and interrupted 5, so adding or moving an enumerator in between fails here.
    std::int64_t raw = 0;
    for (const auto& [status, text] : cases) {
        EXPECT_EQ(static_cast<std::int64_t>(status), raw++);
        EXPECT_EQ(statusText(status), text);
        EXPECT_EQ(statusFromText(text), status);
    }
    // The text must match exactly: a capital letter, an empty text or a trailing space gives no
    // status.
    EXPECT_FALSE(statusFromText("Running"));
    EXPECT_FALSE(statusFromText(""));
    EXPECT_FALSE(statusFromText("running "));
}

TEST(ExtensionBundleLookup, SkipsHiddenEntriesAndTakesTheBundle) {
    TempDir app;
    const auto extensions = app.path() / "Contents" / "Library" / "SystemExtensions";
    fs::create_directories(extensions);
    std::ofstream(extensions / ".DS_Store") << "x";
    writeInfoPlist(extensions / "local.kestovar.Kestovar.FilterExtension",
                   "<key>CFBundleIdentifier</key><string>local.kestovar.Kestovar.FilterExtension</string>");
    auto located = XPCConnection::locateExtensionBundle(app.path());
    // The message after << is evaluated only when the assertion fails, and then the variant holds
    // the text, so std::get does not throw.
    ASSERT_TRUE(std::holds_alternative<Bundle>(located)) << std::get<std::string>(located);
    EXPECT_EQ(std::get<Bundle>(located).bundleIdentifier(), "local.kestovar.Kestovar.FilterExtension");
}

TEST(ExtensionBundleLookup, EmptyOrMissingDirectoryIsExplained) {
    TempDir app;
    auto missing = XPCConnection::locateExtensionBundle(app.path());
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    // rfind with position 0 tests for a prefix. The rest of the message is left open, as it
    // contains the temporary path.
    EXPECT_EQ(std::get<std::string>(missing).rfind("Failed to get contents of file://", 0), 0u);

    fs::create_directories(app.path() / "Contents" / "Library" / "SystemExtensions");
    // A directory with only a hidden entry counts as empty, so the answer is that no extension was
    // found, not that a bundle could not be created.
    std::ofstream(app.path() / "Contents" / "Library" / "SystemExtensions" / ".hidden") << "x";
    auto empty = XPCConnection::locateExtensionBundle(app.path());
    ASSERT_TRUE(std::holds_alternative<std::string>(empty));
    EXPECT_EQ(std::get<std::string>(empty), "Failed to find any system extension");
}

TEST(ExtensionBundleLookup, APlainFileIsNoBundle) {
    TempDir app;
    const auto extensions = app.path() / "Contents" / "Library" / "SystemExtensions";
    fs::create_directories(extensions);
    // A visible entry is taken as the candidate even if it is a file; it then fails as a bundle,
    // and the message names its URL.
    std::ofstream(extensions / "stray") << "x";
    auto located = XPCConnection::locateExtensionBundle(app.path());
    ASSERT_TRUE(std::holds_alternative<std::string>(located));
    EXPECT_EQ(std::get<std::string>(located), "Failed to create bundle with URL file://" + (extensions / "stray").string());
}

TEST(MachServiceNameLookup, ReadsTheNameOrRefusesAnythingElse) {
    TempDir dir;
    // After the one good case come a missing key, a number in place of the text, a text in place
    // of the dictionary, and no entry at all. Each must give no name rather than a converted value
    // or an error.
    struct Case {
        const char* body;
        std::optional<std::string> expected;
    } cases[] = {
        {"<key>NetworkExtension</key><dict><key>NEMachServiceName</key><string>local.kestovar.svc</string></dict>",
         "local.kestovar.svc"},
        {"<key>NetworkExtension</key><dict><key>Other</key><string>x</string></dict>", std::nullopt},
        {"<key>NetworkExtension</key><dict><key>NEMachServiceName</key><integer>3</integer></dict>", std::nullopt},
        {"<key>NetworkExtension</key><string>local.kestovar.svc</string>", std::nullopt},
        {"", std::nullopt},
    };
    int index = 0;
    for (const auto& c : cases) {
        // Each case gets its own folder, b0, b1 and so on, so no case reads an Info.plist left by
        // another.
        const auto bundlePath = dir.path() / ("b" + std::to_string(index++));
        writeInfoPlist(bundlePath, c.body);
        EXPECT_EQ(findMachServiceName(Bundle(bundlePath)), c.expected) << c.body;
    }
}

TEST(MachServiceNameDeathTest, MissingNameEndsTheProcess) {
    TempDir dir;
    writeInfoPlist(dir.path() / "b", "<key>NetworkExtension</key><dict/>");
    Bundle bundle(dir.path() / "b");
    EXPECT_DEATH(machServiceName(bundle), "Mach service name missing from Info.plist");
}

TEST(FilterExtensionProtocol, DeclaresTheTenMethodsInOrder) {
    const auto& interface = filter_protocol::interface();
    const std::vector<std::string> expected = {
        "getInfo:",          "getModelSyncConnectionEndpoint:", "requestFullModelRefresh",
        "setFilter:reply:",  "setOptions:",                     "deleteAllDomainLists",
        "updateDomainList:", "deleteDomainListWithId:",         "getDNSCache:",
        "getModelDump:"};
    // Stops the test on a wrong count, because the loop would otherwise index past the end of a
    // shorter method list.
    ASSERT_EQ(interface.methods().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(interface.methods()[i].name, expected[i]);
    }
    EXPECT_TRUE(interface.method("setFilter:reply:")->acceptsArgument(XPCObject::boolean(true)));
    // Argument types are matched strictly: the integer 1 does not pass for a boolean. The reply
    // checked next may be null, so a caller must expect to get no endpoint.
    EXPECT_FALSE(interface.method("setFilter:reply:")->acceptsArgument(XPCObject::int64(1)));
    EXPECT_TRUE(interface.method("getModelSyncConnectionEndpoint:")->acceptsReply(XPCObject::null()));
}

}  // namespace
}  // namespace kestovar
