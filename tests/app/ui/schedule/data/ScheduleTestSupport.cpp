/*
 * Builds periods, writes them through the store's edit calls and turns what a data source holds
 * into text that tests can compare. A test seeds the store first and then calls open(), which
 * loads a session from the store and builds the data source on it. scheduleOf, groupsOf and
 * indexAt read that data source, while storedPeriods reads the store itself.
 */
#include "ScheduleTestSupport.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <tuple>

namespace kestovar::testing {

ActivationPeriod schedulePeriod(int day, double start, double end, bool forceOff) {
    ActivationPeriod period;
    period.dayOfWeek = day;
    period.startTime = start;
    period.duration = end - start;
    period.activationType = forceOff ? 1 : 0;
    return period;
}

std::string describePeriod(const ActivationPeriod& period) {
    static const char* const names[] = {"?", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    // Works in whole minutes and drops leftover seconds. The hour isn't wrapped at 24, so 86400 s
    // gives 1440 minutes and reads "24:00".
    const auto clock = [](double seconds) {
        const int minutes = static_cast<int>(seconds / 60);
        return fmt::format("{:02}:{:02}", minutes / 60, minutes % 60);
    };
    // A day outside 1 to 7 falls to index 0 and prints "?", which keeps the array access in range.
    const int day = period.dayOfWeek >= 1 && period.dayOfWeek <= 7 ? period.dayOfWeek : 0;
    return fmt::format("{} {}-{}", names[day], clock(period.startTime), clock(period.startTime + period.duration));
}

std::vector<std::string> scheduleOf(const ScheduleViewDataSource& source) {
    auto periods = source.activations();
    // Sorts the local list; two periods with the same day and start keep the order in which the
    // source gave them.
    std::stable_sort(periods.begin(), periods.end(), [](const auto& a, const auto& b) {
        return std::tie(a.dayOfWeek, a.startTime) < std::tie(b.dayOfWeek, b.startTime);
    });
    std::vector<std::string> lines;
    for (const auto& period : periods) {
        const auto kind = source.linkKind(period);
        lines.push_back(describePeriod(period) +
                        (kind == LinkKind::repetition ? " R" : kind == LinkKind::range ? " G" : ""));
    }
    return lines;
}

std::set<std::set<std::string>> groupsOf(const ScheduleViewDataSource& source) {
    std::set<std::set<std::string>> groups;
    for (const auto& period : source.activations()) {
        const auto ids = source.linkedPeriods(period.rowId);
        // Every member of a group leads here to the same set of descriptions, and the outer set
        // keeps it once. Members that read alike also merge, so seed groups with distinct times.
        if (ids.size() < 2) continue;
        std::set<std::string> members;
        for (const auto id : ids) members.insert(describePeriod(*source.session().period(id)));
        groups.insert(members);
    }
    return groups;
}

void ScheduleStoreTest::SetUp() { store = harness.makeStore(); }

std::vector<std::int64_t> ScheduleStoreTest::seed(const std::vector<ActivationPeriod>& periods) {
    std::vector<std::int64_t> ids;
    const auto error = store->edit([&](StoreSession& s) {
        for (const auto& period : periods) ids.push_back(ActivationPeriod::insert(period, s).rowId);
    });
    EXPECT_FALSE(error) << error->description;
    return ids;
}

std::vector<std::int64_t> ScheduleStoreTest::seedGroup(const std::vector<ActivationPeriod>& periods,
                                                       ActivationPeriod::RepeatType repeat) {
    std::vector<std::int64_t> ids;
    const auto error = store->edit([&](StoreSession& s) {
        for (auto period : periods) {
            period.repeatType = static_cast<int>(repeat);
            // The first period goes in without a parent; its new row id is then ids.front(), the
            // parent of all that follow.
            if (!ids.empty()) period.parentRowId = ids.front();
            ids.push_back(ActivationPeriod::insert(period, s).rowId);
        }
    });
    EXPECT_FALSE(error) << error->description;
    return ids;
}

std::int64_t ScheduleStoreTest::seedProfile(const std::string& name) {
    std::int64_t rowId = 0;
    const auto error = store->edit([&](StoreSession& s) { rowId = Profile::create(name, s).rowId; });
    EXPECT_FALSE(error) << error->description;
    return rowId;
}

void ScheduleStoreTest::open() {
    // The data source is built on the session, so it goes first.
    source.reset();
    session.reset();
    auto loaded = ScheduleEditSession::load(*store);
    if (auto* error = std::get_if<StoreError>(&loaded)) {
        // FAIL() returns from open() only. The calling test runs on with source still null.
        FAIL() << "load failed: " << error->description;
    }
    session.emplace(std::get<ScheduleEditSession>(std::move(loaded)));
    source = std::make_unique<ScheduleViewDataSource>(*session);
}

std::vector<ActivationPeriod> ScheduleStoreTest::storedPeriods() {
    std::vector<ActivationPeriod> periods;
    const auto error = store->performAndWait([&](StoreSession& s) { periods = ActivationPeriod::fetchAll(s); });
    EXPECT_FALSE(error) << error->description;
    return periods;
}

std::size_t ScheduleStoreTest::indexAt(int day, double start) const {
    const auto& periods = source->activations();
    for (std::size_t i = 0; i < periods.size(); ++i) {
        // Exact comparison of doubles, which suits whole seconds such as hm() gives.
        if (periods[i].dayOfWeek == day && periods[i].startTime == start) return i;
    }
    ADD_FAILURE() << "no period on day " << day << " at " << start;
    // After a miss this is one past the last valid index.
    return periods.size();
}

}  // namespace kestovar::testing
