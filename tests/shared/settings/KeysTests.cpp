/*
 * Checks the typed settings keys against the two stores they live in, the standard domain and the
 * group suite. A key is reached through a function in keys::, and the tests compare what its
 * read() gives with what plain reads of the store by name give. That shows the defaults, the
 * stored forms and the fallback when a stored value does not fit. Keys and stores are shared by
 * the whole process, so the fixture empties both stores before each test, and a test folder set up
 * for the whole run holds them.
 */
#include "shared/settings/Keys.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/platform/defaults/DefaultsTestSupport.h"

namespace kestovar {
namespace {

using testing::Recorder;

// Every store of this test binary lives in one temporary folder, set before
// the first store is opened.
class ConfigFolder : public ::testing::Environment {
public:
    // GoogleTest runs this once before the first test, so a store must not be opened earlier, for
    // example while statics are initialised.
    void SetUp() override { config_ = std::make_unique<testing::ScopedConfigDir>(); }
    // Reset here rather than left to the destructor, so the folder is given up while the test
    // program is still running normally.
    void TearDown() override { config_.reset(); }

private:
    std::unique_ptr<testing::ScopedConfigDir> config_;
};
// Registered during static initialisation, because an environment has to be known before the tests
// start. GoogleTest takes ownership of the object, so it must not be deleted here.
const auto* const kConfigFolder = ::testing::AddGlobalTestEnvironment(new ConfigFolder);

// Each test starts as a fresh installation: nothing stored in either store.
class Keys : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears stored values only through the domain. Without this a value written by one test
        // would be read by the next, since both use the same store objects.
        userDefaults(DefaultsStore::standard).removePersistentDomain();
        userDefaults(DefaultsStore::groupSuite).removePersistentDomain();
    }
    UserDefaults& standard() { return userDefaults(DefaultsStore::standard); }
    UserDefaults& suite() { return userDefaults(DefaultsStore::groupSuite); }
};

TEST_F(Keys, StoresAreTheStandardDomainAndTheGroupSuite) {
    EXPECT_EQ(standard().domain(), "local.kestovar.Kestovar");
    EXPECT_EQ(suite().domain(), "QK5ZR2WX9T.local.kestovar.Kestovar");
    // Asking twice must give the same object, or observers and writers could end up on different
    // instances.
    EXPECT_EQ(&suite(), &userDefaults(DefaultsStore::groupSuite));
}

TEST_F(Keys, AllKeysAreDeclaredOnceWithDistinctNames) {
    auto all = keys::declareAll();
    // The count is pinned on purpose: 28 keys are checked in FreshInstallationReadsEveryDefault
    // and 18 in BoolKeysReadTheirDefaults, 46 together. A new key needs this number raised and its
    // default added to one of those tests.
    EXPECT_EQ(all.size(), 46u);
    std::set<std::string_view> names;
    for (const auto& key : all) {
        // insert() reports false in second when the name is already there, so two keys sharing a
        // name fail here, with the name printed.
        EXPECT_TRUE(names.insert(key.name).second) << key.name;
        // Comparing the two conditions checks both directions: LastSessionLaunch must be in the
        // suite, and a key with another name must not be.
        EXPECT_EQ(key.store == DefaultsStore::groupSuite, key.name == "LastSessionLaunch") << key.name;
    }
    // The function hands out one lasting key object, not a new one for each call.
    EXPECT_EQ(&keys::fullLockdown(), &keys::fullLockdown());
}

TEST_F(Keys, FreshInstallationReadsEveryDefault) {
    using namespace keys;
    EXPECT_EQ(trafficCounterType().read(), TrafficCounterType::session);
    EXPECT_EQ(reportCounterType().read(), TrafficCounterType::liveMonitor);
    EXPECT_EQ(trafficViewType().read(), TrafficViewType::none);
    EXPECT_EQ(trafficAccounting().read(), TrafficAccountingCategory::remote);
    EXPECT_EQ(applicationSorting().read(), AppSortOrder::dataUsage);
    EXPECT_EQ(lastHistoryVacuum().read(), Date::distantPast());
    EXPECT_EQ(defaultForUnknownApps().read(), 0);
    EXPECT_EQ(lastRunVersion().read(), Version::zero());
    EXPECT_EQ(lastWhatsNewVersion().read(), 0);
    EXPECT_EQ(soundType().read(), 0);
    EXPECT_EQ(soundTimeout().read(), -1);
    // This key has no default, so a missing value reads as nullopt and not as an empty string.
    EXPECT_EQ(soundEffect().read(), std::nullopt);
    EXPECT_EQ(billingStartDay().read(), 1);
    EXPECT_EQ(profileType().read(), ProfileType::none);
    EXPECT_EQ(manualProfileId().read(), std::nullopt);
    EXPECT_EQ(scheduleZoom().read(), 100);
    EXPECT_EQ(sessionLaunchDelay().read(), 0);
    EXPECT_EQ(lastSessionLaunch().read(), Date::distantPast());
    EXPECT_EQ(lastUpdateDate().read(), std::nullopt);
    EXPECT_EQ(installDate().read(), std::nullopt);
    // The stored name differs from the function's name here, so renaming one must not be taken as
    // a reason to rename the other.
    EXPECT_EQ(feedURL().name(), "SUFeedURL");
    EXPECT_EQ(feedURL().read(), "https://updates.kestovar.local/app/appcast-v3-public.xml");
    EXPECT_EQ(simulateInstallationErrors().read(), 0);
    EXPECT_EQ(simulateActivationErrors().read(), 0);
    EXPECT_EQ(simulateCheckErrors().read(), 0);
    EXPECT_EQ(simulateConnectionErrors().read(), 0);
    EXPECT_EQ(popoverRestorationRect().read(), Rect{});
    EXPECT_EQ(popoverRestorationMode().read(), PopoverMode::attached);
    EXPECT_EQ(popoverBackgroundState().read(), PopoverBackgroundEffect::active);
}

TEST_F(Keys, BoolKeysReadTheirDefaults) {
    using namespace keys;
    const Key<bool>* trueByDefault[] = {&fullLockdown(), &launchAtStartup(), &showAccessesInMenuBar(),
                                        &popoverStaysOnTop(), &clickIconToClose(), &closeToReattach()};
    const Key<bool>* falseByDefault[] = {
        &showAllApplications(), &privateMode(),       &disableHistoryRecording(), &alwaysOn(),
        &showDockIconForVoiceOver(), &showLocalTraffic(), &enableScheduledActivation(), &filterUsedOnce(),
        &reportsUsedOnce(), &settingsUsedOnce(), &doNotShowLocationServicesPrompt(), &forceExtensionUpgrade()};
    for (auto* key : trueByDefault) {
        EXPECT_TRUE(key->read()) << key->name();
    }
    for (auto* key : falseByDefault) {
        EXPECT_FALSE(key->read()) << key->name();
    }
}

TEST_F(Keys, DeclaredDefaultsAreSeenByPlainReads) {
    // Called only for the side effect: declaring a key registers its default with the store, so
    // code that reads by name sees it without going through the key.
    keys::fullLockdown();
    keys::profileType();
    keys::soundTimeout();
    EXPECT_EQ(standard().boolValue("FullLockdown"), true);
    EXPECT_EQ(standard().integerValue("ProfileType"), 0);
    EXPECT_EQ(standard().integerValue("SoundTimeout"), -1);
    // Keys without a default register nothing; nothing is written either.
    EXPECT_EQ(standard().object("InstallDate"), std::nullopt);
    EXPECT_EQ(standard().object("SoundEffect"), std::nullopt);
    // Registered defaults are kept apart from stored values. If declaring a key wrote its default,
    // this would no longer be empty.
    EXPECT_TRUE(standard().persistentValues().empty());
    // The suite's default stays in the suite.
    EXPECT_EQ(suite().dateValue("LastSessionLaunch"), Date::distantPast());
    EXPECT_EQ(standard().object("LastSessionLaunch"), std::nullopt);
}

TEST_F(Keys, ValuesRoundTripThroughTheirStoredForm) {
    using namespace keys;
    // The half second, like the halves and quarters in the rectangle below, is exact in binary, so
    // the values can be compared for equality after the round trip.
    const Date when = Date::sinceReferenceDate(760000123.5);
    lastRunVersion().write(Version("3.0.1-rc"));
    popoverRestorationRect().write(Rect{10.5, -20, 320, 480.25});
    // The raw value is -1, so this also shows that a negative raw value survives storing.
    reportCounterType().write(TrafficCounterType::undefined);
    profileType().write(ProfileType::manual);
    // Too large for 32 bits, whose unsigned limit is 4294967295, so a narrowing anywhere on the
    // way would show.
    manualProfileId().write(726842096123);
    installDate().write(when);
    soundEffect().write("Glass");
    billingStartDay().write(15);
    alwaysOn().write(true);

    EXPECT_EQ(lastRunVersion().read(), Version(3, 0, 1, "rc"));
    // The version is stored as its text, and reading parses it back into 3, 0, 1 and the suffix
    // "rc".
    EXPECT_EQ(standard().stringValue("LastRunVersion"), "3.0.1-rc");
    EXPECT_EQ(popoverRestorationRect().read(), (Rect{10.5, -20, 320, 480.25}));
    EXPECT_EQ(reportCounterType().read(), TrafficCounterType::undefined);
    EXPECT_EQ(standard().integerValue("ReportCounterType"), -1);
    EXPECT_EQ(profileType().read(), ProfileType::manual);
    EXPECT_EQ(standard().integerValue("ProfileType"), 2);
    EXPECT_EQ(manualProfileId().read(), 726842096123);
    EXPECT_EQ(installDate().read(), when);
    EXPECT_EQ(soundEffect().read(), "Glass");
    EXPECT_EQ(billingStartDay().read(), 15);
    EXPECT_TRUE(alwaysOn().read());

    // Absent removes the value of a key that may be absent.
    soundEffect().write(std::nullopt);
    EXPECT_EQ(standard().object("SoundEffect"), std::nullopt);
}

// A key checks both the kind of the stored value and, for enums, whether the number names a case.
// On a mismatch it reads its default, or nullopt if it has none, and leaves the stored value
// alone.
TEST_F(Keys, WrongKindOrUnknownRawValueReadsTheDefaultAndStays) {
    struct Case {
        std::string_view name;
        PlistValue stored;
    } cases[] = {
        {"ProfileType", 3},
        {"PopoverRestorationMode", 2},
        {"TrafficCounterType", 9},
        {"TrafficCounterType", -2},
        {"TrafficAccounting", 3},
        {"ApplicationSorting", "name"},
        {"FullLockdown", 0},
        {"ScheduleZoom", 1.5},
        {"ScheduleZoom", "150"},
        {"LastRunVersion", 3},
        {"InstallDate", "2024-01-01"},
        {"PopoverRestorationRect", PlistDictionary{{"x", 1}, {"y", 2}, {"width", 3}}},
        {"PopoverRestorationRect", "{{1, 2}, {3, 4}}"},
        {"SoundEffect", false},
        {"ManualProfileId", 1.0},
    };
    // Written by name straight into the store, because the typed write() could not produce values
    // of the wrong kind.
    for (const auto& c : cases) standard().set(c.name, c.stored);
    EXPECT_EQ(keys::profileType().read(), ProfileType::none);
    EXPECT_EQ(keys::popoverRestorationMode().read(), PopoverMode::attached);
    EXPECT_EQ(keys::trafficCounterType().read(), TrafficCounterType::session);
    EXPECT_EQ(keys::trafficAccounting().read(), TrafficAccountingCategory::remote);
    EXPECT_EQ(keys::applicationSorting().read(), AppSortOrder::dataUsage);
    // The stored integer 0 is not taken as false. The default is true, so a loose conversion would
    // be seen here.
    EXPECT_TRUE(keys::fullLockdown().read());
    // The text "150" is not parsed as a number, so the result is the default 100.
    EXPECT_EQ(keys::scheduleZoom().read(), 100);
    EXPECT_EQ(keys::lastRunVersion().read(), Version::zero());
    EXPECT_EQ(keys::installDate().read(), std::nullopt);
    EXPECT_EQ(keys::popoverRestorationRect().read(), Rect{});
    EXPECT_EQ(keys::soundEffect().read(), std::nullopt);
    // A real number is refused for an integer key even when it is whole, as 1.0 is.
    EXPECT_EQ(keys::manualProfileId().read(), std::nullopt);
    // Nothing was rewritten by the reads.
    EXPECT_EQ(standard().stringValue("ApplicationSorting"), "name");
    EXPECT_EQ(standard().integerValue("ProfileType"), 3);
}

TEST_F(Keys, ProfileTypeRawValuesBeyondSixteenBitsNameNoCase) {
    // 65537 cut to sixteen bits would be 1. The raw value has to be compared at full width before
    // it is narrowed to the enum, or this would read as whatever case 1 names.
    standard().set("ProfileType", 65536 + 1);
    EXPECT_EQ(keys::profileType().read(), ProfileType::none);
}

TEST_F(Keys, RemovalReturnsToTheDefaultInEitherStore) {
    // Both written values differ from their defaults, 100 and the distant past, so the reads after
    // remove() can tell a removal from a value left behind.
    keys::scheduleZoom().write(150);
    keys::lastSessionLaunch().write(Date::sinceReferenceDate(5));
    EXPECT_EQ(keys::scheduleZoom().read(), 150);
    EXPECT_EQ(keys::lastSessionLaunch().read(), Date::sinceReferenceDate(5));
    keys::scheduleZoom().remove();
    keys::lastSessionLaunch().remove();
    EXPECT_EQ(keys::scheduleZoom().read(), 100);
    EXPECT_EQ(keys::lastSessionLaunch().read(), Date::distantPast());
}

TEST_F(Keys, LastSessionLaunchLivesInTheSuiteOnly) {
    // The launcher writes with its own store object of the suite.
    UserDefaults launcherSuite(kGroupDefaultsSuite);
    launcherSuite.set("LastSessionLaunch", Date::sinceReferenceDate(760000000));
    EXPECT_EQ(keys::lastSessionLaunch().read(), Date::sinceReferenceDate(760000000));
    EXPECT_EQ(standard().object("LastSessionLaunch"), std::nullopt);
    // A value in the standard domain is not the launcher's.
    standard().set("LastSessionLaunch", Date::sinceReferenceDate(1));
    // With the suite empty again, the read must give the key's default and not fall through to the
    // date just put in the standard domain.
    launcherSuite.remove("LastSessionLaunch");
    EXPECT_EQ(keys::lastSessionLaunch().read(), Date::distantPast());
}

TEST_F(Keys, ObservationDeliversTheCurrentValueThenEveryChange) {
    Recorder<bool> lockdown;
    Recorder<ProfileType> profile;
    // observe() delivers the current value during the call or before the first write, which is why
    // both expected lists begin with the default.
    auto lockdownObservation = keys::fullLockdown().observe(lockdown.callback());
    auto profileObservation = keys::profileType().observe(profile.callback());
    keys::fullLockdown().write(false);
    keys::profileType().write(ProfileType::automatic);
    standard().set("ProfileType", 7);  // names no case: observed as the default
    keys::fullLockdown().remove();
    // The first true is the value at the start, false is the write, and the last true is the
    // default coming back through remove(). Changes to ProfileType add nothing to this list.
    EXPECT_EQ(lockdown.values(), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(profile.values(), (std::vector<ProfileType>{ProfileType::none, ProfileType::automatic, ProfileType::none}));

    // After release() a write still changes the stored value but is no longer delivered, so the
    // count stays at 3.
    lockdownObservation.release();
    keys::fullLockdown().write(false);
    EXPECT_EQ(lockdown.values().size(), 3u);
}

// These numbers are what is stored on disk, so changing a case's value would change the meaning of
// settings already saved. Numbers just past the last case, such as 9 or 4, must give nullopt and
// not an invalid enum value.
TEST(StoredEnums, RawValuesNameTheirCases) {
    EXPECT_EQ(enumFromRawValue<TrafficCounterType>(-1), TrafficCounterType::undefined);
    EXPECT_EQ(enumFromRawValue<TrafficCounterType>(8), TrafficCounterType::monthAll);
    EXPECT_EQ(enumFromRawValue<TrafficCounterType>(9), std::nullopt);
    EXPECT_EQ(enumFromRawValue<TrafficViewType>(3), TrafficViewType::bandwidthSeparate);
    EXPECT_EQ(enumFromRawValue<TrafficViewType>(-1), std::nullopt);
    EXPECT_EQ(enumFromRawValue<AppSortOrder>(3), AppSortOrder::stateThenUsage);
    EXPECT_EQ(enumFromRawValue<AppSortOrder>(-2), std::nullopt);
    EXPECT_EQ(enumFromRawValue<ProfileType>(2), ProfileType::manual);
    EXPECT_EQ(enumFromRawValue<PopoverMode>(1), PopoverMode::detached);
    EXPECT_EQ(enumFromRawValue<PopoverBackgroundEffect>(3), PopoverBackgroundEffect::followsWindowActiveStateReversed);
    EXPECT_EQ(enumFromRawValue<PopoverBackgroundEffect>(4), std::nullopt);
    EXPECT_EQ(enumFromRawValue<TrafficAccountingCategory>(2), TrafficAccountingCategory::local);
    EXPECT_EQ(enumFromRawValue<TrafficAccountingCategory>(3), std::nullopt);
    // A different enum from TrafficAccountingCategory above: 5 names a case here, while there 3 is
    // already out of range.
    EXPECT_EQ(enumFromRawValue<TrafficAccounting>(5), TrafficAccounting::localOnlyFrozen);
    EXPECT_EQ(enumFromRawValue<TrafficAccounting>(6), std::nullopt);
    EXPECT_EQ(rawValue(TrafficAccounting::remoteOnlyLive), 1);
}

}  // namespace
}  // namespace kestovar
