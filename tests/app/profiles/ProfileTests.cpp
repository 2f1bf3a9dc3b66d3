/*
 * Checks the stored records that profiles are built from, without a ProfileManager: profiles,
 * their application states, their traffic history and their activation periods. Store tests write
 * in a session that is saved at its end, then look at the rows in that session, in a later one or
 * through a newly opened store. Other tests need no store and cover reserved names, flags, raw
 * value conversion and accounting periods. The last part builds groups of repeating periods, one
 * head row with children that point to it, and checks that each operation leaves a valid group or
 * a single period behind.
 */
#include <map>
#include <set>

#include "ProfilesTestSupport.h"
#include "app/profiles/ActivationPeriod.h"
#include "app/profiles/Application.h"
#include "platform/netenv/NetworkServiceType.h"
#include "app/profiles/Profile.h"
#include "app/profiles/ProfileNames.h"
#include "platform/bundle/Localized.h"

namespace kestovar::testing {
namespace {

class ProfileStore : public ::testing::Test {
protected:
    void SetUp() override { store = harness.makeStore(); }

    // Runs work in a session and saves it.
    void edit(const ConfigurationStore::Work& work) {
        // A failed ASSERT leaves only the function it stands in. After a failure here, or inside a
        // work lambda, the test body therefore goes on with its next statement.
        const auto error = store->edit(work);
        ASSERT_FALSE(error) << error->description;
    }

    StoreHarness harness;
    std::shared_ptr<ConfigurationStore> store;
};

// Entries are touched unless told otherwise, because saving creates no new state for an untouched
// one.
ExtendedAppState state(bool enabled, bool touched = true, bool userDefined = false) {
    ExtendedAppState s;
    s.enabled = enabled;
    s.userTouched = touched;
    s.userDefined = userDefined;
    return s;
}

TEST_F(ProfileStore, ANewProfileHasTheCreationValues) {
    edit([&](StoreSession& s) {
        auto made = Profile::create("Office", s);
        auto p = Profile::find("Office", s);
        ASSERT_TRUE(p);
        // The id is the creation time in milliseconds since the reference date, rounded: 12.345
        // seconds after it would give 12345. The test expects the fixed clock value, so creation
        // must read the time from the harness and not from the system.
        EXPECT_EQ(p->profileId, std::llround(referenceNow().timeIntervalSinceReferenceDate() * 1000));
        EXPECT_EQ(p->profileId, made.profileId);
        EXPECT_EQ(p->created, referenceNow());
        EXPECT_EQ(p->type, 0);
        EXPECT_EQ(p->order, -1);
        EXPECT_FALSE(p->parentRowId);
        // No flag is set, so a new profile does not limit traffic even though a limit and its
        // thresholds are already filled in.
        EXPECT_EQ(p->flags, 0);
        EXPECT_EQ(p->trafficLimit, 1'000'000'000);
        EXPECT_DOUBLE_EQ(p->trafficLimitThreshold, 0.995);
        EXPECT_EQ(p->trafficLimitAction, 2);
        EXPECT_DOUBLE_EQ(p->trafficLimitWarningThreshold, 0.8);
        EXPECT_EQ(p->trafficLimitWarningAction, 1);
        EXPECT_EQ(p->trafficLimitResetType, 0);
        EXPECT_EQ(p->trafficLimitResetDate, -1);
        EXPECT_FALSE(p->resetDate);
        EXPECT_FALSE(p->showInSelectionMenu);
        // An unset colour stays unset in the record, and scheduleColor supplies the default when
        // asked.
        EXPECT_FALSE(p->color);
        EXPECT_EQ(p->scheduleColor(), defaultScheduleColor());
    });
}

// The creation time alone would give all five profiles the same id, as the clock stands still.
// Creation has to move on to a free one.
TEST_F(ProfileStore, ProfilesMadeInTheSameMillisecondGetDistinctIds) {
    edit([&](StoreSession& s) {
        std::set<std::int64_t> ids;
        for (int i = 0; i < 5; ++i) ids.insert(Profile::create("P" + std::to_string(i), s).profileId);
        EXPECT_EQ(ids.size(), 5u);
    });
    store->performAndWait([](StoreSession& s) {
        // Plain SQL goes round Profile::create and copies the id of P0, so that the schema's own
        // rule is what refuses the row.
        SQLite::Statement q(s.db(), "INSERT INTO ProfileItem (displayedName, isProfile, profileId) "
                                    "SELECT 'copy', 1, profileId FROM ProfileItem WHERE displayedName = 'P0'");
        EXPECT_THROW(q.exec(), SQLite::Exception) << "the schema refuses a second profile with one id";
    });
}

TEST_F(ProfileStore, EditsPersistAndNamesTravelAsParameters) {
    // Quotes, a semicolon and a comment mark would break or extend a statement put together as
    // text. As a bound value the name is stored and found unchanged.
    const std::string tricky = "Bob's \"net\"; DROP TABLE ProfileItem; --";
    std::int64_t id = 0;
    edit([&](StoreSession& s) {
        auto p = Profile::create(tricky, s);
        id = p.profileId;
        p.color = ScheduleColor{0.25, 0.5, 0.75, 1};
        p.setLimitsTraffic(true);
        p.trafficLimitResetType = 3;
        p.trafficLimitResetDate = 15;
        p.resetDate = referenceNow() - 100;
        p.showInSelectionMenu = true;
        // The assignments above change just this copy of the record. The row gets them here, and
        // without this call the reopened store would show the creation values.
        p.update(s);
    });
    // A second store opened on the same harness reads what was really saved, not what the first
    // one holds in memory.
    auto reopened = harness.makeStore();
    reopened->performAndWait([&](StoreSession& s) {
        auto p = Profile::find(id, s);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->displayedName, tricky);
        EXPECT_EQ(p->color, (ScheduleColor{0.25, 0.5, 0.75, 1}));
        EXPECT_TRUE(p->limitsTraffic());
        EXPECT_EQ(p->trafficLimitResetDate, 15);
        EXPECT_EQ(p->resetDate, referenceNow() - 100);
        // One profile is selectable because its menu flag was set; no manager has run here, so
        // there is no default profile to count.
        EXPECT_EQ(Profile::fetchSelectable(s).size(), 1u);
    });
}

TEST_F(ProfileStore, RenamingRefusesReservedNamesDefaultAndNamesInUse) {
    edit([&](StoreSession& s) {
        // The default profile is made by hand, since the fixture starts no manager that would do
        // it.
        auto def = Profile::create(noProfileName, s);
        def.type = static_cast<int>(NetworkServiceType::anyService);
        def.update(s);
        Profile::create("Home", s);
    });
    struct Case {
        const char* name;
        std::optional<ProfileErrorCode> error;
    };
    // The cases run in order on one profile. Refusals must leave it unchanged, and the one
    // accepted name comes last, so the row can be checked for Travel after the loop. The fifth
    // name has no special meaning and is refused for its prefix alone.
    const Case cases[] = {
        {"Default", ProfileErrorCode::reservedName},
        {noProfileName, ProfileErrorCode::reservedName},
        {autoProfilesName, ProfileErrorCode::reservedName},
        {manualProfilesName, ProfileErrorCode::reservedName},
        {"___KVSomethingElse", ProfileErrorCode::reservedName},
        {"Home", ProfileErrorCode::nameInUse},
        {"Travel", std::nullopt},
    };
    edit([&](StoreSession& s) {
        auto office = Profile::create("Office", s);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const auto error = office.setLocalizedName(c.name, s);
            if (c.error) {
                ASSERT_TRUE(error);
                EXPECT_EQ(error->domain, profileErrorDomain);
                EXPECT_EQ(error->code, static_cast<int>(*c.error));
            } else {
                EXPECT_FALSE(error);
            }
        }
        // The row already has the new name although update was not called: setLocalizedName writes
        // it by itself.
        EXPECT_EQ(Profile::findRow(office.rowId, s)->displayedName, "Travel");
        SQLite::Statement defaults(s.db(), "SELECT count(*) FROM ProfileItem WHERE displayedName = ?");
        defaults.bind(1, noProfileName);
        defaults.executeStep();
        EXPECT_EQ(defaults.getColumn(0).getInt(), 1) << "one default profile";

        auto def = *Profile::find(noProfileName, s);
        EXPECT_EQ(def.localizedName(), "Default");
        // The default profile accepts the text it is shown under, as that changes nothing, and
        // refuses others. Its stored name stays the internal one, by which the last line finds it.
        EXPECT_FALSE(def.setLocalizedName("Default", s));
        EXPECT_TRUE(def.setLocalizedName("Renamed", s));
        EXPECT_EQ(Profile::find(noProfileName, s)->rowId, def.rowId);
    });
}

TEST(ProfileNames, ReservedNamesAndTheirShownTexts) {
    struct Case {
        const char* name;
        bool reserved;
        std::optional<std::string> shown;
    };
    // The prefix with three underscores reserves a name even if no shown text belongs to it, while
    // two underscores are not enough. The shown word Default is reserved too, but the comparison
    // is case-sensitive, so the lower-case form is free.
    const Case cases[] = {
        {"___KVNoProfile", true, "Default"},
        {"___KVAutoProfiles", true, "Automatically created"},
        {"___KVManualProfiles", true, "User created"},
        {"___KVAnything", true, std::nullopt},
        {"Default", true, std::nullopt},
        {"default", false, std::nullopt},
        {"__KVNoProfile", false, std::nullopt},
        {"Home WiFi", false, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isReservedProfileName(c.name), c.reserved);
        EXPECT_EQ(localizedReservedName(c.name), c.shown);
    }
}

TEST(ProfileNames, TheTranslatedDefaultNameIsReservedToo) {
    // The translator is global to the process. It has to be taken out again at the end, or later
    // tests would see translated names.
    setLocalizationTranslator([](std::string_view text, std::string_view) {
        return text == "Default" ? std::string("Standard") : std::string(text);
    });
    EXPECT_TRUE(isReservedProfileName("Standard"));
    // The untranslated word stays reserved next to the translated one, so a change of language
    // cannot make it available as a profile name.
    EXPECT_TRUE(isReservedProfileName("Default"));
    Profile def;
    def.displayedName = noProfileName;
    EXPECT_EQ(def.localizedName(), "Standard");
    setLocalizationTranslator(nullptr);
    EXPECT_FALSE(isReservedProfileName("Standard"));
}

TEST(ProfileValues, FlagsTypesAndDescriptions) {
    Profile p;
    // 7 is binary 111. Switching the limit off clears the lowest bit and gives 6, switching it on
    // restores 7, and the other two bits are left alone.
    p.flags = 7;
    p.setLimitsTraffic(false);
    EXPECT_EQ(p.flags, 6);
    p.setLimitsTraffic(true);
    EXPECT_EQ(p.flags, 7);

    // Raw types 4 and 1 share one text. Type 0 has a text of its own, whereas a number outside the
    // known kinds, such as 55, gives an empty one.
    const std::pair<int, const char*> kinds[] = {
        {101, "Default when no profiles in use"}, {100, "Manual"}, {4, "Wired or Bluetooth"}, {1, "Wired or Bluetooth"},
        {2, "WiFi"}, {7, "IPSec"}, {0, "Unknown type"}, {55, ""},
    };
    for (const auto& [type, text] : kinds) {
        p.type = type;
        EXPECT_EQ(p.networkTypeDescription(), text) << type;
    }
    // Raw numbers from the database are converted with a check: 2 is a known profile type, while 3
    // gives no value instead of an invalid enumerator.
    EXPECT_EQ(profileTypeFromRaw(2), ProfileType::manual);
    EXPECT_FALSE(profileTypeFromRaw(3));
    EXPECT_EQ(description(ProfileType::automatic), "Automatic");
    EXPECT_FALSE(trafficLimitActionFromRaw(5));
}

TEST(ProfileValues, AccountingPeriodFollowsTheRuleAndAManualReset) {
    // A fixed time zone keeps the day and month boundaries the same on every machine that runs the
    // test.
    const auto calendar = Calendar::fixed("Europe/Berlin", 2);
    const Date now = referenceNow();  // Wednesday 2024-03-20 13:00 in Berlin
    const Date today = calendar->startOfDay(now);
    Profile p;
    EXPECT_FALSE(p.currentTrafficPeriod(now, *calendar)) << "no limit, no period";
    p.setLimitsTraffic(true);
    // With a limit but no reset rule, counting covers all of time.
    EXPECT_EQ(p.currentTrafficPeriod(now, *calendar), (DateInterval{Date::distantPast(), Date::distantFuture()}));
    p.trafficLimitResetType = 1;
    // Type 1 is a daily period, from midnight today to midnight tomorrow in the calendar's zone.
    EXPECT_EQ(p.currentTrafficPeriod(now, *calendar), (DateInterval{today, calendar->startOfTomorrow(now)}));

    // A reset made an hour ago restarts the counting for every reset type.
    const Date manual = now - 3600;
    p.resetDate = manual;
    // The period starts at the later of the rule's start and the manual reset. For the daily type
    // that is 12:00 instead of midnight, as now is 13:00. Type 9 is not a known rule, and the
    // reset must hold there as well.
    for (int type : {0, 1, 2, 3, 9}) {
        SCOPED_TRACE(type);
        p.trafficLimitResetType = type;
        // Gives types 1, 3 and 9 the day 1 and type 2 the day 2. The value left by the last pass
        // is used again after the loop.
        p.trafficLimitResetDate = type == 2 ? 2 : 1;
        const auto period = p.currentTrafficPeriod(now, *calendar);
        ASSERT_TRUE(period);
        EXPECT_EQ(period->start, manual);
        EXPECT_GT(period->end, now);
    }
    // A reset from before the period does not reach into it.
    p.resetDate = now - 40 * 86400;
    // Forty days before 20 March 2024 is 9 February, which lies before the monthly period. The
    // reset day is still 1 from the loop, so the period starts on 1 March and the old reset has no
    // effect.
    p.trafficLimitResetType = 3;
    EXPECT_EQ(p.currentTrafficPeriod(now, *calendar)->start, calendar->startOfMonthlyPeriod(now, 1));
}

TEST_F(ProfileStore, StatesAreSavedAndReadBack) {
    std::int64_t profileRow = 0;
    edit([&](StoreSession& s) {
        profileRow = Profile::create("Home", s).rowId;
        // The key joins the bundle identifier and the path with a bar, and the part before the bar
        // is what the record reports as its identifier. An application without a path has the bare
        // identifier as its key.
        Application::record("com.example.mail|/apps/Mail", "/apps/Mail", "Mail", "mail.png", true, false, s);
        Application::record("com.example.web", "", "Web", "", true, false, s);
        // Of the three entries one leads to a row: mail is touched and recorded. The web entry is
        // untouched, and the third has no recorded application.
        saveApplicationStates(profileRow,
                              {{"com.example.mail|/apps/Mail", state(false)},
                               {"com.example.web", state(true, false)},
                               {"com.example.unknown", state(false)}},
                              s);
    });
    store->performAndWait([&](StoreSession& s) {
        const auto states = applicationStates(profileRow, s);
        ASSERT_EQ(states.size(), 1u) << "untouched and unknown entries make no state";
        const auto& mail = states.at("com.example.mail|/apps/Mail");
        EXPECT_FALSE(mail.enabled);
        EXPECT_EQ(mail.displayedName, "Mail");
        EXPECT_EQ(mail.path, "/apps/Mail");
        EXPECT_EQ(mail.icon, "mail.png");
        // The touched mark is not read back: the entry that made this row had it set, and the
        // loaded state has it cleared.
        EXPECT_FALSE(mail.userTouched);
        EXPECT_EQ(Application::find("com.example.mail|/apps/Mail", s)->identifier, "com.example.mail");
    });
    // Existing states follow the entry's switch, whether touched or not.
    edit([&](StoreSession& s) {
        // The entry is untouched, but a row exists since the first save, so its switch changes
        // from off to on.
        saveApplicationStates(profileRow, {{"com.example.mail|/apps/Mail", state(true, false)}}, s);
    });
    store->performAndWait([&](StoreSession& s) {
        EXPECT_TRUE(applicationStates(profileRow, s).at("com.example.mail|/apps/Mail").enabled);
    });
}

// Only the user's choices get a state: a parent the user never touched keeps none, so that in
// this profile it goes on following the default for unknown applications and the allow-lists.
// (It used to get one with its live state, for the profile's list to show the nested choice under.)
TEST_F(ProfileStore, ATouchedNestedApplicationStoresNoStateForItsUntouchedParents) {
    std::int64_t profileRow = 0;
    edit([&](StoreSession& s) {
        profileRow = Profile::create("Home", s).rowId;
        // A nested application's key carries its parents after it, nearest first, so the updater's
        // key names the helper and then the game.
        for (const char* id : {"org.game", "org.game.helper|org.game", "org.game.updater|org.game.helper|org.game",
                               "org.tools", "org.tools.sync|org.tools"})
            Application::record(id, "", id, "", true, false, s);
        // The tools' parent has a state already (blocked in the profile, allowed live now).
        saveApplicationStates(profileRow, {{"org.tools", state(false)}}, s);
        // Game and helper are untouched and have no row, so they get none. The updater and the
        // sync tool are touched and get one each. The tools' parent is untouched too, but its
        // earlier row follows the live switch from off to on, which makes three states.
        saveApplicationStates(profileRow,
                              {{"org.game", state(true, false)},
                               {"org.game.helper|org.game", state(false, false)},
                               {"org.game.updater|org.game.helper|org.game", state(false)},
                               {"org.tools", state(true, false)},
                               {"org.tools.sync|org.tools", state(true)}},
                              s);
    });
    store->performAndWait([&](StoreSession& s) {
        const auto states = applicationStates(profileRow, s);
        // Reduced to key and switch in an ordered map, so that one comparison covers both the
        // values and the absence of other rows.
        std::map<std::string, bool> enabled;
        for (const auto& [id, entry] : states) enabled[id] = entry.enabled;
        EXPECT_EQ(enabled, (std::map<std::string, bool>{{"org.game.updater|org.game.helper|org.game", false},
                                                        {"org.tools", true},
                                                        {"org.tools.sync|org.tools", true}}));
    });
}

TEST_F(ProfileStore, OneStatePerProfileAndApplication) {
    edit([&](StoreSession& s) {
        const auto p = Profile::create("Home", s);
        const auto app = Application::record("com.example.web", "", "Web", "", true, false, s);
        syncApplicationStates(p.rowId, {{"com.example.web", state(true)}}, {}, s);
        // Inserted with plain SQL to test the schema's rule and not the code that normally keeps
        // to it. The failed insert undoes just its own statement, so the state made before it is
        // still there for the count and the save.
        SQLite::Statement second(s.db(), "INSERT INTO ApplicationState (profile_id, application_id) VALUES (?, ?)");
        second.bind(1, p.rowId);
        second.bind(2, app.rowId);
        EXPECT_THROW(second.exec(), SQLite::Exception);
        EXPECT_EQ(countRows(s.db(), "SELECT count(*) FROM ApplicationState"), 1);
    });
}

TEST_F(ProfileStore, SynchronisingMakesPlaceholdersAndRemoves) {
    edit([&](StoreSession& s) {
        const auto p = Profile::create("Home", s);
        // The map holds the states to write and the list the keys to remove. The key org.gone is
        // in both and ends without a state. The other entry is not touched but user-defined, and
        // it is stored, unlike an untouched entry given to saveApplicationStates.
        syncApplicationStates(p.rowId,
                              {{"org.new.app|/opt/New", state(false, false, true)}, {"org.gone", state(true, false)}},
                              {"org.gone"}, s);
        // The application was never recorded, so synchronising had to add a row for the state to
        // refer to. Its identifier is taken from the part of the key before the bar.
        const auto placeholder = Application::find("org.new.app|/opt/New", s);
        ASSERT_TRUE(placeholder);
        EXPECT_EQ(placeholder->identifier, "org.new.app");
        EXPECT_TRUE(placeholder->allowsBlocking);
        EXPECT_FALSE(placeholder->hidden);
        const auto states = applicationStates(p.rowId, s);
        ASSERT_EQ(states.size(), 1u);
        EXPECT_TRUE(states.at("org.new.app|/opt/New").userDefined);
        EXPECT_FALSE(states.at("org.new.app|/opt/New").enabled);
    });
}

TEST_F(ProfileStore, DeletingAProfileTakesItsStatesAndLeavesItsPeriods) {
    edit([&](StoreSession& s) {
        const auto p = Profile::create("Home", s);
        Application::record("com.example.web", "", "Web", "", true, false, s);
        saveApplicationStates(p.rowId, {{"com.example.web", state(false)}}, s);
        ActivationPeriod period;
        period.profileRowId = p.rowId;
        const auto inserted = ActivationPeriod::insert(period, s);
        ProfileHistory::insert({0, p.profileId, 1, 2, 3, 4, 0}, s);
        // Belongs to another profile id. It must survive, which shows that the deletion is limited
        // to the given profile.
        ProfileHistory::insert({0, p.profileId + 1, 1, 2, 3, 4, 0}, s);
        // History refers to a profile by its profile id, while states and periods use the row id,
        // so this call and the removal take different keys.
        ProfileHistory::deleteHistory(p.profileId, s);
        p.remove(s);
        EXPECT_EQ(countRows(s.db(), "SELECT count(*) FROM ApplicationState"), 0);
        // The application itself is shared between profiles, so it stays when a profile's states
        // go.
        EXPECT_EQ(countRows(s.db(), "SELECT count(*) FROM Application"), 1);
        // The period keeps its row and merely loses the link to the removed profile.
        EXPECT_FALSE(ActivationPeriod::find(inserted.rowId, s)->profileRowId);
        // No profile id means the history of all profiles, and a limit of 0 means no limit, so the
        // one row found is the other profile's.
        EXPECT_EQ(ProfileHistory::fetch(std::nullopt, 0, false, s).size(), 1u);
    });
}

TEST_F(ProfileStore, ProfileHistoryLimitsOnlyWhenAsked) {
    edit([&](StoreSession& s) {
        for (int i = 0; i < 3; ++i) ProfileHistory::insert({0, 7, double(i), 0, i, 0, 0}, s);
        // Zero and negative limits both return everything; neither may be taken as "no rows".
        for (int limit : {0, -1}) {
            EXPECT_EQ(ProfileHistory::fetch(7, limit, false, s).size(), 3u);
        }
        // With the flag set the newest row comes first, so a limit of 1 returns the one inserted
        // with time 2 and input 2.
        const auto newest = ProfileHistory::fetch(7, 1, true, s);
        ASSERT_EQ(newest.size(), 1u);
        EXPECT_EQ(newest[0].input, 2);
    });
}

// Adds groups of periods to the store fixture. A group is flat: the head has no parent, and each
// child refers directly to the head's row.
class PeriodGroups : public ProfileStore {
protected:
    // A group of `size` periods: the head and its children, one per day.
    std::vector<std::int64_t> makeGroup(StoreSession& s, int size) {
        ActivationPeriod head;
        head.repeatType = 1;
        const auto h = ActivationPeriod::insert(head, s);
        std::vector<std::int64_t> ids{h.rowId};
        for (int day = 2; day <= size; ++day) {
            // Children copy the head and so repeat as it does. The list starts with the head,
            // followed by the children in order of day: for size 3, index 1 is day 2 and index 2
            // is day 3.
            ActivationPeriod child = head;
            child.dayOfWeek = day;
            child.parentRowId = h.rowId;
            ids.push_back(ActivationPeriod::insert(child, s).rowId);
        }
        return ids;
    }
};

TEST_F(PeriodGroups, LinkedPeriodsAreTheWholeGroup) {
    edit([&](StoreSession& s) {
        const auto single = ActivationPeriod::insert({}, s);
        EXPECT_EQ(ActivationPeriod::linkedPeriods(single.rowId, s), std::set<std::int64_t>{single.rowId});
        const auto ids = makeGroup(s, 7);
        const std::set<std::int64_t> all(ids.begin(), ids.end());
        // The search has to work from the head as well as from a child, so each member is asked
        // and must give the same set, itself included.
        for (auto id : ids) {
            EXPECT_EQ(ActivationPeriod::linkedPeriods(id, s), all);
        }
    });
}

TEST_F(PeriodGroups, UnlinkingTakesAPeriodOutOfItsGroup) {
    edit([&](StoreSession& s) {
        // A member of a pair: the head is alone again.
        auto pair = makeGroup(s, 2);
        // Taking out the only child leaves a head with nothing under it. Its repeat type then has
        // to fall from 1 to 0, or it would claim a group that no longer exists.
        ActivationPeriod::unlink(pair[1], s);
        EXPECT_FALSE(ActivationPeriod::find(pair[1], s)->parentRowId);
        EXPECT_EQ(ActivationPeriod::find(pair[0], s)->repeatType, 0);
        EXPECT_TRUE(ActivationPeriod::children(pair[0], s).empty());

        // The head of a pair: the other member is single.
        pair = makeGroup(s, 2);
        // Unlinking the head has to release the child first, since that child points to a row that
        // is leaving the group.
        ActivationPeriod::unlink(pair[0], s);
        EXPECT_FALSE(ActivationPeriod::find(pair[1], s)->parentRowId);
        EXPECT_EQ(ActivationPeriod::find(pair[1], s)->repeatType, 0);
        EXPECT_EQ(ActivationPeriod::find(pair[0], s)->repeatType, 1) << "the unlinked period's own type stays";

        // The head of seven: the six others form a group under one of them.
        const auto seven = makeGroup(s, 7);
        // The six left over need a new head. Index 1 takes over and keeps repeat type 1, the other
        // five are found through it, and the old head is linked to nothing but itself.
        ActivationPeriod::unlink(seven[0], s);
        const auto rest = ActivationPeriod::linkedPeriods(seven[1], s);
        EXPECT_EQ(rest, std::set<std::int64_t>(seven.begin() + 1, seven.end()));
        EXPECT_EQ(ActivationPeriod::find(seven[1], s)->repeatType, 1);
        EXPECT_EQ(ActivationPeriod::linkedPeriods(seven[0], s), std::set<std::int64_t>{seven[0]});

        // A single period stays as it is.
        const auto single = ActivationPeriod::insert({}, s);
        ActivationPeriod::unlink(single.rowId, s);
        EXPECT_EQ(ActivationPeriod::find(single.rowId, s)->repeatType, 0);
    });
}

TEST_F(PeriodGroups, RemovingAPeriodKeepsTheRestOfItsGroup) {
    edit([&](StoreSession& s) {
        // The head of three: the two others stay, one of them the new head.
        const auto three = makeGroup(s, 3);
        // The children must be moved to a new head before this row goes, because deleting a head's
        // row directly takes its children along, as the last test shows.
        ActivationPeriod::remove(three[0], s);
        EXPECT_FALSE(ActivationPeriod::find(three[0], s));
        EXPECT_EQ(ActivationPeriod::linkedPeriods(three[1], s), (std::set<std::int64_t>{three[1], three[2]}));
        EXPECT_FALSE(ActivationPeriod::find(three[1], s)->parentRowId);
        // The remaining child now points to the new head and no longer to the removed row.
        EXPECT_EQ(ActivationPeriod::find(three[2], s)->parentRowId, three[1]);
        EXPECT_EQ(ActivationPeriod::find(three[1], s)->repeatType, 1);

        // The head of a pair: the other stands alone, not repeating.
        const auto pair = makeGroup(s, 2);
        // The survivor must still exist and be a plain single period: no parent and no repetition.
        ActivationPeriod::remove(pair[0], s);
        ASSERT_TRUE(ActivationPeriod::find(pair[1], s));
        EXPECT_FALSE(ActivationPeriod::find(pair[1], s)->parentRowId);
        EXPECT_EQ(ActivationPeriod::find(pair[1], s)->repeatType, 0);

        // The only child: the head stands alone.
        const auto other = makeGroup(s, 2);
        // Mirrors the unlink case: once its last child is removed, the head is a single period
        // again.
        ActivationPeriod::remove(other[1], s);
        EXPECT_FALSE(ActivationPeriod::find(other[1], s));
        EXPECT_EQ(ActivationPeriod::find(other[0], s)->repeatType, 0);
        EXPECT_TRUE(ActivationPeriod::children(other[0], s).empty());
    });
}

TEST_F(PeriodGroups, RelinkingMakesANewHead) {
    edit([&](StoreSession& s) {
        const auto four = makeGroup(s, 4);
        const std::vector<std::int64_t> rest(four.begin() + 1, four.end());
        // The old head at index 0 is not among the members passed. The chosen head loses its
        // parent and keeps repeating, and the other two are placed under it. The number passed
        // equals the count of members, 3 here and 1 below.
        ActivationPeriod::relinkRepetitionGroup(rest, four[2], 3, s);
        EXPECT_FALSE(ActivationPeriod::find(four[2], s)->parentRowId);
        EXPECT_EQ(ActivationPeriod::find(four[2], s)->repeatType, 1);
        EXPECT_EQ(ActivationPeriod::children(four[2], s), (std::vector<std::int64_t>{four[1], four[3]}));

        const auto pair = makeGroup(s, 2);
        // The member is made head of a group that holds nobody else, so its repeat type becomes 0.
        ActivationPeriod::relinkRepetitionGroup({pair[1]}, pair[1], 1, s);
        EXPECT_FALSE(ActivationPeriod::find(pair[1], s)->parentRowId);
        EXPECT_EQ(ActivationPeriod::find(pair[1], s)->repeatType, 0) << "a head without children stands alone";
    });
    EXPECT_EQ(ActivationPeriod::repeatTypeFromRaw(2), ActivationPeriod::RepeatType::range);
    EXPECT_FALSE(ActivationPeriod::repeatTypeFromRaw(3));
}

// Only a row deleted behind remove()'s back takes its group with it.
TEST_F(PeriodGroups, DeletingAHeadDeletesItsGroup) {
    edit([&](StoreSession& s) {
        const auto ids = makeGroup(s, 3);
        // Plain SQL skips the step that moves children to a new head. The database then removes
        // the two children with their head, and none of the three rows is left.
        SQLite::Statement remove(s.db(), "DELETE FROM ActivationPeriod WHERE id = ?");
        remove.bind(1, ids[0]);
        remove.exec();
        EXPECT_EQ(ActivationPeriod::fetchAll(s).size(), 0u);
    });
    // Numbers past the last known value and below zero give no value, so a damaged row cannot
    // yield an invalid enumerator.
    EXPECT_EQ(ActivationPeriod::activationTypeFromRaw(1), ActivationPeriod::ActivationType::forceOff);
    EXPECT_FALSE(ActivationPeriod::activationTypeFromRaw(2));
    EXPECT_FALSE(ActivationPeriod::repeatTypeFromRaw(-1));
}

}  // namespace
}  // namespace kestovar::testing
