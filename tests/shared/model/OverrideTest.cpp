/*
 * Checks how an Override turns its name into an application path, a display name and the keys it
 * is known by, and how AppInfo combines an override with a bundle path. A test fills the fake
 * directory, builds an override and reads the derived values. The order matters: an override keeps
 * the path it first looked up, so directory entries have to be in place before the first read. The
 * last tests cover the text form of XPCEntry and the helpers that shorten bundle names.
 */
#include <gtest/gtest.h>

#include "platform/log/Log.h"
#include "shared/model/AppInfo.h"
#include "shared/model/Override.h"
#include "shared/model/XPCEntry.h"
#include "tests/shared/model/ModelTestSupport.h"

namespace kestovar {
namespace {

using Type = Override::OverrideType;

// Takes its arguments in another order than Override's constructor, so that what the tests vary
// most comes first. Several neighbours share the type optional string, so a swapped pair would
// still compile: check positions when adding a parameter. The constructor's last flag is false for
// every override built here.
std::shared_ptr<Override> makeOverride(Type type, std::string name,
                                       std::optional<std::vector<std::string>> alternatives = std::nullopt,
                                       std::optional<std::string> bundleForName = std::nullopt,
                                       std::optional<std::string> icon = std::nullopt,
                                       bool allowsBlocking = true, bool hidden = false,
                                       std::optional<std::string> pattern = std::nullopt) {
    return std::make_shared<Override>(std::move(bundleForName), std::move(icon), std::move(name),
                                      std::move(alternatives), std::move(pattern), type, allowsBlocking,
                                      hidden, false);
}

class OverrideTest : public ::testing::Test {
protected:
    // Has to stay above the reference below: members are initialised in declaration order, and the
    // reference binds to the object that this one holds.
    test::ScopedApplicationDirectory apps;
    test::FakeApplicationDirectory& directory = *apps.directory;
};

// Player.app is not registered as an identifier, so its path can only come from the lookup by
// name. The display name drops the extension: "Media Player.app" becomes "Media Player".
TEST_F(OverrideTest, FindsTheApplicationByIdentifierOrByName) {
    directory.applicationsByIdentifier["org.editor"] = "/opt/Editor.app";
    directory.applicationsByName["Player.app"] = "/opt/Media Player.app";
    directory.displayNames["/opt/Media Player.app"] = "Media Player.app";

    auto byIdentifier = makeOverride(Type::application, "org.editor");
    EXPECT_EQ(byIdentifier->appPath(), std::optional<std::string>("/opt/Editor.app"));
    EXPECT_EQ(byIdentifier->uniqueKey(), "/opt/Editor.app");
    // No display name is registered for this path, so "Editor" comes from the path's last
    // component without its extension.
    EXPECT_EQ(byIdentifier->displayName(), "Editor");

    auto byName = makeOverride(Type::application, "Player.app");
    EXPECT_EQ(byName->appPath(), std::optional<std::string>("/opt/Media Player.app"));
    EXPECT_EQ(byName->displayName(), "Media Player");

    // The name lookup is only for names ending in ".app".
    directory.applicationsByName["org.editor"] = "/wrong";
    // Needs a new override, because byIdentifier already holds its path and would not consult the
    // directory again.
    EXPECT_EQ(makeOverride(Type::application, "org.editor")->appPath(),
              std::optional<std::string>("/opt/Editor.app"));
}

// An alternative replaces the name only when the name itself is not found, and the first one found
// wins. For Gone.app, Alt1.app is unknown and Alt2.app is registered, so name() gives Alt2.app.
// With nothing found, the given name stays.
TEST_F(OverrideTest, AlternativeNames) {
    directory.applicationsByName["Main.app"] = "/opt/Main.app";
    directory.applicationsByName["Alt2.app"] = "/opt/Alt2.app";
    EXPECT_EQ(makeOverride(Type::application, "Main.app", {{"Alt1.app", "Alt2.app"}})->name(), "Main.app");
    EXPECT_EQ(makeOverride(Type::application, "Gone.app", {{"Alt1.app", "Alt2.app"}})->name(), "Alt2.app");
    EXPECT_EQ(makeOverride(Type::application, "Gone.app", {{"Alt1.app"}})->name(), "Gone.app");
}

// A failed lookup is remembered like a successful one: registering org.late after the first read
// changes nothing. The unique key is not frozen in the same way, as it follows a path set later by
// hand.
TEST_F(OverrideTest, ValuesAreLookedUpOnce) {
    auto app = makeOverride(Type::application, "org.late");
    EXPECT_FALSE(app->appPath());
    directory.applicationsByIdentifier["org.late"] = "/opt/Late.app";
    EXPECT_FALSE(app->appPath());
    EXPECT_EQ(app->uniqueKey(), "org.late");
    app->setAppPath(std::string("/set/by/hand"));
    EXPECT_EQ(app->uniqueKey(), "/set/by/hand");
}

// A group has no path; its unique key and identifier key are both the prefix "kestovar.group."
// followed by its name.
TEST_F(OverrideTest, Groups) {
    auto system = makeOverride(Type::group, "System");
    EXPECT_EQ(system->uniqueKey(), "kestovar.group.System");
    EXPECT_FALSE(system->appPath());
    EXPECT_EQ(system->displayName(), "System");
    EXPECT_EQ(system->identifierKey(), "kestovar.group.System");
    // The parts are, in order, identifier key, display name, unique key after groupName=, name,
    // path and type. For a group the first and third are equal; the application tests below tell
    // them apart.
    EXPECT_EQ(system->description(),
              "kestovar.group.System System groupName=kestovar.group.System name=System appPath=nil group");

    directory.displayNames["/opt/Player.app"] = "Player.app";
    // The bundle given for the name changes only what is displayed: the key is still built from
    // "Media", not from "Player".
    auto named = makeOverride(Type::group, "Media", std::nullopt, std::string("/opt/Player.app"));
    EXPECT_EQ(named->displayName(), "Player");
    EXPECT_EQ(named->uniqueKey(), "kestovar.group.Media");
}

// With neither a path nor a bundle for its name, every derived value falls back to the name.
TEST_F(OverrideTest, UninstalledApplicationIsKnownByItsName) {
    auto missing = makeOverride(Type::application, "org.missing");
    EXPECT_FALSE(missing->appPath());
    EXPECT_EQ(missing->displayName(), "org.missing");
    EXPECT_EQ(missing->uniqueKey(), "org.missing");
    EXPECT_EQ(missing->description(),
              "org.missing org.missing groupName=org.missing name=org.missing appPath=nil application");
}

// Without an installed path the display name needs an identifier key, which used to
// be the unique key, which is the display name: reading any of them never ended.
TEST_F(OverrideTest, UninstalledApplicationWithABundleForItsNameEnds) {
    directory.displayNames["/opt/Suite.app"] = "Office Suite.app";
    auto helper =
        makeOverride(Type::application, "org.suite.helper", std::nullopt, std::string("/opt/Suite.app"));
    EXPECT_EQ(helper->identifierKey(), "org.suite.helper");
    EXPECT_EQ(helper->displayName(), "Office Suite");
    // Without a path the unique key is the display name, while the identifier key stays the name.
    // That keeps the chain finite: unique key, then display name, then identifier key, which needs
    // neither of the others.
    EXPECT_EQ(helper->uniqueKey(), "Office Suite");
    EXPECT_EQ(helper->description(),
              "org.suite.helper Office Suite groupName=Office Suite name=org.suite.helper "
              "appPath=nil application");

    // When the file manager's name equals the candidate, the bundle's own name is taken.
    directory.displayNames["/opt/Tool.app"] = "org.tool";
    directory.bundleNames["/opt/Tool.app"] = "Handy Tool";
    // org.tool is not installed, so the candidate is its name. The directory's display name for
    // the bundle is that same text, which would tell the user nothing new, hence "Handy Tool".
    EXPECT_EQ(makeOverride(Type::application, "org.tool", std::nullopt, std::string("/opt/Tool.app"))
                  ->displayName(),
              "Handy Tool");
}

TEST_F(OverrideTest, InstalledApplicationWithABundleForItsNameUsesTheSigningIdentifier) {
    directory.applicationsByIdentifier["org.signed"] = "/opt/Signed.app";
    directory.signingIdentifiers["/opt/Signed.app"] = "org.signed.sig";
    // Deliberately equal to the signing identifier and not to the name org.signed. "Brand"
    // therefore shows that the signing identifier was the candidate compared; with the name as
    // candidate, "org.signed.sig" would have been displayed.
    directory.displayNames["/opt/Brand.app"] = "org.signed.sig";
    directory.bundleNames["/opt/Brand.app"] = "Brand";
    auto app = makeOverride(Type::application, "org.signed", std::nullopt, std::string("/opt/Brand.app"));
    EXPECT_EQ(app->identifierKey(), "org.signed.sig");
    EXPECT_EQ(app->displayName(), "Brand");
    EXPECT_EQ(app->uniqueKey(), "/opt/Signed.app");
    EXPECT_EQ(app->description(),
              "org.signed.sig Brand groupName=/opt/Signed.app name=org.signed appPath=\"/opt/Signed.app\" "
              "application");
}

TEST_F(OverrideTest, BadPatternIsLoggedAndLeftOut) {
    // Stands before the overrides are built, so that the message is caught whenever the pattern
    // gets compiled.
    LogCapture log;
    auto good = makeOverride(Type::application, "Good", std::nullopt, std::nullopt, std::nullopt, true, false,
                             std::string("/usr/lib/good/.*"));
    ASSERT_TRUE(good->regularExpression());
    EXPECT_TRUE(good->regularExpression()->matches("/usr/lib/good/x"));
    auto bad = makeOverride(Type::application, "Bad", std::nullopt, std::nullopt, std::nullopt, true, false,
                            std::string("(unclosed"));
    EXPECT_FALSE(bad->regularExpression());
    // The pattern's text survives although no expression could be made from it, so callers must
    // test regularExpression() and not pathPattern().
    EXPECT_EQ(bad->pathPattern(), std::optional<std::string>("(unclosed"));
    // The engine's reason stands between this part and the next; it is left unchecked here.
    EXPECT_TRUE(log.contains("", "Error initializing regex for Bad : "));
    EXPECT_TRUE(log.contains("{pattern = (unclosed}"));
}

// Without an override the bundle path supplies the icon and the name, and the flags take their
// defaults: blocking allowed, not hidden.
TEST_F(OverrideTest, AppInfoFromOverrides) {
    directory.applicationsByIdentifier["org.example"] = "/opt/App.app";
    const AppInfo plain("/opt/Some.app", nullptr);
    EXPECT_EQ(plain.resolvedBundle, "/opt/Some.app");
    EXPECT_EQ(plain.icon, std::optional<std::string>("/opt/Some.app"));
    EXPECT_EQ(plain.displayName, "Some");
    EXPECT_TRUE(plain.allowsBlocking);
    EXPECT_FALSE(plain.hidden);
    EXPECT_EQ(plain.description(), "bundle:/opt/Some.app icon:\"/opt/Some.app\" name:Some");

    auto group =
        makeOverride(Type::group, "SystemNonEssentials", std::nullopt, std::nullopt, std::nullopt, true);
    // The override was built with blocking allowed and not hidden, yet both flags come out
    // reversed: this group's own rule outranks them. The bare case below passes the same bundle
    // text without an override and gets the defaults, so the text alone does not trigger the rule.
    const AppInfo system("kestovar.group.SystemNonEssentials", group);
    EXPECT_EQ(system.resolvedBundle, "kestovar.group.SystemNonEssentials");
    EXPECT_EQ(system.icon, std::optional<std::string>(""));
    EXPECT_FALSE(system.allowsBlocking);
    EXPECT_TRUE(system.hidden);
    const AppInfo bare("kestovar.group.SystemNonEssentials", nullptr);
    EXPECT_TRUE(bare.allowsBlocking);
    EXPECT_FALSE(bare.hidden);

    auto app =
        makeOverride(Type::application, "org.example", std::nullopt, std::nullopt, std::nullopt, false, true);
    // A helper inside the application keeps its own path and name, but takes the icon from the
    // application's path, /opt/App.app, and both flags from the override.
    const AppInfo helper("/opt/App.app/Contents/bin/helper.app", app);
    EXPECT_EQ(helper.resolvedBundle, "/opt/App.app/Contents/bin/helper.app");
    EXPECT_EQ(helper.icon, std::optional<std::string>("/opt/App.app"));
    EXPECT_EQ(helper.displayName, "helper");
    EXPECT_FALSE(helper.allowsBlocking);
    EXPECT_TRUE(helper.hidden);
}

TEST(XPCEntryTest, Description) {
    EXPECT_EQ(XPCEntry("org.service", std::nullopt, false).description(),
              "bundle:org.service heuristics:false default:NONE");
    EXPECT_EQ(XPCEntry("org.service", std::string("/opt/App.app"), true).description(),
              "bundle:org.service heuristics:true default:/opt/App.app");
}

TEST(BundleNamesTest, ExtensionsAndDisplayNames) {
    EXPECT_EQ(bundleNameWithoutExtension("Foo.app"), "Foo");
    EXPECT_EQ(bundleNameWithoutExtension("Bar.appex"), "Bar");
    // The extension .appex is removed first, then .app, each once. Foo.app.appex loses both;
    // Foo.appex.app does not end in .appex at first, so it loses only .app. Case counts, as the
    // next check shows.
    EXPECT_EQ(bundleNameWithoutExtension("Foo.app.appex"), "Foo");
    EXPECT_EQ(bundleNameWithoutExtension("Foo.appex.app"), "Foo.appex");
    EXPECT_EQ(bundleNameWithoutExtension("Foo.APP"), "Foo.APP");
    // With a group identifier as third argument the given name is returned untouched, extension
    // included. Without one, a name is taken from the path.
    EXPECT_EQ(displayNameForBundlePath("given.app", "/x/Other.app", std::string("kestovar.group.System")),
              "given.app");
    EXPECT_EQ(displayNameForBundlePath("given", "/x/Other.app"), "Other");
    // No fake directory is installed in this test, so the default one answers. A trailing slash is
    // ignored, but the root remains "/".
    EXPECT_EQ(ApplicationDirectory::current()->displayName("/a/b/"), "b");
    EXPECT_EQ(ApplicationDirectory::current()->displayName("/"), "/");
    EXPECT_FALSE(signingIdentifierForPath("/usr/bin/true"));
}

}  // namespace
}  // namespace kestovar
