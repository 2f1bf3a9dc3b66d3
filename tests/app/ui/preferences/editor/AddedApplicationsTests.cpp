/*
 * Checks how a list of program paths becomes the applications to add to a profile. Each path is
 * looked up in a table of application groups: paths of one group fold into one entry, paths of a
 * hidden group are refused, and a path without a group stands for itself. Names and icons come
 * from the live states where these know the application, and the last argument sets the switch of
 * new entries.
 */
#include "app/ui/preferences/editor/AddedApplications.h"

#include <gtest/gtest.h>

#include "shared/apps/OverrideRepository.h"

namespace kestovar::ui {
namespace {

// Short forms that keep the table below readable: one wraps the fields of a group, the other turns
// its path prefixes into a property list array.
PlistValue addedRule(PlistDictionary fields) { return PlistValue(std::move(fields)); }
PlistValue addedPatterns(std::initializer_list<const char*> list) {
    PlistArray array;
    for (const char* p : list) array.emplace_back(p);
    return PlistValue(std::move(array));
}

// A table with a hidden group of helpers, the system group and an ordinary group; every program
// under /opt/ lies where only root could have put it.
OverrideRepository addedRepository() {
    OverrideRepository::Options options;
    options.isTrustedLocation = [](const std::string& path) { return path.starts_with("/opt/"); };
    // The observer reports an empty list of running applications, so the result does not depend on
    // what runs on the machine.
    options.runningAppsObserver = std::make_shared<RunningApplicationsObserver>(
        [] { return RunningApplicationsObserver::List{}; }, DispatchQueue::make("test.added.observer"));
    PlistDictionary applications{
        {"Helpers", addedRule({{"type", "group"}, {"hidden", true}, {"prefixes", addedPatterns({"/opt/helpers/"})}})},
        {"System", addedRule({{"type", "group"}, {"hidden", true}, {"allowBlocking", false},
                              {"prefixes", addedPatterns({"/opt/system/"})}})},
        {"Tools", addedRule({{"type", "group"}, {"prefixes", addedPatterns({"/opt/tools/"})}})},
    };
    PlistDictionary table{{"Applications", PlistValue(std::move(applications))}, {"XPC", PlistValue(PlistDictionary{})}};
    return OverrideRepository(PlistValue(std::move(table)), std::move(options));
}

TEST(AddedApplications, PathsCountUnderTheirApplicationAndHiddenOnesAreRefused) {
    const OverrideRepository repository = addedRepository();
    const QStringList paths{QStringLiteral("/opt/tools/fetch"), QStringLiteral("/opt/helpers/kestovar-helper"),
                            QStringLiteral("/opt/system/resolved"), QStringLiteral("/opt/tools/other"),
                            QStringLiteral("/home/me/bin/editor")};
    const ApplicationsFromPaths found = applicationsFromPaths(paths, &repository, {}, false);
    // Five paths give two applications: fetch and other fold into Tools, the helper and the system
    // program are refused, and the editor, under no prefix, keeps its path as its id.
    ASSERT_EQ(found.applications.size(), 2u);
    EXPECT_EQ(found.applications[0].id, "kestovar.group.Tools");  // both tools count under it, added once
    EXPECT_EQ(found.applications[1].id, "/home/me/bin/editor");
    EXPECT_FALSE(found.applications[0].state.enabled);
    // Refused paths come back as they were given and in the same order, so that they can be named
    // to the user.
    EXPECT_EQ(found.refused, (QStringList{QStringLiteral("/opt/helpers/kestovar-helper"), QStringLiteral("/opt/system/resolved")}));
}

TEST(AddedApplications, TheLiveTreeNamesKnownApplicationsAndTheDefaultDecidesTheirState) {
    // The live state has a name and an icon but no path. The path in the result therefore comes
    // from the list. There is no repository here, so nothing can be grouped or refused.
    ApplicationStates live;
    live["/home/me/bin/editor"].displayedName = "Editor";
    live["/home/me/bin/editor"].icon = "accessories-text-editor";
    const ApplicationsFromPaths found =
        applicationsFromPaths({QStringLiteral("/home/me/bin/editor"), QStringLiteral("/home/me/bin/x.local.kestovar.Kestovar")},
                              nullptr, live, true);
    ASSERT_EQ(found.applications.size(), 2u);
    EXPECT_EQ(found.applications[0].state.displayedName, "Editor");
    EXPECT_EQ(found.applications[0].state.icon, "accessories-text-editor");
    EXPECT_EQ(found.applications[0].state.path, "/home/me/bin/editor");
    // The last argument is true here and false in the test above; new entries take their switch
    // from it.
    EXPECT_TRUE(found.applications[0].state.enabled);
    // A program whose name merely ends like this application's identifier is an ordinary one.
    EXPECT_EQ(found.applications[1].id, "/home/me/bin/x.local.kestovar.Kestovar");
    EXPECT_TRUE(found.refused.isEmpty());
}

}  // namespace
}  // namespace kestovar::ui
