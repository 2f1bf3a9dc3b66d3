// The General pane on a temporary settings folder and sound theme: each
// control writes its setting, shows the stored one and follows changes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <functional>
#include <fstream>

#include "app/ui/frame/controls/menus/HelpButton.h"
#include "app/ui/preferences/general/GeneralPreferencesPane.h"
#include "app/ui/preferences/general/SoundTimeoutSlider.h"
#include "shared/settings/Keys.h"
#include "tests/app/ui/support/AccessibleActions.h"
#include "tests/app/ui/support/UiTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

namespace kestovar::ui::test {
namespace {

// Drives a real pane through clicks, keys and accessibility actions, and checks both the stored
// keys and what the controls show. The fixture builds a small sound theme, and makePane hands the
// pane an environment whose callbacks record opened help anchors and played sounds. Tests that
// need a stored value write it before makePane, so that the pane starts from it; later writes
// check that an open pane follows. Control events go the other way, from the widget to its key.
class GeneralPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto stereo = soundHome.path() / "share" / "sounds" / "freedesktop" / "stereo";
        std::filesystem::create_directories(stereo);
        // The stub content is enough because playing is replaced by a recorder, so no file is
        // decoded. The dotfile is there to be left out of the popup.
        for (const char* file : {"bell.oga", "complete.oga", ".secret.oga", "message.oga"})
            std::ofstream(stereo / file) << "OggS";
    }
    std::unique_ptr<GeneralPreferencesPane> makePane() {
        GeneralPaneEnvironment environment;
        // Both callbacks capture the fixture, so the pane must not outlive it; the tests hold the
        // pane in a local variable, which ends first.
        environment.openHelp = [this](const std::string& anchor) { helpOpened.push_back(anchor); };
        environment.playSound = [this](const ThemeSound& sound) { played.push_back(sound); };
        // Pointing the pane at the temporary theme keeps the sounds installed on the machine out
        // of the expected lists.
        environment.soundFolders = QStringList{QString::fromStdString((soundHome.path() / "share").string())};
        auto pane = std::make_unique<GeneralPreferencesPane>(std::move(environment));
        // The pane is shown and its pending events are run before a test touches it, because
        // focus, visibility and mouse positions depend on a finished layout.
        pane->show();
        processAll();
        return pane;
    }

    testing::TempDir soundHome;
    std::vector<std::string> helpOpened;
    std::vector<ThemeSound> played;
};

TEST_F(GeneralPaneTest, NamesItselfAndOpensItsHelpAnchor) {
    auto pane = makePane();
    EXPECT_EQ(pane->identifier(), QStringLiteral("GeneralPreferences"));
    EXPECT_EQ(pane->toolbarLabel(), QStringLiteral("General"));
    EXPECT_FALSE(pane->toolbarImage().isNull());
    // Equal minimum and maximum sizes mean that the user cannot resize the pane.
    EXPECT_EQ(pane->minimumSize(), pane->maximumSize());
    auto* help = pane->findChild<HelpButton*>();
    ASSERT_NE(help, nullptr);
    help->click();
    EXPECT_EQ(helpOpened, (std::vector<std::string>{"NotificationPreferences"}));
}

TEST_F(GeneralPaneTest, ListsTheThemesSoundsWithoutDotfiles) {
    auto pane = makePane();
    QStringList items;
    for (int i = 0; i < pane->soundPopup()->count(); ++i) items << pane->soundPopup()->itemText(i);
    // Words a user recognises, not file names.
    EXPECT_EQ(items, (QStringList{QStringLiteral("Bell"), QStringLiteral("Complete"), QStringLiteral("Message")}));
}

// A run of dashes or underscores becomes one space and the first letter a capital:
// "audio_volume--change" gives "Audio volume change". The empty name must give an empty title, so
// the first character cannot be taken for granted.
TEST(ThemeSoundTitle, AnEventIdReadsAsWords) {
    const struct {
        const char* name;
        const char* title;
    } cases[] = {{"bell", "Bell"},
                 {"dialog-warning", "Dialog warning"},
                 {"message-new-instant", "Message new instant"},
                 {"audio_volume--change", "Audio volume change"},
                 {"", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(soundTitle(QString::fromUtf8(c.name)), QString::fromUtf8(c.title)) << c.name;
    }
}

TEST_F(GeneralPaneTest, AnUnknownSoundTypeChecksNoneAndAClickWritesItsType) {
    // 7 has no button, since the types run from 0 to 3; the pane falls back to button 0 instead of
    // leaving all four unchecked.
    keys::soundType().write(7);
    auto pane = makePane();
    EXPECT_TRUE(pane->soundTypeButton(0)->isChecked());
    pane->soundTypeButton(1)->click();
    EXPECT_EQ(keys::soundType().read(), 1);
    pane->soundTypeButton(3)->click();
    EXPECT_EQ(keys::soundType().read(), 3);
    // A change made elsewhere checks its button.
    keys::soundType().write(2);
    EXPECT_TRUE(pane->soundTypeButton(2)->isChecked());
}

// A screen reader's Toggle checks a radio button without a click: the choice is stored as a click stores it,
// and toggling the chosen one again leaves it chosen.
TEST_F(GeneralPaneTest, EachSoundTypeIsStoredWhenChosenByAClickOrAScreenReadersToggle) {
    const struct {
        const char* way;
        std::function<void(QAbstractButton*)> choose;
    } ways[] = {
        {"click", [](QAbstractButton* button) {
             // The click lands near the left edge, on the indicator: a radio button takes clicks
             // on its indicator and text, and the middle of a wide one may lie beyond them.
             QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, button->height() / 2));
         }},
        {"screen reader's Toggle",
         [](QAbstractButton* button) {
             // A failing ASSERT leaves just this lambda, not the test, so the loop below goes on
             // and its own checks then fail as well.
             ASSERT_TRUE(doAccessibleAction(button, QAccessibleActionInterface::toggleAction()))
                 << accessibleActions(button).join(u' ').toStdString();
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        // Both ways start from type 0 with a new pane, so the second does not inherit the first
        // one's last choice.
        keys::soundType().write(0);
        auto pane = makePane();
        // The repeated 3 tries the button that is already chosen. Ending on 0 shows that 0 can be
        // stored by choice and is not just the starting value.
        for (const int type : {2, 1, 3, 3, 0}) {
            way.choose(pane->soundTypeButton(type));
            processAll();
            EXPECT_EQ(keys::soundType().read(), type);
            // Exactly one button may be checked after each choice, so the other three are looked
            // at too.
            for (int other = 0; other < 4; ++other)
                EXPECT_EQ(pane->soundTypeButton(other)->isChecked(), other == type) << type << " then " << other;
        }
    }
}

TEST_F(GeneralPaneTest, TheHelpButtonOpensItsAnchorThroughAScreenReadersPress) {
    auto pane = makePane();
    auto* help = pane->findChild<HelpButton*>();
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(doAccessibleAction(help, QAccessibleActionInterface::pressAction()))
        << accessibleActions(help).join(u' ').toStdString();
    // The press may take effect only after the event loop has run, so each try processes events
    // before it looks.
    EXPECT_TRUE(::kestovar::testing::eventually([&] {
        processAll();
        return !helpOpened.empty();
    }));
    EXPECT_EQ(helpOpened, (std::vector<std::string>{"NotificationPreferences"}));
}

TEST_F(GeneralPaneTest, ChoosingASoundWritesItsNameAndPlaysIt) {
    auto pane = makePane();
    // With no sound stored nothing is selected, so the Down key below moves from -1 to the first
    // item, "Bell".
    EXPECT_EQ(pane->soundPopup()->currentIndex(), -1);
    pane->soundPopup()->setFocus();
    QTest::keyClick(pane->soundPopup(), Qt::Key_Down);
    // The key holds the file's base name "bell", not the title "Bell" shown in the popup.
    EXPECT_EQ(keys::soundEffect().read(), std::optional<std::string>("bell"));
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].name, QStringLiteral("bell"));
    EXPECT_TRUE(played[0].path.endsWith(QStringLiteral("/stereo/bell.oga")));
}

TEST_F(GeneralPaneTest, TheStoredSoundIsSelectedAndFollowed) {
    keys::soundEffect().write(std::string("message"));
    auto pane = makePane();
    EXPECT_EQ(pane->soundPopup()->currentText(), QStringLiteral("Message"));
    keys::soundEffect().write(std::string("complete"));
    EXPECT_EQ(pane->soundPopup()->currentText(), QStringLiteral("Complete"));
    // A name the theme lacks clears the selection; keeping "Complete" would show a sound that is
    // not the stored one.
    keys::soundEffect().write(std::string("No Such Sound"));
    EXPECT_EQ(pane->soundPopup()->currentIndex(), -1);
    EXPECT_TRUE(played.empty()) << "showing a stored sound plays nothing";
}

struct StoredTimeoutCase {
    std::int64_t stored;
    const char* label;
    const char* help;
};

// The base fixture takes no parameter, so WithParamInterface adds one while SetUp and makePane
// stay shared.
class GeneralPaneTimeoutTest : public GeneralPaneTest, public ::testing::WithParamInterface<StoredTimeoutCase> {};

TEST_P(GeneralPaneTimeoutTest, AStoredTimeShowsItsPlaceAndTextAndStaysStored) {
    keys::soundTimeout().write(GetParam().stored);
    auto pane = makePane();
    EXPECT_EQ(pane->timeoutSlider()->accessibilityValue(), QString::fromUtf8(GetParam().label));
    EXPECT_EQ(pane->timeoutHelp()->text(), QString::fromUtf8(GetParam().help));
    // Showing a time must not write it back: 59 is shown as "1 minute", but stays 59 until the
    // user moves the slider.
    EXPECT_EQ(keys::soundTimeout().read(), GetParam().stored);
}

// Zero and -1 both read as "Only once". 59 seconds goes up to the shortest place, one minute, and
// 20000 goes down to the longest, three hours (10800).
INSTANTIATE_TEST_SUITE_P(
    Stored, GeneralPaneTimeoutTest,
    ::testing::Values(
        StoredTimeoutCase{-1, "Only once", "A blocked application will only be signalled once per session"},
        StoredTimeoutCase{1800, "30 minutes",
                          "A blocked application won't be signalled until 30 minutes after last notification"},
        StoredTimeoutCase{0, "Only once", "A blocked application will only be signalled once per session"},
        StoredTimeoutCase{59, "1 minute",
                          "A blocked application won't be signalled until 1 minute after last notification"},
        StoredTimeoutCase{20000, "3 hours",
                          "A blocked application won't be signalled until 3 hours after last notification"}));

TEST_F(GeneralPaneTest, MovingTheSliderWritesThePositionsTime) {
    keys::soundTimeout().write(59);
    auto pane = makePane();
    pane->timeoutSlider()->setFocus();
    // The step starts from the shown place, not from the stored number: 59 sits at position 0, and
    // Right leads to position 1, which is 180 seconds.
    QTest::keyClick(pane->timeoutSlider(), Qt::Key_Right);
    EXPECT_EQ(keys::soundTimeout().read(), 180);
    EXPECT_EQ(pane->timeoutHelp()->text(),
              QStringLiteral("A blocked application won't be signalled until 3 minutes after last notification"));
    // End goes to the last position, which stands for "Only once" and is stored as -1.
    QTest::keyClick(pane->timeoutSlider(), Qt::Key_End);
    EXPECT_EQ(keys::soundTimeout().read(), -1);
}

TEST_F(GeneralPaneTest, TheBillingDayTakesOneToThirtyOne) {
    auto pane = makePane();
    QLineEdit* field = pane->billingDayField();
    EXPECT_EQ(field->text(), QStringLiteral("1"));
    field->setFocus();
    // Selecting the old "1" lets the typing replace it; otherwise the 4 would join it as a day
    // such as 14.
    field->selectAll();
    // Each key is judged as it arrives: 4 is a valid day, but the 5 would make 45 and is refused,
    // leaving "4".
    QTest::keyClicks(field, QStringLiteral("45"));
    EXPECT_EQ(field->text(), QStringLiteral("4")) << "a day past 31 cannot be typed";
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, QStringLiteral("15"));
    // The test commits the typed day with Return before it reads the key.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(keys::billingStartDay().read(), 15);
    keys::billingStartDay().write(28);
    EXPECT_EQ(field->text(), QStringLiteral("28"));
}

TEST_F(GeneralPaneTest, EveryControlIsNamedForScreenReaders) {
    auto pane = makePane();
    int checked = 0;
    for (QWidget* widget : pane->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
                             qobject_cast<QAbstractSlider*>(widget) || qobject_cast<QLineEdit*>(widget);
        // Hidden widgets are passed over, since a screen reader user does not reach them and they
        // may well have no name.
        if (!control || !widget->isVisibleTo(pane.get())) continue;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(accessible, nullptr);
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << widget->metaObject()->className() << " "
                                                                     << widget->objectName().toStdString();
        ++checked;
    }
    // The lower bound keeps the test from passing when the search finds few controls or none.
    EXPECT_GE(checked, 8);
}

}  // namespace
}  // namespace kestovar::ui::test
