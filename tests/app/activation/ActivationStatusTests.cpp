/*
 * Checks the plain-value behaviour of an activation status and a user request: the one-line
 * description, equality, the comparisons for a filter change and for a change of limits, and the
 * decoding of raw texts and numbers into enumeration cases. The larger tests run over tables whose
 * labels are printed on failure. The single-field changes from everyField drive both the equality
 * test and the limits test, so an entry added there is judged twice. The tests share no mutable
 * state.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/activation/ActivationStatus.h"
#include "app/activation/UserActivationRequest.h"

namespace kestovar {
namespace {

using Source = ActivationStatus::StatusChangeSource;
using scheduling::ActivationEvent;
using scheduling::ActivationType;

TEST(ActivationStatus, DescriptionNamesTheDecisionOnOneLine) {
    struct Case {
        const char* what;
        std::function<void(ActivationStatus&)> change;
        const char* want;
    };
    const Case cases[] = {
        {"default", [](ActivationStatus&) {},
         "OFF source:auto profile:, scheduler:disabled next:nil none none, profileActivation:none"},
        {"scheduled profile",
         [](ActivationStatus& s) {
             // nextSchedulerEvent stays unset while the event kind is set, so the line reads
             // next:nil endOfPeriod: date and kind are printed independently.
             s.globalFilter = true;
             s.changeSource = Source::manual;
             s.profileName = "Home";
             s.schedulerStatus = SchedulerStatus::active;
             s.nextActivationEvent = ActivationEvent::endOfPeriod;
             s.scheduledPeriodType = ActivationType::forcedOn;
             s.profileActivation = ProfileActivation::automatic;
         },
         "ON source:manual profile:Home, scheduler:active next:nil endOfPeriod forcedOn, profileActivation:automatic"},
        {"next event in UTC",
         [](ActivationStatus& s) {
             s.changeSource = Source::external;
             s.schedulerStatus = SchedulerStatus::suspended;
             // The wanted text ends in 12:00:00, so the .75 is cut off; rounding to the nearest
             // second would give 12:00:01.
             s.nextSchedulerEvent = Date::sinceUnixEpoch(1714564800.75);  // 2024-05-01 12:00:00.75 UTC
             s.nextActivationEvent = ActivationEvent::startOfPeriod;
             s.scheduledPeriodType = ActivationType::forcedOff;
             s.profileActivation = ProfileActivation::manual;
         },
         "OFF source:external profile:, scheduler:suspended next:2024-05-01 12:00:00 +0000 startOfPeriod forcedOff, "
         "profileActivation:manual"},
        {"only the profile name is shown",
         [](ActivationStatus& s) {
             // The percent signs and the accented letter have to come out unchanged, which they
             // would not if the name were used as a printf format.
             s.profileName = "Café: 100% %s";
             s.localizedProfileName = "Other";
             s.primaryInterfaceFullDisplayName = "Wi-Fi - Home";
             s.schedulerStatus = SchedulerStatus::inactive;
         },
         "OFF source:auto profile:Café: 100% %s, scheduler:inactive next:nil none none, profileActivation:none"},
    };
    for (const auto& c : cases) {
        ActivationStatus status;
        c.change(status);
        EXPECT_EQ(status.description(), c.want) << c.what;
    }
}

// One change per field, so that each of the 22 fields is shown to count.
std::vector<std::pair<const char*, std::function<void(ActivationStatus&)>>> everyField() {
    // Optional fields get an empty or zero value: profileName = "" and trafficLimit = 0 must still
    // differ from a default status, which holds only if absent and empty are kept apart. The
    // enumerations need a case other than their default, such as manual where a default status
    // prints source:auto.
    return {
        {"globalFilter", [](ActivationStatus& s) { s.globalFilter = true; }},
        {"changeSource", [](ActivationStatus& s) { s.changeSource = Source::manual; }},
        {"primaryInterfaceFullDisplayName", [](ActivationStatus& s) { s.primaryInterfaceFullDisplayName = ""; }},
        {"liveMonitorReset", [](ActivationStatus& s) { s.liveMonitorReset = true; }},
        {"schedulerStatus", [](ActivationStatus& s) { s.schedulerStatus = SchedulerStatus::inactive; }},
        {"nextSchedulerEvent", [](ActivationStatus& s) { s.nextSchedulerEvent = Date(); }},
        {"nextActivationEvent", [](ActivationStatus& s) { s.nextActivationEvent = ActivationEvent::startOfPeriod; }},
        {"scheduledPeriodType", [](ActivationStatus& s) { s.scheduledPeriodType = ActivationType::forcedOff; }},
        {"schedulerForcesProfile", [](ActivationStatus& s) { s.schedulerForcesProfile = true; }},
        {"profileId", [](ActivationStatus& s) { s.profileId = 0; }},
        {"profileName", [](ActivationStatus& s) { s.profileName = ""; }},
        {"localizedProfileName", [](ActivationStatus& s) { s.localizedProfileName = ""; }},
        {"profileActivation", [](ActivationStatus& s) { s.profileActivation = ProfileActivation::manual; }},
        {"trafficLimit", [](ActivationStatus& s) { s.trafficLimit = 0; }},
        {"limitThreshold", [](ActivationStatus& s) { s.limitThreshold = 0; }},
        {"limitThresholdReached", [](ActivationStatus& s) { s.limitThresholdReached = true; }},
        {"limitThresholdAction", [](ActivationStatus& s) { s.limitThresholdAction = TrafficLimitAction::notify; }},
        {"limitWarning", [](ActivationStatus& s) { s.limitWarning = 0; }},
        {"limitWarningReached", [](ActivationStatus& s) { s.limitWarningReached = true; }},
        {"limitWarningAction", [](ActivationStatus& s) { s.limitWarningAction = TrafficLimitAction::notifyAndLockdown; }},
        {"lastTrafficReset", [](ActivationStatus& s) { s.lastTrafficReset = Date(); }},
        {"limitDateInterval", [](ActivationStatus& s) { s.limitDateInterval = DateInterval{}; }},
    };
}

// A changed status must differ from a default one, which catches a field left out of the
// comparison, and must equal a second status changed in the same way, which catches a comparison
// that never finds two present values equal.
TEST(ActivationStatus, EqualOnlyWhenEveryFieldIsEqual) {
    EXPECT_EQ(ActivationStatus(), ActivationStatus());
    const auto fields = everyField();
    // A field added to the status needs its own entry in everyField and a higher count here.
    ASSERT_EQ(fields.size(), 22u);
    for (const auto& [field, change] : fields) {
        ActivationStatus changed;
        change(changed);
        EXPECT_NE(changed, ActivationStatus()) << field;
        ActivationStatus again;
        change(again);
        EXPECT_EQ(changed, again) << field;
    }
}

// The relation has a direction: going from no profile to 7 is not a change, while going from 7 to
// none is.
TEST(ActivationStatus, AFilterChangeIsTheFilterOrAKnownProfileReplacedOrDropped) {
    const auto status = [](bool on, std::optional<std::int64_t> profile) {
        ActivationStatus s;
        s.globalFilter = on;
        s.profileId = profile;
        return s;
    };
    const struct {
        const char* name;
        ActivationStatus previous, next;
        bool change;
    } cases[] = {
        {"nothing changes", status(true, 7), status(true, 7), false},
        {"the filter goes off", status(true, 7), status(false, 7), true},
        {"the filter comes on", status(false, std::nullopt), status(true, std::nullopt), true},
        {"a profile appears where none was known", status(true, std::nullopt), status(true, 7), false},
        {"the profile is replaced", status(true, 7), status(true, 8), true},
        {"the profile is dropped", status(true, 7), status(true, std::nullopt), true},
    };
    for (const auto& c : cases) {
        // The later status is asked about the earlier one; with the two swapped, the rows where a
        // profile appears or is dropped would fail.
        EXPECT_EQ(c.next.isFilterChangeFrom(c.previous), c.change) << c.name;
    }
    // Nothing else counts: the name, the source, the schedule, the limits.
    ActivationStatus other = status(true, 7);
    other.profileName = "Home";
    other.changeSource = ActivationStatus::StatusChangeSource::manual;
    other.trafficLimit = 1000;
    other.schedulerStatus = SchedulerStatus::active;
    EXPECT_FALSE(other.isFilterChangeFrom(status(true, 7)));
}

// Only five of the 22 single-field changes may count here. Flags and actions that go with the
// limits, such as limitThresholdReached and limitWarningAction, must not.
TEST(ActivationStatus, LimitsDifferOnlyInLimitsTheirResetAndPeriod) {
    const ActivationStatus status;
    // With no status to compare against, the limits count as different, even for a default status.
    EXPECT_TRUE(status.limitsDiffer(std::nullopt));
    EXPECT_FALSE(status.limitsDiffer(status));
    // These names must match the labels in everyField letter for letter; a misspelt one makes
    // counts false for a field that does differ, and the check fails.
    const std::set<std::string> limitFields{"trafficLimit", "limitThreshold", "limitWarning", "lastTrafficReset",
                                            "limitDateInterval"};
    for (const auto& [field, change] : everyField()) {
        ActivationStatus other;
        change(other);
        const bool counts = limitFields.count(field) > 0;
        // Either way round: an absent value differs from a present one.
        EXPECT_EQ(status.limitsDiffer(other), counts) << field;
        EXPECT_EQ(other.limitsDiffer(status), counts) << field;
    }
    // Present on both sides, the values themselves are compared.
    ActivationStatus a, b;
    a.trafficLimit = b.trafficLimit = 1000;
    a.limitDateInterval = DateInterval{Date::sinceReferenceDate(0), Date::sinceReferenceDate(86400)};
    b.limitDateInterval = a.limitDateInterval;
    EXPECT_FALSE(a.limitsDiffer(b));
    // One second on the end, 86401 against 86400, is enough; the start and the traffic limit still
    // match.
    b.limitDateInterval->end = Date::sinceReferenceDate(86401);
    EXPECT_TRUE(a.limitsDiffer(b));
    // Copying a back undoes the changed end, so the next check rests on 1001 against 1000 alone.
    b = a;
    b.trafficLimit = 1001;
    EXPECT_TRUE(a.limitsDiffer(b));
}

// Each raw text decodes to its case, and the case names itself by that text;
// any other spelling decodes to nothing.
template <typename Enum, typename Named>
void expectNamedCases(Named named, std::initializer_list<std::pair<const char*, std::optional<Enum>>> cases) {
    for (const auto& [raw, want] : cases) {
        EXPECT_EQ(named(raw), want) << raw;
        // A spelling that must be refused has no case to name, so the way back is checked only
        // where want holds one.
        if (want) {
            EXPECT_EQ(name(*want), raw);
        }
    }
}

TEST(ActivationStatus, EnumerationsComeFromTheirExactRawValues) {
    // The raw text need not match the name of the case: automatic is spelled auto, so the text
    // "automatic" is refused.
    expectNamedCases<Source>(statusChangeSourceNamed, {{"auto", Source::automatic},
                                                       {"manual", Source::manual},
                                                       {"external", Source::external},
                                                       {"automatic", std::nullopt},
                                                       {"External", std::nullopt},
                                                       {"", std::nullopt}});
    // Matching is exact: a capital letter or a trailing space is enough to get no result.
    expectNamedCases<SchedulerStatus>(schedulerStatusNamed, {{"disabled", SchedulerStatus::disabled},
                                                              {"inactive", SchedulerStatus::inactive},
                                                              {"suspended", SchedulerStatus::suspended},
                                                              {"active", SchedulerStatus::active},
                                                              {"resume", SchedulerStatus::resume},
                                                              {"Resume", std::nullopt},
                                                              {"resume ", std::nullopt}});
    // The profile activation follows the profile type case for case.
    for (const int raw : {0, 1, 2}) {
        // This check has to be fatal, since the next line dereferences the result.
        ASSERT_TRUE(profileActivationFromRaw(raw)) << raw;
        EXPECT_EQ(static_cast<int>(*profileActivationFromRaw(raw)), raw);
        EXPECT_EQ(static_cast<int>(*profileTypeFromRaw(raw)), raw);
    }
    EXPECT_EQ(name(ProfileActivation::automatic), "automatic");
    // One past the last case, a negative and a far larger number: an unchecked cast would let them
    // through as values with no case.
    for (const int raw : {3, -1, 100}) {
        EXPECT_FALSE(profileActivationFromRaw(raw)) << raw;
    }

    EXPECT_EQ(scheduling::activationTypeNamed("forcedOff"), ActivationType::forcedOff);
    EXPECT_EQ(scheduling::activationTypeNamed("forceOff"), std::nullopt);
    EXPECT_EQ(scheduling::activationEventNamed("startOfPeriod"), ActivationEvent::startOfPeriod);
    EXPECT_EQ(scheduling::activationEventNamed("StartOfPeriod"), std::nullopt);
    EXPECT_EQ(scheduling::name(ActivationEvent::none), "none");
}

TEST(UserActivationRequest, TheEmptyRequestAsksForNothing) {
    const UserActivationRequest empty;
    // For an optional field this tests whether a value is present, not whether it is true, so a
    // default that held false would fail here too.
    EXPECT_FALSE(empty.globalFilter || empty.globalFilterVolatile || empty.profileId || empty.schedulerActivation ||
                 empty.bypassLockdown || empty.resetLive);
    // A field set to false still asks for something.
    UserActivationRequest off;
    off.globalFilter = false;
    EXPECT_NE(off, empty);
    UserActivationRequest volatileOff;
    volatileOff.globalFilterVolatile = false;
    // Both requests hold a false, but in different fields, so they must not compare equal.
    EXPECT_NE(volatileOff, off);
}

}  // namespace
}  // namespace kestovar
