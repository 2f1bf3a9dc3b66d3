/*
 * Drives SystemSleepState through a scripted source, so that sleep and wake happen exactly when a
 * test calls a handler. The source moves the handlers it is given into a variable of the test, and
 * the test then calls willSleep and didWake on that variable. One test follows the published
 * values and the stopping of the source; the other feeds the same publisher to a
 * NotificationsController and counts what it posts.
 */
#include "app/shell/notifications/SystemSleepState.h"

#include <gtest/gtest.h>

#include "app/shell/notifications/NotificationsController.h"
#include "tests/app/shell/notifications/NotificationsFakes.h"

namespace kestovar::notifications_test {
namespace {

class ScriptedSleepSource final : public SystemSleepSource {
public:
    explicit ScriptedSleepSource(Handlers& handlers, bool& stopped) : handlers_(handlers), stopped_(stopped) {}
    void start(Handlers handlers) override { handlers_ = std::move(handlers); }
    void stop() override { stopped_ = true; }

private:
    // Both references point at locals of the test, which must be declared before the state that
    // owns this source: stop() still writes through one of them.
    Handlers& handlers_;
    bool& stopped_;
};

TEST(SystemSleepStateTest, FollowsSleepAndWakeAndLetsTheHoldGo) {
    SystemSleepSource::Handlers handlers;
    bool stopped = false;
    std::vector<bool> seen;
    {
        SystemSleepState state(std::make_unique<ScriptedSleepSource>(handlers, stopped));
        auto subscription = state.sleeping().sink([&](bool sleeping) { seen.push_back(sleeping); });
        auto hold = std::make_shared<int>(0);
        handlers.willSleep(hold);
        // A count of one means that only the test still holds the pointer, so the state kept no
        // copy.
        EXPECT_EQ(hold.use_count(), 1);  // the sleep is not kept waiting
        handlers.didWake();
        EXPECT_FALSE(stopped);
    }
    EXPECT_TRUE(stopped);
    // The first false arrives on subscribing, before a handler has run; willSleep adds true and
    // didWake adds the last false.
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false}));
}

TEST(SystemSleepStateTest, NoActivationNoticeWhileTheSystemSleeps) {
    SystemSleepSource::Handlers handlers;
    bool stopped = false;
    SystemSleepState state(std::make_unique<ScriptedSleepSource>(handlers, stopped));
    auto poster = std::make_shared<RecordingPoster>();
    NotificationsController::Services services;
    services.poster = poster;
    services.systemSleeping = state.sleeping();
    services.mainQueue = DispatchQueue::main();
    auto controller = NotificationsController::make(std::move(services));
    handlers.willSleep(nullptr);
    // Work queued by the handler has to run before the status changes, or the controller could
    // still act on the earlier sleep value.
    DispatchQueue::main()->drain();
    ActivationStatus on;
    on.globalFilter = true;
    controller->activationStatusChanged(on);
    EXPECT_TRUE(poster->posted.empty());
    handlers.didWake();
    DispatchQueue::main()->drain();
    controller->activationStatusChanged(ActivationStatus());
    // The count covers the whole test, so the notice withheld during sleep was not posted late
    // either.
    EXPECT_EQ(poster->posted.size(), 1u);
}

}  // namespace
}  // namespace kestovar::notifications_test
