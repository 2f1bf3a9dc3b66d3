#include <gtest/gtest.h>

#include "../../platform/timechange/TimeChangeTestSupport.h"
#include "../profiles/ProfilesTestSupport.h"
#include "SchedulingTestSupport.h"
#include "app/scheduling/SchedulingController.h"
#include "platform/timechange/SystemTimeWatcher.h"

namespace kestovar::testing {
namespace {

// The system's time watcher and the scheduling controller on one centre: a
// replaced zone link makes the controller recompute in the new zone.
TEST(SchedulingWithTheSystemTimeWatcher, AReplacedZoneLinkRecomputesTheSchedule) {
    TempFolder folder;
    ScopedEnv noBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder.path() / "no-bus").string());
    ScopedEnv zone("TZ", "Europe/Berlin");
    ::tzset();
    const auto link = folder.path() / "localtime";
    std::filesystem::create_symlink("/usr/share/zoneinfo/Europe/Berlin", link);

    StoreHarness harness;  // its clock: Wednesday 20 March 2024, 12:00 UTC
    const auto store = harness.makeStore();
    ASSERT_FALSE(store->edit([](StoreSession& s) { ActivationPeriod::insert(period(0, wednesday, 10, 4), s); }));

    NotificationCenter center;
    SchedulingController::Environment env;
    env.store = store;
    env.clock = harness.clock;
    env.notificationCenter = &center;
    const auto controller = SchedulingController::make(env);
    std::vector<SchedulerRequest> values;
    const auto subscription = controller->scheduledEvent().sink([&](const SchedulerRequest& r) { values.push_back(r); });
    RunLoop::runUntil([&] { return values.size() == 2; }, 10);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values.back().filterStatus, true);  // 13:00 in Berlin

    SystemTimeWatcher watcher(link, center);
    ::setenv("TZ", "Asia/Tokyo", 1);  // what the C library reads once the watcher's tzset() runs
    replaceLink(link, "../usr/share/zoneinfo/Asia/Tokyo");
    ASSERT_TRUE(RunLoop::runUntil([&] { return values.size() == 3; }, 10));
    EXPECT_FALSE(values.back().filterStatus);  // 21:00 in Tokyo
    EXPECT_EQ(values.back().nextEventDate, utc(2024, 3, 27, 1));  // next Wednesday 10:00 JST
    EXPECT_EQ(controller->armedEventDate(), utc(2024, 3, 27, 1));
}

}  // namespace
}  // namespace kestovar::testing
