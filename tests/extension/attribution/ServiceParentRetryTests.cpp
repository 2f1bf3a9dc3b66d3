// A service whose application is not known at its first flow is attributed at
// once and moved when the application becomes known, without waiting.
#include <gtest/gtest.h>

#include <future>

#include "tests/extension/attribution/AttributionTestSupport.h"

namespace kestovar {
namespace {

using test::app;

// Cuts rule set updates down to their kind, so a test can compare the order of updates without
// their contents. Other texts, such as New Process 1300, stay whole. The list is taken by value,
// so sent itself is unchanged.
std::vector<std::string> kinds(std::vector<std::string> texts) {
    for (auto& t : texts) {
        if (t.starts_with("Update RuleSet")) t = "Update RuleSet";
    }
    return texts;
}

class ServiceParentRetryTest : public test::AttributionTreeTest {
protected:
    // Both entries are needed: the first gives pid 1300 the identifier that the XPC override
    // names, the second is the application to be found.
    void mailIsRunning() {
        setRunning({app(1300, "Mail Helper", "org.example.Service", "/usr/libexec/mail-helper"),
                    app(1250, "Mail", "org.example.Mail", "/usr/bin/mail")});
    }
    // The process must already be in the tree, since at() throws for an unknown pid.
    std::string ownerOf(ProcessId pid) const {
        const auto owner = model->processMap.at(pid)->parentBundle();
        return owner ? owner->uniqueKey() : "none";
    }
};

TEST_F(ServiceParentRetryTest, AServiceMovesToItsApplicationWhenThatBecomesKnown) {
    std::vector<std::shared_ptr<BackendAppProcess>> moved;
    model->processMoved = [&](const auto& process) { moved.push_back(process); };
    newFlow(socketFlow(1, 1300));
    EXPECT_EQ(ownerOf(1300), "/usr/libexec/mail-helper");
    // Sends what the first flow caused and then forgets it, so that sent later holds just the
    // move.
    model->sendPendingUpdates();
    sent.clear();

    mailIsRunning();
    // Knowing the application does not move the service by itself; the model's delayed retry does.
    // Half the delay must change nothing, and the second half makes the retry due.
    advance(attribution::serviceParentRetryDelaySeconds / 2);
    EXPECT_EQ(ownerOf(1300), "/usr/libexec/mail-helper");
    advance(attribution::serviceParentRetryDelaySeconds / 2);
    EXPECT_EQ(ownerOf(1300), "/usr/libexec/mail-helper|/usr/bin/mail");
    EXPECT_EQ(model->bundleMap.at("/usr/libexec/mail-helper|/usr/bin/mail")->parent(),
              model->bundleMap.at("/usr/bin/mail"));
    // Sent as one batch, as a move: the bundles it needs, then the process announced again.
    EXPECT_EQ(kinds(sent), (std::vector<std::string>{"New Bundle /usr/bin/mail", "Update RuleSet",
                                                     "New Bundle /usr/libexec/mail-helper|/usr/bin/mail",
                                                     "Update RuleSet", "New Process 1300"}));
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved.front(), model->processMap.at(1300));
    // The old bundle stays in the map but no longer holds the process, so the process is not
    // listed under two owners.
    EXPECT_TRUE(model->bundleMap.at("/usr/libexec/mail-helper")->childrenProcesses().empty());

    // Known now: no more tries, nothing more sent.
    sent.clear();
    advance(10);
    EXPECT_TRUE(sent.empty());
}

TEST_F(ServiceParentRetryTest, TheFirstFlowDoesNotWaitForTheRunningApplications) {
    // The observer's queue is held busy: a look-up that waited for a reload would never return.
    std::promise<void> release;
    observerQueue->async([held = release.get_future().share()] { held.wait(); });
    const auto reloads = observer->generation();
    // Runs on the model's own queue, where a wait for the blocked observer would hold up all later
    // work of the tree.
    queue->sync([&] { newFlow(socketFlow(1, 1300)); });
    EXPECT_EQ(ownerOf(1300), "/usr/libexec/mail-helper");
    EXPECT_EQ(observer->generation(), reloads);
    // Must come before the flush, which would otherwise wait for a block that is itself waiting
    // for this value.
    release.set_value();
    observerQueue->flush();
    // The miss asked for a reload, which ran on the observer's queue afterwards.
    EXPECT_EQ(observer->generation(), reloads + 1);
}

TEST_F(ServiceParentRetryTest, AnEndedServiceIsNotMovedByItsSuccessor) {
    newFlow(socketFlow(1, 1300));
    root.remove(1300);
    // Pid, parent, path and cgroup are as before; just the start time differs, 81 instead of 80.
    // It is the one thing that tells the successor from the process the retry was meant for.
    root.add(1300, 600, 81, "/usr/libexec/mail-helper", helperService);
    // Makes the application known, so a retry that took the successor for the old process would
    // find Mail and move the entry.
    mailIsRunning();
    model->sendPendingUpdates();
    sent.clear();
    advance(1);
    EXPECT_EQ(ownerOf(1300), "/usr/libexec/mail-helper");
    EXPECT_TRUE(sent.empty());
}

TEST_F(ServiceParentRetryTest, AnApplicationNeverFoundEndsTheTriesWithTheChainKept) {
    newFlow(socketFlow(1, 1300));
    // The running list stays empty throughout, and there are three times as many steps as retries
    // allowed, so the tries run out well inside the loop.
    for (int step = 0; step < 3 * attribution::serviceParentRetries; ++step)
        advance(attribution::serviceParentRetryDelaySeconds);
    EXPECT_EQ(ownerOf(1300), "/usr/libexec/mail-helper");
    EXPECT_TRUE(
        logs.contains("RunningApplicationsObserver", "Failed to get requested pid 1300 after all retries"));
}

// A look-up that never stops answering "retry later" is asked a bounded number of times.
class ForeverUnknown : public test::FakeCoalescing {
public:
    // Counts each question, so a test can tell a retry that ran from one that did not, although
    // the answer is the same.
    attribution::ServiceParent serviceParent(ProcessId, const std::optional<std::string>&) const override {
        ++asked;
        return attribution::ServiceParent::retryLater();
    }
    // Mutable because serviceParent is const.
    mutable int asked = 0;
};

class RetryBudgetTest : public test::MasterTreeTest {
protected:
    RetryBudgetTest() {
        // The member is initialised before this body runs. It has to be in sources before the
        // model is built from them, or the model would ask another look-up.
        sources.coalescing = unknown;
        model = std::make_unique<AppTreeModelMaster>(
            queue,
            std::make_shared<BackendAppBundle>("kestovar.group.rootBundle", "__RootBundle", "", nullptr),
            sources);
        processes->table[70] = test::FakeProcess{"/usr/libexec/service"};
    }
    std::shared_ptr<ForeverUnknown> unknown = std::make_shared<ForeverUnknown>();
};

TEST_F(RetryBudgetTest, RetriesStopAfterTheBudget) {
    newFlow(socketFlow(1, 70));
    // The flow itself asks once, at once; this does not count against the retries.
    EXPECT_EQ(unknown->asked, 1);
    for (int step = 0; step < 3 * attribution::serviceParentRetries; ++step) {
        clock->advance(attribution::serviceParentRetryDelaySeconds);
        settle();
    }
    // The one question at the flow plus the full budget. If the budget were 5, the 15 steps would
    // give 6 questions, and the last 10 steps would ask nothing.
    EXPECT_EQ(unknown->asked, 1 + attribution::serviceParentRetries);
    EXPECT_EQ(model->processMap.at(70)->parentBundle()->uniqueKey(), "/usr/libexec/service");
}

TEST_F(RetryBudgetTest, AProcessRemovedFromTheTreeIsNotLookedAtAgain) {
    newFlow(socketFlow(1, 70));
    // Removed while a retry is still outstanding. When the clock moves on, that retry must find
    // the process gone and ask nothing, so the count stays at the first question.
    model->removeProcess(model->processMap.at(70));
    clock->advance(1);
    settle();
    EXPECT_EQ(unknown->asked, 1);
}

}  // namespace
}  // namespace kestovar
