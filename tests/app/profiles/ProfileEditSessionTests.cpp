/*
 * Checks an edit session that loads profiles and their application states from a store, takes
 * edits in memory and writes them back with apply. The fixture builds a small store. Most tests
 * load a session, change drafts through it, and then look either at the session or at the store
 * through separate reads. Some tests also write to the store behind the session's back, because
 * apply must write the difference between the load and the edit, not the whole draft.
 * Parameterised suites run the same checks over tables of operations, names and out-of-range
 * values.
 */
#include "app/profiles/ProfileEditSession.h"

#include <sqlite3.h>

#include <cmath>
#include <future>
#include <limits>
#include <set>

#include "ProfilesTestSupport.h"
#include "app/profiles/Application.h"
#include "app/profiles/ProfileManager.h"
#include "app/profiles/ProfileNames.h"

namespace kestovar::testing {
namespace {

// Every profile of a session as it shows them, in its order.
std::vector<ProfileDraft> editDraftsOf(const ProfileEditSession& session) {
    // The drafts are copied, so a snapshot taken before an edit stays as it was and can be
    // compared with a later one. Each listed id must have a draft, as the optional is dereferenced
    // directly.
    std::vector<ProfileDraft> drafts;
    for (const auto id : session.profileIds()) drafts.push_back(*session.draft(id));
    return drafts;
}

// Leaves the name and path empty. What a loaded state shows there comes from the recorded
// application, so a test that compares whole states has to fill them in.
ExtendedAppState editAppState(bool enabled, bool userDefined = false) {
    ExtendedAppState state;
    state.enabled = enabled;
    state.userDefined = userDefined;
    return state;
}

// A store with the default profile, the two groups, two known applications and the user's
// profiles "Home" (both applications allowed) and "Travel" (mail blocked); the default profile is
// the active one.
class EditSessionStore : public ::testing::Test {
protected:
    // A failed assertion here ends SetUp, and GoogleTest then skips the test body, so tests can
    // rely on the three ids. An edit of the store returns something that tests false on success,
    // hence ASSERT_FALSE around each one.
    void SetUp() override {
        store = harness.makeStore();
        manager = std::make_unique<ProfileManager>(store, callbacks);
        ASSERT_FALSE(manager->initializationError());
        ASSERT_FALSE(store->edit([&](StoreSession& s) {
            // The applications are recorded before the states that refer to them, so that the
            // states get a real name and path instead of those of a placeholder.
            Application::record("com.example.mail", "/apps/Mail", "Mail", "", true, false, s);
            Application::record("com.example.web", "/apps/Web", "Web", "", true, false, s);
            ApplicationStates homeStates{{"com.example.mail", editAppState(true)},
                                         {"com.example.web", editAppState(true)}};
            auto home = Profile::create("Home", s);
            syncApplicationStates(home.rowId, homeStates, {}, s);
            ApplicationStates travelStates{{"com.example.mail", editAppState(false, true)}};
            auto travel = Profile::create("Travel", s);
            syncApplicationStates(travel.rowId, travelStates, {}, s);
        }));
        ASSERT_FALSE(manager->loadManualProfile(std::nullopt, ProfileType::manual, {}, false).error);
        // Ids are read once here and used from then on, since many tests rename or delete the
        // profiles and could no longer find them by name.
        defaultId = stored(noProfileName)->profileId;
        homeId = stored("Home")->profileId;
        travelId = stored("Travel")->profileId;
    }

    // ASSERT macros cannot be used in a function that returns a value. A failed load is therefore
    // reported with its description first, and std::get then throws and ends the test.
    ProfileEditSession load() {
        // The second argument tells the session which profile is active. Without that knowledge it
        // refuses deletions, so tests that delete Home or Travel depend on the default profile
        // being passed here.
        auto loaded = ProfileEditSession::load(*store, defaultId);
        if (auto* error = std::get_if<StoreError>(&loaded)) {
            ADD_FAILURE() << "load failed: " << error->description;
        }
        return std::get<ProfileEditSession>(std::move(loaded));
    }

    // Reads the store itself, not the session, so that a test sees what was really written. The
    // closure fills a local by reference, which needs the call to wait until the closure has run.
    std::optional<Profile> stored(const std::string& name) {
        std::optional<Profile> profile;
        store->performAndWait([&](StoreSession& s) { profile = Profile::find(name, s); });
        return profile;
    }

    std::optional<Profile> storedById(std::int64_t profileId) {
        std::optional<Profile> profile;
        store->performAndWait([&](StoreSession& s) { profile = Profile::find(profileId, s); });
        return profile;
    }

    // The profile must exist: the result of the lookup is dereferenced without a check. Tests that
    // expect a profile to be missing use stored instead.
    ApplicationStates storedStates(const std::string& name) {
        ApplicationStates states;
        store->performAndWait([&](StoreSession& s) { states = applicationStates(Profile::find(name, s)->rowId, s); });
        return states;
    }

    // Changes rows without the session knowing, which is how the tests play another writer. The
    // assertion returns from this helper alone; the calling test goes on, though it is marked as
    // failed.
    void writeDirectly(const std::string& sql) {
        ASSERT_FALSE(store->edit([&](StoreSession& s) { s.db().exec(sql); }));
    }

    // Members are destroyed in reverse order, so the manager goes before the queue and the store
    // it was given, and the harness goes last.
    StoreHarness harness;
    std::shared_ptr<ConfigurationStore> store;
    std::shared_ptr<DispatchQueue> callbacks = DispatchQueue::make("test.profiles.edit.callbacks");
    std::unique_ptr<ProfileManager> manager;
    std::int64_t defaultId = 0, homeId = 0, travelId = 0;
};

// The ids come in store order, and the two groups, which are rows of the store too, are not among
// them.
TEST_F(EditSessionStore, LoadsEveryProfileWithItsStatesInStoreOrder) {
    const auto session = load();
    EXPECT_EQ(session.profileIds(), (std::vector<std::int64_t>{defaultId, homeId, travelId}));
    ASSERT_TRUE(session.draft(travelId));
    EXPECT_EQ(session.draft(travelId)->profile.displayedName, "Travel");
    // The lambda is called on the spot to build the expected state. Its name and path are those
    // recorded for the application, not part of the state that SetUp wrote.
    EXPECT_EQ(session.draft(travelId)->states, (ApplicationStates{{"com.example.mail", [] {
                  auto s = editAppState(false, true);
                  s.displayedName = "Mail";
                  s.path = "/apps/Mail";
                  return s;
              }()}}));
    EXPECT_EQ(session.draft(homeId)->states.size(), 2u);
    // An id the session does not know gives an empty result rather than an error.
    EXPECT_FALSE(session.draft(12345));
    EXPECT_FALSE(session.hasChanges());
    EXPECT_FALSE(session.canUndo());
}

// Three writers touch the same row: the reset, a direct write and the session, whose draft is
// older than both. Writing the whole draft would bring back the old flags, reset date and filter
// request.
TEST_F(EditSessionStore, ApplyWritesOnlyTheColumnsTheUserChanged) {
    // The limit was reached before the pane opened.
    writeDirectly("UPDATE ProfileItem SET flags = 6 WHERE displayedName = 'Home'");
    auto session = load();
    // Meanwhile the traffic of Home is reset, and another writer turns its filter request on.
    std::promise<StoreOutcome> reset;
    const Date resetAt = referenceNow() + 3600.0;
    // The outcome arrives through a callback, so the promise makes the test wait until the reset
    // is in the store. The 15 and the 3 come back below as the reset day and the reset type.
    manager->resetTraffic(homeId, resetAt, 15, 3, [&](StoreOutcome outcome) { reset.set_value(outcome); });
    ASSERT_FALSE(reset.get_future().get());
    writeDirectly("UPDATE ProfileItem SET requestFilter = 1 WHERE displayedName = 'Home'");

    // The draft still holds the flags 6 from the load. Compared with that 6, the edit adds just
    // the limitsTraffic bit, so apply sets this one bit in the row and bits 2 and 4, cleared by
    // the reset, do not return.
    session.updateProfile(homeId, [](Profile& p) {
        p.trafficLimit = 5'000'000'000;
        p.setLimitsTraffic(true);
    });
    ASSERT_FALSE(session.apply(*store));

    const auto home = stored("Home");
    EXPECT_EQ(home->trafficLimit, 5'000'000'000);
    EXPECT_TRUE(home->limitsTraffic());
    EXPECT_EQ(home->flags, Profile::limitsTrafficFlag) << "the reset's cleared bits stay cleared";
    EXPECT_EQ(home->resetDate, resetAt);
    EXPECT_EQ(home->trafficLimitResetDate, 15);
    EXPECT_EQ(home->trafficLimitResetType, 3);
    EXPECT_TRUE(home->requestFilter);
    // The session starts again from what the store holds now.
    EXPECT_EQ(session.draft(homeId)->profile.resetDate, resetAt);
    EXPECT_FALSE(session.hasChanges());
}

// Apply compares each state with the one loaded, not with the one now in the store. A state that
// is the same in the load and in the draft is left alone, whatever another writer has made of it.
TEST_F(EditSessionStore, ApplyWritesOnlyTheStatesTheUserChanged) {
    ASSERT_FALSE(store->edit([](StoreSession& s) {
        syncApplicationStates(Profile::find("Home", s)->rowId, {{"com.example.news", editAppState(true)}}, {}, s);
    }));
    // Loaded after the news state was added and before the next edit, so the session knows mail,
    // web and news but has never seen chat.
    auto session = load();
    // The live states reach the store meanwhile: web blocked, a new application's state added.
    ASSERT_FALSE(store->edit([](StoreSession& s) {
        Application::record("com.example.chat", "/apps/Chat", "Chat", "", true, false, s);
        syncApplicationStates(Profile::find("Home", s)->rowId,
                              {{"com.example.web", editAppState(false)}, {"com.example.chat", editAppState(false)}}, {},
                              s);
    }));
    // One change, one removal and one addition. Chat is missing from this draft as well, but
    // because it was missing from the load too, apply must not take that for a removal.
    session.updateStates(homeId, [](ApplicationStates& states) {
        states.at("com.example.mail").enabled = false;
        states.erase("com.example.news");
        // This application was never recorded in the store, so the name and path carried by the
        // state are all there is to make a placeholder from.
        auto added = editAppState(false, false);
        added.displayedName = "Editor";
        added.path = "/apps/Editor";
        states["com.example.editor"] = added;
    });
    // Changes one field of a state in a second profile, which shows that one apply covers several
    // profiles and that the state's other field, enabled, keeps its value.
    session.updateStates(travelId, [](ApplicationStates& states) { states.at("com.example.mail").userDefined = false; });
    ASSERT_FALSE(session.apply(*store));

    const auto home = storedStates("Home");
    EXPECT_FALSE(home.at("com.example.mail").enabled);
    EXPECT_FALSE(home.count("com.example.news")) << "removed in the edit";
    EXPECT_FALSE(home.at("com.example.web").enabled) << "blocked meanwhile, untouched here: stays";
    EXPECT_FALSE(home.at("com.example.chat").enabled) << "added meanwhile, untouched here: stays";
    ASSERT_TRUE(home.count("com.example.editor"));
    EXPECT_EQ(home.at("com.example.editor").displayedName, "Editor") << "an unknown application gets a placeholder";
    const auto travel = storedStates("Travel");
    EXPECT_FALSE(travel.at("com.example.mail").userDefined);
    EXPECT_FALSE(travel.at("com.example.mail").enabled);
}

// When both sides changed the same state, the edit wins. The row to update no longer exists, so
// apply has to put the state back instead of quietly changing nothing.
TEST_F(EditSessionStore, AStateChangedHereThatTheStoreChangedMeanwhileTakesTheEdit) {
    auto session = load();
    ASSERT_FALSE(store->edit([](StoreSession& s) {
        // Gone from the store meanwhile.
        s.db().exec("DELETE FROM ApplicationState WHERE profile_id = (SELECT id FROM ProfileItem WHERE "
                    "displayedName = 'Home') AND application_id = (SELECT id FROM Application WHERE "
                    "uniqueId = 'com.example.mail')");
    }));
    session.updateStates(homeId, [](ApplicationStates& states) { states.at("com.example.mail").enabled = false; });
    ASSERT_FALSE(session.apply(*store));
    ASSERT_TRUE(storedStates("Home").count("com.example.mail"));
    EXPECT_FALSE(storedStates("Home").at("com.example.mail").enabled);
}

// The ids are handed to run as arguments because the table below is built before a fixture exists,
// when no profile has an id yet. The name becomes part of the test's name.
struct EditOperation {
    const char* name;
    std::function<void(ProfileEditSession&, std::int64_t home, std::int64_t travel)> run;
};

// Each operation gets a fixture of its own, so SetUp builds a fresh store and nothing applied by
// one operation reaches the next.
class EditSessionUndo : public EditSessionStore, public ::testing::WithParamInterface<EditOperation> {};

// Takes one operation through edit, undo, redo, apply and a new load. Whatever the operation does,
// it must count as exactly one undo step, because a single undo has to lead back to the start.
TEST_P(EditSessionUndo, UndoesAndRedoesTheOperation) {
    auto session = load();
    int notified = 0;
    session.onChange([&] { ++notified; });
    const auto start = editDraftsOf(session);

    GetParam().run(session, homeId, travelId);
    const auto edited = editDraftsOf(session);
    // Without this guard an operation that changed nothing would pass the comparison after the
    // undo.
    ASSERT_NE(edited, start);
    EXPECT_TRUE(session.hasChanges());
    EXPECT_TRUE(session.canUndo());
    EXPECT_FALSE(session.undoActionName().empty());
    EXPECT_GT(notified, 0);

    // The count is taken again before the undo, so that notifications from the edit itself cannot
    // satisfy the check that the undo notifies too.
    const int beforeUndo = notified;
    session.undo();
    EXPECT_EQ(editDraftsOf(session), start);
    EXPECT_FALSE(session.hasChanges());
    EXPECT_FALSE(session.canUndo());
    EXPECT_TRUE(session.canRedo());
    EXPECT_GT(notified, beforeUndo);

    session.redo();
    EXPECT_EQ(editDraftsOf(session), edited);
    EXPECT_TRUE(session.hasChanges());
    EXPECT_FALSE(session.canRedo());

    // What was redone is what gets applied, and a new load shows it.
    std::map<std::int64_t, std::int64_t> assigned;
    ASSERT_FALSE(session.apply(*store, &assigned));
    EXPECT_FALSE(session.canUndo());
    auto reopened = load();
    // Compared with the session as it is after apply, not with the earlier snapshot: a created
    // profile has by then exchanged its provisional id for a real one. The number of profiles is
    // the same either way, so that is checked against the snapshot.
    EXPECT_EQ(editDraftsOf(reopened), editDraftsOf(session));
    EXPECT_EQ(reopened.profileIds().size(), edited.size());
}

// The last argument names each test after its entry. GoogleTest needs these names to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EachOperation, EditSessionUndo,
    ::testing::Values(
        EditOperation{"update", [](ProfileEditSession& s, std::int64_t home,
                                   std::int64_t) { s.updateProfile(home, [](Profile& p) { p.trafficLimit = 42; }); }},
        EditOperation{"states",
                      [](ProfileEditSession& s, std::int64_t home, std::int64_t) {
                          // Changes one state and removes another in a single call, which must
                          // still be undone in one step.
                          s.updateStates(home, [](ApplicationStates& a) {
                              a.at("com.example.web").enabled = false;
                              a.erase("com.example.mail");
                          });
                      }},
        EditOperation{"rename",
                      [](ProfileEditSession& s, std::int64_t, std::int64_t travel) {
                          // Spaces around a name are trimmed, so the draft shows "Abroad". A
                          // failed assertion in here leaves the lambda and not the test.
                          ASSERT_FALSE(s.rename(travel, "  Abroad "));
                          EXPECT_EQ(s.draft(travel)->profile.displayedName, "Abroad");
                      }},
        EditOperation{"create",
                      [](ProfileEditSession& s, std::int64_t, std::int64_t) {
                          // Until apply, a new profile has a negative provisional id, which cannot
                          // be mistaken for the positive ids the store gives out.
                          const auto made = s.createProfile("Work", {{"com.example.mail", editAppState(false)}});
                          ASSERT_TRUE(std::holds_alternative<std::int64_t>(made));
                          EXPECT_LT(std::get<std::int64_t>(made), 0);
                      }},
        EditOperation{"delete",
                      [](ProfileEditSession& s, std::int64_t home, std::int64_t) {
                          ASSERT_FALSE(s.deleteProfile(home));
                          EXPECT_FALSE(s.draft(home));
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

// Groups are counted: closing the inner one leaves the outer one open, and the step appears when
// the outer one ends. The inner name is dropped, and the profile made after the inner end still
// belongs to the same step.
TEST_F(EditSessionStore, NestedGroupsMakeOneUndoStepForOneUserAction) {
    auto session = load();
    const auto start = editDraftsOf(session);
    session.beginUndoGroup("Set Limit");
    session.updateProfile(homeId, [](Profile& p) { p.trafficLimit = 7; });
    session.beginUndoGroup("Inner");
    session.updateProfile(homeId, [](Profile& p) { p.setLimitsTraffic(true); });
    ASSERT_FALSE(session.rename(homeId, "House"));
    session.endUndoGroup();
    EXPECT_FALSE(session.canUndo()) << "the group is still open";
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(session.createProfile("Work", {})));
    session.endUndoGroup();

    ASSERT_TRUE(session.canUndo());
    EXPECT_EQ(session.undoActionName(), "Set Limit");
    // This one undo takes back two updates, a rename and a creation.
    session.undo();
    EXPECT_EQ(editDraftsOf(session), start);
    EXPECT_FALSE(session.canUndo()) << "one action, one step";
    EXPECT_EQ(session.redoActionName(), "Set Limit");
}

// A step is recorded when a draft really differs, not when an update is called. The limit goes
// from 1'000'000'000 to 1 and then to 2, and two undos walk back through 1 to the value the
// profile was created with.
TEST_F(EditSessionStore, ChangesOutsideAGroupAreAStepEachAndAGroupWithoutChangesIsNone) {
    auto session = load();
    session.beginUndoGroup("Nothing");
    session.updateProfile(homeId, [](Profile&) {});
    session.endUndoGroup();
    EXPECT_FALSE(session.canUndo());

    session.updateProfile(homeId, [](Profile& p) { p.trafficLimit = 1; });
    session.updateProfile(homeId, [](Profile& p) { p.trafficLimit = 2; });
    session.undo();
    EXPECT_EQ(session.draft(homeId)->profile.trafficLimit, 1);
    session.undo();
    EXPECT_EQ(session.draft(homeId)->profile.trafficLimit, 1'000'000'000);
    EXPECT_FALSE(session.canUndo());
}

// An undo in the middle of a group first closes it, then takes back what it held. The caller that
// opened the group will still end it later, so an end without an open group must be harmless.
TEST_F(EditSessionStore, UndoClosesAnOpenGroupAndANewChangeDropsTheRedo) {
    auto session = load();
    session.beginUndoGroup("Typing");
    session.updateProfile(homeId, [](Profile& p) { p.trafficLimit = 5; });
    session.undo();
    EXPECT_EQ(session.draft(homeId)->profile.trafficLimit, 1'000'000'000);
    session.endUndoGroup();  // the group was closed by the undo: nothing happens
    EXPECT_TRUE(session.canRedo());
    // The history is a single line: once something new is changed, the undone value 5 can no
    // longer be reached by redo.
    session.updateProfile(homeId, [](Profile& p) { p.trafficLimit = 6; });
    EXPECT_FALSE(session.canRedo());
    EXPECT_TRUE(session.canUndo());
}

// A listener may hear more than once for an action, so the steps check that the count rose and not
// by how much.
TEST_F(EditSessionStore, TellsAboutEveryChangeUndoRedoRevertAndApply) {
    auto session = load();
    int notified = 0;
    session.onChange([&] { ++notified; });
    const auto step = [&](const char* what, const std::function<void()>& action) {
        const int before = notified;
        action();
        EXPECT_GT(notified, before) << what;
    };
    step("change", [&] { session.updateProfile(homeId, [](Profile& p) { p.trafficLimit = 5; }); });
    step("undo", [&] { session.undo(); });
    step("redo", [&] { session.redo(); });
    step("group's change", [&] {
        session.beginUndoGroup("Group");
        session.updateProfile(homeId, [](Profile& p) { p.trafficLimit = 6; });
    });
    // Ending the group changes no draft, but the undo step becomes available at this moment, so a
    // listener showing the undo state has to be told.
    step("group's end", [&] { session.endUndoGroup(); });
    step("apply", [&] { ASSERT_FALSE(session.apply(*store)); });
    // Straight after an apply there is nothing left to take back, and revert still notifies.
    step("revert", [&] { session.revert(); });
    const int before = notified;
    session.updateProfile(homeId, [](Profile&) {});
    EXPECT_EQ(notified, before) << "no change, no news";
}

// Having changes is judged by comparing the drafts with the load, not by whether steps were taken.
// The two answers differ in the second half, where steps exist but the result is the same as
// loaded.
TEST_F(EditSessionStore, UndoingBackToTheStartLeavesNoChanges) {
    auto session = load();
    session.updateProfile(homeId, [](Profile& p) { p.trafficLimit = 1; });
    ASSERT_FALSE(session.rename(travelId, "Abroad"));
    // Home already carries a changed limit when it is deleted, so undoing the deletion must bring
    // back the edited draft, and the step before it then restores the limit.
    ASSERT_FALSE(session.deleteProfile(homeId));
    EXPECT_TRUE(session.hasChanges());
    while (session.canUndo()) session.undo();
    EXPECT_FALSE(session.hasChanges());

    // Changes that cancel out leave nothing to apply, although they can be undone.
    session.updateStates(homeId, [](ApplicationStates& a) { a.at("com.example.web").enabled = false; });
    // The draft must count as unchanged even with userTouched set, so this mark alone gives apply
    // nothing to write.
    session.updateStates(homeId, [](ApplicationStates& a) {
        a.at("com.example.web").enabled = true;
        a.at("com.example.web").userTouched = true;
    });
    EXPECT_TRUE(session.canUndo());
    EXPECT_FALSE(session.hasChanges());
}

// Revert restores the load at once instead of undoing step by step, so there is one notification,
// and the reverted edits cannot be brought back with redo.
TEST_F(EditSessionStore, RevertGoesBackToTheLoadAndDropsTheHistory) {
    auto session = load();
    int notified = 0;
    session.onChange([&] { ++notified; });
    const auto start = editDraftsOf(session);
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(session.createProfile("Work", {})));
    session.undo();
    ASSERT_FALSE(session.rename(homeId, "House"));
    const int before = notified;
    session.revert();
    EXPECT_EQ(editDraftsOf(session), start);
    EXPECT_FALSE(session.canUndo());
    EXPECT_FALSE(session.canRedo());
    EXPECT_FALSE(session.hasChanges());
    EXPECT_EQ(notified, before + 1);
}

// An empty refusal means that the name is accepted.
struct NameCase {
    const char* name;
    std::optional<ProfileRefusal> refusal;
};

class EditSessionNames : public EditSessionStore, public ::testing::WithParamInterface<NameCase> {};

// Checking, renaming and creating must give the same answer for the same text, so each name goes
// through all three. The check comes first, because a successful rename takes the name.
TEST_P(EditSessionNames, CreateAndRenameCheckNamesAlike) {
    auto session = load();
    // A profile made in this session, not applied yet, holds its name too.
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(session.createProfile("Pending", {})));
    const auto& [name, refusal] = GetParam();
    EXPECT_EQ(session.checkName(name), refusal);
    EXPECT_EQ(session.rename(travelId, name), refusal);
    const auto made = session.createProfile(name, {});
    // When the name is accepted, Travel now holds it. With " Work ", Travel becomes "Work", and
    // creating " Work " is trimmed to the same name and refused as in use.
    if (refusal) {
        ASSERT_TRUE(std::holds_alternative<ProfileRefusal>(made));
        EXPECT_EQ(std::get<ProfileRefusal>(made), *refusal);
        EXPECT_EQ(session.draft(travelId)->profile.displayedName, "Travel");
        // The four are the default profile, Home, Travel and Pending.
        EXPECT_EQ(session.profileIds().size(), 4u) << "nothing made";
    } else {
        ASSERT_TRUE(std::holds_alternative<ProfileRefusal>(made)) << "the renamed profile holds the name now";
        EXPECT_EQ(std::get<ProfileRefusal>(made), ProfileRefusal::nameInUse);
        EXPECT_EQ(session.draft(travelId)->profile.displayedName, trimmedProfileName(name));
    }
}

// Reserved names are matched without regard to case or spaces, even inside the name, as "De fault"
// shows, but as whole names, so "Defaults" is allowed. Names in use are compared after trimming
// and with their case, so "home" can stand beside "Home".
INSTANTIATE_TEST_SUITE_P(
    Table, EditSessionNames,
    ::testing::Values(NameCase{"", ProfileRefusal::emptyName}, NameCase{"   ", ProfileRefusal::emptyName},
                      NameCase{"\t\n ", ProfileRefusal::emptyName},
                      NameCase{"\xC2\xA0\xE3\x80\x80", ProfileRefusal::emptyName},  // no-break and ideographic space
                      NameCase{"Default", ProfileRefusal::reservedName},
                      NameCase{"default ", ProfileRefusal::reservedName},
                      NameCase{" DEFAULT", ProfileRefusal::reservedName},
                      NameCase{"De fault", ProfileRefusal::reservedName},
                      NameCase{"___KVNoProfile", ProfileRefusal::reservedName},
                      NameCase{"___kvManualProfiles", ProfileRefusal::reservedName},
                      NameCase{"Home", ProfileRefusal::nameInUse}, NameCase{" Home\t", ProfileRefusal::nameInUse},
                      NameCase{"Pending", ProfileRefusal::nameInUse}, NameCase{"home", std::nullopt},
                      NameCase{" Work ", std::nullopt}, NameCase{"Defaults", std::nullopt}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The check depends on the text passed in and leaves no trace in the session, so it can be called
// at every keystroke. The optional id names the profile being renamed, whose own name does not
// count as taken.
TEST_F(EditSessionStore, TypingThenErasingANameIsRefusedAgain) {
    const auto session = load();
    EXPECT_EQ(session.checkName("W"), std::nullopt);
    EXPECT_EQ(session.checkName(""), ProfileRefusal::emptyName);
    EXPECT_EQ(session.checkName("Travel", travelId), std::nullopt) << "its own name is not in use by another";
    EXPECT_EQ(session.checkName("Travel", homeId), ProfileRefusal::nameInUse);
}

// The default profile refuses another name as well as deletion. Its shown name is accepted without
// effect, so leaving the name field untouched is no error, and the draft keeps the internal name
// noProfileName.
TEST_F(EditSessionStore, TheDefaultProfileKeepsItsNameAndStays) {
    auto session = load();
    EXPECT_EQ(session.rename(defaultId, "Everyday"), ProfileRefusal::defaultProfileIsFixed);
    EXPECT_EQ(session.checkName("Everyday", defaultId), ProfileRefusal::defaultProfileIsFixed);
    EXPECT_EQ(session.rename(defaultId, " default"), std::nullopt) << "its own shown name changes nothing";
    EXPECT_EQ(session.draft(defaultId)->profile.displayedName, noProfileName);
    EXPECT_EQ(session.deleteProfile(defaultId), ProfileRefusal::defaultProfileIsFixed);
    EXPECT_FALSE(session.hasChanges());
    EXPECT_FALSE(session.canUndo());
}

// A deletion is refused for the active profile, for an unknown id and whenever the active profile
// is not known, since the one to be deleted might then be it.
TEST_F(EditSessionStore, DeletionRefusesTheActiveProfileAndUnknownOnes) {
    auto session = load();
    session.setCurrentProfileId(homeId);
    EXPECT_EQ(session.deleteProfile(homeId), ProfileRefusal::currentProfile);
    EXPECT_EQ(session.deleteProfile(987654), ProfileRefusal::noSuchProfile);
    EXPECT_EQ(session.rename(987654, "Any"), ProfileRefusal::noSuchProfile);
    session.setCurrentProfileId(std::nullopt);
    EXPECT_EQ(session.deleteProfile(travelId), ProfileRefusal::currentProfile) << "the active one is not known";
    EXPECT_FALSE(session.hasChanges());
}

// The deletion was allowed when it was made, so apply has to check the active profile again. It
// refuses the edit as a whole: the changed limit of Home is not written either.
TEST_F(EditSessionStore, AProfileThatBecameActiveAfterItsRemovalStays) {
    auto session = load();
    ASSERT_FALSE(session.deleteProfile(travelId));
    session.updateProfile(homeId, [](Profile& p) { p.trafficLimit = 5; });
    // The user switches to Travel in the popover while the pane is open.
    session.setCurrentProfileId(travelId);
    const auto error = session.apply(*store);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, profileErrorDomain);
    EXPECT_EQ(error->code, static_cast<int>(ProfileErrorCode::profileIsCurrent));
    EXPECT_TRUE(stored("Travel"));
    EXPECT_EQ(stored("Home")->trafficLimit, 1'000'000'000);
    EXPECT_FALSE(session.draft(travelId)) << "the session keeps the edit for the user to undo";
    // Two steps were taken, the deletion and the limit, and the failed apply left both in the
    // history.
    session.undo();
    session.undo();
    EXPECT_FALSE(session.hasChanges());
}

// A deleted profile counts as changed although it has no draft any more, and so does one that has
// not been stored yet. An unknown id is answered with false.
TEST_F(EditSessionStore, TellsWhichProfilesHaveChangesOfTheirOwn) {
    auto session = load();
    session.updateStates(homeId, [](ApplicationStates& a) { a.at("com.example.mail").enabled = false; });
    ASSERT_FALSE(session.deleteProfile(travelId));
    const auto made = std::get<std::int64_t>(session.createProfile("Work", {}));
    EXPECT_TRUE(session.profileHasChanges(homeId));
    EXPECT_TRUE(session.profileHasChanges(travelId));
    EXPECT_TRUE(session.profileHasChanges(made));
    EXPECT_FALSE(session.profileHasChanges(defaultId));
    EXPECT_FALSE(session.profileHasChanges(987654));
}

// Equal texts would collapse in the set, so a size of six proves that they differ. The list is
// written by hand: a refusal added later is checked here only once it is added to it, and the size
// must then follow.
TEST_F(EditSessionStore, EveryRefusalHasItsOwnText) {
    std::set<std::string> texts;
    for (const auto refusal : {ProfileRefusal::emptyName, ProfileRefusal::reservedName, ProfileRefusal::nameInUse,
                               ProfileRefusal::defaultProfileIsFixed, ProfileRefusal::currentProfile,
                               ProfileRefusal::noSuchProfile}) {
        const auto text = describe(refusal);
        EXPECT_FALSE(text.empty());
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), 6u);
}

// The change tries to set a bad value, and the check looks at what the draft made of it.
struct RangeCase {
    const char* name;
    std::function<void(Profile&)> change;
    std::function<void(const Profile&)> check;
};

class EditSessionRanges : public EditSessionStore, public ::testing::WithParamInterface<RangeCase> {};

// Nothing is applied here: values are brought into range as soon as the update returns, so a pane
// reading the draft already sees the corrected ones.
TEST_P(EditSessionRanges, KeepsValuesInRange) {
    auto session = load();
    session.updateProfile(homeId, GetParam().change);
    GetParam().check(session.draft(homeId)->profile);
}

// The range of the reset day depends on the reset type: 40 becomes 31 with type 3, while 9 becomes
// 7 with type 2. Type 3 with no day given gets day 1. Not-a-number cannot be clamped, as it
// compares false with every bound, and the threshold ends up as 0.995 instead.
INSTANTIATE_TEST_SUITE_P(
    Table, EditSessionRanges,
    ::testing::Values(
        RangeCase{"negativeLimit", [](Profile& p) { p.trafficLimit = -5; },
                  [](const Profile& p) { EXPECT_EQ(p.trafficLimit, 0); }},
        RangeCase{"largestLimit", [](Profile& p) { p.trafficLimit = std::numeric_limits<std::int64_t>::max(); },
                  [](const Profile& p) { EXPECT_EQ(p.trafficLimit, std::numeric_limits<std::int64_t>::max()); }},
        RangeCase{"thresholdAboveOne", [](Profile& p) { p.trafficLimitThreshold = 1.5; },
                  [](const Profile& p) { EXPECT_EQ(p.trafficLimitThreshold, 1.0); }},
        RangeCase{"warningBelowZero", [](Profile& p) { p.trafficLimitWarningThreshold = -0.2; },
                  [](const Profile& p) { EXPECT_EQ(p.trafficLimitWarningThreshold, 0.0); }},
        RangeCase{"thresholdNotANumber", [](Profile& p) { p.trafficLimitThreshold = std::nan(""); },
                  [](const Profile& p) { EXPECT_EQ(p.trafficLimitThreshold, 0.995); }},
        RangeCase{"monthDayZero", [](Profile& p) { p.trafficLimitResetType = 3; p.trafficLimitResetDate = 0; },
                  [](const Profile& p) { EXPECT_EQ(p.trafficLimitResetDate, 1); }},
        RangeCase{"monthDay40", [](Profile& p) { p.trafficLimitResetType = 3; p.trafficLimitResetDate = 40; },
                  [](const Profile& p) { EXPECT_EQ(p.trafficLimitResetDate, 31); }},
        RangeCase{"weekday9", [](Profile& p) { p.trafficLimitResetType = 2; p.trafficLimitResetDate = 9; },
                  [](const Profile& p) { EXPECT_EQ(p.trafficLimitResetDate, 7); }},
        RangeCase{"monthlyWithoutDay", [](Profile& p) { p.trafficLimitResetType = 3; },
                  [](const Profile& p) { EXPECT_EQ(p.trafficLimitResetDate, 1); }},
        RangeCase{"unknownRule", [](Profile& p) { p.trafficLimitResetType = 9; },
                  [](const Profile& p) { EXPECT_EQ(p.trafficLimitResetType, 3); }},
        RangeCase{"unknownAction", [](Profile& p) { p.trafficLimitAction = 7; },
                  [](const Profile& p) { EXPECT_EQ(p.trafficLimitAction, 2); }},
        RangeCase{"identityStays",
                  [](Profile& p) {
                      // These fields are put back after the update. A name set this way would pass
                      // by the checks that rename makes, and a changed id, type or parent would
                      // detach the draft from its row.
                      p.displayedName = "Sneaky";
                      p.profileId = 1;
                      p.type = 101;
                      p.parentRowId = 99;
                  },
                  [](const Profile& p) {
                      EXPECT_EQ(p.displayedName, "Home");
                      EXPECT_NE(p.profileId, 1);
                      EXPECT_EQ(p.type, 0);
                      EXPECT_FALSE(p.parentRowId);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// Follows a new profile from its provisional id to its stored row, together with the states given
// at creation and the edits made before it had a row.
TEST_F(EditSessionStore, NewProfilesGetTheirStoreIdsAndAppearInTheStore) {
    auto session = load();
    const auto made = session.createProfile(" Work ", {{"com.example.mail", editAppState(false, true)},
                                                        {"com.example.web", editAppState(true)}});
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(made));
    const auto provisional = std::get<std::int64_t>(made);
    // A profile that is not stored yet is edited through its provisional id like any other. The
    // reset type is set without a day, so the stored day is expected to be 1.
    session.updateProfile(provisional, [](Profile& p) {
        p.trafficLimit = 5'000'000'000;
        p.setLimitsTraffic(true);
        p.trafficLimitResetType = 3;
    });
    EXPECT_EQ(session.profileIds().back(), provisional);

    std::map<std::int64_t, std::int64_t> assigned;
    ASSERT_FALSE(session.apply(*store, &assigned));
    ASSERT_EQ(assigned.size(), 1u);
    // The map leads from provisional to stored ids. After apply the provisional id is no longer
    // known to the session, so a caller that kept it, as a selection for instance, has to
    // translate it here.
    const auto real = assigned.at(provisional);
    EXPECT_GT(real, 0);
    EXPECT_FALSE(session.draft(provisional));
    ASSERT_TRUE(session.draft(real));
    EXPECT_EQ(session.profileIds().back(), real);

    const auto work = storedById(real);
    ASSERT_TRUE(work);
    EXPECT_EQ(work->displayedName, "Work");
    EXPECT_EQ(work->type, 100);
    EXPECT_TRUE(work->showInSelectionMenu);
    EXPECT_EQ(work->trafficLimit, 5'000'000'000);
    EXPECT_TRUE(work->limitsTraffic());
    EXPECT_EQ(work->trafficLimitResetType, 3);
    EXPECT_EQ(work->trafficLimitResetDate, 1);
    EXPECT_EQ(work->created, referenceNow());
    std::optional<ProfileItem> group;
    // A profile made through the session is placed under this group, unlike those that SetUp
    // creates directly, which have no parent.
    store->performAndWait([&](StoreSession& s) { group = ProfileItem::find(manualProfilesName, s); });
    EXPECT_EQ(work->parentRowId, group->rowId);
    const auto states = storedStates("Work");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_FALSE(states.at("com.example.mail").enabled);
    EXPECT_TRUE(states.at("com.example.mail").userDefined);
}

// With the group's row gone, the draft has no parent to point to. Apply then creates the group
// together with the profile and links the two, so the parent is known only afterwards.
TEST_F(EditSessionStore, ANewProfileWithoutItsGroupGetsTheGroupBack) {
    writeDirectly("DELETE FROM ProfileItem WHERE displayedName = '___KVManualProfiles'");
    auto session = load();
    const auto made = std::get<std::int64_t>(session.createProfile("Work", {}));
    EXPECT_FALSE(session.draft(made)->profile.parentRowId);
    ASSERT_FALSE(session.apply(*store));
    std::optional<ProfileItem> group;
    store->performAndWait([&](StoreSession& s) { group = ProfileItem::find(manualProfilesName, s); });
    ASSERT_TRUE(group);
    EXPECT_TRUE(group->group);
    EXPECT_EQ(group->order, 2);
    EXPECT_EQ(stored("Work")->parentRowId, group->rowId);
}

// Applies several kinds of change at once and compares a fresh load with the session, which must
// already show what the store holds.
TEST_F(EditSessionStore, ReopeningShowsWhatWasApplied) {
    ASSERT_FALSE(store->edit([](StoreSession& s) {
        // Gives Travel a usage record, so that the count at the end can show that deleting the
        // profile takes its records along.
        ProfileHistory::insert(ProfileHistory{0, Profile::find("Travel", s)->profileId, 1, 2, 3, 4, 0}, s);
    }));
    auto session = load();
    session.updateProfile(homeId, [](Profile& p) {
        // These fractions are exact in binary, so they can be compared for equality after being
        // stored and read again.
        p.color = ScheduleColor{0.25, 0.5, 0.75, 1};
        p.trafficLimitWarningThreshold = 0.5;
        p.defaultForUnknownAppState = true;
    });
    session.updateStates(homeId, [](ApplicationStates& a) { a.at("com.example.web").enabled = false; });
    ASSERT_FALSE(session.deleteProfile(travelId));
    // The old Travel is still in the store at this point. Apply has to remove it and add a new one
    // of the same name, which gets an id of its own.
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(session.createProfile("Travel", {})))
        << "a removed profile's name is free again";
    ASSERT_FALSE(session.apply(*store));

    auto reopened = load();
    EXPECT_EQ(editDraftsOf(reopened), editDraftsOf(session));
    const auto& home = reopened.draft(homeId)->profile;
    EXPECT_EQ(home.color, (ScheduleColor{0.25, 0.5, 0.75, 1}));
    EXPECT_EQ(home.trafficLimitWarningThreshold, 0.5);
    EXPECT_TRUE(home.defaultForUnknownAppState);
    EXPECT_FALSE(reopened.draft(homeId)->states.at("com.example.web").enabled);
    EXPECT_FALSE(reopened.draft(travelId)) << "the old Travel is gone";
    // Starts at -1 so that a query that never ran cannot pass for a count of zero.
    std::int64_t history = -1;
    store->performAndWait([&](StoreSession& s) { history = countRows(s.db(), "SELECT count(*) FROM ProfileHistory"); });
    EXPECT_EQ(history, 0) << "its usage records went with it";
}

// A name in use is refused, so the swap goes through a third name that never reaches the store. In
// the final drafts each profile has a name that the other's stored row still holds, so apply must
// judge names by the outcome and not by the rows as they were.
TEST_F(EditSessionStore, TwoProfilesCanSwapNames) {
    auto session = load();
    session.beginUndoGroup("Swap");
    ASSERT_FALSE(session.rename(homeId, "Swap"));
    ASSERT_FALSE(session.rename(travelId, "Home"));
    ASSERT_FALSE(session.rename(homeId, "Travel"));
    session.endUndoGroup();
    ASSERT_FALSE(session.apply(*store));
    EXPECT_EQ(stored("Home")->profileId, travelId);
    EXPECT_EQ(stored("Travel")->profileId, homeId);
}

// The session checks names against its own drafts, so the clash with the other writer's Work comes
// to light at apply. The valid change to Home must fail along with it.
TEST_F(EditSessionStore, AFailedApplyLeavesSessionAndStoreAsTheyWere) {
    auto session = load();
    session.updateProfile(homeId, [](Profile& p) { p.trafficLimit = 77; });
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(session.createProfile("Work", {})));
    // Another writer takes the name first.
    ASSERT_FALSE(store->edit([](StoreSession& s) { Profile::create("Work", s); }));
    int notified = 0;
    session.onChange([&] { ++notified; });
    const auto edited = editDraftsOf(session);

    // Filled beforehand to show that a failed apply leaves the caller's map untouched, neither
    // cleared nor extended.
    std::map<std::int64_t, std::int64_t> assigned{{1, 2}};
    const auto error = session.apply(*store, &assigned);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, profileErrorDomain);
    EXPECT_EQ(error->code, static_cast<int>(ProfileErrorCode::nameInUse));
    EXPECT_EQ(editDraftsOf(session), edited);
    EXPECT_TRUE(session.hasChanges());
    EXPECT_TRUE(session.canUndo());
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(assigned, (std::map<std::int64_t, std::int64_t>{{1, 2}}));
    EXPECT_EQ(stored("Home")->trafficLimit, 1'000'000'000) << "nothing of the edit was written";
}

// Here the failure comes at the very end, after the rows have been written inside the transaction.
// The session and the map may therefore be updated only once the commit has succeeded.
TEST_F(EditSessionStore, AFailedCommitLeavesSessionAndStoreAsTheyWere) {
    auto session = load();
    session.updateStates(homeId, [](ApplicationStates& a) { a.erase("com.example.mail"); });
    ASSERT_FALSE(session.deleteProfile(travelId));
    const auto made = std::get<std::int64_t>(session.createProfile("Work", {}));
    const auto edited = editDraftsOf(session);
    store->performAndWait([](StoreSession& s) {
        // A commit hook that returns a non-zero value makes SQLite turn the commit into a
        // rollback.
        sqlite3_commit_hook(s.db().getHandle(), [](void*) { return 1; }, nullptr);
    });
    std::map<std::int64_t, std::int64_t> assigned;
    const auto error = session.apply(*store, &assigned);
    // The hook stays on the connection until it is removed, and the second apply below would fail
    // in the same way with it in place.
    store->performAndWait([](StoreSession& s) { sqlite3_commit_hook(s.db().getHandle(), nullptr, nullptr); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, sqliteErrorDomain);
    EXPECT_EQ(editDraftsOf(session), edited);
    EXPECT_TRUE(session.draft(made));
    EXPECT_TRUE(assigned.empty());
    EXPECT_TRUE(stored("Travel"));
    EXPECT_FALSE(stored("Work"));
    EXPECT_TRUE(storedStates("Home").count("com.example.mail"));
    // The same edit goes through once the store accepts it.
    ASSERT_FALSE(session.apply(*store, &assigned));
    EXPECT_TRUE(stored("Work"));
    EXPECT_FALSE(stored("Travel"));
}

// Apply reports the missing row instead of skipping it or creating the profile anew, and the
// change to Home is not written on its own.
TEST_F(EditSessionStore, AnEditedProfileRemovedMeanwhileFailsTheApply) {
    auto session = load();
    session.updateProfile(travelId, [](Profile& p) { p.trafficLimit = 77; });
    session.updateProfile(homeId, [](Profile& p) { p.trafficLimit = 78; });
    writeDirectly("DELETE FROM ProfileItem WHERE displayedName = 'Travel'");
    const auto error = session.apply(*store);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, profileErrorDomain);
    EXPECT_EQ(error->code, static_cast<int>(ProfileErrorCode::noSuchProfile));
    EXPECT_EQ(stored("Home")->trafficLimit, 1'000'000'000);
    EXPECT_TRUE(session.hasChanges());
}

// A closed store comes back as an error, and the edit survives in the session with its history.
TEST_F(EditSessionStore, AClosedStoreFailsTheApplyAndTheSessionStays) {
    auto session = load();
    ASSERT_FALSE(session.rename(homeId, "House"));
    const auto edited = editDraftsOf(session);
    store->close();
    const auto error = session.apply(*store);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, static_cast<int>(StoreErrorCode::noStore));
    EXPECT_EQ(editDraftsOf(session), edited);
    EXPECT_TRUE(session.canUndo());
    // Called directly and not through the fixture's helper, which would count the expected error
    // as a test failure.
    auto failedLoad = ProfileEditSession::load(*store, defaultId);
    EXPECT_TRUE(std::holds_alternative<StoreError>(failedLoad));
}

// Works on the column update beneath the session, with a store of its own. Differences are taken
// between the two profile values passed in, not between a value and the row.
TEST(ProfileColumns, UpdateColumnsWritesOnlyWhatDiffersAndOnlyTheChangedFlagBits) {
    StoreHarness harness;
    auto store = harness.makeStore();
    Profile before;
    ASSERT_FALSE(store->edit([&](StoreSession& s) { before = Profile::create("Solo", s); }));
    // Another writer sets the limit-reached bit and a colour after `before` was read.
    ASSERT_FALSE(store->edit([](StoreSession& s) {
        s.db().exec("UPDATE ProfileItem SET flags = 4, color = '1 0 0 1' WHERE displayedName = 'Solo'");
    }));
    // Starts as true, so that the expected false can only come from the call. The row differs from
    // the value by now, but the value is compared with itself and there is nothing to write.
    bool wrote = true;
    ASSERT_FALSE(store->edit([&](StoreSession& s) { wrote = before.updateColumns(before, s); }));
    EXPECT_FALSE(wrote);
    Profile after = before;
    after.setLimitsTraffic(true);
    after.trafficLimit = 9;
    // Two columns differ between the values, the flags and the limit. The limitsTraffic bit is
    // added to the 4 already in the row, so both flags are set, and the colour is left alone
    // because both values agree on it.
    ASSERT_FALSE(store->edit([&](StoreSession& s) { wrote = after.updateColumns(before, s); }));
    EXPECT_TRUE(wrote);
    std::optional<Profile> solo;
    store->performAndWait([&](StoreSession& s) { solo = Profile::find("Solo", s); });
    EXPECT_EQ(solo->flags, Profile::limitsTrafficFlag | Profile::limitReachedFlag);
    EXPECT_EQ(solo->trafficLimit, 9);
    EXPECT_EQ(solo->color, (ScheduleColor{1, 0, 0, 1}));
}

}  // namespace
}  // namespace kestovar::testing
