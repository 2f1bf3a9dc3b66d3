#include "app/ui/preferences/editor/ApplicationStateTree.h"

#include <gtest/gtest.h>

#include <set>

#include "app/ui/preferences/editor/ApplicationFilter.h"

namespace kestovar::ui {
namespace {

ExtendedAppState treeState(bool enabled, const std::string& name = {}) {
    ExtendedAppState state;
    state.enabled = enabled;
    state.displayedName = name;
    return state;
}

// Every placed row as "id@level", depth first in the tree's order.
std::vector<std::string> placedRows(const ApplicationStateTree& tree) {
    std::vector<std::string> rows;
    std::function<void(const ApplicationStateRow&)> walk = [&](const ApplicationStateRow& row) {
        rows.push_back(row.id + "@" + std::to_string(row.level));
        for (const auto& child : row.children) walk(*child);
    };
    for (const auto& row : tree.topLevel()) walk(*row);
    return rows;
}

TEST(ApplicationStateTree, RowsFindTheirParentByDroppingTheFirstKey) {
    const ApplicationStates states{{"a", treeState(true)},  {"x|a", treeState(true)},  {"y|x|a", treeState(false)},
                                   {"b", treeState(true)},  {"", treeState(true)},     {"||", treeState(true)},
                                   {"w||b", treeState(true)}, {"w|b", treeState(false)}};
    const ApplicationStateTree tree(states);
    EXPECT_EQ(placedRows(tree), (std::vector<std::string>{"a@0", "x|a@1", "y|x|a@2", "b@0", "w|b@1"}));
    EXPECT_EQ(tree.unplacedIds(), std::vector<std::string>{"w||b"}) << "the same place spelled twice";
    ASSERT_NE(tree.find("y|x|a"), nullptr);
    EXPECT_EQ(tree.find("y|x|a")->parent, tree.find("x|a"));
    EXPECT_EQ(parentApplicationId("y|x|a"), std::optional<std::string>("x|a"));
    EXPECT_EQ(parentApplicationId("a"), std::nullopt);
}

// A state whose parent has none is a choice in force (the store keeps no state for a parent the
// user never touched). It used to be left out of the tree with "Unable to find parent", so the
// profile's list hid it: it now shows under rows made for its missing ancestors, named from the
// live states, which stay out of the states.
TEST(ApplicationStateTree, AStateWithoutAParentStateShowsUnderRowsMadeForDisplay) {
    ApplicationStates states{{"y|x|a", treeState(false, "Updater")}, {"q|b", treeState(true, "Sync")},
                             {"b", treeState(false, "Tools")},       {"c|z", treeState(false, "Cleaner")},
                             {"d|z", treeState(true, "Daemon")}};
    const ApplicationStates known{{"a", treeState(true, "Game")}, {"x|a", treeState(true, "Helper")},
                                  {"y|x|a", treeState(true, "Live updater")}};
    const ApplicationStateTree tree(states, known);
    EXPECT_EQ(placedRows(tree), (std::vector<std::string>{"a@0", "x|a@1", "y|x|a@2", "b@0", "q|b@1", "z@0", "c|z@1",
                                                          "d|z@1"}));
    EXPECT_TRUE(tree.unplacedIds().empty());
    struct Expect {
        const char* id;
        bool made;
        const char* name;
    };
    for (const Expect& e : {Expect{"a", true, "Game"}, Expect{"x|a", true, "Helper"}, Expect{"y|x|a", false, "Updater"},
                            Expect{"b", false, "Tools"}, Expect{"z", true, ""}}) {
        const ApplicationStateRow* row = tree.find(e.id);
        ASSERT_NE(row, nullptr) << e.id;
        EXPECT_EQ(row->madeForDisplay, e.made) << e.id;
        EXPECT_EQ(row->state.displayedName, e.name) << e.id;
    }
    EXPECT_EQ(tree.find("y|x|a")->parent, tree.find("x|a"));
    EXPECT_EQ(tree.find("d|z")->parent, tree.find("z")) << "one made row for both children";
    EXPECT_FALSE(tree.find("y|x|a")->state.enabled);
    // The made rows are only shown: the states hold what they held, and an edit of one gives nothing.
    EXPECT_EQ(states.size(), 5u);
    EXPECT_FALSE(setApplicationEnabled(states, "x|a", true));
    EXPECT_FALSE(states.contains("x|a"));
}

// The editor's changes of nested rows go into the states themselves, so that the tree built
// from them again shows them (a toggle of a nested row was lost, a removed nested row stayed).
struct NestedEditCase {
    const char* name;
    std::function<void(ApplicationStates&)> edit;
    std::set<std::string> blockedAfter;  // ids whose state is blocked afterwards
    std::vector<std::string> rowsAfter;
};

TEST(ApplicationStateTree, NestedRowsKeepTheirToggleAndLeaveWhenRemoved) {
    const ApplicationStates initial{{"a", treeState(true)},     {"x|a", treeState(true)}, {"y|x|a", treeState(true)},
                                    {"z|a", treeState(true)},   {"b", treeState(true)},   {"x|b", treeState(true)}};
    const std::vector<NestedEditCase> cases = {
        {"block a grandchild", [](ApplicationStates& s) { EXPECT_TRUE(setApplicationEnabled(s, "y|x|a", false)); },
         {"y|x|a"}, {"a@0", "x|a@1", "y|x|a@2", "z|a@1", "b@0", "x|b@1"}},
        {"block a child", [](ApplicationStates& s) { EXPECT_TRUE(setApplicationEnabled(s, "x|b", false)); },
         {"x|b"}, {"a@0", "x|a@1", "y|x|a@2", "z|a@1", "b@0", "x|b@1"}},
        {"an unknown id changes nothing", [](ApplicationStates& s) { EXPECT_FALSE(setApplicationEnabled(s, "q|a", false)); },
         {}, {"a@0", "x|a@1", "y|x|a@2", "z|a@1", "b@0", "x|b@1"}},
        {"remove a child with its child",
         [](ApplicationStates& s) {
             EXPECT_EQ(removeApplication(s, "x|a"), (std::vector<std::string>{"x|a", "y|x|a"}));
         },
         {}, {"a@0", "z|a@1", "b@0", "x|b@1"}},
        {"remove a grandchild", [](ApplicationStates& s) { EXPECT_EQ(removeApplication(s, "y|x|a").size(), 1u); },
         {}, {"a@0", "x|a@1", "z|a@1", "b@0", "x|b@1"}},
        {"remove a top-level row with all below it",
         [](ApplicationStates& s) { EXPECT_EQ(removeApplication(s, "a").size(), 4u); }, {}, {"b@0", "x|b@1"}},
        {"a child of the same key elsewhere stays",
         [](ApplicationStates& s) { removeApplication(s, "x|b"); }, {}, {"a@0", "x|a@1", "y|x|a@2", "z|a@1", "b@0"}},
    };
    for (const auto& c : cases) {
        ApplicationStates states = initial;
        c.edit(states);
        std::set<std::string> blocked;
        for (const auto& [id, state] : states)
            if (!state.enabled) blocked.insert(id);
        EXPECT_EQ(blocked, c.blockedAfter) << c.name;
        EXPECT_EQ(placedRows(ApplicationStateTree(states)), c.rowsAfter) << c.name;
        for (const auto& id : c.blockedAfter) {
            EXPECT_TRUE(states.at(id).userTouched) << c.name;
        }
    }
}

TEST(ApplicationStateTree, AddedApplicationsAreTheUsersOwnAndNeverReplaceARow) {
    ApplicationStates states{{"com.example.mail", treeState(false, "Mail")}};
    AddedApplication mail{"com.example.mail", treeState(true, "Mail again")};
    AddedApplication web{"com.example.web", treeState(true, "Web")};
    AddedApplication nested{"helper|com.example.web", treeState(true, "Helper")};
    EXPECT_EQ(addApplications(states, {mail, web, nested}), std::vector<std::string>{"com.example.web"});
    EXPECT_FALSE(states.at("com.example.mail").enabled);
    EXPECT_EQ(states.at("com.example.mail").displayedName, "Mail");
    EXPECT_TRUE(states.at("com.example.web").userDefined);
    EXPECT_TRUE(states.at("com.example.web").userTouched);
    EXPECT_FALSE(states.contains("helper|com.example.web"));
    // A removed application comes back when added again.
    removeApplication(states, "com.example.mail");
    EXPECT_EQ(addApplications(states, {mail}), std::vector<std::string>{"com.example.mail"});
    EXPECT_TRUE(states.at("com.example.mail").enabled);
}

TEST(ApplicationFilter, HidesByTheWholeTopLevelKey) {
    const struct {
        const char* id;
        bool hidden;
    } cases[] = {
        {"local.kestovar.Kestovar", true},
        {"helper|local.kestovar.Kestovar", true},
        {"kestovar.group.System", true},
        {"resolved|kestovar.group.System", true},
        {"kestovar.group.SystemNonEssentials", true},
        // Another application whose key merely ends the same way is the user's to block.
        {"org.example.local.kestovar.Kestovar", false},
        {"org.example.notkestovar.group.System", false},
        {"local.kestovar.Kestovar|org.example.Host", false},
        {"local.kestovar.Kestovar.Helper", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isHiddenApplicationId(c.id), c.hidden) << c.id;
    }
}

TEST(ApplicationFilter, SearchTrimsSpacesOnlyAndIgnoresCase) {
    EXPECT_EQ(applicationSearchText(QStringLiteral("  Mail ")), QStringLiteral("mail"));
    EXPECT_EQ(applicationSearchText(QStringLiteral("\tMail")), QStringLiteral("\tmail"));
    EXPECT_TRUE(matchesApplicationSearch(treeState(true, "Thunder MAIL"), QStringLiteral("mail")));
    EXPECT_FALSE(matchesApplicationSearch(treeState(true, "Web"), QStringLiteral("mail")));
    EXPECT_TRUE(matchesApplicationSearch(treeState(true, "Web"), QString()));
}

}  // namespace
}  // namespace kestovar::ui
