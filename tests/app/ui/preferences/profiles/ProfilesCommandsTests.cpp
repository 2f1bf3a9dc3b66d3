// The Profiles pane's commands without a widget, on a real store in a
// temporary folder: which commands are on, the question on leaving and its
// words, new, rename and remove with their refusals, apply with the ids it
// assigns and whether it touched the active profile, a failed apply, revert,
// undo and redo.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "app/ui/preferences/profiles/ProfilesCommands.h"
#include "app/ui/preferences/profiles/ProfilesOutline.h"
#include "tests/app/ui/preferences/profiles/ProfilesPaneTestStore.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui::test {
namespace {

// Exercises ProfilesCommands as the pane would use it, without any widget. A test loads a session
// from the store, says which profile is shown, edits drafts through the session or the commands,
// and then applies, reverts or undoes. Edits stay in the session until apply writes them, so many
// tests compare the session's draft with the stored profile. The active profile comes from the
// fixture's current member through a callback, which lets a test make another profile active.
class ProfilesCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { current = store.defaultProfileId(); }

    // The assertion ends this helper only, not the test that calls it. Tests that expect loading
    // to fail call commands.load themselves.
    void load() {
        const auto error = commands.load(*store.store());
        ASSERT_FALSE(error) << error->description;
    }
    // Makes exactly one undo step, named Menu, which is the name the tests expect for undo and
    // redo. A second call on the same profile restores the flag and so cancels the change.
    static void toggleMenu(ProfileEditSession& session, std::int64_t id) {
        session.beginUndoGroup("Menu");
        session.updateProfile(id, [](Profile& p) { p.showInSelectionMenu = !p.showInSelectionMenu; });
        session.endUndoGroup();
    }
    // Uses EXPECT because a fatal assertion is not allowed in a function that returns a value. A
    // refusal is reported and gives 0, which is not an id of a new profile, since those are
    // negative before apply.
    std::int64_t created(const std::string& name) {
        auto made = commands.create(name, {});
        EXPECT_TRUE(std::holds_alternative<std::int64_t>(made)) << name;
        return std::holds_alternative<std::int64_t>(made) ? std::get<std::int64_t>(made) : 0;
    }

    ProfilesTestStore store;
    std::optional<std::int64_t> current;
    // Declared last so that it is destroyed first, while the store and the current member its
    // callback reads still exist.
    ProfilesCommands commands{[this] { return current; }};
};

// Walks through the states a user meets and compares every command with a table. Without a session
// all are off, even with a profile shown. Adding needs only a session, while removing and renaming
// also need a shown profile other than the active default one. Apply needs an edit that has not
// been undone.
TEST_F(ProfilesCommandsTest, CommandsAreOnBySessionShownProfileAndEdits) {
    const std::int64_t home = store.addStoredProfile("Home");
    const struct {
        const char* name;
        bool loaded;
        bool showHome;  // else the active default profile
        bool edit, undo;
        bool apply, add, remove, rename, undone, redone;
    } cases[] = {
        {"not shown", false, true, false, false, false, false, false, false, false, false},
        {"the active profile shown", true, false, false, false, false, true, false, false, false, false},
        {"another profile shown", true, true, false, false, false, true, true, true, false, false},
        {"after an edit", true, true, true, false, true, true, true, true, true, false},
        {"after its undo", true, true, true, true, false, true, true, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the session of the row before, so its edits and undo history cannot leak into this
        // one.
        commands.drop();
        if (c.loaded) load();
        commands.setShown(c.showHome ? std::optional(home) : current);
        // In the last row the flag is flipped here and flipped back by the undo below, so apply
        // goes off again while redo comes on.
        if (c.edit) toggleMenu(*commands.session(), home);
        if (c.undo) {
            ASSERT_TRUE(commands.undo());
        }
        const ProfilesCommandsEnabled on = commands.enabled();
        EXPECT_EQ(on.apply, c.apply);
        // Revert has no column of its own, as it must be on exactly when apply is.
        EXPECT_EQ(on.revert, c.apply);
        EXPECT_EQ(on.add, c.add);
        EXPECT_EQ(on.remove, c.remove);
        EXPECT_EQ(on.rename, c.rename);
        EXPECT_EQ(commands.mayRenameShown(), c.rename);
        EXPECT_EQ(on.undo, c.undone);
        EXPECT_EQ(on.undoName, c.undone ? "Menu" : "");
        EXPECT_EQ(on.redo, c.redone);
        EXPECT_EQ(on.redoName, c.redone ? "Menu" : "");
    }
}

// Covers two ways of having nothing to undo, no session and a session without edits, and then one
// full round: the edit is undone, which leaves no changes, and redone, which brings them back.
TEST_F(ProfilesCommandsTest, UndoAndRedoDoNothingWithoutHistoryOrSession) {
    EXPECT_FALSE(commands.undo());
    EXPECT_FALSE(commands.redo());
    load();
    EXPECT_FALSE(commands.undo());
    EXPECT_FALSE(commands.redo());
    toggleMenu(*commands.session(), *current);
    EXPECT_TRUE(commands.undo());
    EXPECT_FALSE(commands.session()->hasChanges());
    EXPECT_TRUE(commands.redo());
    EXPECT_TRUE(commands.session()->hasChanges());
}

TEST_F(ProfilesCommandsTest, LeavingAsksOnlyWithEditsAndNamesTheShownProfileWhenItChanged) {
    const std::int64_t home = store.addStoredProfile("Home");
    const std::int64_t work = store.addStoredProfile("Work");
    EXPECT_FALSE(commands.mustAskBeforeLeaving()) << "nothing shown";
    load();
    commands.setShown(home);
    EXPECT_FALSE(commands.mustAskBeforeLeaving()) << "no edits";

    // The edited profile is not the shown one. The question must still be asked, but its words
    // must not name the shown profile.
    toggleMenu(*commands.session(), work);
    EXPECT_TRUE(commands.mustAskBeforeLeaving());
    EXPECT_EQ(commands.leavingMessage(), unsavedChangesMessage(nullptr)) << "another profile changed";

    toggleMenu(*commands.session(), home);
    // Must be fatal, because the draft is dereferenced on the next line.
    ASSERT_TRUE(commands.shownDraft());
    EXPECT_EQ(commands.leavingMessage(), unsavedChangesMessage(&commands.shownDraft()->profile));

    // Changed back by hand: the shown profile has no changes of its own again.
    toggleMenu(*commands.session(), home);
    // Work is still edited at this point, so there is something to ask about, though no longer for
    // Home.
    EXPECT_EQ(commands.leavingMessage(), unsavedChangesMessage(nullptr));
}

TEST_F(ProfilesCommandsTest, RemoveTakesTheShownProfileOutOfTheSessionOnly) {
    const std::int64_t home = store.addStoredProfile("Home");
    // Kept before current moves to Office, so that the active and the default profile are two
    // different ones and each refusal can be seen by itself.
    const std::int64_t fallback = *current;
    current = store.addStoredProfile("Office");
    load();
    const struct {
        const char* name;
        std::optional<std::int64_t> shown;
        bool changed;
        std::optional<ProfileRefusal> refusal;
    } cases[] = {
        {"nothing shown", std::nullopt, false, std::nullopt},
        {"the active profile", current, false, ProfileRefusal::currentProfile},
        {"the default profile", fallback, false, ProfileRefusal::defaultProfileIsFixed},
        {"a profile of the user", home, true, std::nullopt},
    };
    // Home comes last in the table because its removal succeeds and changes the session; the rows
    // before it change nothing. With nothing shown there is neither a change nor a refusal.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        commands.setShown(c.shown);
        const auto removed = commands.removeShown();
        EXPECT_EQ(removed.changed, c.changed);
        EXPECT_EQ(removed.refusal, c.refusal);
    }
    // A removed profile has no draft any more, but its stored copy stays until apply.
    EXPECT_EQ(commands.session()->draft(home), nullptr);
    EXPECT_TRUE(store.storedProfile("Home")) << "removed only when applied";
    EXPECT_FALSE(commands.apply(*store.store()).failure);
    EXPECT_FALSE(store.storedProfile("Home"));
}

TEST_F(ProfilesCommandsTest, NewAndRenameRefuseNamesTheSessionRefuses) {
    // Without a session, create still answers with a refusal rather than an id.
    EXPECT_TRUE(std::holds_alternative<ProfileRefusal>(commands.create("Work", {}))) << "nothing shown";
    load();
    const std::int64_t work = created("Work");
    // A profile made in the session has a negative id until apply gives it one from the store.
    EXPECT_LT(work, 0) << "not in the store before apply";
    const struct {
        const char* name;
        std::string wanted;
        std::optional<ProfileRefusal> refusal;
    } cases[] = {
        {"blank", "  ", ProfileRefusal::emptyName},
        {"in use", "Work", ProfileRefusal::nameInUse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto made = commands.create(c.wanted, {});
        ASSERT_TRUE(std::holds_alternative<ProfileRefusal>(made));
        EXPECT_EQ(std::get<ProfileRefusal>(made), *c.refusal);
    }
    const std::int64_t travel = created("Travel");
    // Work exists only in this session, yet it already blocks the name. The refused rename leaves
    // the profile usable, so the next attempt with a free name succeeds.
    const auto refused = commands.rename(travel, "Work");
    EXPECT_FALSE(refused.changed);
    EXPECT_EQ(refused.refusal, ProfileRefusal::nameInUse);
    const auto renamed = commands.rename(travel, "Journey");
    EXPECT_TRUE(renamed.changed);
    EXPECT_FALSE(renamed.refusal);
    EXPECT_EQ(commands.session()->draft(travel)->profile.displayedName, "Journey");
}

// Applying replaces the temporary id of a new profile. The pane must hear of this, or it would go
// on showing an id that no longer exists.
TEST_F(ProfilesCommandsTest, ApplyKeepsTheNewShownProfileShownUnderItsStoreId) {
    load();
    const std::int64_t work = created("Work");
    commands.setShown(work);
    const auto applied = commands.apply(*store.store());
    ASSERT_FALSE(applied.failure) << applied.failure->description;
    const auto stored = store.storedProfile("Work");
    ASSERT_TRUE(stored);
    ASSERT_TRUE(applied.shownMoved);
    // The pair holds the old id first and the new one second, so a caller can replace the one it
    // kept.
    EXPECT_EQ(applied.shownMoved->first, work);
    EXPECT_EQ(applied.shownMoved->second, stored->profileId);
    EXPECT_EQ(commands.shown(), stored->profileId);
    EXPECT_FALSE(applied.activeProfileChanged);
    EXPECT_FALSE(commands.mustAskBeforeLeaving());
    EXPECT_EQ(commands.leavingMessage(), unsavedChangesMessage(nullptr)) << "the baseline is what was applied";
}

// Only an edit to the active profile may set activeProfileChanged.
TEST_F(ProfilesCommandsTest, ApplySaysWhetherTheActiveProfileChanged) {
    const std::int64_t home = store.addStoredProfile("Home");
    const struct {
        const char* name;
        bool editActive;
        bool changed;
    } cases[] = {
        {"another profile edited", false, false},
        {"the active profile edited", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row loads its own session and drops it at the end, so the second row does not carry
        // the edit of the first.
        load();
        toggleMenu(*commands.session(), c.editActive ? *current : home);
        const auto applied = commands.apply(*store.store());
        ASSERT_FALSE(applied.failure);
        EXPECT_EQ(applied.activeProfileChanged, c.changed);
        // Nothing was set as shown and no profile is new, so no id moves.
        EXPECT_FALSE(applied.shownMoved);
        commands.drop();
    }
}

// A commit that fails must leave everything as it was before apply: the new profile keeps its
// temporary id and stays shown, and the user can try again or is asked on leaving.
TEST_F(ProfilesCommandsTest, AFailedApplyKeepsTheEditsAndAskingOnLeave) {
    load();
    const std::int64_t work = created("Work");
    commands.setShown(work);
    store.failCommits(true);
    const auto applied = commands.apply(*store.store());
    // Turned off again at once, so that only the apply meets the failure.
    store.failCommits(false);
    EXPECT_TRUE(applied.failure);
    EXPECT_FALSE(applied.shownMoved);
    EXPECT_FALSE(store.storedProfile("Work"));
    EXPECT_EQ(commands.shown(), work);
    EXPECT_TRUE(commands.mustAskBeforeLeaving());
    EXPECT_TRUE(commands.enabled().apply);
    // The mark for a running apply must be cleared on failure as well.
    EXPECT_FALSE(commands.applying());
}

// A profile made since loading disappears from the session on revert, and with it the undo
// history, so undo cannot bring it back.
TEST_F(ProfilesCommandsTest, RevertGoesBackToWhatWasLoaded) {
    EXPECT_FALSE(commands.revert()) << "nothing shown";
    load();
    const std::int64_t work = created("Work");
    EXPECT_TRUE(commands.revert());
    EXPECT_EQ(commands.session()->draft(work), nullptr);
    EXPECT_FALSE(commands.mustAskBeforeLeaving());
    EXPECT_FALSE(commands.enabled().undo) << "the history goes with the edits";
}

TEST_F(ProfilesCommandsTest, AStoreThatCannotBeReadLeavesNothingToEdit) {
    store.store()->close();
    // Here a returned error is the success case, which is why the fixture's load helper is not
    // used.
    EXPECT_TRUE(commands.load(*store.store()));
    EXPECT_EQ(commands.session(), nullptr);
    EXPECT_FALSE(commands.enabled().add);
}

}  // namespace
}  // namespace kestovar::ui::test
