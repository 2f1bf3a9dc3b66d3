// The Qt base: main-queue work reaches the GUI thread through the event loop,
// animations follow the manual clock, scripted alerts answer in order.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <QVariantAnimation>
#include <atomic>
#include <thread>

#include "app/ui/frame/base/Alerts.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui {
namespace {

// These tests drive the Qt base through its real entry points and read the effect afterwards. The
// queue test posts from a second thread and lets a local event loop run the blocks, with a
// five-second timer as the way out if they never arrive. The animation test moves time by hand,
// and the alert test feeds answers in advance and then reads back what was shown.
TEST(MainQueueHostTest, WorkPostedFromAnotherThreadRunsOnTheGuiThreadInOrder) {
    const auto guiThread = std::this_thread::get_id();
    std::vector<int> order;
    std::atomic<bool> offThread{false};
    QEventLoop loop;
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i)
            DispatchQueue::main()->async([&, i] {
                if (std::this_thread::get_id() != guiThread) offThread = true;
                order.push_back(i);
                if (order.size() == 3) loop.quit();
            });
    });
    // Only the event loop runs here: nothing drains the queue by hand.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    // The blocks capture locals by reference, and a joinable thread must be joined before its
    // destructor runs.
    poster.join();
    EXPECT_FALSE(offThread);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(ClockAnimationDriverTest, AnAnimationMovesOnlyWithTheManualClock) {
    test::UiClock time;
    QVariantAnimation animation;
    animation.setStartValue(0.0);
    animation.setEndValue(100.0);
    animation.setDuration(300);
    std::vector<double> seen;
    QObject::connect(&animation, &QVariantAnimation::valueChanged,
                     [&](const QVariant& value) { seen.push_back(value.toDouble()); });
    animation.start();
    test::processAll();
    EXPECT_EQ(animation.state(), QAbstractAnimation::Running);
    EXPECT_NEAR(animation.currentValue().toDouble(), 0.0, 1e-9);

    // Half of the 300 ms gives 50 on the default linear curve; the tolerance of 6 leaves room for
    // the clock moving in frames.
    time.advance(0.15);
    EXPECT_NEAR(animation.currentValue().toDouble(), 50.0, 6.0);
    EXPECT_EQ(animation.state(), QAbstractAnimation::Running);

    // 0.15 and 0.2 seconds make 350 ms, past the 300 ms duration, so the animation stops at
    // exactly its end value.
    time.advance(0.2);
    EXPECT_EQ(animation.state(), QAbstractAnimation::Stopped);
    EXPECT_DOUBLE_EQ(animation.currentValue().toDouble(), 100.0);
    // Frame by frame: several intermediate values, rising.
    EXPECT_GT(seen.size(), 5u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST(ScriptedAlertsTest, AnswersInOrderThenTheFirstButtonAndRecordsEveryAlert) {
    ScriptedAlerts alerts;
    alerts.answer(1);
    const AlertSpec quit{AlertStyle::warning, "Install not complete", "", {"Quit", "Continue install"}};
    EXPECT_EQ(alerts.runModal(quit), 1);
    // The single scripted answer is used up by the first call, so this one falls back to index 0,
    // "Quit".
    EXPECT_EQ(alerts.runModal(quit), 0);
    ASSERT_EQ(alerts.shown().size(), 2u);
    EXPECT_EQ(alerts.shown()[0].messageText, "Install not complete");
    EXPECT_EQ(alerts.shown()[1].buttons[1], "Continue install");
}

}  // namespace
}  // namespace kestovar::ui
