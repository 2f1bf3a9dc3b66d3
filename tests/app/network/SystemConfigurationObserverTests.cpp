/*
 * Drives the observer with an in-memory store and a manual clock, and counts the snapshots it
 * publishes. Most tests follow one pattern: fill the store, start the harness, let the delayed
 * first update come due, then change something and settle. One test instead records the keys a
 * snapshot reads and compares them with the keys the observer watches. The last ones replace
 * location services and the alert callback to check when the user is asked or warned.
 */
#include "app/network/SystemConfigurationObserver.h"

#include <gtest/gtest.h>

#include "platform/netenv/InMemoryDynamicStore.h"
#include "shared/settings/Keys.h"
#include "tests/app/network/ObserverTestSupport.h"

namespace kestovar {
namespace {

using testing::kRealBssid;
using testing::ObserverHarness;
using testing::StoreBuilder;

const auto* const kFolders = ::testing::AddGlobalTestEnvironment(new testing::TempFoldersEnvironment);

// The common baseline: Wi-Fi service W is primary and Ethernet service E comes second with its
// link down. Later cases depend on this, for example when they bring E's link up.
void laptop(InMemoryDynamicStore& store) {
    StoreBuilder s{store};
    s.global("W", "wlan0");
    s.order({"W", "E"}, {"wlan0", "eth0"});
    s.wifi("W", "wlan0", "Home", kRealBssid);
    s.ethernet("E", "eth0", false, false);
}

// Sets the store alone, which may be null. ObserverHarness::start fills in the main queue, and
// tests that need alerts or location services add them before starting.
SystemConfigurationObserver::Environment environmentWith(std::shared_ptr<DynamicStore> store) {
    SystemConfigurationObserver::Environment environment;
    environment.store = std::move(store);
    return environment;
}

TEST(SystemConfigurationObserver, PublishesTheFirstSnapshotHalfASecondAfterStarting) {
    auto store = std::make_shared<InMemoryDynamicStore>();
    laptop(*store);
    ObserverHarness harness;
    harness.start(environmentWith(store));
    EXPECT_TRUE(harness.observer().changes().value().serviceList.empty());
    // 0.4 s is still short of the half-second delay; the further 0.1 s reaches it exactly.
    harness.advance(0.4);
    EXPECT_TRUE(harness.published().empty());
    harness.advance(0.1);
    ASSERT_EQ(harness.published().size(), 1u);
    EXPECT_EQ(harness.published()[0].primaryNetworkService->ssid, "Home");
    // The current value is the last published snapshot, so a reader need not have been subscribed
    // when it went out.
    EXPECT_EQ(harness.observer().changes().value().digest(), harness.published()[0].digest());
}

TEST(SystemConfigurationObserver, AMachineWithoutServicesPublishesNothing) {
    ObserverHarness harness;
    harness.start(environmentWith(std::make_shared<InMemoryDynamicStore>()));
    harness.advance(1);
    EXPECT_TRUE(harness.published().empty());
    // Nor does an observer without a store.
    ObserverHarness storeless;
    storeless.start(environmentWith(nullptr));
    storeless.advance(1);
    // A forced update is tried as well, so the silence does not merely come from the delayed
    // update never running.
    storeless.onMain([&] { storeless.observer().updateNow(); });
    EXPECT_TRUE(storeless.published().empty());
}

TEST(SystemConfigurationObserver, PublishesOnlyWhenTheEnvironmentChanged) {
    auto store = std::make_shared<InMemoryDynamicStore>();
    laptop(*store);
    ObserverHarness harness;
    harness.start(environmentWith(store));
    harness.advance(0.5);
    ASSERT_EQ(harness.published().size(), 1u);
    StoreBuilder s{*store};
    struct Case {
        std::string label;
        std::function<void()> change;
        bool publishes;
    };
    // The cases build on each other, because the store is not reset between them. The metered case
    // repeats the SSID "Cafe" so that only the flag differs from the roam before it, and the wired
    // link is up before it becomes primary. Four of the eight publish, so the count goes from 1 to
    // 5. Inserting or reordering cases can change what a later one tests.
    const std::vector<Case> cases = {
        {"a renamed service", [&] { store->setValue("Setup:/Network/Service/W", {{"UserDefinedName", std::string("Mine")}}); }, false},
        {"a renamed interface", [&] { s.ethernet("E", "eth0", false, false, "Wired"); }, false},
        {"another access point of the network", [&] { s.wifi("W", "wlan0", "Home", {0x88, 7, 7, 7, 7, 7}); }, false},
        {"an SSID roam", [&] { s.wifi("W", "wlan0", "Cafe", kRealBssid); }, true},
        {"the network turns metered", [&] { s.wifi("W", "wlan0", "Cafe", kRealBssid, true); }, true},
        {"a link comes up", [&] { s.ethernet("E", "eth0", true, false); }, true},
        {"the wired link becomes primary", [&] { s.global("E", "eth0"); }, true},
        {"a key nobody reads", [&] { store->setValue("State:/Network/Elsewhere", {{"X", true}}); }, false},
    };
    std::size_t expected = 1;
    for (const auto& c : cases) {
        c.change();
        // The clock is not advanced: after the first update, a change in the store is published
        // without the half-second delay.
        harness.settle();
        if (c.publishes) ++expected;
        EXPECT_EQ(harness.published().size(), expected) << c.label;
    }
}

// A store that remembers every key it was asked for.
class RecordingStore final : public DynamicStore {
public:
    explicit RecordingStore(const DynamicStore& inner) : inner_(inner) {}
    // The key is noted before the lookup, so keys that have no value are recorded too. Those
    // matter because a value may appear under them later. The list is mutable since reading is
    // const.
    std::optional<StoreDictionary> copyValue(std::string_view key) const override {
        keys.emplace_back(key);
        return inner_.copyValue(key);
    }
    // Passed on without being recorded, as an interface name is not a store key.
    std::optional<WiFiInterfaceInfo> wifiInterface(std::string_view name) const override {
        return inner_.wifiInterface(name);
    }
    // Watching is set on the inner store directly, so this wrapper ignores it.
    void setNotificationKeys(std::vector<std::string>, std::vector<std::string>) override {}
    void setChangeHandler(ChangeHandler, std::shared_ptr<DispatchQueue>) override {}
    mutable std::vector<std::string> keys;

private:
    // Not owned: the inner store must outlive this wrapper.
    const DynamicStore& inner_;
};

// Guards the link between NetworkServicesDictionary::build and the observer's keys() and
// patterns(). If build starts reading a key that neither covers, a change under it would go
// unnoticed, and this test fails with that key's name. The store holds several kinds of service so
// that the reads particular to each kind are recorded; a new kind needs an entry here as well.
TEST(SystemConfigurationObserver, WatchesEveryKeyTheSnapshotReads) {
    InMemoryDynamicStore store;
    StoreBuilder s{store};
    s.global("W", "wlan0");
    s.order({"W", "E", "P", "V", "B"}, {"wlan0", "eth0"});
    s.wifi("W", "wlan0", "Home", {});
    s.ethernet("E", "eth0", true, false);
    s.ppp("P", "ppp0");
    store.setValue("Setup:/Network/Service/V", {});
    store.setValue("Setup:/Network/Service/V/Interface", {{"Type", std::string("IPSec")}});
    store.setValue("State:/Network/Service/V/IPv6", {{"InterfaceName", std::string("utun0")}});
    store.setValue("Setup:/Network/Service/B/Interface", {{"Type", std::string("Bond")}});
    RecordingStore recording(store);
    NetworkServicesDictionary::build(recording, 0, false);
    // Without this lower bound, a build that stopped early would leave few keys to check and the
    // loop would pass with little tested.
    ASSERT_GT(recording.keys.size(), 15u);

    store.setNotificationKeys(SystemConfigurationObserver::keys(), SystemConfigurationObserver::patterns());
    for (const auto& key : recording.keys) {
        EXPECT_TRUE(store.isWatched(key)) << key;
    }
    // The patterns must stay narrow too: one that matched everything would satisfy the loop above.
    EXPECT_FALSE(store.isWatched("State:/Network/Elsewhere"));
}

TEST(SystemConfigurationObserver, TheOnDemandSettingIsWatchedToo) {
    auto store = std::make_shared<InMemoryDynamicStore>();
    StoreBuilder s{*store};
    s.global("P", "ppp0");
    s.order({"P"});
    s.ppp("P", "ppp0", "Modem");
    ObserverHarness harness;
    harness.start(environmentWith(store));
    harness.advance(0.5);
    ASSERT_EQ(harness.published().size(), 1u);
    EXPECT_FALSE(harness.published()[0].primaryServiceIsExpensive);
    // Nothing in the store changes here, so the second snapshot can only come from the observer
    // reacting to the setting.
    harness.onMain([] { UserDefaults::standard().set(kOnDemandConnectionsAreExpensiveKey, PlistValue(true)); });
    harness.settle();
    ASSERT_EQ(harness.published().size(), 2u);
    EXPECT_TRUE(harness.published()[1].primaryServiceIsExpensive);
}

TEST(SystemConfigurationObserver, ProfilesInUseAskForAuthorizationWhichLinuxGrantsAtOnce) {
    auto store = std::make_shared<InMemoryDynamicStore>();
    laptop(*store);
    ObserverHarness harness;
    // Written after the harness is constructed, because its constructor clears the standard
    // defaults, and before start, so that the observer finds profiles already in use.
    keys::profileType().write(ProfileType::automatic);
    int alerts = 0;
    auto environment = environmentWith(store);
    // The comma expression counts the alert and then answers 0, the first button.
    environment.runAlert = [&](const LocationAlert&) { return ++alerts, 0; };
    harness.start(environment);
    // Granted before the initial update was due: that one is dropped, one update runs at once instead.
    EXPECT_FALSE(harness.observer().initialUpdatePending());
    EXPECT_EQ(harness.published().size(), 1u);
    // Passes the time at which the first update would have been due. The count alone would not
    // show that it was dropped, since an unchanged snapshot is not published again; the pending
    // check above does.
    harness.advance(1);
    EXPECT_EQ(harness.published().size(), 1u);
    EXPECT_EQ(alerts, 0);
    EXPECT_FALSE(harness.observer().shownLocationServicesDialogOnce());
}

// Location services that answer as told (other systems than Linux, where the user decides).
class ScriptedLocationServices final : public LocationServices {
public:
    int status = 0;
    int answerToRequest = 2;
    int requests = 0;
    int authorizationStatus() const override { return status; }
    // Answers inside the call, so the observer hears of the new status before its request returns.
    // The status is stored before it is sent, so a listener that asks for it reads the same value.
    void requestAlwaysAuthorization() override {
        ++requests;
        status = answerToRequest;
        authorizationChanged().send(status);
    }
};

TEST(SystemConfigurationObserver, LocationAlertsShowOncePerRunAndNotAfterDoNotShowAgain) {
    struct Case {
        std::string label;
        int answer;  // the button chosen
        bool opensSettings;
        bool suppressesLater;
    };
    const std::vector<Case> cases = {
        {"cancel", 0, false, false},
        {"open location services", 1, true, false},
        {"do not show again", 2, false, true},
    };
    // Each case gets a new harness, which means cleared defaults and a new run: neither the
    // once-per-run limit nor a stored "do not show again" carries over from the case before.
    for (const auto& c : cases) {
        ObserverHarness harness;
        auto location = std::make_shared<ScriptedLocationServices>();
        std::vector<LocationAlert> shown;
        std::vector<std::string> opened;
        auto environment = environmentWith(std::make_shared<InMemoryDynamicStore>());
        environment.locationServices = location;
        environment.runAlert = [&](const LocationAlert& alert) {
            shown.push_back(alert);
            // An index into the alert's buttons: 0 is Cancel, 1 opens the settings and 2 stops
            // later prompts.
            return c.answer;
        };
        environment.openURL = [&](const std::string& url) { opened.push_back(url); };
        keys::profileType().write(ProfileType::automatic);
        harness.start(environment);
        EXPECT_EQ(location->requests, 1) << c.label;
        ASSERT_EQ(shown.size(), 1u) << c.label;
        EXPECT_EQ(shown[0].messageText, "Kestovar requires Location Service for profiles switching");
        EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Cancel", "Open Location Services", "Do not show again"}));
        EXPECT_EQ(opened.size(), c.opensSettings ? 1u : 0u) << c.label;
        EXPECT_EQ(keys::doNotShowLocationServicesPrompt().read(), c.suppressesLater) << c.label;
        // At most one alert per run.
        harness.onMain([&] { location->authorizationChanged().send(1); });
        harness.settle();
        EXPECT_EQ(shown.size(), 1u) << c.label;
        // The direct call is held back as well, even after Cancel, which stores no refusal. The
        // limit therefore belongs to the run and not just to the saved setting.
        harness.onMain([&] { harness.observer().showLocationServicesRestrictedAlert(); });
        EXPECT_EQ(shown.size(), 1u) << c.label;
    }
}

TEST(SystemConfigurationObserver, ARestrictedStatusShowsTheRestrictedAlertWhenProfilesComeIntoUse) {
    ObserverHarness harness;
    auto location = std::make_shared<ScriptedLocationServices>();
    std::vector<LocationAlert> shown;
    auto environment = environmentWith(std::make_shared<InMemoryDynamicStore>());
    environment.locationServices = location;
    environment.runAlert = [&](const LocationAlert& alert) {
        shown.push_back(alert);
        return 0;
    };
    harness.start(environment);  // profile type none: nothing asked, nothing shown
    EXPECT_EQ(location->requests, 0);
    // Only the value sent is 1; the scripted service itself still reports 0. The restricted alert
    // further down therefore shows that the observer kept the status it was told while no profiles
    // were in use.
    harness.onMain([&] { location->authorizationChanged().send(1); });
    harness.settle();
    EXPECT_TRUE(shown.empty());
    // Turning profiles on is enough to raise the alert, and it has been shown by the time onMain
    // returns, so no settling is needed.
    harness.onMain([] { keys::profileType().write(ProfileType::manual); });
    ASSERT_EQ(shown.size(), 1u);
    // Unlike the alert in the test above, this one offers no button to open the settings.
    EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Cancel", "Do not show again"}));
    EXPECT_NE(shown[0].informativeText.find("restricted"), std::string::npos);
}

}  // namespace
}  // namespace kestovar
