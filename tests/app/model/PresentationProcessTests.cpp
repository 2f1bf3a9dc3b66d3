// Processes and flows of the presentation tree: names, display order of flows,
// byte reports booked up the tree, grouping domains and the flow's model link.
#include "app/model/PresentationDomain.h"
#include "app/model/PresentationProcess.h"
#include "shared/settings/Keys.h"
#include "tests/app/model/PresentationModelFixture.h"

namespace kestovar {
namespace {

// A host has an effect only together with an address. Identifiers are random, so a test must keep
// the returned flow to find it again.
std::shared_ptr<PresentationFlow> flowTo(const std::optional<std::string>& address,
                                         const std::optional<std::string>& host = std::nullopt) {
    auto flow = std::make_shared<PresentationFlow>(UUID::random());
    if (address) flow->setRemoteEndpoint(Endpoint(*IPAddress::fromString(*address), host, 443));
    flow->updateDomain();
    return flow;
}

class PresentationProcessTest : public test::PresentationModelFixture {
protected:
    // Builds the chain root, app, helper, process 5. The helper level lets the tests see bytes
    // climb through more than one bundle.
    void SetUp() override {
        send(Op::new_, XPCPayload::appBundle("__RootBundle", bundle("app")));
        send(Op::new_, XPCPayload::appBundle("app", bundle("helper")));
        send(Op::new_, XPCPayload::appProcess("helper", std::make_shared<PresentationProcess>("/apps/helper", 5)));
    }
    // The map is read on the model's queue, behind the updates already sent. A missing process
    // makes the lookup throw.
    std::shared_ptr<PresentationProcess> process() {
        return queue->syncResult([&] { return model->processMap.at(5); });
    }
    // The tree keeps the very object that is sent, so tests can compare pointers and inspect the
    // returned flow directly.
    std::shared_ptr<PresentationFlow> enter(std::shared_ptr<PresentationFlow> flow) {
        send(Op::new_, XPCPayload::flow(5, flow));
        return flow;
    }
    // The report finds its flow by identifier, so the flow must have been entered before.
    void report(const std::shared_ptr<PresentationFlow>& flow, const StatisticsStruct& delta) {
        send(Op::update, XPCPayload::flowStatisticsDelta(flow->identifier(), std::make_shared<StatisticsDelta>(delta)));
    }
};

TEST(PresentationProcessName, IsTheLastComponentOfThePath) {
    // A trailing slash is skipped when the last component is sought. A path without any component
    // is returned as it is.
    const std::pair<const char*, const char*> rows[] = {
        {"/usr/bin/curl", "curl"}, {"/usr/lib/app/", "app"}, {"curl", "curl"}, {"///", "///"}, {"", ""}};
    for (const auto& [path, name] : rows) {
        EXPECT_EQ(PresentationProcess(path, 1).name(), name) << path;
    }
}

// Flows without a remote end used to compare as neither before nor after any
// other flow, which is no strict weak order: std::sort may then misplace flows
// or read past the range.
TEST_F(PresentationProcessTest, AFullRefreshListsFlowsByRemoteAddressWithEndlessFlowsLast) {
    std::vector<std::shared_ptr<PresentationFlow>> endless;
    // Every fourth round adds a flow without an endpoint, at 0, 4, 8, 12 and 16: 5 of them plus 20
    // addressed ones make the 25 below.
    for (int i = 0; i < 20; ++i) {
        if (i % 4 == 0) endless.push_back(enter(flowTo(std::nullopt)));
        enter(flowTo("10.0.0." + std::to_string(i + 1)));
    }
    auto p = process();
    auto v6 = flowTo("2001:db8::1");
    queue->sync([&] {
        p->synchronize();
        EXPECT_EQ(p->sortedFlows().size(), 25u);
        // Added straight to the process, not through the stream; the sorted list does not grow
        // until a full refresh rebuilds it.
        p->add(v6);
        p->setNeedsSync(UISynchronizationType::shallow, ItemPriority::base);
        p->synchronize();
        EXPECT_EQ(p->sortedFlows().size(), 25u);  // a shallow refresh leaves the list alone
        p->setNeedsSync(UISynchronizationType::full, ItemPriority::base);
        p->synchronize();
    });
    const auto& sorted = p->sortedFlows();
    ASSERT_EQ(sorted.size(), 26u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(sorted[i]->remoteEndpoint()->host().description(), "10.0.0." + std::to_string(i + 1));
    }
    // The IPv6 address follows all IPv4 ones, at index 20, and the five flows without an endpoint
    // fill 21 to 25.
    EXPECT_EQ(sorted[20], v6);
    // Flows without an endpoint are ordered among themselves by identifier. These are random, so
    // the expected order is worked out here.
    std::sort(endless.begin(), endless.end(),
              [](const auto& a, const auto& b) { return a->identifier().uuidString() < b->identifier().uuidString(); });
    for (std::size_t i = 0; i < endless.size(); ++i) {
        EXPECT_EQ(sorted[21 + i], endless[i]);
    }
}

TEST_F(PresentationProcessTest, AByteReportReachesTheProcessItsBundleAndEveryAncestor) {
    auto flow = enter(flowTo("93.184.216.34", "www.example.com"));
    report(flow, {10, 20, 1, 2, 7});
    auto p = process();
    queue->sync([&] {
        EXPECT_EQ(flow->coalescedDomain(), "www.example.com");
        EXPECT_EQ(p->statistics().totalRemote().value, (StatisticsStruct{10, 20, 1, 2, 7}));
        // One report is booked once at each level, so every ancestor shows the same numbers as the
        // process.
        for (const char* key : {"helper", "app", "__RootBundle"})
            EXPECT_EQ(model->bundleMap.at(key)->statistics().total().value, (StatisticsStruct{10, 20, 1, 2, 7})) << key;
        auto top = p->statistics().topRemoteDomains(5);
        ASSERT_EQ(top.size(), 1u);
        EXPECT_EQ(top[0]->domain(), "www.example.com");
        EXPECT_EQ(model->rootBundle()->auxRemoteTotals(), (StatisticsStruct{10, 20, 1, 2, 7}));
        // The byte counts for display are brought up to date by synchronizing. Download is 10 + 1
        // = 11, upload 20 + 2 = 22, and together they make 33.
        flow->synchronize();
        EXPECT_EQ(flow->totalBytes(), 33);
        EXPECT_EQ(flow->uploadBytes(), 22);
        EXPECT_EQ(flow->downloadBytes(), 11);
    });
}

TEST_F(PresentationProcessTest, AReportForAFlowWhoseProcessHasGoneStaysOnTheFlow) {
    auto flow = enter(flowTo("93.184.216.34", "www.example.com"));
    auto p = process();
    // Removal cuts the flow's way up the tree while the test still holds both objects. The delta
    // then goes directly to the flow, and neither the process nor the bundle may change.
    queue->sync([&] { p->remove(flow->identifier()); });
    queue->sync([&] { flow->apply(StatisticsDelta(StatisticsStruct{5, 5, 0, 0, 1})); });
    queue->sync([&] {
        EXPECT_EQ(flow->presentationStatistics().value.input, 5);
        EXPECT_EQ(p->statistics().total().value.input, 0);
        EXPECT_EQ(model->bundleMap.at("app")->statistics().total().value.input, 0);
    });
}

TEST_F(PresentationProcessTest, PrivateModeShadowsEveryFlowAndBooksItsTrafficUnderOther) {
    auto flow = enter(flowTo("93.184.216.34", "www.example.com"));
    auto p = process();
    keys::privateMode().write(true);
    // The setting reaches the model through its queue, so the flush must come before the flow is
    // checked.
    queue->flush();
    queue->sync([&] {
        EXPECT_TRUE(flow->shadowed());
        EXPECT_FALSE(flow->coalescedDomain());
    });
    // This is the flow's first traffic, so the single entry below, which has no domain, holds all
    // of it.
    report(flow, {1, 1, 0, 0, 1});
    queue->sync([&] {
        auto top = p->statistics().topRemoteDomains(5);
        ASSERT_EQ(top.size(), 1u);
        EXPECT_FALSE(top[0]->domain());
    });
    // Shadowing hides the domain without losing it: switching the mode off brings the same name
    // back. It also resets a setting that is stored outside the model.
    keys::privateMode().write(false);
    queue->flush();
    queue->sync([&] {
        EXPECT_FALSE(flow->shadowed());
        EXPECT_EQ(flow->coalescedDomain(), "www.example.com");
    });
}

TEST_F(PresentationProcessTest, ShadowedDomainsOfTheRepositoryHideTheFlowsDomain) {
    bool done = false;
    model->addShadowedDomains({"example.com"}, [&] { done = true; });
    auto flow = enter(flowTo("93.184.216.34", "www.example.com"));
    queue->sync([&] {
        EXPECT_TRUE(done);
        EXPECT_TRUE(flow->shadowed());
        EXPECT_EQ(flow->bookingDomain(), std::nullopt);
    });
    std::vector<std::string> listed;
    // The answer arrives through the queue and is written to a local variable, so flush before
    // reading it. The domain comes back as it was added.
    model->shadowedDomains([&](std::vector<std::string> domains) { listed = std::move(domains); });
    queue->flush();
    EXPECT_EQ(listed, std::vector<std::string>{"example.com"});
}

// The model holds the tree and the tree holds the flows: a strong link back
// from a flow would keep the model and its whole tree alive for ever.
TEST_F(PresentationProcessTest, AFlowDoesNotKeepItsModelAlive) {
    auto flow = enter(flowTo("10.0.0.1"));
    ASSERT_EQ(flow->model(), model);
    std::weak_ptr<PresentationAppTreeModel> watch = model;
    model.reset();
    // Work still queued may hold the model, so the queue is emptied before the weak pointer is
    // checked.
    queue->flush();
    EXPECT_TRUE(watch.expired());
    // The flow outlives its model here, and its link must then read as empty instead of dangling.
    EXPECT_FALSE(flow->model());
}

TEST_F(PresentationProcessTest, PresentingAProcessKeepsItAndItsFlowsVisible) {
    auto flow = enter(flowTo("10.0.0.1"));
    auto p = process();
    queue->sync([&] {
        p->present();
        // No synchronize call follows: the request itself must bring the visible set up to date.
        p->setNeedsSync(UISynchronizationType::fullWithVisibilitySetUpdate, ItemPriority::base);
    });
    // The sets must be equal, so the bundles above the process may not appear in it.
    EXPECT_EQ(model->visibilitySet(),
              (std::unordered_set<AppTreeItem>{AppTreeItem::process(p), AppTreeItem::flow(flow)}));
    EXPECT_TRUE(logs.contains("PresentationModel", "Presented item = Process 5"));
}

}  // namespace
}  // namespace kestovar
