/*
 * Exercises the repository that turns a program's path, and an identifier its caller may give,
 * into a chain of bundles running from the program to the application or group it belongs to. The
 * fixture installs a map-backed application directory before each test, and make() builds a
 * repository from property list values. Rules come first, an exact path ahead of patterns; without
 * a match the path's bundle layout decides, and failing that the program stands for itself. The
 * directory is asked while resolving, so tests may fill it after make().
 */
#include "shared/apps/OverrideRepository.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/bundle/PropertyListReader.h"
#include "shared/model/ApplicationDirectory.h"
#include "platform/log/Log.h"
#include "tests/platform/process/TestSupport.h"
#include "tests/support/LogLines.h"

namespace kestovar {
namespace {

class TestDirectory : public ApplicationDirectory {
public:
    std::map<std::string, std::string> identifiers;  // bundle identifier -> path
    std::map<std::string, std::string> signing;      // path -> identifier
    std::optional<std::string> pathForApplication(const std::string& name) const override { return find(identifiers, name); }
    std::optional<std::string> pathForBundleIdentifier(const std::string& id) const override { return find(identifiers, id); }
    std::optional<std::string> signingIdentifier(const std::string& path) const override { return find(signing, path); }

private:
    static std::optional<std::string> find(const std::map<std::string, std::string>& map, const std::string& key) {
        auto it = map.find(key);
        if (it == map.end()) return std::nullopt;
        return it->second;
    }
};

PlistValue rule(PlistDictionary fields) { return PlistValue(std::move(fields)); }
PlistValue patterns(std::initializer_list<const char*> list) {
    PlistArray array;
    for (const char* p : list) array.emplace_back(p);
    return PlistValue(std::move(array));
}

class OverrideRepositoryTest : public ::testing::Test {
protected:
    // The directory is installed through a static call, not handed to the repository, so the
    // destructor has to take it out again or it would stay in place for whatever test runs next.
    OverrideRepositoryTest() : directory(std::make_shared<TestDirectory>()) { ApplicationDirectory::install(directory); }
    ~OverrideRepositoryTest() override { ApplicationDirectory::install(nullptr); }

    // Unless a test says otherwise the system is 6.1.0, which the version gates are compared with,
    // and only paths under /usr/ pass isTrustedLocation. The observer's list is empty, so no
    // running program can influence a chain.
    OverrideRepository make(PlistDictionary applications, PlistDictionary xpc = {}, Version system = Version(6, 1, 0)) {
        OverrideRepository::Options options;
        options.systemVersion = system;
        options.isTrustedLocation = [](const std::string& path) { return path.starts_with("/usr/"); };
        options.runningAppsObserver = std::make_shared<RunningApplicationsObserver>(
            [] { return RunningApplicationsObserver::List{}; }, DispatchQueue::make("test.observer"));
        PlistDictionary table{{"Applications", PlistValue(std::move(applications))}, {"XPC", PlistValue(std::move(xpc))}};
        return OverrideRepository(PlistValue(std::move(table)), std::move(options));
    }

    static std::vector<std::string> paths(const CoalescedChain& chain) {
        std::vector<std::string> result;
        for (const auto& b : chain) result.push_back(b.path + " | " + b.signingIdentifier);
        return result;
    }

    std::shared_ptr<TestDirectory> directory;
};

TEST_F(OverrideRepositoryTest, PatternRulesAreTriedInOneFixedOrder) {
    // Both rules match /opt/suite/bin/tool. By pattern text "Beta" would come
    // first; by rule name "Alpha" does; a higher priority beats both.
    auto repository = make({
        {"Alpha", rule({{"type", "group"}, {"prefixes", patterns({"/opt/suite/bin/", "/opt/suite/"})}})},
        {"Beta", rule({{"type", "group"}, {"prefixes", patterns({"/opt/"})}})},
    });
    // A group's step has the rule's name as its path and that name after "kestovar.group." as its
    // signing identifier; the program's own path no longer appears.
    EXPECT_EQ(paths(repository.coalescedBundle("/opt/suite/bin/tool")), (std::vector<std::string>{"Alpha | kestovar.group.Alpha"}));
    std::vector<std::string> order;
    for (const auto& r : repository.patternRules()) order.push_back(r.ruleName + " " + r.pattern.pattern());
    // Patterns of one rule stay in the order listed: sorted by text, /opt/suite/ would come before
    // /opt/suite/bin/.
    EXPECT_EQ(order, (std::vector<std::string>{"Alpha /opt/suite/bin/", "Alpha /opt/suite/", "Beta /opt/"}));

    // Beta now carries priority 5 and Alpha none, so Beta's broader /opt/ is tried first and takes
    // the program although Alpha's name sorts earlier.
    auto prioritized = make({
        {"Alpha", rule({{"type", "group"}, {"prefixes", patterns({"/opt/suite/"})}})},
        {"Beta", rule({{"type", "group"}, {"priority", 5}, {"prefixes", patterns({"/opt/"})}})},
    });
    EXPECT_EQ(paths(prioritized.coalescedBundle("/opt/suite/bin/tool")), (std::vector<std::string>{"Beta | kestovar.group.Beta"}));
    EXPECT_EQ(prioritized.patternRules().front().ruleName, "Beta");
}

TEST_F(OverrideRepositoryTest, AnExactRuleWinsOverEarlierPatterns) {
    // Curl has no priority and Alpha has 9, yet for /usr/bin/curl the pattern that equals the
    // whole path wins. For /usr/bin/curlx Curl's pattern matches just the beginning, so the usual
    // order applies and Alpha's priority decides.
    auto repository = make({
        {"Alpha", rule({{"type", "group"}, {"priority", 9}, {"prefixes", patterns({"/usr/bin/"})}})},
        {"Curl", rule({{"type", "group"}, {"prefixes", patterns({"/usr/bin/curl"})}})},
    });
    EXPECT_EQ(repository.coalescedBundle("/usr/bin/curl").front().signingIdentifier, "kestovar.group.Curl");
    EXPECT_EQ(repository.coalescedBundle("/usr/bin/curlx").front().signingIdentifier, "kestovar.group.Alpha");
}

TEST_F(OverrideRepositoryTest, SystemGroupsOnlyForProgramsInRootOwnedLocations) {
    // System is hidden and cannot be blocked, Helpers is merely hidden, Tools is neither. The
    // patterns begin with .* and so match in any directory; it is isTrustedLocation that keeps the
    // programs under /home/me out of the first two groups.
    auto repository = make({
        {"System", rule({{"type", "group"}, {"hidden", true}, {"allowBlocking", false},
                         {"prefixes", patterns({".*/systemd-resolved$"})}})},
        {"Helpers", rule({{"type", "group"}, {"hidden", true}, {"prefixes", patterns({".*/hidden-helper$"})}})},
        {"Tools", rule({{"type", "group"}, {"prefixes", patterns({".*/tool$"})}})},
    });
    EXPECT_EQ(paths(repository.coalescedBundle("/usr/lib/systemd/systemd-resolved")),
              (std::vector<std::string>{"System | kestovar.group.System"}));
    EXPECT_EQ(paths(repository.coalescedBundle("/home/me/bin/systemd-resolved")),
              (std::vector<std::string>{"/home/me/bin/systemd-resolved | /home/me/bin/systemd-resolved"}));
    EXPECT_EQ(repository.coalescedBundle("/home/me/hidden-helper").front().signingIdentifier, "/home/me/hidden-helper");
    // An ordinary group applies wherever the program lies.
    EXPECT_EQ(repository.coalescedBundle("/home/me/tool").front().signingIdentifier, "kestovar.group.Tools");
}

TEST_F(OverrideRepositoryTest, NoCallerOrBundleCanClaimAGroupKey) {
    auto repository = make({});
    // Group keys share the field that carries signing identifiers, so an identifier in that form
    // coming from outside must not be taken over, or a program could pass for a member of a group.
    directory->signing["/opt/fake/tool"] = "kestovar.group.System";
    EXPECT_EQ(paths(repository.coalescedBundle("/home/me/tool", std::string("kestovar.group.System"))),
              (std::vector<std::string>{"/home/me/tool | /home/me/tool"}));
    EXPECT_EQ(repository.coalescedBundle("/opt/fake/tool", std::string("org.example.Tool")).front().signingIdentifier,
              "org.example.Tool");
    EXPECT_EQ(repository.coalescedBundle("/home/me/tool", std::string("org.example.Tool")).front().signingIdentifier,
              "org.example.Tool");
}

TEST_F(OverrideRepositoryTest, AnInstalledApplicationGivesTwoSteps) {
    // The rule's alternatives name the application: firefox-esr is found in the directory, which
    // gives its path, and that path gives the signing identifier of the second step.
    directory->identifiers["firefox-esr"] = "/usr/lib/firefox-esr/firefox-esr";
    directory->signing["/usr/lib/firefox-esr/firefox-esr"] = "firefox-esr";
    auto repository = make({{"Firefox", rule({{"alternatives", patterns({"firefox-esr", "firefox"})},
                                              {"prefixes", patterns({"/usr/lib/firefox(-esr)?/"})}})}});
    auto chain = repository.coalescedBundle("/usr/lib/firefox-esr/crashreporter", std::string("org.mozilla.crash"));
    EXPECT_EQ(paths(chain), (std::vector<std::string>{"/usr/lib/firefox-esr/crashreporter | org.mozilla.crash",
                                                      "/usr/lib/firefox-esr/firefox-esr | firefox-esr"}));
    // Index 0 is the program itself and carries no override; the rule's override hangs on the
    // application, the outer step.
    EXPECT_FALSE(chain[0].override);
    ASSERT_TRUE(chain[1].override);
    EXPECT_EQ(chain[1].override->preferredName(), "Firefox");
}

TEST_F(OverrideRepositoryTest, HeuristicsWithoutARule) {
    auto repository = make({});
    struct Case {
        const char* path;
        std::vector<std::string> expected;
    };
    // An executable in Contents/MacOS stands for its bundle, one in Contents/Resources for itself.
    // An .appex adds its containing .app as a second step, while an .xpc or a nested .app ends the
    // chain with itself.
    const Case cases[] = {
        {"/Applications/Foo.app/Contents/MacOS/Foo", {"/Applications/Foo.app | /Applications/Foo.app"}},
        {"/Applications/Foo.app/Contents/Resources/tool",
         {"/Applications/Foo.app/Contents/Resources/tool | /Applications/Foo.app/Contents/Resources/tool"}},
        {"/Applications/Foo.app/Contents/PlugIns/Bar.appex/Contents/MacOS/Bar",
         {"/Applications/Foo.app/Contents/PlugIns/Bar.appex | /Applications/Foo.app/Contents/PlugIns/Bar.appex",
          "/Applications/Foo.app | /Applications/Foo.app"}},
        {"/Applications/Foo.app/Contents/XPCServices/Baz.xpc/Contents/MacOS/Baz",
         {"/Applications/Foo.app/Contents/XPCServices/Baz.xpc | /Applications/Foo.app/Contents/XPCServices/Baz.xpc"}},
        {"/Applications/A.app/Contents/Helpers/B.app/Contents/MacOS/B",
         {"/Applications/A.app/Contents/Helpers/B.app | /Applications/A.app/Contents/Helpers/B.app"}},
        {"/usr/bin/curl", {"/usr/bin/curl | /usr/bin/curl"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths(repository.coalescedBundle(c.path)), c.expected) << c.path;
    }
}

TEST_F(OverrideRepositoryTest, AProgramOfOurBundleLayoutCountsAsItsBundle) {
    testing::ScopedTempDir dir;
    // The name Tool has no .app ending, so the layout on disk, with its Contents/Info.plist, has
    // to show that it is a bundle. The executable lies in Contents/bin instead of Contents/MacOS.
    testing::writeFile(dir / "Tool/Contents/Info.plist", "<plist version=\"1.0\"><dict/></plist>");
    testing::writeFile(dir / "Tool/Contents/bin/tool", "");
    auto repository = make({});
    std::string bundle = (dir / "Tool").string();
    directory->signing[bundle] = "org.example.Tool";
    EXPECT_EQ(paths(repository.coalescedBundle((dir / "Tool/Contents/bin/tool").string())),
              (std::vector<std::string>{bundle + " | org.example.Tool"}));
}

TEST_F(OverrideRepositoryTest, ReadsKeysWithTheirDefaultsAndVersionGates) {
    // On 6.1.0 Old is dropped because the system is not before 5.0, New because it is not yet 7.0,
    // while fromMacOS 6.1 includes 6.1 itself. In its list form a gate pairs a version with a
    // pattern: both /upto/ with afterMacOS 6.1 and /above6/ with beforeMacOS 6.0 are in force on
    // 6.1.0.
    auto repository = make(
        {
            {"Old", rule({{"type", "group"}, {"beforeMacOS", "5.0"}, {"prefixes", patterns({"/old/"})}})},
            {"New", rule({{"type", "group"}, {"fromMacOS", "7.0"}, {"prefixes", patterns({"/new/"})}})},
            {"Now", rule({{"type", "group"}, {"fromMacOS", "6.1"}, {"hidden", "yes"}, {"prefixes", patterns({"/now/"})},
                          {"afterMacOS", patterns({"6.1", "/upto/"})}, {"preventPPIDSearch", true}})},
            {"Later", rule({{"type", "group"}, {"beforeMacOS", patterns({"6.0", "/above6/"})}})},
            {"Broken", rule({{"type", "group"}, {"prefixes", patterns({"/(x"})}})},
            {"NotARule", PlistValue("text")},
        },
        {{"org.example.Service", rule({{"default", "org.example.App"}, {"enableHeuristics", true}})},
         {"org.example.Plain", rule({{"default", 3}})},
         {"org.example.Skipped", PlistValue(1)}});
    std::vector<std::string> order;
    for (const auto& r : repository.patternRules()) order.push_back(r.pattern.pattern());
    // Broken's pattern does not compile and NotARule is no dictionary; each is skipped without
    // costing the other rules. Later sorts before Now, and within Now the plain prefix precedes
    // the gated pattern.
    EXPECT_EQ(order, (std::vector<std::string>{"/above6/", "/now/", "/upto/"}));
    auto now = repository.coalescedBundle("/now/x").front();
    ASSERT_TRUE(now.override);
    // The string "yes" is not taken for a boolean, so hidden keeps its default of false;
    // allowBlocking, absent here, defaults to true.
    EXPECT_FALSE(now.override->hidden());
    EXPECT_TRUE(now.override->allowsBlocking());
    EXPECT_TRUE(now.override->preventPPIDSearch());
    ASSERT_EQ(repository.coalescingXPC().size(), 2u);
    const auto& service = repository.coalescingXPC().at("org.example.Service");
    EXPECT_EQ(service.defaultBundle(), "org.example.App");
    EXPECT_TRUE(service.heuristicsEnabled());
    EXPECT_FALSE(repository.coalescingXPC().at("org.example.Plain").defaultBundle());
    EXPECT_FALSE(repository.coalescingXPC().at("org.example.Plain").heuristicsEnabled());
}

// The table is a file: a version-gated pattern is logged as its own text,
// escaped and cut, so that it cannot make a second line or a huge one.
TEST_F(OverrideRepositoryTest, AVersionGatedPatternIsLoggedOnOneBoundedLine) {
    const std::string pattern = "/gated/\nkestovar: forged line" + std::string(1u << 20, 'x');
    PlistArray bound{PlistValue("6.1"), PlistValue(pattern)};
    // Capturing has to begin before make(), as the pattern is logged while the repository is
    // built; the result itself is dropped.
    LogCapture capture;
    make({{"Gated", rule({{"type", "group"}, {"afterMacOS", PlistValue(std::move(bound))}})}});
    EXPECT_TRUE(testing::boundedSingleLines(capture, "/gated/\\nkestovar: forged line"));
}

TEST_F(OverrideRepositoryTest, TheShippedTableNamesLinuxHelpers) {
    auto table = readPropertyListFile(std::string(KESTOVAR_RESOURCES_SOURCE) + "/coalescing.plist");
    ASSERT_TRUE(table);
    OverrideRepository::Options options;
    options.isTrustedLocation = [](const std::string& path) { return path.starts_with("/usr/"); };
    options.runningAppsObserver = std::make_shared<RunningApplicationsObserver>(
        [] { return RunningApplicationsObserver::List{}; }, DispatchQueue::make("test.observer"));
    OverrideRepository repository(table, std::move(options));
    struct Case {
        const char* path;
        const char* key;
    };
    // The directory is empty, so the browsers' last step takes the rule's name as its identifier,
    // with no prefix since they are applications, not groups. The copy in /tmp fails
    // isTrustedLocation and keeps its own path.
    const Case cases[] = {
        {"/usr/lib/systemd/systemd-resolved", "kestovar.group.System"},
        {"/usr/sbin/NetworkManager", "kestovar.group.System"},
        {"/usr/sbin/avahi-daemon", "kestovar.group.SystemNonEssentials"},
        {"/usr/lib/apt/methods/http", "kestovar.group.Software Updates"},
        {"/usr/libexec/xdg-desktop-portal-gtk", "kestovar.group.Desktop Portals"},
        {"/usr/libexec/flatpak-system-helper", "kestovar.group.Flatpak"},
        {"/usr/lib/snapd/snap-confine", "kestovar.group.Snap"},
        {"/usr/lib/firefox-esr/firefox-esr", "Firefox"},
        {"/opt/google/chrome/chrome_crashpad_handler", "Google Chrome"},
        {"/tmp/systemd-resolved", "/tmp/systemd-resolved"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(repository.coalescedBundle(c.path).back().signingIdentifier, c.key) << c.path;
    for (const auto& r : repository.patternRules()) {
        if (isProtectedGroup(*r.override)) {
            EXPECT_TRUE(r.ruleName == "System" || r.ruleName == "SystemNonEssentials") << r.ruleName;
        }
    }
}

TEST(OuterPluginBundlePath, OutermostExtensionWins) {
    // An .appex is preferred to an .xpc wherever it stands: in the second path the .xpc comes
    // first, yet the result reaches on to X.appex. The .xpc counts when there is no .appex, and
    // without either the flag is false and the path comes back unchanged.
    EXPECT_EQ(outerPluginBundlePath("/A.app/X.appex/B.xpc/c"), (std::pair<bool, std::string>{true, "/A.app/X.appex"}));
    EXPECT_EQ(outerPluginBundlePath("/A.app/B.xpc/X.appex/c"), (std::pair<bool, std::string>{true, "/A.app/B.xpc/X.appex"}));
    EXPECT_EQ(outerPluginBundlePath("/A.app/B.xpc/c"), (std::pair<bool, std::string>{true, "/A.app/B.xpc"}));
    EXPECT_EQ(outerPluginBundlePath("/usr/bin/x"), (std::pair<bool, std::string>{false, "/usr/bin/x"}));
}

}  // namespace
}  // namespace kestovar
