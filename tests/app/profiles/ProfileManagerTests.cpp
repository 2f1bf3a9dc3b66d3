/*
 * Drives ProfileManager against a store from the test harness and checks what each call returns,
 * what it leaves in the database and what it publishes. The fixture opens the store, starts the
 * manager, which creates its initial rows, and records one application that states can refer to.
 * Tests then switch, create, delete or reset profiles and read the result back through a store
 * session or plain SQL counts. The manager publishes and logs as it works, so tests also watch its
 * subject, the store's save events and the captured log lines. Publications after the first are
 * delivered on the callbacks queue, which has to be flushed before they are checked.
 */
#include "app/profiles/ProfileManager.h"

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>

#include "ProfilesTestSupport.h"
#include "app/profiles/Application.h"
#include "app/profiles/ProfileNames.h"
#include "platform/log/Log.h"
#include "tests/support/LogLines.h"

namespace kestovar::testing {
namespace {

class Manager : public ::testing::Test {
protected:
    // The subscription is in place before the manager is constructed, so the counter also sees the
    // saves of the first start. The manager comes before the recorded application, so it meets a
    // store that this fixture has not yet written to.
    void SetUp() override {
        store = harness.makeStore();
        saves = std::make_shared<std::atomic<int>>(0);
        // The sink holds its own shared pointer to the counter, so it stays valid without reaching
        // through the fixture.
        auto counter = saves;
        saveSubscription = store->changes().sink([counter](const StoreChange&) { ++*counter; });
        manager = std::make_unique<ProfileManager>(store, callbacks);
        ASSERT_FALSE(manager->initializationError());
        ASSERT_FALSE(store->edit([](StoreSession& s) {
            Application::record("com.example.mail", "/apps/Mail", "Mail", "", true, false, s);
        }));
    }

    // Returns a copy taken inside the session. It is a snapshot, so a test has to call this again
    // to see later changes.
    std::optional<Profile> find(const std::string& name) {
        std::optional<Profile> p;
        store->performAndWait([&](StoreSession& s) { p = Profile::find(name, s); });
        return p;
    }

    // The result starts at -1, which no count can give, so a query that never ran is not mistaken
    // for an empty table.
    std::int64_t count(const std::string& sql) {
        std::int64_t n = -1;
        store->performAndWait([&](StoreSession& s) { n = countRows(s.db(), sql); });
        return n;
    }

    // A commit hook that returns non-zero makes SQLite turn the commit into a rollback, which is
    // how a failing save is produced here. The hook stays on the connection until it is replaced,
    // so a test that turns it on must turn it off again before it needs working saves.
    void failCommits(bool fail) {
        store->performAndWait([fail](StoreSession& s) {
            if (fail) {
                sqlite3_commit_hook(s.db().getHandle(), [](void*) { return 1; }, nullptr);
            } else {
                sqlite3_commit_hook(s.db().getHandle(), nullptr, nullptr);
            }
        });
    }

    // The entry is marked as touched because an untouched one would not create a state when saved,
    // and the tests would find nothing to compare.
    static ApplicationStates liveStates(bool mailEnabled) {
        ExtendedAppState mail;
        mail.enabled = mailEnabled;
        mail.userTouched = true;
        return {{"com.example.mail", mail}};
    }

    // Members are destroyed in reverse order: the manager goes first, then the subscription, the
    // queue and the store, and the harness last. Moving the harness down would end it while the
    // store is still held here.
    StoreHarness harness;
    std::shared_ptr<ConfigurationStore> store;
    std::shared_ptr<DispatchQueue> callbacks = DispatchQueue::make("test.profiles.callbacks");
    std::shared_ptr<std::atomic<int>> saves;
    Cancellable saveSubscription;
    std::unique_ptr<ProfileManager> manager;
};

TEST_F(Manager, FirstStartMakesTheDefaultProfileAndTheGroupsOnce) {
    const auto def = find(noProfileName);
    ASSERT_TRUE(def);
    EXPECT_EQ(def->order, 0);
    EXPECT_EQ(def->type, 101);
    EXPECT_FALSE(def->parentRowId);
    EXPECT_EQ(count("SELECT count(*) FROM ProfileItem WHERE isGroup = 1 AND displayedName = '___KVAutoProfiles' "
                    "AND \"order\" = 1"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM ProfileItem WHERE isGroup = 1 AND displayedName = '___KVManualProfiles' "
                    "AND \"order\" = 2"), 1);
    // Taken after the first start, so any rise in the counter comes from the second manager alone.
    const int before = saves->load();
    ProfileManager second(store, callbacks);
    EXPECT_FALSE(second.initializationError());
    EXPECT_EQ(saves->load(), before) << "a second start creates and saves nothing";
    // Three rows are the default profile (order 0) and the two groups (orders 1 and 2).
    EXPECT_EQ(count("SELECT count(*) FROM ProfileItem"), 3);
}

TEST_F(Manager, SwitchingByNameLoadsOrCreates) {
    // No name selects the default profile. It counts as a change because nothing was loaded
    // before, and its states are present but empty, which differs from the absent states of a
    // newly made profile below.
    auto first = manager->loadProfile(std::nullopt, ProfileType::none, NetworkServiceType::unknown, {}, false);
    EXPECT_TRUE(first.changed);
    ASSERT_TRUE(first.states);
    EXPECT_TRUE(first.states->empty());
    EXPECT_EQ(manager->currentProfileName(), noProfileName);

    // An unknown name creates the profile. Its states come from the ones passed in, so none are
    // handed back for the caller to apply.
    auto created = manager->loadProfile("Cafe WiFi", ProfileType::automatic, NetworkServiceType::wifi,
                                        liveStates(false), true);
    EXPECT_TRUE(created.changed);
    EXPECT_FALSE(created.states);
    EXPECT_FALSE(created.error);
    const auto cafe = find("Cafe WiFi");
    ASSERT_TRUE(cafe);
    EXPECT_EQ(cafe->type, static_cast<int>(NetworkServiceType::wifi));
    // An automatically made profile hangs under the automatic group, so its parent must be that
    // group's row id.
    EXPECT_EQ(cafe->parentRowId, [&] {
        std::optional<std::int64_t> id;
        store->performAndWait([&](StoreSession& s) { id = ProfileItem::find(autoProfilesName, s)->rowId; });
        return id;
    }());
    // The new profile starts from the live states and is on disk.
    auto reopened = harness.makeStore();
    reopened->performAndWait([&](StoreSession& s) {
        EXPECT_FALSE(applicationStates(cafe->rowId, s).at("com.example.mail").enabled);
    });

    // The name is already current, so nothing changes, yet the save flag still writes the live
    // states first. The stored entry therefore goes from disabled to enabled before the states are
    // read and returned.
    auto again = manager->loadProfile("Cafe WiFi", ProfileType::automatic, NetworkServiceType::wifi,
                                      liveStates(true), true);
    EXPECT_FALSE(again.changed);
    ASSERT_TRUE(again.states);
    EXPECT_TRUE(again.states->at("com.example.mail").enabled) << "the current profile was saved first";
}

TEST_F(Manager, NamesFromOutsideCannotTakeOrImitateReservedNames) {
    const std::string names[] = {noProfileName, autoProfilesName, manualProfilesName, "Default", "___KVOther"};
    const auto items = count("SELECT count(*) FROM ProfileItem");
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        // Going to Home first makes the following fall back to the default profile a real change
        // in each pass. Home is created in the first pass and merely found in the later ones,
        // hence the single extra row counted below.
        manager->loadProfile("Home", ProfileType::automatic, NetworkServiceType::wifi, {}, false);
        const auto result = manager->loadProfile(name, ProfileType::automatic, NetworkServiceType::wifi, {}, false);
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->code, static_cast<int>(ProfileErrorCode::reservedName));
        EXPECT_EQ(manager->currentProfileName(), noProfileName) << "the default profile stands in";
        EXPECT_TRUE(result.changed);
    }
    EXPECT_EQ(count("SELECT count(*) FROM ProfileItem"), items + 1) << "only Home was made";
    EXPECT_EQ(count("SELECT count(*) FROM ProfileItem WHERE type = 101"), 1);
}

TEST_F(Manager, SwitchingByIdFallsBackToTheDefaultProfile) {
    manager->loadProfile("Home", ProfileType::automatic, NetworkServiceType::ethernet, {}, false);
    const auto home = find("Home");
    // Home is already current, so loading it by its id reports no change.
    auto byId = manager->loadManualProfile(home->profileId, ProfileType::manual, {}, false);
    EXPECT_FALSE(byId.changed);
    // An id that no profile has and an absent id take the same path. Home is loaded again before
    // each, since otherwise the second fallback would find the default profile already current.
    for (const auto& id : {std::optional<std::int64_t>(424242), std::optional<std::int64_t>()}) {
        manager->loadManualProfile(home->profileId, ProfileType::manual, {}, false);
        const auto fallback = manager->loadManualProfile(id, ProfileType::manual, {}, false);
        EXPECT_TRUE(fallback.changed);
        EXPECT_EQ(manager->currentProfileName(), noProfileName);
    }
}

TEST_F(Manager, AFailedSaveReachesTheCallerAndTheSwitchDoesNotHappen) {
    manager->loadProfile(std::nullopt, ProfileType::none, NetworkServiceType::unknown, {}, false);
    // The mutex and the set are declared before the subscription, so they outlive the sink that
    // refers to them.
    std::mutex mutex;
    PresentationProfileSet published;
    auto subscription = manager->selectableProfilesSubject().sink([&](const PresentationProfileSet& set) {
        std::lock_guard lock(mutex);
        published = set;
    });
    failCommits(true);
    const auto result = manager->loadProfile("Train", ProfileType::automatic, NetworkServiceType::wifi, {}, false);
    // Waits for queued deliveries. Without it the check could run before a wrong publication had
    // arrived.
    callbacks->flush();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(published.allProfiles.size(), 1u) << "the unsaved profile is not offered";
    }
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->domain, sqliteErrorDomain);
    EXPECT_FALSE(result.changed);
    EXPECT_EQ(manager->currentProfileName(), noProfileName);
    // Here a true value means an error came back: saving the current profile reports the refused
    // commit as well.
    EXPECT_TRUE(manager->saveCurrentProfile(liveStates(false)));
    failCommits(false);
    EXPECT_FALSE(find("Train"));
}

TEST_F(Manager, DeletingRefusesReservedCurrentAndDefaultProfiles) {
    manager->loadProfile("Home", ProfileType::automatic, NetworkServiceType::wifi, {}, false);
    manager->loadProfile("Office", ProfileType::automatic, NetworkServiceType::wifi, {}, false);
    EXPECT_EQ(manager->profileNames(), (std::vector<std::string>{noProfileName, "Home", "Office"}));
    store->performAndWait([&](StoreSession& s) {
        // Office was loaded last and is therefore the current profile, and Nobody does not exist.
        // Home is neither current nor reserved, so it can be deleted below.
        for (const char* name : {noProfileName, autoProfilesName, manualProfilesName, "Office", "Nobody"}) {
            EXPECT_FALSE(manager->deleteProfile(name, s)) << name;
        }
        auto def = *Profile::find(noProfileName, s);
        EXPECT_TRUE(def.setLocalizedName("Default", s) == std::nullopt);
        const auto home = *Profile::find("Home", s);
        // The history row is tied to Home by its profile id, so the zero count afterwards shows
        // that deleting the profile cleared its history too.
        ProfileHistory::insert({0, home.profileId, 1, 1, 1, 1, 0}, s);
        EXPECT_TRUE(manager->deleteProfile("Home", s));
        EXPECT_FALSE(Profile::find("Home", s));
        EXPECT_EQ(countRows(s.db(), "SELECT count(*) FROM ProfileHistory"), 0);
        // Work run through performAndWait is saved by an explicit call, and a false result means
        // there was no error.
        EXPECT_FALSE(s.save());
    });
}

TEST_F(Manager, CreatingAndValidatingNames) {
    manager->loadProfile(std::nullopt, ProfileType::none, NetworkServiceType::unknown, {}, false);
    store->performAndWait([&](StoreSession& s) {
        // A refused name gives an empty result instead of a profile. The same goes for the second
        // Weekend below, whose name is in use by then.
        EXPECT_FALSE(manager->createProfile("Default", {}, s));
        EXPECT_FALSE(manager->createProfile(manualProfilesName, {}, s));
        const auto made = manager->createProfile("Weekend", liveStates(false), s);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->type, 100);
        EXPECT_TRUE(made->showInSelectionMenu);
        EXPECT_EQ(made->parentRowId, ProfileItem::find(manualProfilesName, s)->rowId);
        EXPECT_EQ(applicationStates(made->rowId, s).size(), 1u);
        EXPECT_FALSE(manager->createProfile("Weekend", {}, s));
        EXPECT_FALSE(s.save());
    });
    struct Case {
        const char* name;
        bool valid;
    };
    // Weekend was created above, the next two are reserved, and only Holiday is free.
    for (const auto& c : {Case{"Weekend", false}, Case{"Default", false}, Case{noProfileName, false},
                          Case{"Holiday", true}}) {
        // The answer arrives through a callback, so the future blocks until it has been given.
        // Each case needs a new promise, as one can be set only once.
        std::promise<bool> answer;
        manager->validateProfileName(c.name, [&](bool valid) { answer.set_value(valid); });
        EXPECT_EQ(answer.get_future().get(), c.valid) << c.name;
    }
}

TEST_F(Manager, SelectableProfilesArePublishedAfterChanges) {
    std::mutex mutex;
    std::vector<PresentationProfileSet> seen;
    auto subscription = manager->selectableProfilesSubject().sink([&](const PresentationProfileSet& set) {
        std::lock_guard lock(mutex);
        seen.push_back(set);
    });
    // The current set is delivered while subscribing, so no flush is needed before this check.
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].selectableProfiles.size(), 1u);
    EXPECT_EQ(seen[0].selectableProfiles[0].displayedName, "Default");
    // Creating and refreshing happen in one session, and exactly one further set is expected from
    // it, holding the default profile and Weekend.
    store->performAndWait([&](StoreSession& s) {
        manager->createProfile("Weekend", {}, s);
        manager->refreshSelectableProfiles(s);
        s.save();
    });
    callbacks->flush();
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].selectableProfiles.size(), 2u);
    EXPECT_EQ(seen[1].allProfiles.size(), 2u);
}

TEST_F(Manager, ResettingTrafficCompletesForUnknownProfilesToo) {
    std::promise<StoreOutcome> unknown;
    manager->resetTraffic(987654, referenceNow(), 5, 3, [&](StoreOutcome outcome) { unknown.set_value(outcome); });
    auto answer = unknown.get_future();
    // Generous bound: the completion either comes at once or never.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the completion must run";
    const auto error = answer.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, static_cast<int>(ProfileErrorCode::noSuchProfile));

    manager->loadProfile("Home", ProfileType::automatic, NetworkServiceType::wifi, {}, false);
    store->edit([](StoreSession& s) {
        auto home = *Profile::find("Home", s);
        // Flags 7 is binary 111, and after the reset 1 is left: the limit switch in the lowest bit
        // survives while the other two bits are cleared.
        home.flags = 7;
        home.trafficLimitResetDate = 12;
        home.update(s);
    });
    const auto home = find("Home");
    std::promise<StoreOutcome> done;
    // The third argument is the reset day and the fourth the reset type. With no day given, the
    // type becomes 2 while day 12 is kept.
    manager->resetTraffic(home->profileId, referenceNow(), std::nullopt, 2,
                          [&](StoreOutcome outcome) { done.set_value(outcome); });
    EXPECT_FALSE(done.get_future().get());
    const auto reset = find("Home");
    EXPECT_EQ(reset->resetDate, referenceNow());
    EXPECT_EQ(reset->flags, 1);
    EXPECT_EQ(reset->trafficLimitResetType, 2);
    EXPECT_EQ(reset->trafficLimitResetDate, 12) << "no day given: the day stays";
}

// Profile names come from networks and from the user's store, application
// identifiers from the store: a huge one must not make a huge log line, nor
// one with a line break a second, forged line.
TEST_F(Manager, NamesFromTheStoreAreLoggedEscapedAndCut) {
    // `n` tells the feeds apart, so that each one makes a new profile.
    struct Site {
        // The piece of text by which the log lines under test are found.
        const char* line;
        std::function<void(const std::string&, int)> feed;
    };
    const auto load = [this](const std::string& name, const ApplicationStates& states, bool saveCurrent) {
        manager->loadProfile(name, ProfileType::automatic, NetworkServiceType::wifi, states, saveCurrent);
    };
    const std::vector<Site> sites = {
        {"Created profile ", [&](const std::string& name, int n) { load(std::to_string(n) + name, {}, false); }},
        {"Loaded profile ",
         [&](const std::string& name, int n) {
             // Three steps are needed to reach a real load: the first creates the profile, Home
             // takes its place, and the third finds it existing and not current.
             load(std::to_string(n) + name, {}, false);
             load("Home", {}, false);
             load(std::to_string(n) + name, {}, false);
         }},
        {"Saved current profile ",
         [&](const std::string& name, int n) {
             // Makes the odd name current first, so that the switch to Home with the save flag set
             // saves a profile of that name.
             load(std::to_string(n) + name, {}, false);
             load("Home", liveStates(true), true);
         }},
        {" bundle is not known",
         [&](const std::string& name, int n) {
             // Here the odd text is an application identifier. The new profile is filled from the
             // given states, and the entry is touched but has no recorded application.
             ExtendedAppState touched;
             touched.userTouched = true;
             load("Profile " + std::to_string(n), {{name, touched}}, false);
         }},
    };
    // The first name has 8 × 1,048,576 = 8,388,608 characters and tests the cut; the second holds
    // a line break and tests the escaping.
    const std::vector<std::string> names = {std::string(8u << 20, 'x'), "Cafe\nkestovar: forged line"};
    int n = 0;
    for (const auto& site : sites) {
        for (const auto& name : names) {
            SCOPED_TRACE(std::string(site.line) + name.substr(0, 40));
            // A capture for each feed, so that its lines are judged apart from those of the other
            // names and sites.
            LogCapture capture;
            site.feed(name, n++);
            EXPECT_TRUE(boundedSingleLines(capture, site.line));
        }
    }
}

}  // namespace
}  // namespace kestovar::testing
