#pragma once
// The schedule data tests' fixture: a real configuration store in a temporary
// folder, seeded with periods, an edit session on it and its data source; and
// short descriptions of a schedule ("Mon 09:00-10:00 R") to compare whole weeks.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/profiles/ActivationPeriod.h"
#include "app/profiles/ConfigurationStore.h"
#include "app/ui/schedule/data/ScheduleEditSession.h"
#include "app/ui/schedule/data/ScheduleViewDataSource.h"
#include "tests/app/profiles/ProfilesTestSupport.h"

namespace kestovar::testing {

inline constexpr int sun = 1, mon = 2, tue = 3, wed = 4, thu = 5, fri = 6, sat = 7;

constexpr double hm(int hours, int minutes = 0, int seconds = 0) {
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

// A period of `day` from `start` to `end` (seconds after midnight), not linked.
ActivationPeriod schedulePeriod(int day, double start, double end, bool forceOff = false);

// "Mon 09:00-10:00"; an end at midnight reads "24:00".
std::string describePeriod(const ActivationPeriod& period);
// Every period, by day and start, with " R" for a repetition and " G" for a range member.
std::vector<std::string> scheduleOf(const ScheduleViewDataSource& source);
// The groups of two or more, each as its members' descriptions.
std::set<std::set<std::string>> groupsOf(const ScheduleViewDataSource& source);

class ScheduleStoreTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Writes the periods to the store, not linked; their row ids.
    std::vector<std::int64_t> seed(const std::vector<ActivationPeriod>& periods);
    // Writes a group: the first period the head, the others its children, all with `repeat`.
    std::vector<std::int64_t> seedGroup(const std::vector<ActivationPeriod>& periods,
                                        ActivationPeriod::RepeatType repeat = ActivationPeriod::RepeatType::everyDay);
    std::int64_t seedProfile(const std::string& name);
    // A new edit session on the store, and its data source.
    void open();
    std::vector<ActivationPeriod> storedPeriods();
    // The index of the period of `day` starting at `start`.
    std::size_t indexAt(int day, double start) const;

    StoreHarness harness;
    std::shared_ptr<ConfigurationStore> store;
    std::optional<ScheduleEditSession> session;
    std::unique_ptr<ScheduleViewDataSource> source;
};

}  // namespace kestovar::testing
