// The usage bar alone on a manual clock: the pointer brings the menu button
// in over 0.35 s (at once with reduce motion), the button is named after the
// active profile by id, and the menu reports choices without changing the bar.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QEnterEvent>
#include <QMenu>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/ui/frame/access/UniversalAccess.h"
#include "app/ui/usage/profile/ProfileProgressBar.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui {
namespace {

using test::processAll;

// Exercises the bar in a window beside a text field, with time moved by hand and the two callbacks
// recorded in chosen and preferencesClicks. Tests send pointer, key, accessibility or menu input,
// run the event queue, then read the bar's state back. Focus starts on the field, since keyboard
// focus on the bar would bring its button in by itself. The clock is declared before the window,
// so it is built earlier and destroyed later than the widgets.
class ProfileProgressBarTest : public ::testing::Test {
protected:
    ProfileProgressBarTest() {
        // A fresh instance for each test, so the reduce motion that one test turns on does not
        // reach the next.
        UniversalAccess::setShared(std::make_shared<UniversalAccess>(nullptr));
        // In a window with a text field that has the keyboard, as in the popover.
        auto* layout = new QVBoxLayout(&window);
        field = new QLineEdit;
        layout->addWidget(field);
        // Adding it to the window's layout makes the window its owner, so neither widget is
        // deleted by hand.
        bar = new ProfileProgressBar([this](std::int64_t id) { chosen.push_back(id); }, [this] { ++preferencesClicks; });
        layout->addWidget(bar);
        ProfileBarValues values;
        // The first list holds the profiles the menu offers, the second those a name can be looked
        // up in. Id 4 is only in the second, and 7 and 9 share a name, so a lookup by name or in
        // the wrong list shows up in the tests.
        values.profileList = {{{7, "Home"}, {9, "Home"}}, {{7, "Home"}, {9, "Home"}, {4, "Hidden"}}};
        values.progress = 0.5;
        values.selectableProfiles = true;
        values.selectedProfileId = 4;
        values.title = QString("Hidden");
        values.subTitle = QString("500 MB");
        values.warningThreshold = 0.7;
        values.alarmThreshold = 0.9;
        bar->setValues(values);
        window.resize(300, 80);
        window.show();
        QApplication::setActiveWindow(&window);
        field->setFocus();
        processAll();
    }
    ~ProfileProgressBarTest() override {
        UniversalAccess::setShared(std::make_shared<UniversalAccess>(nullptr));
    }

    // Sends the enter or leave event straight to the bar, so no real pointer is needed, and runs
    // the queue. It does not move the clock: a test must advance time itself to see the fade
    // progress.
    void pointer(bool inside) {
        if (inside) {
            const QPointF at(10, 9);
            QEnterEvent enter(at, at, bar->mapToGlobal(at));
            QApplication::sendEvent(bar, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(bar, &leave);
        }
        processAll();
    }

    test::UiClock time;
    QWidget window;
    QLineEdit* field = nullptr;
    ProfileProgressBar* bar = nullptr;
    std::vector<std::int64_t> chosen;
    int preferencesClicks = 0;
};

TEST_F(ProfileProgressBarTest, ThePointerEasesTheButtonInAndOutOnTheClock) {
    EXPECT_FALSE(bar->showButton());
    EXPECT_DOUBLE_EQ(bar->buttonOpacity(), 0);
    EXPECT_FALSE(bar->menuButton()->isVisible()) << "a hidden button takes no clicks";

    pointer(true);
    EXPECT_TRUE(bar->showButton());
    // 0.1 s lies inside the 0.35 s fade; the 0.3 s further down brings the total to 0.4 s, past
    // its end.
    time.advance(0.1);
    EXPECT_GT(bar->buttonOpacity(), 0);
    EXPECT_LT(bar->buttonOpacity(), 1) << "still on its way after 0.1 s";
    EXPECT_TRUE(bar->menuButton()->isVisible());
    time.advance(0.3);
    EXPECT_DOUBLE_EQ(bar->buttonOpacity(), 1);

    pointer(false);
    EXPECT_FALSE(bar->showButton());
    time.advance(0.1);
    EXPECT_GT(bar->buttonOpacity(), 0);
    time.advance(0.3);
    EXPECT_DOUBLE_EQ(bar->buttonOpacity(), 0);
    EXPECT_FALSE(bar->menuButton()->isVisible());
}

TEST_F(ProfileProgressBarTest, WithReduceMotionTheButtonComesAtOnce) {
    // No time is advanced in this test, so full opacity cannot come from a finished fade.
    UniversalAccess::shared().setReduceMotion(true);
    pointer(true);
    EXPECT_DOUBLE_EQ(bar->buttonOpacity(), 1);
    pointer(false);
    EXPECT_DOUBLE_EQ(bar->buttonOpacity(), 0);
}

TEST_F(ProfileProgressBarTest, TheButtonIsNamedAfterTheActiveProfileAndOpensTheMenu) {
    pointer(true);
    time.advance(0.4);
    // The active profile is not selectable, but it has a name among all profiles.
    EXPECT_EQ(bar->menuButton()->text(), "Hidden");
    EXPECT_EQ(bar->menuButton()->accessibleName(), "Hidden");

    bar->menuButton()->click();
    processAll();
    ASSERT_NE(bar->menu(), nullptr);
    ASSERT_TRUE(bar->menu()->isVisible());
    EXPECT_TRUE(bar->showButton()) << "the menu keeps the button while it is open";
    const auto shown = bar->menu()->actions();
    // Two selectable profiles, the separator and the preferences entry; id 4 is not offered.
    ASSERT_EQ(shown.size(), 4);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(shown[i]->text(), "Home");
        EXPECT_FALSE(shown[i]->isChecked()) << "the active profile is not in the list";
    }
    EXPECT_TRUE(shown[2]->isSeparator());
    // Entry 1 is the second Home, id 9, and entry 3 the preferences. Triggering an action directly
    // does not close the menu, so it is hidden by hand afterwards.
    shown[1]->trigger();
    shown[3]->trigger();
    bar->menu()->hide();
    processAll();
    EXPECT_EQ(chosen, std::vector<std::int64_t>{9});
    EXPECT_EQ(preferencesClicks, 1);
    EXPECT_EQ(bar->values().selectedProfileId, 4) << "the bar only reports";
}

TEST_F(ProfileProgressBarTest, TabBringsTheKeyboardAndTheButton) {
    ASSERT_TRUE(field->hasFocus());
    EXPECT_FALSE(bar->showButton());
    QTest::keyClick(field, Qt::Key_Tab);
    processAll();
    EXPECT_TRUE(bar->hasFocus());
    EXPECT_TRUE(bar->showButton()) << "without a pointer the keyboard needs to see the button";
    QTest::keyClick(bar, Qt::Key_Space);
    processAll();
    ASSERT_NE(bar->menu(), nullptr);
    EXPECT_TRUE(bar->menu()->isVisible());
    bar->menu()->hide();
    processAll();
    // Focus has to leave the bar before the button can go, as focus alone keeps it shown.
    field->setFocus();
    processAll();
    EXPECT_FALSE(bar->showButton());
}

TEST_F(ProfileProgressBarTest, KeysThatOpenTheMenu) {
    for (const auto key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Down}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(bar, &press);
        processAll();
        ASSERT_NE(bar->menu(), nullptr);
        EXPECT_TRUE(bar->menu()->isVisible()) << key;
        // Closed again each time, so that the next key has to open the menu itself.
        bar->menu()->hide();
        processAll();
    }
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QApplication::sendEvent(bar, &other);
    processAll();
    EXPECT_FALSE(bar->menu()->isVisible());
}

TEST_F(ProfileProgressBarTest, AScreenReaderFindsAMenuButtonNamedByTheProfileThatItCanPress) {
    // QAccessible keeps ownership of the interface, so the test does not delete it.
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(bar);
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->role(), QAccessible::ButtonMenu);
    EXPECT_EQ(access->text(QAccessible::Name), bar->accessibilityLabel());
    EXPECT_TRUE(access->text(QAccessible::Name).contains("Hidden"));
    QAccessibleActionInterface* actions = access->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    processAll();
    ASSERT_NE(bar->menu(), nullptr);
    EXPECT_TRUE(bar->menu()->isVisible());
    bar->menu()->hide();
    processAll();
}

TEST_F(ProfileProgressBarTest, NamesAreShownAsTheyStand) {
    ProfileBarValues values = bar->values();
    values.profileList = {{{1, "R&D"}}, {{1, "R&D"}}};
    // The id selected by the fixture, 4, is not in the new lists, so the selection moves to the
    // one profile there is.
    values.selectedProfileId = 1;
    bar->setValues(values);
    bar->openMenu();
    processAll();
    // An ampersand is doubled for the menu, so the entry reads "R&D" with no mnemonic.
    EXPECT_EQ(bar->menu()->actions().front()->text(), "R&&D");
    EXPECT_EQ(bar->menu()->actions().front()->iconText(), "R&D");
    bar->menu()->hide();
}

}  // namespace
}  // namespace kestovar::ui
