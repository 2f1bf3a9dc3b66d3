/*
 * Checks that the login item controller registers the launch helper as the setting says and holds
 * back a launch only under certain conditions. Most tests hand the controller an environment of
 * lambdas that read and write the fixture's fields, so a test sets a field, runs the controller
 * and then looks at the recorded registrations and captured log lines. Time is a manual clock
 * shared by fixture, controller and launch thread: a stalled launch goes on only when the test
 * advances it. The last test uses the system environment with real settings and autostart entries
 * inside a sandbox.
 */
#include "messaging/loginitem/LoginItemController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/loginitem/AutostartEntries.h"
#include "shared/settings/Keys.h"
#include "tests/platform/process/TestSupport.h"

namespace kestovar {
namespace {

// The manual clock starts here, and the cases give their launch times as offsets from it, so
// elapsed times come out exact.
const Date kNow = Date::sinceReferenceDate(800000000);

// A launch on a thread of its own, as the application's would run, held by a stall on `clock`.
class LaunchThread {
public:
    // The thread starts inside the initializer list and keeps a reference to the controller, so
    // the controller must be declared before this object and outlive it.
    LaunchThread(LoginItemController& controller, std::shared_ptr<ManualClock> clock)
        : clock_(std::move(clock)), thread_([this, &controller] {
              controller.stallLaunchIfNeeded();
              returned_ = true;
          }) {}
    // Lets a launch that still waits go, so that a failed check never leaves the test hanging.
    ~LaunchThread() {
        // Advances again and again, since a single advance could come before the launch has gone
        // to sleep and so would not wake it. When the launch has already returned, the clock is
        // left alone.
        while (!returned_) {
            clock_->advance(LoginItemController::kStallWindowSeconds * 1000);
            std::this_thread::yield();
        }
        // Destroying a std::thread that is still joinable terminates the process.
        thread_.join();
    }

    // Whether the launch sleeps on the clock now; false once it returned without, or after 20 s.
    bool stallsOnTheClock() const {
        // Watching returned_ as well ends the wait early for a launch that does not stall, which
        // would otherwise use up the full 20 s.
        return within20Seconds([this] { return clock_->pendingCount() > 0 || returned_; }) && !returned_;
    }
    // Waits (at most 20 s) for the launch to go on.
    bool resumes() const { return within20Seconds([this] { return returned_.load(); }); }
    bool returned() const { return returned_; }

private:
    // Measures real time on the steady clock, because the manual clock stands still unless a test
    // moves it.
    static bool within20Seconds(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

    std::shared_ptr<ManualClock> clock_;
    std::atomic<bool> returned_{false};
    // Must stay the last member: members are initialised in declaration order, and the thread uses
    // clock_ and returned_ as soon as it starts.
    std::thread thread_;
};

// Settings held in the test, a recorded registration, and virtual time.
class LoginItemControllerTest : public ::testing::Test {
protected:
    // The lambdas read the fixture's fields when they are called, so a test can still change
    // lastLaunch, delay or registrationWorks after the controller is built.
    LoginItemController::Environment environment() {
        LoginItemController::Environment e;
        e.lastSessionLaunch = [this] { return lastLaunch; };
        e.sessionLaunchDelay = [this] { return delay; };
        // Delivers the current value during the subscription itself and keeps the callback for
        // later changes. Cancelling empties the stored callback, which is how a test sees that the
        // subscription has ended.
        e.observeLaunchAtStartup = [this](std::function<void(bool)> onValue) {
            launchAtStartupObserver = onValue;
            onValue(launchAtStartup);
            return Cancellable([this] { launchAtStartupObserver = nullptr; });
        };
        // The attempt is recorded before the result is returned, so failed registrations are
        // listed too.
        e.setLoginItemEnabled = [this](const std::string& helper, bool enabled) {
            registrations.push_back(helper + (enabled ? " on" : " off"));
            return registrationWorks;
        };
        e.clock = clock;
        return e;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kNow);
    Date lastLaunch = Date::distantPast();
    std::int64_t delay = 0;
    bool launchAtStartup = true;
    bool registrationWorks = true;
    std::function<void(bool)> launchAtStartupObserver;
    std::vector<std::string> registrations;
    LogCapture capture;
};

TEST_F(LoginItemControllerTest, FollowsLaunchAtStartupFromTheStart) {
    {
        LoginItemController controller(environment());
        // Comparing the whole vector also proves that construction registers exactly once.
        EXPECT_EQ(registrations, std::vector<std::string>{"local.kestovar.KestovarLaunchHelper on"});
        EXPECT_TRUE(capture.contains("LoginItemController",
                                     "Setting login item to enabled with helper local.kestovar.KestovarLaunchHelper"));
        EXPECT_TRUE(capture.contains("LoginItemController", "Login item changed to enabled"));

        // Calling an empty std::function would throw, so the test stops here if no callback was
        // stored.
        ASSERT_TRUE(launchAtStartupObserver);
        launchAtStartupObserver(false);
        EXPECT_EQ(registrations.back(), "local.kestovar.KestovarLaunchHelper off");
        EXPECT_TRUE(capture.contains("LoginItemController", "Login item changed to disabled"));

        registrationWorks = false;
        // Without this, the "Login item changed" lines of the earlier steps would fail the last
        // check of this block.
        capture.clear();
        controller.setLoginItem(true);
        EXPECT_TRUE(capture.contains("LoginItemController", "Unable to change login item state"));
        EXPECT_FALSE(capture.contains("Login item changed"));
    }
    EXPECT_FALSE(launchAtStartupObserver) << "the subscription ends with the controller";
}

struct StallCase {
    const char* name;
    Date lastLaunch;
    std::int64_t delay;
    bool stalls;
};

TEST_F(LoginItemControllerTest, StallsOnlyLaunchesTheLauncherJustMade) {
    // The order matters, because the clock is shared and the stalling cases move it. "Just inside
    // the window" leaves it 3 s after kNow, so the last case's launch, at kNow + 5, is still about
    // 2 s ahead. Were the two swapped, the clock would stand at kNow + 1 and 9.999 s would have
    // become 10.999 s, outside the window.
    const StallCase cases[] = {
        {"fresh installation", Date::distantPast(), 3, false},
        {"default delay", kNow - 2.0, 0, false},
        {"negative delay", kNow - 2.0, -5, false},
        {"exactly at the window's end", kNow - 10.0, 3, false},
        {"after the window", kNow - 10.5, 3, false},
        {"just inside the window", kNow - 9.999, 3, true},
        {"from the future", kNow + 5.0, 1, true},
    };
    for (const auto& c : cases) {
        lastLaunch = c.lastLaunch;
        delay = c.delay;
        LoginItemController controller(environment());
        // Drops the registration lines of the constructor and the stall lines of the case before,
        // which could otherwise satisfy this case's checks.
        capture.clear();
        if (!c.stalls) {
            // Runs on the test's own thread, where nobody would advance the clock if it stalled.
            controller.stallLaunchIfNeeded();  // returns at once
            EXPECT_FALSE(capture.contains("Stalling launch")) << c.name;
            EXPECT_EQ(clock->pendingCount(), 0u) << c.name;
            continue;
        }
        LaunchThread launch(controller, clock);
        ASSERT_TRUE(launch.stallsOnTheClock()) << c.name;
        EXPECT_TRUE(capture.contains("Stalling launch to wait for NE load")) << c.name;
        // With a delay of 3 the clock moves 2.99 s and the launch must still be held; the
        // remaining 0.01 s completes the delay and lets it go.
        clock->advance(double(c.delay) - 0.01);
        EXPECT_FALSE(launch.returned()) << c.name;
        clock->advance(0.01);
        ASSERT_TRUE(launch.resumes()) << c.name;
        EXPECT_TRUE(capture.contains("Resuming launch")) << c.name;
    }
}

TEST_F(LoginItemControllerTest, LogsTheElapsedTimeAndTheDelay) {
    lastLaunch = kNow - 2.0;
    delay = 3;
    LoginItemController controller(environment());
    {
        LaunchThread launch(controller, clock);
        ASSERT_TRUE(launch.stallsOnTheClock());
        clock->advance(3);
        ASSERT_TRUE(launch.resumes());
    }
    std::vector<std::string> lines;
    for (const auto& r : capture.records()) {
        // The capture still holds the constructor's registration lines. Both spellings are needed
        // to leave them out: "Setting login item to" and "Login item changed to".
        if (r.category == "LoginItemController" && r.message.find("login item") == std::string::npos &&
            r.message.find("Login item") == std::string::npos)
            lines.push_back(r.message);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Last helper launch 2.000000s ago. Requested delay 3s",
                                               "Stalling launch to wait for NE load", "Resuming launch"}));
}

TEST_F(LoginItemControllerTest, TakesTheTimeBeforeReadingTheLauncherRecord) {
    // Reading the record takes time of its own (a settings file): the elapsed
    // time is counted from the moment the stall check began.
    lastLaunch = kNow - 2.0;
    auto environmentWithSlowRead = environment();
    environmentWithSlowRead.lastSessionLaunch = [this] {
        // If the controller read the clock after the record, the log would say 3.5 s instead of 2
        // s.
        clock->advance(1.5);
        return lastLaunch;
    };
    LoginItemController slow(environmentWithSlowRead);
    capture.clear();
    // The delay is still 0 here, so the call returns at once and needs no launch thread.
    slow.stallLaunchIfNeeded();
    EXPECT_TRUE(capture.contains("LoginItemController", "Last helper launch 2.000000s ago. Requested delay 0s"));
}

// The user's real settings files and autostart folder, in a temporary home.
// (The settings stores are opened once per process: this is their only test here.)
TEST(LoginItemControllerSystem, RegistersTheStagedLauncherFromTheSettings) {
    // Declared first so that it outlives the entries and the controller, which work in its
    // temporary home.
    testing::SessionSandbox sandbox;
    const std::string helper = "local.kestovar.KestovarLaunchHelper";
    AutostartEntries entries;
    {
        LoginItemController controller(LoginItemController::Environment::system(KESTOVAR_BUNDLE_DIR));
        EXPECT_EQ(entries.state(helper).status, LoginItemStatus::enabled) << "on by default";
        EXPECT_EQ(entries.state(helper).program,
                  std::filesystem::path(KESTOVAR_BUNDLE_DIR) /
                      "Contents/Library/LoginItems/KestovarLaunchHelper/Contents/bin/KestovarLaunchHelper");

        keys::launchAtStartup().write(false);
        // Checked with no wait: the write has to reach the controller and the autostart entry
        // before it returns.
        EXPECT_EQ(entries.state(helper).status, LoginItemStatus::notRegistered);
        keys::launchAtStartup().write(true);
        EXPECT_EQ(entries.state(helper).status, LoginItemStatus::enabled);

        // A launch the launcher recorded a moment ago, without a delay: no stall.
        keys::lastSessionLaunch().write(Date::fromSystemTime(std::chrono::system_clock::now()));
        LogCapture capture;
        controller.stallLaunchIfNeeded();
        EXPECT_TRUE(capture.contains("Requested delay 0s"));
        EXPECT_FALSE(capture.contains("Stalling launch"));
    }
    // The entry was left enabled by the last write of true, so it would only change here if the
    // controller's subscription were still alive.
    keys::launchAtStartup().write(false);
    EXPECT_EQ(entries.state(helper).status, LoginItemStatus::enabled) << "a released controller registers nothing";
}

}  // namespace
}  // namespace kestovar
