// The UI synchronisation on virtual time: refresh requests coalesce into one
// refresh per 100 ms window, only visible items are refreshed, and the 0.5 s
// rate refresh and 2 s full refresh run while the window is shown.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "app/model/PresentationAppTreeModel.h"
#include "app/model/PresentationDomain.h"
#include "app/model/PresentationProcess.h"
#include "app/model/PresentationRootBundle.h"
#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "shared/settings/Keys.h"

namespace kestovar {
namespace {

using Op = SerializedUpdate::UpdateType;

class PresentationUISyncTest : public ::testing::Test {
protected:
    ScopedManualClock clock{Date::sinceReferenceDate(1000)};
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::make("test.model");
    std::shared_ptr<PresentationAppTreeModel> model =
        PresentationAppTreeModel::make(queue, std::make_shared<PresentationRootBundle>());
    LogCapture logs;
    std::map<std::string, int> refreshes;
    std::vector<Cancellable> watching;

    void SetUp() override {
        // Listed whatever their traffic: the list's thresholds are tested elsewhere.
        ASSERT_TRUE(keys::showAllApplications().write(true));
        enter("app", "__RootBundle");
        enter("helper", "app");  // below the listed applications: not visible from the root
        enter("other", "__RootBundle");
        settle();
        for (const char* key : {"__RootBundle", "app", "helper", "other"}) {
            auto node = at(key);
            watching.push_back(node->objectWillChange().sink([this, key](bool) { ++refreshes[key]; }));
        }
    }
    void TearDown() override { queue->sync([&] { model->setPresented(false); }); }

    void enter(const std::string& key, const std::string& parent) {
        auto bundle = std::make_shared<PresentationBundle>("id." + key, key, "Name " + key, "/apps/" + key, "", true,
                                                           false);
        model->apply(std::make_shared<const SerializedUpdate>(Op::new_, XPCPayload::appBundle(parent, bundle)));
    }
    std::shared_ptr<PresentationBundle> at(const std::string& key) {
        return queue->syncResult([&] { return model->bundleMap.at(key); });
    }
    // Lets the hops between the model queue and the UI queue run out.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            queue->flush();
            model->uiUpdateQueue->flush();
        }
    }
    // In steps of 50 ms, each step's work run before the next (as a live loop would).
    void advance(double seconds) {
        const long steps = std::lround(seconds / 0.05);
        for (long i = 0; i < steps; ++i) {
            clock->advance(0.05);
            settle();
        }
    }
    void traffic(const std::string& key, int times) {
        queue->sync([&] {
            for (int i = 0; i < times; ++i)
                model->bundleMap.at(key)->addStatisticsDelta("example.com", FlowTrafficClass::remote,
                                                             StatisticsDelta(StatisticsStruct{100, 10, 0, 0, 1000}),
                                                             true);
        });
    }
    void show() {
        queue->sync([&] { model->setPresented(true); });
        settle();
        refreshes.clear();
    }
};

TEST_F(PresentationUISyncTest, RequestsCoalesceIntoOneRefreshPerWindowOfVisibleItemsOnly) {
    show();
    auto app = at("app");
    auto helper = at("helper");
    ASSERT_TRUE(queue->syncResult([&] { return model->visibilitySet()->count(AppTreeItem::bundle(app)) == 1; }));
    ASSERT_FALSE(queue->syncResult([&] { return model->visibilitySet()->count(AppTreeItem::bundle(helper)) == 1; }));

    traffic("helper", 10);  // books on helper, app and the root
    settle();
    EXPECT_TRUE(refreshes.empty()) << "nothing is delivered before the window ends";

    advance(0.1);
    EXPECT_EQ(refreshes["app"], 1);
    EXPECT_EQ(refreshes["__RootBundle"], 1);
    EXPECT_EQ(refreshes["helper"], 0) << "not visible: not refreshed";
    EXPECT_EQ(helper->needsSync(), UISynchronizationType::shallow) << "its request waits until it is visible";
    EXPECT_EQ(app->displayedTotalBytes(), 1100);

    // A window without requests delivers nothing; the next one delivers once more.
    advance(0.1);
    EXPECT_EQ(refreshes["app"], 1);
    traffic("app", 3);
    advance(0.05);
    EXPECT_EQ(refreshes["app"], 1);
    advance(0.05);
    EXPECT_EQ(refreshes["app"], 2);
    EXPECT_EQ(refreshes["other"], 0);
}

TEST_F(PresentationUISyncTest, ASynchronisationReachesTheViewsAtOnceWithoutWaitingForTheWindow) {
    show();
    queue->sync([&] { model->synchronizeVisibleItems(false); });
    settle();  // no time passes
    EXPECT_EQ(refreshes["app"], 1);
    EXPECT_EQ(refreshes["other"], 1);
    EXPECT_EQ(refreshes["__RootBundle"], 1);
    EXPECT_EQ(refreshes["helper"], 0);
}

TEST_F(PresentationUISyncTest, RatesEveryHalfSecondAndAFullRefreshOfThePresentedBundleEveryTwoSeconds) {
    show();
    EXPECT_TRUE(logs.contains("Presented item requires periodic full sync every 2000 ms"));
    auto root = at("__RootBundle");
    int fullRefreshes = 0;
    watching.push_back(root->objectWillChange().sink([&](bool) {
        if (root->needsSync() >= UISynchronizationType::full) ++fullRefreshes;
    }));
    auto rate = [&] {
        return queue->syncResult([&] { return model->bundleMap.at("app")->statistics().totalRemote().inputRate; });
    };
    traffic("app", 5);
    advance(0.5);
    // The tick reads the clock when its work runs, so the half second may come out a nanosecond longer,
    // and the truncated rate one byte lower.
    EXPECT_NEAR(rate(), 750, 1) << "the first refresh: 500 bytes over the half second since the model was made";
    traffic("app", 5);
    advance(0.5);
    EXPECT_NEAR(rate(), 937, 1) << "a quarter of the last rate and three quarters of 500 bytes over half a second";
    EXPECT_EQ(fullRefreshes, 0);
    advance(1.0);
    EXPECT_EQ(fullRefreshes, 1);
    advance(2.0);
    EXPECT_EQ(fullRefreshes, 2);

    // Hidden: no timer runs and requests go nowhere.
    queue->sync([&] { model->setPresented(false); });
    refreshes.clear();
    traffic("app", 2);
    advance(3.0);
    EXPECT_TRUE(refreshes.empty());
    EXPECT_EQ(clock->pendingCount(), 1u) << "only the hourly statistics cleanup is left scheduled";
}

// The time of day may be set back or forward while the window is shown; rates
// are measured on the monotonic clock and stay what the traffic says.
TEST_F(PresentationUISyncTest, AClockStepKeepsTheRatesRight) {
    for (const double step : {-30.0, 30.0}) {
        SCOPED_TRACE(step);
        show();
        auto app = at("app");
        auto rate = [&] {
            return queue->syncResult([&] { return model->bundleMap.at("app")->statistics().totalRemote().inputRate; });
        };
        // A steady 1000 bytes a second: 500 booked before each half-second tick.
        for (int tick = 0; tick < 8; ++tick) {
            traffic("app", 5);
            advance(0.5);
        }
        const auto steady = rate();
        ASSERT_NEAR(steady, 1000, 2);
        clock->setNow(clock->now() + step);
        for (int tick = 0; tick < 3; ++tick) {
            traffic("app", 5);
            advance(0.5);
            EXPECT_NEAR(rate(), 1000, 2) << "tick " << tick;
            EXPECT_GE(app->displayedInputRate(), 0);
        }
        EXPECT_FALSE(logs.contains("Negative time interval, undefined rates"));
        queue->sync([&] { model->setPresented(false); });
        settle();
    }
}

// Every rate a view shows is a number of bytes per second, never the -1 of an undefined rate.
TEST_F(PresentationUISyncTest, AnUndefinedRateIsShownAsNone) {
    show();
    auto app = at("app");
    queue->sync([&] {
        app->statistics().updateRates(0);  // what the counters do with an interval that is not positive
        app->updateDisplayedValues();
    });
    EXPECT_EQ(app->statistics().totalRemote().inputRate, PresentationStatistics::kUndefinedRate);
    EXPECT_EQ(app->displayedInputRate(), 0);
    EXPECT_EQ(app->displayedOutputRate(), 0);
    EXPECT_FALSE(app->showRates());
}

TEST_F(PresentationUISyncTest, ShowingTwiceSubscribesOnceAndAProcessGetsNoFullRefreshTimer) {
    show();
    queue->sync([&] { model->setPresented(true); });
    EXPECT_FALSE(logs.contains("Already subscribed to UI updates"));
    const auto scheduled = clock->pendingCount();

    auto process = std::make_shared<PresentationProcess>("/bin/p", 42);
    model->apply(std::make_shared<const SerializedUpdate>(Op::new_, XPCPayload::appProcess("app", process)));
    settle();
    queue->sync([&] { model->processMap.at(42)->present(); });
    settle();
    EXPECT_EQ(clock->pendingCount(), scheduled - 1) << "the 2 s timer stops; the 0.5 s timer starts again";
    EXPECT_TRUE(queue->syncResult([&] {
        return model->currentPresentedItem() == AppTreeItem::process(model->processMap.at(42));
    }));
}

TEST_F(PresentationUISyncTest, OpeningWithNothingPresentedPresentsTheRoot) {
    queue->sync([&] { model->setPresented(true); });
    settle();
    EXPECT_TRUE(logs.contains("Already subscribed to periodic updates"));
    EXPECT_TRUE(logs.contains("Visibility set is empty, nothing to update"));
    EXPECT_TRUE(queue->syncResult([&] { return model->currentPresentedItem() == AppTreeItem::bundle(model->root); }));
    EXPECT_TRUE(logs.contains("Presented item requires periodic full sync every 2000 ms"));
}

// The popover's root page presents the root before the popover shows: that only makes it the
// presented item; no timer runs for a popover that is not on screen, and showing starts them at once.
TEST_F(PresentationUISyncTest, AnItemPresentedWhileHiddenWaitsForTheShowingToBeRefreshed) {
    const auto idle = clock->pendingCount();
    queue->sync([&] { model->rootBundle()->present(); });
    settle();
    EXPECT_EQ(clock->pendingCount(), idle) << "a timer runs for a hidden popover";
    queue->sync([&] { model->setPresented(true); });
    settle();
    EXPECT_FALSE(logs.contains("Already subscribed to periodic updates"));
    EXPECT_TRUE(logs.contains("Presented item requires periodic full sync every 2000 ms"));
    EXPECT_GT(clock->pendingCount(), idle);
}

TEST(AppTreeItemTest, IdentityDescriptionsAndRawLevels) {
    auto bundle = std::make_shared<PresentationBundle>("id", "a|b", "A", "/a", "", true, false);
    auto copy = std::make_shared<PresentationBundle>("id2", "a|b", "B", "/b", "", true, false);
    EXPECT_EQ(AppTreeItem::bundle(bundle), AppTreeItem::bundle(copy));
    EXPECT_EQ(AppTreeItem::bundle(bundle).hash(), AppTreeItem::bundle(copy).hash());
    EXPECT_EQ(AppTreeItem::dummy(), AppTreeItem::dummy());
    EXPECT_NE(AppTreeItem::bundle(bundle), AppTreeItem::dummy());
    EXPECT_EQ(AppTreeItem::bundle(bundle).description(), "Bundle a|b");
    EXPECT_EQ(AppTreeItem::process(std::make_shared<PresentationProcess>("/bin/p", 7)).description(), "Process 7");
    EXPECT_EQ(AppTreeItem::domain(std::make_shared<PresentationDomain>(std::nullopt, "x", true)).description(),
              "Domain Other");
    EXPECT_EQ(AppTreeItem::dummy().description(), "Dummy sync element");
    EXPECT_EQ(uiSynchronizationType(3), UISynchronizationType::fullWithVisibilitySetUpdate);
    EXPECT_EQ(uiSynchronizationType(4), std::nullopt);
    EXPECT_EQ(uiSynchronizationType(-1), std::nullopt);
}

}  // namespace
}  // namespace kestovar
