// The tray icon's context menu offscreen, on a real status model with the user
// defaults in a temporary home: its entries as a user reads them, the commands,
// the sort entries that follow and set the list's order, and the debug entry
// that only Shift or the flag brings out.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <algorithm>

#include "app/calendar/Calendar.h"
#include "app/model/PresentationAppTreeModel.h"
#include "app/model/PresentationRootBundle.h"
#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/frame/status/TrayMenu.h"
#include "shared/settings/Keys.h"
#include "tests/app/ui/frame/status/StatusTestEnvironment.h"
#include "tests/app/ui/support/UiTestSupport.h"
#include "tests/platform/defaults/DefaultsTestSupport.h"

namespace kestovar::ui {
namespace {

class TrayMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        presentation = PresentationAppTreeModel::make(DispatchQueue::main(), std::make_shared<PresentationRootBundle>());
        UiStatusModel::Services services;
        // The completion is never called, so a request to change the filter would stay unanswered
        // here.
        services.setFilter = [](bool, ContentFilterClient::Completion<bool>) {};
        services.calendar = Calendar::fixed("UTC");
        uiModel = UiStatusModel::make(presentation, services);
        // Lets the models finish what their creation queued before a test reads them.
        test::processAll();
    }
    void TearDown() override {
        // Taken down in reverse order of creation, because the menu was built on the status model
        // and that one on the presentation model. The last processAll runs what they left behind.
        menu.reset();
        uiModel.reset();
        presentation.reset();
        test::processAll();
    }

    TrayMenuActions recordingActions(bool withDebugWindow = true) {
        TrayMenuActions actions;
        actions.showAbout = [this] { calls.push_back("about"); };
        actions.showPreferences = [this] { calls.push_back("preferences"); };
        actions.showHelp = [this] { calls.push_back("help"); };
        // Left empty, this action tells the menu that there is no debug window to open.
        if (withDebugWindow) actions.showDebugWindow = [this] { calls.push_back("debug"); };
        actions.quit = [this] { calls.push_back("quit"); };
        return actions;
    }
    void makeMenu(bool withDebugWindow = true) {
        // The lambda reads shiftHeld each time it is asked, so a test can press or release Shift
        // after the menu exists. A second call replaces the earlier menu.
        menu = std::make_unique<TrayMenu>(uiModel, recordingActions(withDebugWindow), [this] { return shiftHeld; });
    }
    // Opens the menu as the tray does and reads its visible entries; "-" for a separator.
    std::vector<std::string> openedRows() {
        // The menu has to be opened before reading, because the opening decides which entries are
        // visible.
        menu->popup(QPoint(0, 0));
        test::processAll();
        std::vector<std::string> rows;
        for (QAction* action : menu->actions())
            if (action->isVisible()) rows.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        menu->hide();
        test::processAll();
        return rows;
    }
    // Joins the texts of all checked entries, so two checked at once would read as "Data
    // usage,Name" and fail the comparison with a single name.
    std::string checkedSort() const {
        std::string checked;
        for (QAction* action : menu->sortMenu()->actions())
            if (action->isChecked()) checked += (checked.empty() ? "" : ",") + action->text().toStdString();
        return checked;
    }

    test::UiClock time;
    std::shared_ptr<PresentationAppTreeModel> presentation;
    std::shared_ptr<UiStatusModel> uiModel;
    std::unique_ptr<TrayMenu> menu;
    std::vector<std::string> calls;
    bool shiftHeld = false;
};

TEST_F(TrayMenuTest, OffersTheApplicationsCommandsAndTheSortOrderWithoutTheDebugEntry) {
    // Null stands for a flag that is not set, so a value from the shell that runs the tests cannot
    // bring out the debug entry.
    kestovar::testing::ScopedEnv flag(TrayMenu::kDebugWindowVariable, nullptr);
    // A debug window is available here, so its missing entry is due to Shift and the flag alone.
    makeMenu();
    EXPECT_EQ(openedRows(), (std::vector<std::string>{"About…", "Settings…", "-", "Sort apps by", "-", "Help", "-",
                                                      "Quit"}));
    std::vector<std::string> sortRows;
    for (QAction* action : menu->sortMenu()->actions()) sortRows.push_back(action->text().toStdString());
    EXPECT_EQ(sortRows, (std::vector<std::string>{"Data usage", "Name", "Last activity", "State then usage"}));
}

TEST_F(TrayMenuTest, EachCommandReachesItsAction) {
    makeMenu();
    // The actions are triggered directly, without opening the menu first.
    const std::pair<QAction*, const char*> commands[] = {{menu->aboutAction(), "about"},
                                                         {menu->settingsAction(), "preferences"},
                                                         {menu->helpAction(), "help"},
                                                         {menu->debugAction(), "debug"},
                                                         {menu->quitAction(), "quit"}};
    for (const auto& [action, expected] : commands) {
        // Emptied each time, so the comparison shows that the command ran exactly once and that no
        // other ran with it.
        calls.clear();
        action->trigger();
        test::processAll();
        EXPECT_EQ(calls, std::vector<std::string>{expected});
    }
}

// Checks both directions: an order set on the model moves the check mark, and a triggered entry
// changes the model, the stored setting and the mark together.
TEST_F(TrayMenuTest, TheSortEntriesFollowTheListsOrderAndChooseIt) {
    uiModel->setSortOrder(AppSortOrder::name);
    makeMenu();
    EXPECT_EQ(checkedSort(), "Name") << "the order set before the menu existed";
    uiModel->setSortOrder(AppSortOrder::stateThenUsage);
    test::processAll();
    EXPECT_EQ(checkedSort(), "State then usage") << "an order chosen in the popover";

    // Each choice differs from the one before it, starting from stateThenUsage set above, so no
    // step can pass merely because the order was already right.
    const std::pair<AppSortOrder, const char*> choices[] = {{AppSortOrder::lastActivity, "Last activity"},
                                                            {AppSortOrder::dataUsage, "Data usage"},
                                                            {AppSortOrder::name, "Name"},
                                                            {AppSortOrder::stateThenUsage, "State then usage"}};
    for (const auto& [order, text] : choices) {
        menu->sortAction(order)->trigger();
        test::processAll();
        EXPECT_EQ(uiModel->sortOrder().get(), order) << text;
        // The choice must also reach the settings store, not only the running model.
        EXPECT_EQ(keys::applicationSorting().read(), order) << text;
        EXPECT_EQ(checkedSort(), text);
    }
    // Choosing the checked entry again keeps it checked (an exclusive group never unchecks).
    menu->sortAction(AppSortOrder::stateThenUsage)->trigger();
    test::processAll();
    EXPECT_EQ(checkedSort(), "State then usage");
}

// The entry needs a debug window, and besides that Shift or a flag of exactly "1". The values "0"
// and "yes" do not count, and the last row shows that Shift and the flag together bring out
// nothing without a window.
TEST_F(TrayMenuTest, TheDebugEntryShowsOnlyWithShiftHeldOrTheFlagSet) {
    struct Case {
        const char* name;
        bool shift;
        const char* flag;
        bool debugWindowAvailable;
        bool shown;
    };
    const Case cases[] = {
        {"nothing held or set", false, nullptr, true, false},
        {"Shift held", true, nullptr, true, true},
        {"flag 1", false, "1", true, true},
        {"flag 0", false, "0", true, false},
        {"flag yes", false, "yes", true, false},
        {"Shift held without a debug window", true, "1", false, false},
    };
    for (const Case& c : cases) {
        // The flag stays set until the end of the round, so it covers both openings of the menu.
        kestovar::testing::ScopedEnv flag(TrayMenu::kDebugWindowVariable, c.flag);
        shiftHeld = c.shift;
        makeMenu(c.debugWindowAvailable);
        const auto rows = openedRows();
        // Counting, where a search would do, also catches an entry that appears twice.
        EXPECT_EQ(std::count(rows.begin(), rows.end(), "Models…"), c.shown ? 1 : 0) << c.name;
        // The next opening decides again.
        shiftHeld = false;
        const auto again = openedRows();
        // With Shift released only the flag can still show the entry: the row with Shift held goes
        // from one entry to none, the row with flag 1 keeps it. The null test comes first because
        // a std::string must not be built from a null pointer.
        const bool flagOn = c.flag && std::string(c.flag) == "1" && c.debugWindowAvailable;
        EXPECT_EQ(std::count(again.begin(), again.end(), "Models…"), flagOn ? 1 : 0) << c.name << ", reopened";
    }
}

// Where the menu is drawn here, every separator shows as a line on a light and on a dark menu alike.
TEST_F(TrayMenuTest, TheSeparatorsShowOnALightAndOnADarkMenu) {
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        const char* name = appearance == Appearance::dark ? "dark" : "light";
        makeMenu();
        // Set on the menu alone, so the application's palette stays as it is for other tests.
        menu->setPalette(appearancePalette(appearance));
        menu->popup(QPoint(0, 0));
        test::processAll();
        const QImage picture = menu->grab().toImage();
        int separators = 0;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator() || !action->isVisible()) continue;
            ++separators;
            // The strongest line across the middle of the separator's space.
            const QRect space = menu->actionGeometry(action);
            // The top pixel of the separator's space, in the middle column, serves as the ground
            // that the rest of the column is measured against.
            const QColor ground = picture.pixelColor(space.center().x(), space.top());
            // Two equal colours have a contrast of 1, so a separator drawn in the colour of the
            // ground stays at 1 and misses the required 1.6.
            double strongest = 1;
            for (int y = space.top(); y <= space.bottom(); ++y)
                strongest = std::max(strongest, contrastRatio(picture.pixelColor(space.center().x(), y), ground));
            EXPECT_GE(strongest, 1.6) << name << ": a separator as faint as the ground";
        }
        // Without this count the loop would also pass on a menu with no visible separators; three
        // matches the "-" rows of the first test.
        EXPECT_EQ(separators, 3) << name;
        menu->hide();
        test::processAll();
    }
}

}  // namespace
}  // namespace kestovar::ui
