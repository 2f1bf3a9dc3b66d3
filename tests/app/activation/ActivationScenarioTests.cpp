// Whole sequences of inputs as the application meets them: networks that come
// and go, a user's choice, scheduled periods, and the profiles they create.
#include "ActivationTestSupport.h"
#include "app/profiles/Application.h"
#include "app/profiles/ProfileNames.h"

namespace kestovar::testing {
namespace {

using Source = ActivationStatus::StatusChangeSource;

// The part of a published status that the scenarios compare, so that a whole run can be written as
// a list of expected steps.
struct Step {
    bool on;
    Source source;
    SchedulerStatus scheduler;
    std::string profile;
};

// With this, a failed comparison of step lists prints readable steps instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Step& step) {
    return out << (step.on ? "ON " : "OFF ") << name(step.source) << " " << name(step.scheduler) << " "
               << step.profile;
}

bool operator==(const Step& a, const Step& b) {
    return a.on == b.on && a.source == b.source && a.scheduler == b.scheduler && a.profile == b.profile;
}

class Scenario : public ActivationFixture {
protected:
    // Flattens the statuses recorded so far, in order. A missing profile name becomes an empty
    // string, so a step cannot tell the two apart.
    std::vector<Step> steps() const {
        std::vector<Step> out;
        for (const auto& s : statuses)
            out.push_back({s.globalFilter, s.changeSource, s.schedulerStatus, s.profileName.value_or("")});
        return out;
    }
};

TEST_F(Scenario, NetworksComingAndGoingGiveTheExpectedStatuses) {
    setBoolSetting("EnableScheduledActivation", true);
    setIntSetting("ProfileType", 1);
    makeController();
    // Taken once, so the periods below are measured from the start even though advance moves the
    // clock.
    const Date now = clock->now();
    const auto cafe = networkSnapshot({"Cafe", true, true});
    const auto office = networkSnapshot({"Office LAN", false, false, "eth0"});

    // The first three inputs together give one status: none is expected until schedule, user and
    // network have each sent something.
    sendSchedule(outsidePeriods(now + 3600, now + 7200));
    sendUser(UserActivationRequest{});
    sendNetwork(cafe);                     // metered Wi-Fi: on by itself
    sendUser(filterRequest(false));        // the user turns it off here
    sendNetwork(office);                   // a cable, not metered
    // Brings the clock to now + 3600, where the announced period starts; the next advance brings
    // it to now + 7200, its end.
    advance(3600);
    sendSchedule(insidePeriod(true, now + 3600, now + 7200));  // a forced-on period begins
    advance(3600);
    sendSchedule(outsidePeriods(now + 86400, now + 90000));    // and ends
    sendNetwork(cafe);                     // the café again: the user's off is remembered

    // Eight inputs, six steps. The forced period turns the unmetered office network on, and its
    // end turns it off again. In the last step the source is automatic, not manual, because the
    // remembered choice is applied without a new user request.
    const std::vector<Step> expected = {
        {true, Source::automatic, SchedulerStatus::inactive, "Cafe"},
        {false, Source::manual, SchedulerStatus::inactive, "Cafe"},
        {false, Source::automatic, SchedulerStatus::inactive, "Office LAN"},
        {true, Source::automatic, SchedulerStatus::active, "Office LAN"},
        {false, Source::automatic, SchedulerStatus::inactive, "Office LAN"},
        {false, Source::automatic, SchedulerStatus::inactive, "Cafe"},
    };
    EXPECT_EQ(steps(), expected);
    EXPECT_EQ(controller->activationOverride(cafe.hashString()), false);
    // The period forced this network on, but that must not be stored as if the user had chosen it.
    EXPECT_FALSE(controller->activationOverride(office.hashString()));
}

TEST_F(Scenario, ANetworkThatDropsAndComesBackKeepsItsDecision) {
    makeController();
    const auto home = networkSnapshot({"Home", true, false});
    sendStartingInputs(home);
    // Home is not metered, so the on in the last step has to come from this choice.
    sendUser(filterRequest(true));
    sendNetwork(offlineSnapshot());
    sendNetwork(home);
    const std::vector<Step> expected = {
        {false, Source::automatic, SchedulerStatus::disabled, noProfileName},
        {true, Source::manual, SchedulerStatus::disabled, noProfileName},
        {false, Source::automatic, SchedulerStatus::disabled, noProfileName},
        {true, Source::automatic, SchedulerStatus::disabled, noProfileName},
    };
    EXPECT_EQ(steps(), expected);
    // Index 2 is the time offline, with no interface to name; index 3 is the return to Home.
    EXPECT_EQ(statuses[2].primaryInterfaceFullDisplayName, std::nullopt);
    EXPECT_EQ(statuses[3].primaryInterfaceFullDisplayName, "Wi-Fi - Home");
}

TEST_F(Scenario, ANewNetworkNameCreatesASeededAutomaticProfile) {
    ASSERT_FALSE(store->edit([](StoreSession& s) {
        Application::record("com.example.mail", "/apps/Mail", "Mail", "", true, false, s);
        Application::record("com.example.web", "/apps/Web", "Web", "", true, false, s);
    }));
    // The two live states differ in their third and last fields; the checks below look only at
    // Mail.
    ExtendedAppState mail{"Mail", "", false, "/apps/Mail", false, true};
    ExtendedAppState web{"Web", "", true, "/apps/Web", false, false};
    states->live = {{"com.example.mail", mail}, {"com.example.web", web}};
    setIntSetting("ProfileType", 1);
    makeController();
    sendStartingInputs(networkSnapshot({"Airport Free WiFi", true, true}));

    const auto airport = findProfile("Airport Free WiFi");
    ASSERT_TRUE(airport);
    EXPECT_EQ(last().profileId, airport->profileId);
    EXPECT_EQ(last().profileActivation, ProfileActivation::automatic);
    EXPECT_EQ(airport->type, static_cast<int>(NetworkServiceType::wifi));
    // Filled inside the block and checked after it, so performAndWait has to finish before the
    // asserts run.
    std::optional<ProfileItem> group;
    ApplicationStates seeded;
    store->performAndWait([&](StoreSession& s) {
        group = ProfileItem::find(autoProfilesName, s);
        seeded = applicationStates(airport->rowId, s);
    });
    ASSERT_TRUE(group);
    EXPECT_EQ(airport->parentRowId, group->rowId);
    // Stops the test here, before at() would throw on a missing key.
    ASSERT_TRUE(seeded.count("com.example.mail")) << "the live states the user touched seed it";
    EXPECT_FALSE(seeded.at("com.example.mail").enabled);
    EXPECT_TRUE(states->applied.empty()) << "nothing to load into the live tree: it came from there";

    // A cable without a Wi-Fi name is named by its service.
    sendNetwork(networkSnapshot({"USB Ethernet", false, false, "usb0"}));
    const auto usb = findProfile("USB Ethernet");
    ASSERT_TRUE(usb);
    EXPECT_EQ(usb->type, static_cast<int>(NetworkServiceType::ethernet));
}

}  // namespace
}  // namespace kestovar::testing
