/*
 * These tests feed update messages into the presentation tree and check what it stores, publishes
 * and logs. Each message pairs an operation with a payload. Bundles are found by unique key,
 * processes by process number and flows by UUID, so a later message reaches a stored node through
 * its key and not through the object it carries. Parents have to be entered before their children
 * for the links to form. The tree is read on its own queue, and subscriptions record what it
 * announces.
 */
#include "tests/app/model/PresentationModelFixture.h"

namespace kestovar {
namespace {

class PresentationAppTreeModelTest : public test::PresentationModelFixture {
protected:
    // Each call makes a separate object, so two calls with one id stand for two messages about the
    // same flow. The verdict can be left out where only the id matters.
    static std::shared_ptr<PresentationFlow> flow(const UUID& id, FlowVerdict verdict = FlowVerdict::allow) {
        auto f = std::make_shared<PresentationFlow>(id);
        f->setVerdict(verdict);
        return f;
    }
    // Reads on the tree's queue.
    template <class F>
    auto onQueue(F f) {
        return queue->syncResult(f);
    }
};

TEST_F(PresentationAppTreeModelTest, RootIsEnteredUnderItsKey) {
    EXPECT_EQ(model->root->identifier(), "kestovar.group.rootBundle");
    // The unique key differs from the identifier. It is the key used in bundleMap and the one
    // messages name as the parent for top-level bundles.
    EXPECT_EQ(model->root->uniqueKey(), "__RootBundle");
    ASSERT_EQ(model->bundleMap.size(), 1u);
    EXPECT_EQ(model->bundleMap.at("__RootBundle"), model->root);
}

TEST_F(PresentationAppTreeModelTest, BundlesProcessesAndFlowsMergeIntoTheTree) {
    std::vector<std::string> published;
    auto subscription = model->newBundleSubject.sink([&](const auto& b) { published.push_back(b->uniqueKey()); });

    // The order matters: the process names "app" as its parent, and the flow names process 42.
    send(Op::new_, XPCPayload::appBundle("__RootBundle", bundle("app")));
    send(Op::new_, XPCPayload::appProcess("app", std::make_shared<PresentationProcess>("/apps/app/bin", 42)));
    const UUID id = UUID::random();
    send(Op::new_, XPCPayload::flow(42, flow(id, FlowVerdict::allow)));
    send(Op::update, XPCPayload::flow(42, flow(id, FlowVerdict::block)));
    send(Op::update, XPCPayload::flowStatisticsDelta(id, std::make_shared<StatisticsDelta>(StatisticsStruct{10, 20, 1, 2, 0})));
    send(Op::update, XPCPayload::flowStatisticsDelta(id, std::make_shared<StatisticsDelta>(StatisticsStruct{1, 1, 0, 0, 0})));

    onQueue([&] {
        EXPECT_EQ(published, std::vector<std::string>{"app"});
        auto app = model->bundleMap.at("app");
        EXPECT_EQ(app->parent(), model->root);
        EXPECT_EQ(model->root->childrenBundles().size(), 1u);
        auto process = model->processMap.at(42);
        EXPECT_EQ(process->parentBundle(), app);
        auto stored = model->flowMap.at(id);
        EXPECT_EQ(stored->process(), process);
        EXPECT_EQ(stored->verdict(), FlowVerdict::block);  // merged into the stored flow
        const auto& counters = stored->presentationStatistics();
        // The two deltas add up: 10 + 1 input and 20 + 1 output.
        EXPECT_EQ(counters.value.input, 11);
        EXPECT_EQ(counters.value.output, 21);
        EXPECT_EQ(counters.value.inputFiltered, 1);
        EXPECT_EQ(counters.value.outputFiltered, 2);
        // The delta counters include filtered bytes: 11 + 1 = 12 for input and 21 + 2 = 23 for
        // output.
        EXPECT_EQ(counters.inputDelta, 12);
        EXPECT_EQ(counters.outputDelta, 23);
    });

    // The delete messages carry new objects, so the stored nodes must be found by flow id and
    // process number. The bundle stays, but its own set of child processes has to be emptied along
    // with the map.
    send(Op::delete_, XPCPayload::flow(42, flow(id)));
    send(Op::delete_, XPCPayload::appProcess("app", std::make_shared<PresentationProcess>("/apps/app/bin", 42)));
    onQueue([&] {
        EXPECT_TRUE(model->flowMap.empty());
        EXPECT_TRUE(model->processMap.empty());
        EXPECT_TRUE(model->bundleMap.at("app")->childrenProcesses().empty());
    });
    EXPECT_FALSE(logs.contains("PresentationModel", "not in tree"));
}

TEST_F(PresentationAppTreeModelTest, WipeAndCompletedDriveModelReady) {
    std::vector<bool> ready;
    auto subscription = model->modelReady().sink([&](bool value) { ready.push_back(value); });
    send(Op::new_, XPCPayload::appBundle("__RootBundle", bundle("app")));
    send(Op::new_, XPCPayload::completed());
    send(Op::delete_, XPCPayload::empty());
    onQueue([&] {
        // The completed message turns the state to true, and deleting the empty payload wipes the
        // tree and turns it back to false.
        EXPECT_EQ(ready, (std::vector<bool>{false, true, false}));
        // A wipe keeps the root in the map and removes only what hangs below it, so new bundles
        // can still be attached.
        ASSERT_EQ(model->bundleMap.size(), 1u);
        EXPECT_TRUE(model->root->childrenBundles().empty());
    });
    EXPECT_TRUE(logs.contains("PresentationModel", "Wiping whole model"));
    // In step: announced, published, then the views are brought up to date.
    std::vector<std::string> inStep;
    // Other log lines are skipped, so the comparison checks that these two appear once each and in
    // this order.
    for (const auto& message : logs.messages()) {
        if (message == "Synchronized with backend" || message == "Forcing initial UI sync") inStep.push_back(message);
    }
    EXPECT_EQ(inStep, (std::vector<std::string>{"Synchronized with backend", "Forcing initial UI sync"}));
    // Empty with another operation is ignored.
    send(Op::new_, XPCPayload::empty());
    // The count is still 1 from the earlier wipe, which shows that the empty payload wipes only
    // together with a delete.
    EXPECT_EQ(logs.count("Wiping whole model"), 1u);
}

TEST_F(PresentationAppTreeModelTest, PlaceholderIsTakenOverInPlace) {
    auto placeholder = bundle("known");
    placeholder->setPlaceholder(true);
    // The placeholder is entered by hand, both as a child of the root and in the map, because the
    // tree finds bundles through the map and shows them through their parent.
    onQueue([&] {
        model->root->addChild(placeholder);
        model->bundleMap["known"] = placeholder;
    });
    int published = 0;
    auto subscription = model->newBundleSubject.sink([&](const auto&) { ++published; });
    auto fresh = bundle("known");
    fresh->setDisplayName("Fresh name");
    send(Op::new_, XPCPayload::appBundle("__RootBundle", fresh));
    onQueue([&] {
        EXPECT_EQ(model->bundleMap.size(), 2u);
        // The old object stays and takes over the new values, so pointers to it held elsewhere
        // remain valid. The message's own bundle is not entered, and the map holds just the root
        // and "known".
        EXPECT_EQ(model->bundleMap.at("known"), placeholder);
        EXPECT_FALSE(placeholder->placeholder());
        EXPECT_EQ(placeholder->displayName(), "Fresh name");
    });
    // A takeover is not announced as a new bundle, since the object was already in the tree.
    EXPECT_EQ(published, 0);
}

TEST_F(PresentationAppTreeModelTest, OddMessagesAreLoggedAndLeaveTheTreeAlone) {
    send(Op::new_, XPCPayload::appBundle(std::nullopt, bundle("loose")));  // no parent key: not entered
    // An unknown parent key is treated differently from a missing one: "orphan" is entered in the
    // map without a parent, while "loose" is not entered at all.
    send(Op::new_, XPCPayload::appBundle("nowhere", bundle("orphan")));
    send(Op::new_, XPCPayload::appProcess(std::nullopt, std::make_shared<PresentationProcess>("/p", 7)));
    // An update for an unknown flow does not create it, even though process 7 exists by now.
    send(Op::update, XPCPayload::flow(7, flow(UUID::random())));
    send(Op::delete_, XPCPayload::flow(7, flow(UUID::random())));
    send(Op::new_, XPCPayload::bundleRuleSet({}));
    send(Op::update, XPCPayload::bundleRuleSet({}));
    send(Op::new_, XPCPayload::ping());
    onQueue([&] {
        EXPECT_FALSE(model->bundleMap.count("loose"));
        ASSERT_TRUE(model->bundleMap.count("orphan"));
        EXPECT_FALSE(model->bundleMap.at("orphan")->parent());
        EXPECT_TRUE(model->processMap.count(7));
        EXPECT_TRUE(model->flowMap.empty());
        EXPECT_NE(model->dump().find("PROCESS WITHOUT PARENT (Should not exist)"), std::string::npos);
    });
    EXPECT_TRUE(logs.contains("Unable to find parent"));
    EXPECT_TRUE(logs.contains("Existing bundles:\n"));  // the keys themselves are private
    EXPECT_TRUE(logs.contains("Missing parent unique key for new process 7 /p"));
    EXPECT_TRUE(logs.contains("Received delete for flow not in tree"));
    EXPECT_EQ(logs.count("Operation not supported on bundleRuleSet: New"), 1u);
    // The shorter text also matches the line for New, so a total of 1 means that the update added
    // no such line.
    EXPECT_EQ(logs.count("Operation not supported on bundleRuleSet"), 1u);
    EXPECT_TRUE(logs.contains("Received unknown type"));
}

TEST_F(PresentationAppTreeModelTest, OnlyBlockingMatchesArePublished) {
    std::vector<FlowVerdict> verdicts;
    auto subscription = model->ruleMatchSubject.sink([&](const auto& m) { verdicts.push_back(m->verdict); });
    // The allowing match goes first, so if it were published it would show up ahead of the
    // blocking one.
    for (auto verdict : {FlowVerdict::allow, FlowVerdict::block}) {
        auto match = std::make_shared<RuleMatch>();
        match->verdict = verdict;
        send(Op::update, XPCPayload::match(match));
    }
    EXPECT_EQ(verdicts, std::vector<FlowVerdict>{FlowVerdict::block});
}

}  // namespace
}  // namespace kestovar
