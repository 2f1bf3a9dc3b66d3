// The Advanced pane on real user defaults kept in a temporary configuration
// folder: each check box shows its key's stored value, follows changes made
// elsewhere, writes the user's click to the settings file and is named for a
// screen reader.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QTest>
#include <fstream>
#include <sstream>

#include "app/ui/frame/controls/menus/HelpButton.h"
#include "app/ui/preferences/window/AdvancedPreferencesPane.h"
#include "shared/settings/Keys.h"
#include "tests/platform/defaults/DefaultsTestSupport.h"
#include "tests/app/ui/support/UiTestSupport.h"
#include "tests/support/TempDir.h"

namespace kestovar::ui::test {
namespace {

class AdvancedPaneTest : public ::testing::Test {
protected:
    // The defaults of this process open their file on first use: the folder is
    // set before any key is touched and stays for the whole program.
    static void SetUpTestSuite() {
        configHome = new testing::TempDir;
        unsetDir = new testing::ScopedEnv("KESTOVAR_CONFIG_DIR", nullptr);
        xdg = new testing::ScopedEnv("XDG_CONFIG_HOME", configHome->path().string());
    }
    static void TearDownTestSuite() {
        delete xdg;
        delete unsetDir;
        delete configHome;
    }
    void SetUp() override {
        // The settings file is the one in the temporary folder.
        ASSERT_EQ(UserDefaults::standard().filePath().parent_path(), configHome->path() / "kestovar");
        for (const Key<bool>* key : {&keys::fullLockdown(), &keys::showAccessesInMenuBar(), &keys::showAllApplications(),
                                     &keys::disableHistoryRecording(), &keys::popoverStaysOnTop(),
                                     &keys::clickIconToClose(), &keys::closeToReattach()})
            key->remove();
    }
    std::unique_ptr<AdvancedPreferencesPane> makePane() {
        auto pane = std::make_unique<AdvancedPreferencesPane>([this](const std::string& a) { opened.push_back(a); });
        pane->show();
        processAll();
        return pane;
    }
    static std::string settingsFile() {
        std::ifstream in(UserDefaults::standard().filePath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static inline testing::TempDir* configHome = nullptr;
    static inline testing::ScopedEnv* unsetDir = nullptr;
    static inline testing::ScopedEnv* xdg = nullptr;
    std::vector<std::string> opened;
};

struct OptionCase {
    const char* name;  // the key's stored name
    const Key<bool>& (*key)();
    bool byDefault;
    const char* accessibleName;
};

const OptionCase kOptions[] = {
    {"FullLockdown", &keys::fullLockdown, true, "Full lockdown"},
    {"ShowAccessesInMenuBar", &keys::showAccessesInMenuBar, true, "Flash the tray icon when an access is blocked"},
    {"ShowAllApplications", &keys::showAllApplications, false, "Show all applications"},
    {"DisableHistoryRecording", &keys::disableHistoryRecording, false, "Do not record usage history"},
    {"PopoverStaysOnTop", &keys::popoverStaysOnTop, true, "Stays on top of other windows"},
    {"ClickIconToClose", &keys::clickIconToClose, true, "Clicking the tray icon closes it"},
    {"CloseToReattach", &keys::closeToReattach, true, "Closing it attaches it to the tray icon again"},
};

TEST_F(AdvancedPaneTest, EachBoxShowsItsStoredValueAndWritesTheUsersClick) {
    for (const OptionCase& option : kOptions) {
        SCOPED_TRACE(option.name);
        const Key<bool>& key = option.key();
        const bool other = !option.byDefault;
        // Nothing stored: the key's default.
        {
            auto pane = makePane();
            QCheckBox* box = pane->optionBox(QString::fromLatin1(option.name));
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->isChecked(), option.byDefault);
            EXPECT_TRUE(box->isVisibleTo(pane.get()));
            EXPECT_EQ(settingsFile().find(option.name), std::string::npos) << "showing a value writes nothing";
            // A click stores the other value in the settings file.
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
            EXPECT_EQ(box->isChecked(), other);
            EXPECT_EQ(key.read(), other);
            EXPECT_NE(settingsFile().find(std::string("\"") + option.name + "\""), std::string::npos);
            // A change made elsewhere shows.
            key.write(option.byDefault);
            processAll();
            EXPECT_EQ(box->isChecked(), option.byDefault);
            QTest::keyClick(box, Qt::Key_Space);
            EXPECT_EQ(key.read(), other) << "the keyboard toggles it as well";
        }
        // A pane opened later shows the stored value.
        auto pane = makePane();
        EXPECT_EQ(pane->optionBox(QString::fromLatin1(option.name))->isChecked(), other);
    }
}

// A screen reader's Toggle emits toggled, not clicked: it stores the choice as a click does, and a
// value that comes from the settings (here the stored one removed) is shown without being written back.
TEST_F(AdvancedPaneTest, AScreenReadersToggleStoresTheChoiceAndAValueFromTheSettingsIsNotWrittenBack) {
    auto pane = makePane();
    for (const OptionCase& option : kOptions) {
        SCOPED_TRACE(option.name);
        const Key<bool>& key = option.key();
        QCheckBox* box = pane->optionBox(QString::fromLatin1(option.name));
        ASSERT_NE(box, nullptr);
        QAccessibleActionInterface* actions = QAccessible::queryAccessibleInterface(box)->actionInterface();
        ASSERT_NE(actions, nullptr);
        ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));

        actions->doAction(QAccessibleActionInterface::toggleAction());
        processAll();
        EXPECT_EQ(box->isChecked(), !option.byDefault);
        EXPECT_EQ(key.read(), !option.byDefault);
        EXPECT_NE(settingsFile().find(std::string("\"") + option.name + "\""), std::string::npos);

        key.remove();
        processAll();
        EXPECT_EQ(box->isChecked(), option.byDefault) << "the default shows again";
        EXPECT_EQ(settingsFile().find(std::string("\"") + option.name + "\""), std::string::npos)
            << "showing the default writes nothing back";
    }
}

TEST_F(AdvancedPaneTest, EveryBoxIsNamedForAScreenReaderAndTheHelpButtonOpensTheAnchor) {
    auto pane = makePane();
    for (const OptionCase& option : kOptions) {
        SCOPED_TRACE(option.name);
        QCheckBox* box = pane->optionBox(QString::fromLatin1(option.name));
        ASSERT_NE(box, nullptr);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromUtf8(option.accessibleName));
        EXPECT_EQ(accessible->role(), QAccessible::CheckBox);
        EXPECT_TRUE(box->focusPolicy() & Qt::TabFocus);
    }
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(pane->optionBox(QStringLiteral("FullLockdown")))
                     ->text(QAccessible::Description)
                     .isEmpty())
        << "full lockdown explains itself";
    EXPECT_EQ(pane->optionBox(QStringLiteral("SimulateConnectionErrors")), nullptr) << "testing aids stay hidden";
    // Every box fits in the fixed size.
    EXPECT_EQ(pane->minimumSize(), pane->maximumSize());
    for (QCheckBox* box : pane->findChildren<QCheckBox*>()) {
        const QRect inPane(box->mapTo(pane.get(), QPoint()), box->sizeHint());
        EXPECT_TRUE(pane->rect().contains(inPane)) << box->text().toStdString();
    }
    auto* help = pane->findChild<HelpButton*>();
    ASSERT_NE(help, nullptr);
    help->click();
    EXPECT_EQ(opened, (std::vector<std::string>{"AdvancedPreferences"}));
}

}  // namespace
}  // namespace kestovar::ui::test
