// The Profiles pane on a real store: selection by id, the switching mode's
// setting, creating and applying through the sheet, the unsaved-changes
// sheet on leaving, a failed apply, undo and redo.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "app/profiles/ProfileNames.h"
#include "app/ui/preferences/editor/ProfileEditorView.h"
#include "app/ui/preferences/profiles/ProfileNameSheet.h"
#include "app/ui/preferences/profiles/ProfilesOutlineView.h"
#include "app/ui/preferences/profiles/ProfilesPreferencesPane.h"
#include "platform/reactive/Subjects.h"
#include "shared/settings/Keys.h"
#include "tests/app/ui/preferences/profiles/ProfilesPaneTestStore.h"
#include "tests/app/ui/support/AccessibleActions.h"
#include "tests/app/ui/support/UiTestSupport.h"
#include "tests/support/Eventually.h"

namespace kestovar::ui::test {
namespace {

// Larger than 32 bits can hold (4,294,967,295), so a limit cut short on its way to the store and
// back would show up as a different number.
constexpr std::int64_t kFiveGigabytes = 5'000'000'000;

// Wires a pane to a real store and records what it calls back. The callbacks capture the fixture,
// so a pane must not outlive it; the tests keep theirs in a local variable, which is destroyed
// first.
class ProfilesPaneTest : public ::testing::Test {
protected:
    void SetUp() override { current = store.defaultProfileId(); }

    // The pane comes back shown but without a session, since that starts with paneWillAppear. The
    // adjust function runs after the defaults are set and before the pane is built, so it can
    // replace or add any callback.
    std::unique_ptr<ProfilesPreferencesPane> makePane(std::function<void(ProfilesPaneEnvironment&)> adjust = {}) {
        ProfilesPaneEnvironment env;
        env.store = store.store();
        // Reads the member at the time of the call, so a test switches the active profile by
        // assigning current.
        env.currentProfileId = [this] { return current; };
        env.openHelp = [this](const std::string& anchor) { helpAnchors.push_back(anchor); };
        env.profilesApplied = [this](bool activeProfileChanged) {
            ++appliedCount;
            appliedActive.push_back(activeProfileChanged);
        };
        env.activeProfileChanges = activeChanges;
        if (adjust) adjust(env);
        auto pane = std::make_unique<ProfilesPreferencesPane>(env);
        pane->resize(760, 520);
        pane->show();
        return pane;
    }

    static QAbstractButton* messageButton(QMessageBox* box, const QString& text) {
        // Lets a caller pass openMessage() straight in: no open box gives no button instead of a
        // crash here.
        if (!box) return nullptr;
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == text) return button;
        }
        return nullptr;
    }

    // Gives the shown profile a 5 GB limit through the session, as the editor does.
    static void giveLimit(ProfileEditSession& session, std::int64_t id) {
        // The group makes the whole limit one undo step, which the undo test relies on when it
        // sends a single Ctrl+Z.
        session.beginUndoGroup("Limit");
        session.updateProfile(id, [](Profile& p) {
            p.setLimitsTraffic(true);
            p.trafficLimit = kFiveGigabytes;
            p.trafficLimitResetType = 3;
            p.trafficLimitResetDate = 1;
        });
        session.endUndoGroup();
    }

    // Declared first and therefore destroyed last, after the members the callbacks write to.
    ProfilesTestStore store;
    std::optional<std::int64_t> current;
    PassthroughSubject<std::optional<std::int64_t>> activeChanges;
    std::vector<std::string> helpAnchors;
    int appliedCount = 0;
    std::vector<bool> appliedActive;  // per apply: whether the active profile changed
};

TEST_F(ProfilesPaneTest, ThePaneIsTheProfilesPreferences) {
    auto pane = makePane();
    EXPECT_EQ(pane->identifier(), QStringLiteral("ProfilesPreferences"));
    EXPECT_EQ(pane->toolbarLabel(), QStringLiteral("Profiles"));
    EXPECT_EQ(pane->helpAnchor(), QStringLiteral("ProfilesPreferences"));
    // Its own buttons are named for a screen reader; the help button opens the pane's anchor.
    const auto buttons = pane->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly);
    // Restricted to direct children, so tool buttons nested deeper, such as those inside the
    // editor, do not count.
    EXPECT_EQ(buttons.size(), 4) << "new, remove, actions, help";
    for (QToolButton* button : buttons) {
        EXPECT_FALSE(button->accessibleName().isEmpty()) << button->text().toStdString();
        if (button->accessibleName() == QStringLiteral("Help")) button->click();
    }
    // Comparing the whole list also shows that one click opened the help once, and that no other
    // button did.
    EXPECT_EQ(helpAnchors, std::vector<std::string>{"ProfilesPreferences"});
}

// Without an icon of the desktop's, the toolbar's glyph takes the scheme's text colour, as the other
// panes' do: a fixed light tile would stand out in a dark scheme.
TEST_F(ProfilesPaneTest, TheToolbarIconFollowsTheTextColourOfTheScheme) {
    // Theme and palette belong to the application, not to the pane, so both are kept and put back
    // at the end. The checks in between are EXPECTs: an ASSERT would return early and leave the
    // changed values to the tests that follow.
    const QString theme = QIcon::themeName();
    const QPalette palette = QGuiApplication::palette();
    QIcon::setThemeName(QStringLiteral("no-such-theme"));
    for (const QColor& ink : {QColor(Qt::white), QColor(Qt::black)}) {
        SCOPED_TRACE(ink.name().toStdString());
        QPalette scheme = palette;
        scheme.setColor(QPalette::WindowText, ink);
        QGuiApplication::setPalette(scheme);
        // A new pane for each colour, built after the palette is set, so the icon cannot be left
        // over from the previous round.
        auto pane = makePane();
        const QImage image = pane->toolbarImage().pixmap(32, 32).toImage();
        int opaque = 0, unlike = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Skips the empty ground and the soft edges of the strokes, whose faint pixels say
                // little about the colour.
                if (pixel.alpha() < 200) continue;
                ++opaque;
                // Lightness runs from 0 to 255. Against white (255) a pixel of 215 still passes
                // and one of 214 counts as unlike, which leaves room for smoothing but not for a
                // coloured tile.
                if (std::abs(pixel.lightness() - ink.lightness()) > 40) ++unlike;
            }
        }
        // Without this an empty picture would pass the next check, having no pixel that differs.
        EXPECT_GT(opaque, 50) << "the icon draws something";
        EXPECT_EQ(unlike, 0) << "of " << opaque << " drawn pixels";
    }
    QGuiApplication::setPalette(palette);
    QIcon::setThemeName(theme);
}

TEST_F(ProfilesPaneTest, EveryControlTheKeyboardReachesHasANameForAScreenReader) {
    // Both callbacks are given so that the scheduling remark and its button are on show and take
    // part in the check.
    auto pane = makePane([](ProfilesPaneEnvironment& env) {
        env.scheduleForcesProfile = [] { return true; };
        env.showScheduler = [] {};
    });
    pane->paneWillAppear();
    processAll();
    // Counted because the loop skips a good deal: if it skipped everything, no name would be
    // checked and the test would still pass.
    int checked = 0;
    for (QWidget* widget : pane->findChildren<QWidget*>()) {
        // The editor names its own controls (its own tests say so).
        if (widget == pane->editor() || pane->editor()->isAncestorOf(widget)) continue;
        // Tests the one flag rather than the whole policy, as strong and wheel focus contain tab
        // focus too.
        if (!widget->isVisible() || !(widget->focusPolicy() & Qt::TabFocus)) continue;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        ASSERT_TRUE(accessible);
        EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty()) << widget->metaObject()->className();
        ++checked;
    }
    // Mode, scheduler, list, new, remove, actions, help, revert, apply.
    EXPECT_GE(checked, 9);
}

TEST_F(ProfilesPaneTest, AStoreThatCannotBeReadIsSaidAndNothingCanBeEdited) {
    auto pane = makePane();
    // Closed after the pane is built but before it appears, which is the moment the pane loads its
    // session and so meets the failure.
    store.store()->close();
    pane->paneWillAppear();
    EXPECT_EQ(pane->session(), nullptr);
    bool said = false;
    for (QLabel* label : pane->findChildren<QLabel*>()) {
        // isVisible also requires the parents to be visible, so a message prepared in a hidden
        // part of the pane would not count.
        if (label->isVisible() && label->text().startsWith(QStringLiteral("The profiles could not be read."))) said = true;
    }
    EXPECT_TRUE(said);
    EXPECT_FALSE(pane->addButton()->isEnabled());
    EXPECT_FALSE(pane->applyButton()->isEnabled());
    EXPECT_EQ(pane->editor()->session(), nullptr);
    std::optional<bool> answer;
    pane->commitEditing([&](bool mayLeave) { answer = mayLeave; });
    // With no session there is nothing to lose, so the pane may be left; holding it here would
    // trap the user in a pane that cannot be edited.
    EXPECT_EQ(answer, true);
}

TEST_F(ProfilesPaneTest, TheSessionLivesFromAboutToAppearUntilDisappeared) {
    auto pane = makePane();
    // Showing the widget is not enough to start a session; makePane has already called show().
    EXPECT_EQ(pane->session(), nullptr);
    EXPECT_FALSE(pane->applyButton()->isEnabled());
    pane->paneWillAppear();
    ASSERT_NE(pane->session(), nullptr);
    EXPECT_EQ(pane->editor()->session(), pane->session());
    pane->paneDidDisappear();
    EXPECT_EQ(pane->session(), nullptr);
    // The editor works on the pane's own session by pointer, so it has to let go when the pane
    // drops the session, or the pointer would dangle.
    EXPECT_EQ(pane->editor()->session(), nullptr);
}

TEST_F(ProfilesPaneTest, PreselectingSelectsByIdBeforeAndAfterTheListIsLoaded) {
    const std::int64_t home = store.addStoredProfile("Home");
    const std::int64_t work = store.addStoredProfile("Work");
    {
        auto pane = makePane();
        // Nothing is loaded yet, so the pane has to remember the request and carry it out when it
        // appears.
        pane->preselectProfile(work);
        pane->paneWillAppear();
        EXPECT_EQ(pane->outline()->selectedProfileId(), work);
        EXPECT_EQ(pane->editor()->profileId(), work);
        // Now the list is there and the selection moves at once; the editor must follow it without
        // waiting for events.
        pane->preselectProfile(home);
        EXPECT_EQ(pane->outline()->selectedProfileId(), home);
        EXPECT_EQ(pane->editor()->profileId(), home);
    }
    {
        // Asked without an id: the active profile.
        current = home;
        auto pane = makePane();
        pane->paneWillAppear();
        EXPECT_EQ(pane->outline()->selectedProfileId(), home);
        EXPECT_EQ(pane->editor()->profileId(), home);
    }
    {
        // An id no profile has selects nothing by it: the active one stays.
        auto pane = makePane();
        // current is still home from the block above, which is why home is the expected fallback
        // and not the default profile.
        pane->preselectProfile(987654321);
        pane->paneWillAppear();
        EXPECT_EQ(pane->outline()->selectedProfileId(), home);
    }
}

TEST_F(ProfilesPaneTest, TheModePopUpWritesProfileTypeAndFollowsIt) {
    auto pane = makePane();
    pane->paneWillAppear();
    EXPECT_EQ(pane->modeSelector()->currentData().toInt(), 0);
    EXPECT_TRUE(pane->modeHint()->text().startsWith(QStringLiteral("Profile switching is disabled.")));
    pane->modeSelector()->setFocus();
    // On a closed pop-up the Down key moves one entry on, here from mode 0 to mode 1, and the
    // setting is read back straight away.
    QTest::keyClick(pane->modeSelector(), Qt::Key_Down);
    EXPECT_EQ(keys::profileType().read(), ProfileType::automatic);
    EXPECT_TRUE(pane->modeHint()->text().startsWith(QStringLiteral("Automatic selection uses")));

    // Changed elsewhere (the popover): the pop-up and the hint follow.
    keys::profileType().write(ProfileType::manual);
    // The change arrives from outside the pane, so it is seen after the queued notifications have
    // run.
    processAll();
    EXPECT_EQ(pane->modeSelector()->currentData().toInt(), 2);
    EXPECT_TRUE(pane->modeHint()->text().startsWith(QStringLiteral("Manual selection allows")));
    EXPECT_FALSE(pane->modeSelector()->accessibleName().isEmpty());
}

TEST_F(ProfilesPaneTest, WorkCreatedThroughTheSheetWithALimitIsThereAfterApplyAndReopening) {
    auto pane = makePane();
    pane->paneWillAppear();
    pane->addButton()->click();
    ProfileNameSheet* sheet = pane->nameSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    QTest::keyClicks(sheet->nameField(), "Work");
    // Return in the name field confirms the sheet, as its button would.
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    processAll();
    EXPECT_EQ(pane->nameSheet(), nullptr);

    ProfileEditSession* session = pane->session();
    ASSERT_TRUE(session);
    // The id the session gave the new profile. Applying replaces it with the store's, so it is
    // good up to the click on Apply and not used after it.
    const std::optional<std::int64_t> made = pane->outline()->selectedProfileId();
    ASSERT_TRUE(made);
    ASSERT_TRUE(session->draft(*made));
    EXPECT_EQ(session->draft(*made)->profile.displayedName, "Work");
    EXPECT_EQ(pane->editor()->profileId(), made);
    EXPECT_FALSE(store.storedProfile("Work")) << "nothing reaches the store before Apply";
    // Edits the session behind the pane's back, so the buttons below can be enabled only if the
    // pane listens to the session.
    giveLimit(*session, *made);
    processAll();
    EXPECT_TRUE(pane->applyButton()->isEnabled());
    EXPECT_TRUE(pane->revertButton()->isEnabled());

    pane->applyButton()->click();
    processAll();
    EXPECT_EQ(appliedCount, 1);
    EXPECT_EQ(appliedActive, std::vector<bool>{false}) << "the active profile kept what it had";
    EXPECT_FALSE(pane->applyButton()->isEnabled());
    const std::optional<Profile> stored = store.storedProfile("Work");
    ASSERT_TRUE(stored);
    // The new profile stays selected under its store id.
    EXPECT_EQ(pane->outline()->selectedProfileId(), stored->profileId);
    EXPECT_EQ(pane->editor()->profileId(), stored->profileId);

    // Loaded afresh from the store, so what it holds cannot come from the memory of the pane's own
    // session.
    auto reopened = store.loadSession(current);
    ASSERT_TRUE(reopened);
    const ProfileDraft* draft = reopened->draft(stored->profileId);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->profile.displayedName, "Work");
    EXPECT_TRUE(draft->profile.limitsTraffic());
    EXPECT_EQ(draft->profile.trafficLimit, kFiveGigabytes);
    EXPECT_EQ(draft->profile.trafficLimitResetType, 3);
}

TEST_F(ProfilesPaneTest, CancelInTheUnsavedSheetHoldsThePane) {
    auto pane = makePane();
    pane->paneWillAppear();
    // The changed profile is also the one shown, which is why the sheet can name it.
    giveLimit(*pane->session(), *current);
    std::optional<bool> answer;
    pane->commitEditing([&](bool mayLeave) { answer = mayLeave; });
    // Looks at whether there is an answer at all: the optional is still empty. The comparison with
    // false after the click checks the answer's value instead.
    EXPECT_FALSE(answer) << "the answer waits for the sheet";
    QMessageBox* box = pane->openMessage();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), QStringLiteral("Profile \"Default\" has unsaved modifications"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Do you want to save and apply these modifications now ?"));
    ASSERT_TRUE(messageButton(box, QStringLiteral("Cancel")));
    messageButton(box, QStringLiteral("Cancel"))->click();
    processAll();
    EXPECT_EQ(answer, false);
    // Being held, the pane keeps its session with the edits in it, and the store is left as it
    // was.
    ASSERT_TRUE(pane->session());
    EXPECT_TRUE(pane->session()->hasChanges());
    EXPECT_EQ(appliedCount, 0);
    EXPECT_FALSE(store.storedProfile(noProfileName)->limitsTraffic());
}

// The label goes into the test's name, the button is the text looked up in the sheet; they are the
// same here but serve different ends.
struct LeavingCase {
    const char* label;
    const char* button;
    bool stored;  // the limit reached the store
};

// The fixture is already a Test, so the parameter comes from WithParamInterface; TestWithParam
// would bring in a second Test base.
class ProfilesPaneLeaving : public ProfilesPaneTest, public ::testing::WithParamInterface<LeavingCase> {};

TEST_P(ProfilesPaneLeaving, ApplyAndRevertLetThePaneGoAfterDoingSo) {
    const LeavingCase& c = GetParam();
    const std::int64_t home = store.addStoredProfile("Home");
    auto pane = makePane();
    pane->paneWillAppear();
    // Another profile than the one shown changed: the sheet names none.
    giveLimit(*pane->session(), home);
    std::optional<bool> answer;
    pane->commitEditing([&](bool mayLeave) { answer = mayLeave; });
    QMessageBox* box = pane->openMessage();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("There are unsaved modifications"));
    QAbstractButton* choice = messageButton(box, QString::fromLatin1(c.button));
    ASSERT_TRUE(choice);
    choice->click();
    processAll();
    EXPECT_EQ(answer, true);
    // The session itself lives on, since the pane has not disappeared; either choice leaves it
    // without changes.
    EXPECT_FALSE(pane->session()->hasChanges());
    EXPECT_EQ(store.storedProfile("Home")->limitsTraffic(), c.stored);
    // Reverting must not report an apply, as nothing was written.
    EXPECT_EQ(appliedCount, c.stored ? 1 : 0);
    if (c.stored) {
        EXPECT_EQ(appliedActive, std::vector<bool>{false}) << "Home is not the active profile";
    }
    // Nothing left to ask: the next switch goes at once.
    std::optional<bool> again;
    // Checked right after the call with no events processed, so the answer has to come from within
    // commitEditing.
    pane->commitEditing([&](bool mayLeave) { again = mayLeave; });
    EXPECT_EQ(again, true);
    EXPECT_EQ(pane->openMessage(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Choices, ProfilesPaneLeaving,
                         ::testing::Values(LeavingCase{"Apply", "Apply", true},
                                           LeavingCase{"Revert", "Revert", false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ProfilesPaneTest, WithoutEditsThePaneLetsGoAtOnce) {
    auto pane = makePane();
    std::optional<bool> hidden;
    // The pane has not appeared yet and has no session; the second half asks the same of a loaded
    // session without edits.
    pane->commitEditing([&](bool mayLeave) { hidden = mayLeave; });
    EXPECT_EQ(hidden, true);
    pane->paneWillAppear();
    std::optional<bool> shown;
    pane->commitEditing([&](bool mayLeave) { shown = mayLeave; });
    EXPECT_EQ(shown, true);
    EXPECT_EQ(pane->openMessage(), nullptr);
}

TEST_F(ProfilesPaneTest, AFailedApplyIsShownAndKeepsThePaneAndItsEdits) {
    auto pane = makePane();
    pane->paneWillAppear();
    giveLimit(*pane->session(), *current);
    // From here on the store can be read but rejects commits, so loading has succeeded and the
    // failure strikes while applying.
    store.failCommits(true);

    std::optional<bool> answer;
    pane->commitEditing([&](bool mayLeave) { answer = mayLeave; });
    ASSERT_TRUE(pane->openMessage());
    messageButton(pane->openMessage(), QStringLiteral("Apply"))->click();
    processAll();
    // Choosing Apply is a wish to leave, but the answer follows the outcome: a yes here would let
    // the window go and lose the edits that were not saved.
    EXPECT_EQ(answer, false) << "the window stays";
    // Asked for again because this is another box: the unsaved-changes sheet has been answered and
    // the error has taken its place.
    QMessageBox* error = pane->openMessage();
    ASSERT_TRUE(error) << "the failure is shown";
    EXPECT_EQ(error->icon(), QMessageBox::Critical);
    EXPECT_EQ(error->text(), QStringLiteral("The profiles could not be saved."));
    EXPECT_FALSE(error->informativeText().isEmpty());
    // A label left at Qt's automatic format would render markup found in an error text or a
    // profile name, so the format has to be fixed to plain text.
    for (QLabel* label : error->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
    ASSERT_TRUE(pane->session());
    EXPECT_TRUE(pane->session()->hasChanges());
    EXPECT_TRUE(pane->session()->draft(*current)->profile.limitsTraffic());
    EXPECT_TRUE(pane->applyButton()->isEnabled());
    EXPECT_EQ(appliedCount, 0);
    error->button(QMessageBox::Ok)->click();
    processAll();
    EXPECT_EQ(pane->openMessage(), nullptr);

    // Once the store takes it again, the same edits apply.
    store.failCommits(false);
    pane->applyButton()->click();
    processAll();
    EXPECT_EQ(appliedCount, 1);
    // True here because the edited profile is the active one; changing Home while Default is
    // active reports false.
    EXPECT_EQ(appliedActive, std::vector<bool>{true}) << "the active profile is read again from the store";
    EXPECT_TRUE(store.storedProfile(noProfileName)->limitsTraffic());
}

TEST_F(ProfilesPaneTest, RemoveAndRenameFollowTheShownProfile) {
    const std::int64_t home = store.addStoredProfile("Home");
    auto pane = makePane();
    pane->paneWillAppear();
    // The default profile, active: neither.
    EXPECT_EQ(pane->outline()->selectedProfileId(), current);
    EXPECT_FALSE(pane->removeButton()->isEnabled());
    EXPECT_FALSE(pane->renameAction()->isEnabled());

    pane->preselectProfile(home);
    EXPECT_TRUE(pane->removeButton()->isEnabled());
    EXPECT_TRUE(pane->renameAction()->isEnabled());

    pane->renameAction()->trigger();
    ProfileNameSheet* sheet = pane->nameSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("Home"));
    // Typing then replaces the old name; without it the field would read "HomeHouse".
    sheet->nameField()->selectAll();
    QTest::keyClicks(sheet->nameField(), "House");
    sheet->confirmButton()->click();
    processAll();
    // Looked up by the same id: a rename changes the name and leaves the identity, and with it the
    // selection, alone.
    EXPECT_EQ(pane->session()->draft(home)->profile.displayedName, "House");
    EXPECT_EQ(pane->outline()->selectedProfileId(), home);

    pane->removeButton()->click();
    processAll();
    // A removed profile has no draft any more, so the lookup gives null.
    EXPECT_EQ(pane->session()->draft(home), nullptr);
    EXPECT_FALSE(pane->outline()->showsProfile(home));
    EXPECT_EQ(pane->outline()->selectedProfileId(), current) << "the active profile is shown instead";
    EXPECT_EQ(pane->editor()->profileId(), current);
    EXPECT_FALSE(pane->removeButton()->isEnabled());
    EXPECT_TRUE(pane->applyButton()->isEnabled());
    // Found under its old name, so neither the rename nor the removal has reached the store.
    EXPECT_TRUE(store.storedProfile("Home")) << "removed only when applied";
}

TEST_F(ProfilesPaneTest, RevertTakesANewProfileAwayAgain) {
    auto pane = makePane();
    pane->paneWillAppear();
    pane->newProfile();
    ASSERT_TRUE(pane->nameSheet());
    QTest::keyClicks(pane->nameSheet()->nameField(), "Work");
    pane->nameSheet()->confirmButton()->click();
    processAll();
    // A copy of the id, still usable for the lookup after Revert has taken the profile away.
    const auto made = pane->outline()->selectedProfileId();
    ASSERT_TRUE(made);
    ASSERT_TRUE(pane->revertButton()->isEnabled());
    pane->revertButton()->click();
    processAll();
    EXPECT_FALSE(pane->outline()->showsProfile(*made));
    EXPECT_EQ(pane->outline()->selectedProfileId(), current);
    EXPECT_EQ(pane->editor()->profileId(), current);
    EXPECT_FALSE(pane->applyButton()->isEnabled());
    EXPECT_FALSE(pane->revertButton()->isEnabled());
}

TEST_F(ProfilesPaneTest, UndoAndRedoByKeyboardWorkOnTheSession) {
    auto pane = makePane();
    pane->paneWillAppear();
    giveLimit(*pane->session(), *current);
    processAll();
    EXPECT_TRUE(pane->undoAction()->isEnabled());
    pane->outline()->setFocus();
    // The key goes to the list, not to the pane, so this also shows that the shortcut works with
    // the focus on a child.
    QTest::keyClick(pane->outline(), Qt::Key_Z, Qt::ControlModifier);
    processAll();
    // One undo is enough to be without changes, because giveLimit made its edit as one group.
    EXPECT_FALSE(pane->session()->hasChanges());
    EXPECT_FALSE(pane->applyButton()->isEnabled());
    EXPECT_TRUE(pane->redoAction()->isEnabled());
    QTest::keyClick(pane->outline(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    processAll();
    EXPECT_TRUE(pane->session()->hasChanges());
    EXPECT_TRUE(pane->session()->draft(*current)->profile.limitsTraffic());
}

TEST_F(ProfilesPaneTest, ASwitchOfTheActiveProfileWhileShownMovesTheMark) {
    const std::int64_t home = store.addStoredProfile("Home");
    auto pane = makePane();
    pane->paneWillAppear();
    pane->preselectProfile(home);
    EXPECT_TRUE(pane->removeButton()->isEnabled());
    // Searches both levels, as the default profile is a top row and the others are children of a
    // group. An id that is not listed gives an empty text, which fails the comparisons below.
    auto subtitleOf = [&](std::int64_t id) -> std::string {
        for (const auto& row : pane->outline()->rows()) {
            if (row.profileId == id) return row.subtitle;
            for (const auto& child : row.children)
                if (child.profileId == id) return child.subtitle;
        }
        return "";
    };
    EXPECT_EQ(subtitleOf(home), "Manual, Inactive");

    // The value changes before the notice is sent, so a pane that asks currentProfileId while
    // handling it already gets home.
    current = home;
    activeChanges.send(home);
    processAll();
    EXPECT_EQ(subtitleOf(home), "Manual, Active");
    EXPECT_EQ(subtitleOf(store.defaultProfileId()), "Default when no profiles in use, Inactive");
    // Home could be removed a moment ago; being active now takes that away although the selection
    // has not moved.
    EXPECT_FALSE(pane->removeButton()->isEnabled()) << "the active profile cannot go";
    EXPECT_EQ(pane->outline()->selectedProfileId(), home);
}

TEST_F(ProfilesPaneTest, TheRemarkShowsWhileTheScheduleImposesAProfileOutsideAutomaticSwitching) {
    // Declared before the pane, and so destroyed after it, because the callbacks hold references
    // to both variables.
    bool forced = true;
    int schedulerShown = 0;
    auto pane = makePane([&](ProfilesPaneEnvironment& env) {
        env.scheduleForcesProfile = [&] { return forced; };
        env.showScheduler = [&] { ++schedulerShown; };
    });
    pane->paneWillAppear();
    EXPECT_TRUE(pane->schedulingRemark()->isVisible());
    auto* shortcut = pane->schedulingRemark()->findChild<QPushButton*>();
    ASSERT_TRUE(shortcut);
    shortcut->click();
    EXPECT_EQ(schedulerShown, 1);

    keys::profileType().write(ProfileType::automatic);
    processAll();
    EXPECT_FALSE(pane->schedulingRemark()->isVisible()) << "automatic switching follows the schedule anyway";
    keys::profileType().write(ProfileType::manual);
    processAll();
    EXPECT_TRUE(pane->schedulingRemark()->isVisible());

    // Changing the flag sends no notice, so the pane is made to disappear and appear again in
    // order to ask anew. The mode is manual at this point, so the schedule alone explains why the
    // remark is gone.
    forced = false;
    pane->paneDidDisappear();
    pane->paneWillAppear();
    EXPECT_FALSE(pane->schedulingRemark()->isVisible());
}

TEST_F(ProfilesPaneTest, ANewProfileByKeyboardAlone) {
    auto pane = makePane();
    pane->paneWillAppear();
    // Keyboard focus needs an active window; until the wait below succeeds, focusWidget() may be
    // null and the Tab key would have no receiver.
    QApplication::setActiveWindow(pane.get());
    pane->outline()->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), pane->addButton()) << "Tab goes from the list to its buttons";
    QTest::keyClick(pane->addButton(), Qt::Key_Space);
    ProfileNameSheet* sheet = pane->nameSheet();
    ASSERT_TRUE(sheet);
    QTest::keyClicks(sheet->nameField(), "Work");
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    processAll();
    const auto made = pane->outline()->selectedProfileId();
    ASSERT_TRUE(made);
    EXPECT_EQ(pane->session()->draft(*made)->profile.displayedName, "Work");
    // And gone again with Ctrl+Z, wherever the focus is in the pane (the
    // offscreen platform does not hand the activation back when a sheet closes).
    QApplication::setActiveWindow(pane.get());
    pane->outline()->setFocus();
    QTest::keyClick(pane->outline(), Qt::Key_Z, Qt::ControlModifier);
    processAll();
    // Creating the profile was a single undo step, so one Ctrl+Z removes the draft and leaves the
    // session without changes.
    EXPECT_EQ(pane->session()->draft(*made), nullptr);
    EXPECT_FALSE(pane->outline()->showsProfile(*made));
    EXPECT_FALSE(pane->session()->hasChanges());
}

TEST_F(ProfilesPaneTest, GroupHeadersAreSteppedOverByTheArrowKeysAndTakeNoSelectionByClick) {
    const std::int64_t home = store.addStoredProfile("Home");
    auto pane = makePane();
    pane->paneWillAppear();
    ASSERT_EQ(pane->outline()->selectedProfileId(), current);
    pane->outline()->setFocus();
    // Default is the top row and Home sits under the second heading, so one key press has to pass
    // both headings; "Automatically created" is empty.
    QTest::keyClick(pane->outline(), Qt::Key_Down);
    EXPECT_EQ(pane->outline()->selectedProfileId(), home);
    QTest::keyClick(pane->outline(), Qt::Key_Up);
    EXPECT_EQ(pane->outline()->selectedProfileId(), current);

    // A click on a group header selects nothing else: the shown profile stays.
    ProfilesOutlineView* outline = pane->outline();
    // Row 0 is the default profile, so row 1 is the first heading. The missing profile id proves
    // that the click below really lands on a heading.
    const QModelIndex header = outline->model()->index(1, 0);
    ASSERT_FALSE(header.data(ProfilesOutlineView::profileIdRole).isValid());
    // visualRect is in the viewport's coordinates, so the click has to go to the viewport and not
    // to the view.
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, outline->visualRect(header).center());
    EXPECT_EQ(outline->selectedProfileId(), current);
    EXPECT_EQ(pane->editor()->profileId(), current);
}

// A screen reader's Press (a click a moment later) on New, the name sheet's button, Revert, Remove, Apply
// and Help does what a click does.
TEST_F(ProfilesPaneTest, EveryButtonActsThroughAScreenReadersPress) {
    const std::int64_t home = store.addStoredProfile("Home");
    auto pane = makePane();
    pane->paneWillAppear();
    processAll();
    // A failed ASSERT inside a lambda leaves the lambda and not the test, so the waits after each
    // press are what catch a button that did nothing.
    const auto press = [](QAbstractButton* button) {
        ASSERT_TRUE(doAccessibleAction(button, QAccessibleActionInterface::pressAction()))
            << button->accessibleName().toStdString() << ": " << accessibleActions(button).join(u' ').toStdString();
    };
    // The press is answered before the click happens, so the outcome is polled for, with events
    // processed on each try.
    const auto waitFor = [](const std::function<bool()>& done) {
        return ::kestovar::testing::eventually([&] {
            processAll();
            return done();
        });
    };

    press(pane->addButton());
    ASSERT_TRUE(waitFor([&] { return pane->nameSheet() != nullptr; })) << "New opened no sheet";
    QTest::keyClicks(pane->nameSheet()->nameField(), "Work");
    press(pane->nameSheet()->confirmButton());
    ASSERT_TRUE(waitFor([&] { return pane->nameSheet() == nullptr; }));
    const std::optional<std::int64_t> made = pane->outline()->selectedProfileId();
    ASSERT_TRUE(made);
    ASSERT_TRUE(pane->session()->draft(*made));
    EXPECT_EQ(pane->session()->draft(*made)->profile.displayedName, "Work");

    // Takes the new profile away first, so that the later Apply carries the removal of Home and
    // nothing else.
    press(pane->revertButton());
    EXPECT_TRUE(waitFor([&] { return !pane->outline()->showsProfile(*made); })) << "Revert kept the new profile";
    EXPECT_FALSE(pane->applyButton()->isEnabled());

    pane->preselectProfile(home);
    press(pane->removeButton());
    EXPECT_TRUE(waitFor([&] { return !pane->outline()->showsProfile(home); })) << "Remove kept the profile";
    press(pane->applyButton());
    // Counts the callback, which comes once the apply went through, so the store can be asked for
    // Home right afterwards.
    EXPECT_TRUE(waitFor([&] { return appliedCount == 1; })) << "Apply wrote nothing";
    EXPECT_FALSE(store.storedProfile("Home"));

    for (QToolButton* button : pane->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
        if (button->accessibleName() == QStringLiteral("Help")) press(button);
    // Waits for the first anchor before the exact comparison, which would otherwise run before the
    // delayed click.
    EXPECT_TRUE(waitFor([&] { return !helpAnchors.empty(); }));
    EXPECT_EQ(helpAnchors, std::vector<std::string>{"ProfilesPreferences"});
}

}  // namespace
}  // namespace kestovar::ui::test
