// The editor's application model under a re-sort and a search: rows move or
// come and go, never a reset, so the outline keeps its selection, current row
// and opened rows. Qt's model tester watches every signal (failing at once).
#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTreeView>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ui/preferences/editor/ApplicationStateItemModel.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui {
namespace {

ExtendedAppState namedState(const std::string& name, bool enabled, const std::string& path) {
    ExtendedAppState state;
    state.displayedName = name;
    state.enabled = enabled;
    state.path = path;
    return state;
}

// Four applications, one with two helpers below it.
ApplicationStates modelTestStates() {
    // The part of an id after the bar names the application a helper belongs to. The letters in
    // the paths give a location order, Chat, Notes, Mail, Browser, that differs from the order by
    // name, so a sort by the wrong column shows.
    return {
        {"com.example.browser", namedState("Browser", true, "/opt/d/browser")},
        {"helper.one|com.example.browser", namedState("Browser Helper", true, "/opt/d/h1")},
        {"helper.two|com.example.browser", namedState("Browser GPU", false, "/opt/d/h2")},
        {"com.example.chat", namedState("Chat", false, "/opt/a/chat")},
        {"com.example.mail", namedState("Mail", true, "/opt/c/mail")},
        {"com.example.notes", namedState("Notes", true, "/opt/b/notes")},
    };
}

// Reads the top rows alone, through the empty parent; helpers below an application are not listed.
std::vector<std::string> shownNames(const ApplicationStateItemModel& model) {
    std::vector<std::string> names;
    for (int row = 0; row < model.rowCount(); ++row) names.push_back(model.index(row, 0).data().toString().toStdString());
    return names;
}

class ApplicationStateItemModelTest : public ::testing::Test {
protected:
    ApplicationStateItemModelTest() {
        model.setStates(modelTestStates());
        model.sort(ApplicationStateItemModel::nameColumn, Qt::AscendingOrder);
    }
    ApplicationStateItemModel model;
    // Declared after the model, so it is built later and destroyed earlier. It is already attached
    // when the constructor body fills and sorts the model, which means those steps are watched as
    // well.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(ApplicationStateItemModelTest, AReSortMovesTheRowsAndKeptIndexesFollowThem) {
    const struct {
        const char* name;
        int column;
        Qt::SortOrder order;
        std::vector<std::string> rows;
    } cases[] = {
        {"by name, down", ApplicationStateItemModel::nameColumn, Qt::DescendingOrder, {"Notes", "Mail", "Chat", "Browser"}},
        {"by location", ApplicationStateItemModel::pathColumn, Qt::AscendingOrder, {"Chat", "Notes", "Mail", "Browser"}},
        {"by access: allowed first, then by name", ApplicationStateItemModel::accessColumn, Qt::AscendingOrder,
         {"Browser", "Mail", "Notes", "Chat"}},
        {"by name again", ApplicationStateItemModel::nameColumn, Qt::AscendingOrder, {"Browser", "Chat", "Mail", "Notes"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two kinds of index are kept: one in a column other than the first, to see that the
        // column survives, and one of a helper, whose own row stays under a parent that moves.
        // Both are taken anew for each case, which starts from the order the last one left.
        const QPersistentModelIndex mail = model.indexOf("com.example.mail", ApplicationStateItemModel::pathColumn);
        const QPersistentModelIndex helper = model.indexOf("helper.two|com.example.browser");
        ASSERT_TRUE(mail.isValid() && helper.isValid());
        // A reset would drop the persistent indexes, so there must be none; a sort is announced by
        // exactly one layout change.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
        model.sort(c.column, c.order);
        EXPECT_EQ(shownNames(model), c.rows);
        EXPECT_EQ(resets.count(), 0);
        EXPECT_EQ(layouts.count(), 1);
        EXPECT_EQ(QModelIndex(mail), model.indexOf("com.example.mail", ApplicationStateItemModel::pathColumn));
        EXPECT_EQ(QModelIndex(helper), model.indexOf("helper.two|com.example.browser"));
        EXPECT_EQ(helper.parent(), model.indexOf("com.example.browser"));
    }
}

// The cases run in order, each from the rows the one before left. The counts are signals, one for
// each run of neighbouring rows, not rows: going from Chat alone to all four inserts Browser
// before it and Mail with Notes after it, two signals for three rows. The term " CH " finds Chat,
// so case and outer spaces do not count. Every path and id holds an "o", yet "o" leaves Chat and
// Mail out: they are not searched.
TEST_F(ApplicationStateItemModelTest, ASearchRemovesAndInsertsRowsAndLeavesTheOthers) {
    const struct {
        const char* typed;
        std::vector<std::string> rows;
        int removed, inserted;
    } cases[] = {
        {"a", {"Chat", "Mail"}, 2, 0},                     // two runs out: Browser, then Notes
        {" CH ", {"Chat"}, 1, 0},
        {"", {"Browser", "Chat", "Mail", "Notes"}, 0, 2},  // two runs in: before Chat and after it
        {"o", {"Browser", "Notes"}, 1, 0},                 // Chat and Mail out in one run
        {"gpu", {"Browser"}, 1, 0},                        // a helper's name keeps its application
        {"nothing like it", {}, 1, 0},
        {"", {"Browser", "Chat", "Mail", "Notes"}, 0, 1},  // all back in one run
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        // Taken before the search, while all the rows that may leave are still there.
        std::vector<QPersistentModelIndex> kept;
        for (int row = 0; row < model.rowCount(); ++row) kept.emplace_back(model.index(row, 0));
        model.setSearch(QString::fromUtf8(c.typed));
        EXPECT_EQ(shownNames(model), c.rows);
        EXPECT_EQ(resets.count(), 0);
        EXPECT_EQ(removed.count(), c.removed);
        EXPECT_EQ(inserted.count(), c.inserted);
        // A row that stays keeps a valid index that still names it.
        for (const auto& index : kept) {
            // The index of a row that was searched away becomes invalid when the row is removed,
            // so it has nothing to compare.
            if (!index.isValid()) continue;
            EXPECT_EQ(QModelIndex(index), model.indexOf(model.rowAt(index)->id));
        }
    }
}

// A row made above a state without a parent state shows the application and no switch: the
// profile has no state for it to change, and ticking it would write nothing.
TEST(ApplicationStateRowsMadeForDisplay, ShowTheApplicationWithoutASwitch) {
    ApplicationStateItemModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    std::vector<std::string> toggled;
    // Records what reaches the handler. Returning true accepts the change, and setData() then
    // reports success.
    model.setToggleHandler([&](const std::string& id, bool) {
        toggled.push_back(id);
        return true;
    });
    // The first argument holds the profile's states, here a helper without its application. The
    // second offers a state used for display only, from which the row above the helper takes its
    // name and path.
    model.setStates({{"helper|com.example.game", namedState("Game Helper", false, "/opt/g/helper")}},
                    {{"com.example.game", namedState("Game", true, "/opt/g/game")}});
    ASSERT_EQ(model.rowCount(), 1);
    const QModelIndex parent = model.index(0, ApplicationStateItemModel::nameColumn);
    EXPECT_EQ(parent.data().toString(), QStringLiteral("Game"));
    EXPECT_EQ(model.index(0, ApplicationStateItemModel::pathColumn).data().toString(), QStringLiteral("/opt/g/game"));
    // The display state says enabled, but the access column does not repeat it: the profile itself
    // has no setting for this application.
    EXPECT_EQ(model.index(0, ApplicationStateItemModel::accessColumn).data().toString(), QStringLiteral("Not set"));
    EXPECT_FALSE(parent.data(Qt::CheckStateRole).isValid());
    EXPECT_FALSE(model.flags(parent).testFlag(Qt::ItemIsUserCheckable));
    // The change is turned down before the handler is called; the list at the end holds the helper
    // alone.
    EXPECT_FALSE(model.setData(parent, Qt::Checked, Qt::CheckStateRole));

    ASSERT_EQ(model.rowCount(parent), 1);
    const QModelIndex child = model.index(0, ApplicationStateItemModel::nameColumn, parent);
    EXPECT_EQ(child.data().toString(), QStringLiteral("Game Helper"));
    EXPECT_EQ(child.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
    EXPECT_TRUE(model.flags(child).testFlag(Qt::ItemIsUserCheckable));
    // The helper has a state in the profile, so its switch works, and the handler gets the full id
    // with the part after the bar.
    EXPECT_TRUE(model.setData(child, Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(toggled, std::vector<std::string>{"helper|com.example.game"});
}

// The same rules seen from a real view. QTreeView keeps its selection, current row and opened rows
// by persistent index, so they last only while the model moves, inserts and removes rows; a reset
// would clear them all.
TEST(ApplicationStateOutline, SelectionAndOpenedRowsSurviveSortAndSearch) {
    ApplicationStateItemModel model;
    model.setStates(modelTestStates());
    QTreeView outline;
    outline.setModel(&model);
    // With sorting enabled, sortByColumn() makes the view call sort() on the model, the path a
    // click on a header takes.
    outline.setSortingEnabled(true);
    outline.sortByColumn(ApplicationStateItemModel::nameColumn, Qt::AscendingOrder);
    outline.show();
    outline.expand(model.indexOf("com.example.browser"));
    outline.selectionModel()->setCurrentIndex(model.indexOf("com.example.mail"),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    outline.sortByColumn(ApplicationStateItemModel::nameColumn, Qt::DescendingOrder);
    EXPECT_EQ(outline.currentIndex(), model.indexOf("com.example.mail"));
    EXPECT_TRUE(outline.selectionModel()->isSelected(model.indexOf("com.example.mail")));
    EXPECT_TRUE(outline.isExpanded(model.indexOf("com.example.browser")));

    // Of the four applications only Mail contains "ma", so the rows around the current one go.
    // Browser goes too, which is why its opened state is not looked at again.
    model.setSearch(QStringLiteral("ma"));
    EXPECT_EQ(outline.currentIndex(), model.indexOf("com.example.mail"));
    EXPECT_TRUE(outline.selectionModel()->isSelected(model.indexOf("com.example.mail")));
}

}  // namespace
}  // namespace kestovar::ui
