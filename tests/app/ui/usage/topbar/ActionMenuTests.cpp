// The action menu on a real status model over a real presentation tree, with
// the user defaults in a temporary home: its rows in each state, the sort and
// view choices, private mode, the commands and their shortcuts with the menu
// closed, and the support page kept on https.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/usage/topbar/ActionMenu.h"
#include "platform/log/Log.h"
#include "shared/settings/Keys.h"
#include "tests/app/ui/usage/support/UsageTestModel.h"

namespace kestovar::ui {
namespace {

using T = TrafficCounterType;

// Puts a real ActionMenu on the fixture's status model, in a shown window of its own. The
// application's actions are replaced by lambdas that append a word to calls, so a test triggers an
// entry or presses a key and then compares calls, the stored defaults or the model's values. The
// two sinks count assignments, which lets a test tell a choice that wrote nothing from one that
// wrote the same value again.
class ActionMenuTest : public test::UsageModelFixture {
protected:
    ActionMenuTest() {
        PopoverActions actions;
        actions.showAbout = [this] { calls.push_back("about"); };
        actions.showPreferences = [this](std::optional<std::string> pane, std::optional<std::int64_t> profile) {
            calls.push_back("preferences");
            preferencesPane = pane;
            preferencesProfile = profile;
        };
        actions.showHelp = [this] { calls.push_back("help"); };
        actions.openUrl = [this](const std::string& url) { calls.push_back("open " + url); };
        actions.quit = [this] { calls.push_back("quit"); };
        // In a window of its own, as in the popover: the shortcuts need the window to have the keyboard.
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        // Adding the button to the layout makes the window its parent, so the window deletes it
        // and the raw pointer must not be used after window.reset().
        menuButton = new ActionMenu(uiModel, actions);
        layout->addWidget(menuButton);
        window->resize(120, 60);
        window->show();
        window->activateWindow();
        test::processAll();
        sortSink = uiModel->sortOrder().publisher().sink([this](AppSortOrder) { ++sortAssignments; });
        viewSink = uiModel->trafficView().publisher().sink([this](TrafficViewType) { ++viewAssignments; });
        // Drops whatever subscribing itself delivered, so the counts in a test body start from
        // zero.
        sortAssignments = viewAssignments = 0;
    }
    // Runs before the base destructor, so the button is gone while the status model it was built
    // on still exists. The sinks are cancelled first because they write to counters in this
    // object.
    ~ActionMenuTest() override {
        sortSink.cancel();
        viewSink.cancel();
        window.reset();
        test::processAll();
    }

    // The rows of the open menu as a user reads them; "-" for a separator.
    std::vector<std::string> openMenuRows() {
        // popup() returns at once, whereas exec() would hold the test in the menu's own event loop
        // until the menu closed.
        QMenu* menu = menuButton->actionMenu();
        menu->popup(menuButton->mapToGlobal(QPoint(0, menuButton->height())));
        test::processAll();
        std::vector<std::string> rows;
        for (QAction* action : menu->actions()) rows.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        return rows;
    }
    void closeMenu() {
        menuButton->actionMenu()->hide();
        test::processAll();
    }
    // The key goes to the window and not to the button or the menu, so an action can only be
    // reached through its shortcut.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QTest::keyClick(window.get(), key, modifiers);
        test::processAll();
    }
    // Takes the first action whose text matches exactly. A miss is reported with ADD_FAILURE
    // because the ASSERT macros cannot be used in a function that returns a value.
    QAction* item(QMenu* menu, const std::string& text) const {
        for (QAction* action : menu->actions())
            if (action->text().toStdString() == text) return action;
        ADD_FAILURE() << "no item " << text;
        return nullptr;
    }
    QMenu* submenu(ActionMenuRow row) const { return menuButton->action(row)->menu(); }
    // Joins the texts of all checked items with commas. Comparing the result with a single text
    // therefore also proves exclusivity: two checks would read "Name,Last activity", and none
    // would read as an empty string.
    std::string checkedIn(QMenu* menu) const {
        std::string checked;
        for (QAction* action : menu->actions())
            if (action->isChecked()) checked += (checked.empty() ? "" : ",") + action->text().toStdString();
        return checked;
    }

    std::unique_ptr<QWidget> window;
    ActionMenu* menuButton = nullptr;
    std::vector<std::string> calls;
    // Both start with a value, so a test that finds nullopt knows that the action ran and passed
    // nothing, not that it was never called.
    std::optional<std::string> preferencesPane = "unset";
    std::optional<std::int64_t> preferencesProfile = -1;
    int sortAssignments = 0;
    int viewAssignments = 0;
    Cancellable sortSink;
    Cancellable viewSink;
};

// Eight labelled rows and three separators: the menu without "Reset counter".
const std::vector<std::string> kElevenRows = {"About…",       "Settings…", "-",       "Sort apps by", "View", "Private mode",
                                              "-",            "Help",      "Support", "-",            "Quit"};

TEST_F(ActionMenuTest, TheMenuHasResetCounterOnlyWhileMonitoringLiveWithFilteringOff) {
    std::vector<std::string> twelveRows = kElevenRows;
    // Index 5 is "Private mode", so the extra row lands between "View" and "Private mode" and the
    // list grows to twelve.
    twelveRows.insert(twelveRows.begin() + 5, "Reset counter");
    struct Case {
        bool filterOn;
        T report;
        const std::vector<std::string>* rows;
    };
    // Either condition alone is not enough: live monitoring with the filter on gives eleven rows,
    // and so does the filter off with a daily report. The last case repeats the first to show that
    // the row comes back after it has been absent.
    const Case cases[] = {
        {false, T::liveMonitor, &twelveRows}, {true, T::liveMonitor, &kElevenRows}, {false, T::todayAll, &kElevenRows},
        {false, T::today, &kElevenRows},      {true, T::monthAll, &kElevenRows},    {false, T::liveMonitor, &twelveRows},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.filterOn ? "filter on, " : "filter off, ") + std::string(description(c.report)));
        setFilterOn(c.filterOn);
        uiModel->setSelectedReportPeriod(c.report);
        EXPECT_EQ(openMenuRows(), *c.rows);
        closeMenu();
    }
}

// Every separator shows as a line on a light and on a dark menu alike, as the tray menu's do.
TEST_F(ActionMenuTest, TheSeparatorsShowOnALightAndOnADarkMenu) {
    // Both palettes go on the same menu in turn, and the menu is opened after each change so that
    // its actions have a laid out geometry when the picture is taken.
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        const char* name = appearance == Appearance::dark ? "dark" : "light";
        QMenu* menu = menuButton->actionMenu();
        menu->setPalette(appearancePalette(appearance));
        openMenuRows();
        const QImage picture = menu->grab().toImage();
        int separators = 0;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator()) continue;
            ++separators;
            // The strongest line across the middle of the separator's space.
            const QRect space = menu->actionGeometry(action);
            // The top pixel of the separator's space stands for the menu's ground; the line is
            // expected further down.
            const QColor ground = picture.pixelColor(space.center().x(), space.top());
            // 1 is the ratio of two equal colours, so a separator that paints nothing stays at 1
            // and misses the 1.6 below. Scanning every row of the space means the exact height of
            // the line does not matter.
            double strongest = 1;
            for (int y = space.top(); y <= space.bottom(); ++y)
                strongest = std::max(strongest, contrastRatio(picture.pixelColor(space.center().x(), y), ground));
            EXPECT_GE(strongest, 1.6) << name << ": a separator as faint as the ground";
        }
        // Without this count the test would pass on a menu that had no separators at all.
        EXPECT_EQ(separators, 3) << name;
        closeMenu();
    }
}

// The rows are read straight from the open menu's actions the second time, because openMenuRows()
// would pop the menu up again and could hide a menu that only updates on opening.
TEST_F(ActionMenuTest, TurningFilteringOnWhileTheMenuIsOpenRemovesResetCounter) {
    setFilterOn(false);
    uiModel->setSelectedReportPeriod(T::liveMonitor);
    ASSERT_EQ(openMenuRows().size(), 12u);
    setFilterOn(true);
    std::vector<std::string> rows;
    for (QAction* action : menuButton->actionMenu()->actions())
        rows.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    EXPECT_EQ(rows, kElevenRows);
    closeMenu();
}

TEST_F(ActionMenuTest, ResetCounterAsksForTheLiveCounterToBeReset) {
    setFilterOn(false);
    uiModel->setSelectedReportPeriod(T::liveMonitor);
    openMenuRows();
    // Cleared after the menu has opened, so the single request counted below can only come from
    // the trigger or from closing the menu.
    requests.clear();
    item(menuButton->actionMenu(), "Reset counter")->trigger();
    closeMenu();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].resetLive, std::optional<bool>(true));
    // Comparing with a request in which only resetLive was set proves that the entry asks for
    // nothing else besides the reset.
    UserActivationRequest onlyReset;
    onlyReset.resetLive = true;
    EXPECT_EQ(requests[0], onlyReset);
}

TEST_F(ActionMenuTest, TheSortShortcutsWorkWithTheMenuClosed) {
    ASSERT_EQ(uiModel->sortOrder().get(), AppSortOrder::dataUsage);
    ASSERT_FALSE(menuButton->actionMenu()->isVisible());
    // Data usage is the order at the start, so its key comes last. Pressed first, it would choose
    // what is already selected and the count at the end would be 3 instead of 4.
    const std::pair<Qt::Key, std::pair<AppSortOrder, const char*>> steps[] = {
        {Qt::Key_1, {AppSortOrder::name, "Name"}},
        {Qt::Key_2, {AppSortOrder::lastActivity, "Last activity"}},
        {Qt::Key_3, {AppSortOrder::stateThenUsage, "State then usage"}},
        {Qt::Key_0, {AppSortOrder::dataUsage, "Data usage"}},
    };
    for (const auto& [key, expected] : steps) {
        SCOPED_TRACE(expected.second);
        press(key, Qt::ControlModifier | Qt::AltModifier);
        EXPECT_EQ(uiModel->sortOrder().get(), expected.first);
        EXPECT_EQ(keys::applicationSorting().read(), expected.first);
        EXPECT_EQ(checkedIn(submenu(ActionMenuRow::sortBy)), expected.second);
    }
    // One assignment for each of the four presses, although each press changes both the stored
    // default and the model: the two do not echo each other into a second assignment.
    EXPECT_EQ(sortAssignments, 4);
}

TEST_F(ActionMenuTest, ChoosingTheSortOrderOrViewAlreadySelectedWritesNothing) {
    uiModel->setSortOrder(AppSortOrder::name);
    uiModel->setTrafficView(TrafficViewType::lastActivity);
    // The two setters above may have counted as assignments themselves, so counting starts again
    // here.
    sortAssignments = viewAssignments = 0;
    // Ctrl+Alt+1 is the shortcut for "Name", so the sort order is chosen again both by key and by
    // menu item, and the view by menu item.
    press(Qt::Key_1, Qt::ControlModifier | Qt::AltModifier);
    item(submenu(ActionMenuRow::sortBy), "Name")->trigger();
    item(submenu(ActionMenuRow::view), "Last activity time")->trigger();
    test::processAll();
    EXPECT_EQ(sortAssignments, 0);
    EXPECT_EQ(viewAssignments, 0);
    // The selected item stays checked.
    EXPECT_EQ(checkedIn(submenu(ActionMenuRow::sortBy)), "Name");
    EXPECT_EQ(checkedIn(submenu(ActionMenuRow::view)), "Last activity time");
}

TEST_F(ActionMenuTest, TheViewChoiceSetsTheRowsIndicationAndStoresIt) {
    EXPECT_EQ(checkedIn(submenu(ActionMenuRow::view)), "No indications");
    // "No indications" is the choice at the start and comes last here, so every step is a real
    // change.
    const std::pair<const char*, TrafficViewType> choices[] = {{"Bandwidth (combined)", TrafficViewType::bandwidthCombined},
                                                               {"Bandwidth (separate)", TrafficViewType::bandwidthSeparate},
                                                               {"Last activity time", TrafficViewType::lastActivity},
                                                               {"No indications", TrafficViewType::none}};
    for (const auto& [text, view] : choices) {
        SCOPED_TRACE(text);
        item(submenu(ActionMenuRow::view), text)->trigger();
        test::processAll();
        EXPECT_EQ(uiModel->trafficView().get(), view);
        EXPECT_EQ(keys::trafficViewType().read(), view);
        EXPECT_EQ(checkedIn(submenu(ActionMenuRow::view)), text);
    }
}

// The two changes take different routes: the sort order is written to the stored default behind
// the model's back, the view is set on the model. The checks must follow both.
TEST_F(ActionMenuTest, TheChecksFollowChoicesMadeElsewhere) {
    keys::applicationSorting().write(AppSortOrder::lastActivity);
    uiModel->setTrafficView(TrafficViewType::bandwidthSeparate);
    test::processAll();
    EXPECT_EQ(checkedIn(submenu(ActionMenuRow::sortBy)), "Last activity");
    EXPECT_EQ(checkedIn(submenu(ActionMenuRow::view)), "Bandwidth (separate)");
}

TEST_F(ActionMenuTest, PrivateModeFlipsTheDefaultAndTheModelFollows) {
    QAction* toggle = menuButton->action(ActionMenuRow::privateMode);
    ASSERT_FALSE(keys::privateMode().read());
    EXPECT_TRUE(toggle->isCheckable());
    EXPECT_FALSE(toggle->isChecked());  // off after a fresh installation
    // Three flips leave private mode on, so the write of false further down is a real change for
    // the check to follow.
    for (const bool expected : {true, false, true}) {
        toggle->trigger();
        test::processAll();
        EXPECT_EQ(keys::privateMode().read(), expected);
        EXPECT_EQ(uiModel->privateMode().get(), expected);
        EXPECT_EQ(toggle->isChecked(), expected);
    }
    // Set elsewhere (the detail views): the check follows the model.
    keys::privateMode().write(false);
    test::processAll();
    EXPECT_FALSE(toggle->isChecked());
}

// The entries are triggered without opening the menu. "Support" is left out because its address
// depends on a stored setting and has a test of its own.
TEST_F(ActionMenuTest, TheCommandsCallTheApplicationsActions) {
    item(menuButton->actionMenu(), "About…")->trigger();
    item(menuButton->actionMenu(), "Settings…")->trigger();
    item(menuButton->actionMenu(), "Help")->trigger();
    item(menuButton->actionMenu(), "Quit")->trigger();
    EXPECT_EQ(calls, (std::vector<std::string>{"about", "preferences", "help", "quit"}));
    // Neither a pane nor a profile to preselect.
    EXPECT_EQ(preferencesPane, std::nullopt);
    EXPECT_EQ(preferencesProfile, std::nullopt);
}

TEST_F(ActionMenuTest, TheShortcutsWorkWithTheMenuClosed) {
    const std::pair<std::pair<Qt::Key, Qt::KeyboardModifiers>, const char*> shortcuts[] = {
        {{Qt::Key_Comma, Qt::ControlModifier}, "preferences"},
        {{Qt::Key_F1, Qt::NoModifier}, "help"},
        {{Qt::Key_Q, Qt::ControlModifier}, "quit"},
    };
    for (const auto& [key, call] : shortcuts) {
        SCOPED_TRACE(call);
        // Emptied for each key, so the comparison below also fails when one press calls its action
        // twice or sets off another one.
        calls.clear();
        ASSERT_FALSE(menuButton->actionMenu()->isVisible());
        press(key.first, key.second);
        EXPECT_EQ(calls, std::vector<std::string>{call});
    }
    // The keys belong to the actions themselves, so the menu can show them beside the entries.
    EXPECT_EQ(menuButton->action(ActionMenuRow::settings)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(menuButton->action(ActionMenuRow::help)->shortcut(), QKeySequence(Qt::Key_F1));
    EXPECT_EQ(menuButton->action(ActionMenuRow::quit)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
}

// A screen reader reaches each entry as a child of the menu's accessible interface and presses it: every
// choice is stored and shown, and every command called, as by a click.
TEST_F(ActionMenuTest, EveryEntryActsThroughAScreenReadersPress) {
    // Filtering off and live monitoring are what put "Reset counter" in the menu, and one of the
    // entries below presses it.
    setFilterOn(false);
    uiModel->setSelectedReportPeriod(T::liveMonitor);
    ASSERT_FALSE(keys::privateMode().read());
    // Finds the entry by its accessible name and presses it through the action interface, never
    // through QAction. The ASSERT and FAIL macros return from this lambda only, so after a failure
    // the loop below still runs the entry's check and goes on to the next one.
    const auto pressEntry = [](QMenu* menu, const char* text) {
        QAccessibleInterface* accessibleMenu = QAccessible::queryAccessibleInterface(menu);
        ASSERT_NE(accessibleMenu, nullptr);
        for (int i = 0; i < accessibleMenu->childCount(); ++i) {
            QAccessibleInterface* entry = accessibleMenu->child(i);
            // A child may be null, so that is tested before its name is read.
            if (!entry || entry->text(QAccessible::Name) != QString::fromUtf8(text)) continue;
            ASSERT_NE(entry->actionInterface(), nullptr) << text;
            ASSERT_TRUE(entry->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()))
                << text;
            entry->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            test::processAll();
            // Leaves after the first match, so the FAIL below is reached only when no child had
            // the name.
            return;
        }
        FAIL() << "no entry " << text << " for a screen reader";
    };
    // The menus are given as functions, so each is looked up when its entry is pressed. Inside
    // this test the name main hides the fixture's queue.
    const auto main = [this] { return menuButton->actionMenu(); };
    // An empty string when nothing was called, so a check fails with a readable difference instead
    // of calling back() on an empty vector.
    const auto lastCall = [this] { return calls.empty() ? std::string() : calls.back(); };
    const auto sortBy = [this] { return submenu(ActionMenuRow::sortBy); };
    const auto view = [this] { return submenu(ActionMenuRow::view); };
    // The order matters, since the entries share one state: the first press of "Private mode"
    // turns it on and the second turns it off again. For "Support" only the start of the call is
    // compared, since rfind with position 0 matches nothing but a prefix.
    const struct {
        std::function<QMenu*()> menu;
        const char* entry;
        std::function<void()> check;
    } entries[] = {
        {main, "Private mode",
         [&] {
             EXPECT_TRUE(keys::privateMode().read());
             EXPECT_TRUE(menuButton->action(ActionMenuRow::privateMode)->isChecked());
         }},
        {main, "Private mode",
         [&] {
             EXPECT_FALSE(keys::privateMode().read());
             EXPECT_FALSE(menuButton->action(ActionMenuRow::privateMode)->isChecked());
         }},
        {sortBy, "Name",
         [&] {
             EXPECT_EQ(keys::applicationSorting().read(), AppSortOrder::name);
             EXPECT_EQ(checkedIn(sortBy()), "Name");
         }},
        {sortBy, "Last activity",
         [&] {
             EXPECT_EQ(keys::applicationSorting().read(), AppSortOrder::lastActivity);
             EXPECT_EQ(checkedIn(sortBy()), "Last activity");
         }},
        {view, "Bandwidth (separate)",
         [&] {
             EXPECT_EQ(keys::trafficViewType().read(), TrafficViewType::bandwidthSeparate);
             EXPECT_EQ(checkedIn(view()), "Bandwidth (separate)");
         }},
        {main, "Reset counter",
         [&] {
             // Exactly one request, because requests is emptied just before the loop and none of
             // the presses before this one may add another.
             ASSERT_EQ(requests.size(), 1u);
             EXPECT_EQ(requests[0].resetLive, std::optional<bool>(true));
         }},
        {main, "About…", [&] { EXPECT_EQ(lastCall(), "about"); }},
        {main, "Settings…", [&] { EXPECT_EQ(lastCall(), "preferences"); }},
        {main, "Help", [&] { EXPECT_EQ(lastCall(), "help"); }},
        {main, "Support", [&] { EXPECT_EQ(lastCall().rfind("open https://", 0), 0u) << lastCall(); }},
        {main, "Quit", [&] { EXPECT_EQ(lastCall(), "quit"); }},
    };
    openMenuRows();
    requests.clear();
    for (const auto& e : entries) {
        SCOPED_TRACE(e.entry);
        pressEntry(e.menu(), e.entry);
        e.check();
    }
    closeMenu();
}

TEST_F(ActionMenuTest, SupportOpensTheSupportPageOverHttps) {
    struct Case {
        const char* configured;  // none: nothing stored
        const char* opened;
        bool refusalLogged;
    };
    // A plain https host is used and gets "/support" appended. An http address, or an https one
    // with a path and a query, is refused: the default page opens and the refusal is logged. With
    // nothing stored the default opens too, but that is no refusal and nothing is logged.
    const Case cases[] = {
        {nullptr, "https://kestovar.local/support", false},
        {"https://help.example.org", "https://help.example.org/support", false},
        {"http://help.example.org", "https://kestovar.local/support", true},
        {"https://help.example.org/elsewhere?x=1", "https://kestovar.local/support", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured ? c.configured : "nothing stored");
        if (c.configured)
            supportSiteKey().write(c.configured);
        else
            supportSiteKey().remove();
        // Made anew for each case, so a refusal logged in one case cannot satisfy or spoil the
        // next.
        LogCapture log;
        calls.clear();
        item(menuButton->actionMenu(), "Support")->trigger();
        EXPECT_EQ(calls, std::vector<std::string>{std::string("open ") + c.opened});
        EXPECT_EQ(log.contains("ActionMenu", "refused"), c.refusalLogged);
    }
}

TEST_F(ActionMenuTest, TheButtonIsASmallNamedImageThatOpensTheMenuAtOnce) {
    // With InstantPopup the menu opens on the press itself, without the delay of a tool button's
    // default mode.
    EXPECT_EQ(menuButton->popupMode(), QToolButton::InstantPopup);
    EXPECT_EQ(menuButton->menu(), menuButton->actionMenu());
    EXPECT_EQ(menuButton->maximumWidth(), 25);
    EXPECT_GE(menuButton->height(), 30);
    EXPECT_LE(menuButton->width(), 25);
    EXPECT_FALSE(menuButton->icon().isNull());
    EXPECT_TRUE(menuButton->text().isEmpty());
    // The button shows no text, so a screen reader depends on a name that is set separately.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(menuButton);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Action menu");
    // Every entry can be used whatever the state.
    for (QAction* action : menuButton->actionMenu()->actions()) {
        EXPECT_TRUE(action->isEnabled());
    }
}

TEST_F(ActionMenuTest, TheImageTakesTheTextColourOfItsSurroundings) {
    const QImage before = menuButton->icon().pixmap(16).toImage();
    QPalette palette = menuButton->palette();
    palette.setColor(QPalette::WindowText, QColor(200, 30, 30));
    menuButton->setPalette(palette);
    test::processAll();
    const QImage after = menuButton->icon().pixmap(16).toImage();
    // Images of different sizes compare as unequal, so without this check the next line could pass
    // with the colour unchanged.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_NE(after, before);
    // The centre dot is drawn in the surroundings' text colour.
    const QColor centre = after.pixelColor(after.width() / 2, after.height() / 2);
    // A tolerance of 3 leaves room for rounding in the painting: red may lie from 197 to 203,
    // green and blue from 27 to 33.
    EXPECT_NEAR(centre.red(), 200, 3);
    EXPECT_NEAR(centre.green(), 30, 3);
    EXPECT_NEAR(centre.blue(), 30, 3);
}

}  // namespace
}  // namespace kestovar::ui
