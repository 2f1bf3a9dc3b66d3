/*
 * Pins down the request value that the scheduler publishes: its description text, its equality,
 * and the names of its two enums. The requests are filled in by hand, so neither a schedule nor a
 * clock is involved. The exact wording and spelling matter here, because the strings are compared
 * in full.
 */
#include <gtest/gtest.h>

#include "SchedulingTestSupport.h"
#include "app/scheduling/SchedulerRequest.h"

namespace kestovar::testing {
namespace {

using scheduling::ActivationEvent;
using scheduling::ActivationType;

TEST(SchedulerRequest, DescriptionNamesStateEventTypeDatesAndProfile) {
    SchedulerRequest request;
    EXPECT_EQ(request.description(), "Not in a scheduled period, next event=none type=none profile=Default profile");

    // Setting this to false gives "OFF". Only an unset status reads "Not in a scheduled period",
    // as in the default request above.
    request.filterStatus = false;
    request.nextActivationEvent = ActivationEvent::endOfPeriod;
    request.scheduledPeriodType = ActivationType::forcedOff;
    request.activationStartDate = utc(2024, 5, 1, 10);
    request.activationEndDate = utc(2024, 5, 1, 11, 30);
    request.nextEventDate = utc(2024, 5, 1, 11, 30);
    EXPECT_EQ(request.description(),
              "OFF, next event=endOfPeriod type=forcedOff from 2024-05-01 10:00:00 +0000 to 2024-05-01 11:30:00 +0000 "
              "next event at 2024-05-01 11:30:00 +0000 profile=Default profile");

    // Has a next event but no activation dates, so the "from ... to ..." part drops out of the
    // text while "next event at" stays.
    SchedulerRequest coming;
    coming.nextActivationEvent = ActivationEvent::startOfPeriod;
    coming.scheduledPeriodType = ActivationType::forcedOn;
    coming.nextEventDate = utc(2024, 5, 2);
    coming.profileName = "Home";
    EXPECT_EQ(coming.description(),
              "Not in a scheduled period, next event=startOfPeriod type=forcedOn next event at 2024-05-02 00:00:00 "
              "+0000 profile=Home");
}

TEST(SchedulerRequest, EqualityComparesEveryField) {
    const SchedulerRequest base;
    // One copy per field, each differing from the base in that field alone. A field left out of
    // the comparison would make its copy equal to the base and be named by index. A new field
    // needs another copy and a larger count.
    std::vector<SchedulerRequest> changed(8, base);
    changed[0].filterStatus = true;
    changed[1].profileName = "Home";
    changed[2].profileIdentifier = 7;
    changed[3].activationStartDate = utc(2024, 1, 1);
    changed[4].activationEndDate = utc(2024, 1, 1);
    changed[5].nextEventDate = utc(2024, 1, 1);
    changed[6].nextActivationEvent = ActivationEvent::startOfPeriod;
    changed[7].scheduledPeriodType = ActivationType::forcedOff;
    for (size_t i = 0; i < changed.size(); ++i) {
        EXPECT_NE(changed[i], base) << "field " << i;
    }
    // Without this, an equality that always answered false would pass the loop above.
    EXPECT_EQ(SchedulerRequest{}, base);
}

// Covers both directions, from value to name and from name back to value.
TEST(ScheduleKinds, CaseNamesAreTheRawValues) {
    EXPECT_EQ(scheduling::name(ActivationType::none), "none");
    EXPECT_EQ(scheduling::name(ActivationType::forcedOn), "forcedOn");
    EXPECT_EQ(scheduling::name(ActivationType::forcedOff), "forcedOff");
    EXPECT_EQ(scheduling::name(ActivationEvent::startOfPeriod), "startOfPeriod");
    EXPECT_EQ(scheduling::name(ActivationEvent::endOfPeriod), "endOfPeriod");
    EXPECT_EQ(scheduling::activationTypeNamed("forcedOff"), ActivationType::forcedOff);
    EXPECT_EQ(scheduling::activationEventNamed("none"), ActivationEvent::none);
    // Lookup needs the exact name: "ForcedOn" differs only in case, "forceOn" lacks one letter and
    // "end" is just the beginning of endOfPeriod. Each must give no value rather than none, which
    // is itself a valid name.
    for (const char* unknown : {"", "ForcedOn", "forceOn", "end"}) {
        EXPECT_FALSE(scheduling::activationTypeNamed(unknown)) << unknown;
        EXPECT_FALSE(scheduling::activationEventNamed(unknown)) << unknown;
    }
}

}  // namespace
}  // namespace kestovar::testing
