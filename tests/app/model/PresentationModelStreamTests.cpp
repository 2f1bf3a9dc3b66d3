// A scripted model-sync stream applied on the main queue, as the application
// runs it: snapshot, deltas, deletes, block matches, a full refresh and the
// completion marks, checked through the dump, the subjects and the totals.
#include <gtest/gtest.h>

#include <regex>

#include "app/model/PresentationAppTreeModel.h"
#include "platform/dispatch/Clock.h"

namespace kestovar {
namespace {

using Op = SerializedUpdate::UpdateType;

// The result is dereferenced unchecked, so pass only a well-formed literal.
UUID uuid(const char* text) { return *UUID::fromString(text); }

class PresentationModelStreamTest : public ::testing::Test {
protected:
    std::shared_ptr<DispatchQueue> main = DispatchQueue::main();
    // Time stands at 1000 until a test advances it, so a time of activity taken from the clock can
    // be compared exactly.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Date::sinceReferenceDate(1000));
    std::shared_ptr<PresentationAppTreeModel> model;
    std::vector<bool> ready;
    std::vector<std::string> newBundles;
    std::vector<std::string> matches;
    std::vector<Cancellable> subscriptions;

    void SetUp() override {
        // The main queue outlives each test. Draining it first keeps work left by an earlier test
        // from running under this test's clock.
        main->drain();
        main->setClock(clock);
        model = PresentationAppTreeModel::make(main, std::make_shared<PresentationRootBundle>());
        // Subscribing delivers the current value at once, so the list starts with false before any
        // update is sent.
        subscriptions.push_back(model->modelReady().sink([this](bool v) { ready.push_back(v); }));
        subscriptions.push_back(
            model->newBundleSubject.sink([this](const auto& b) { newBundles.push_back(b->uniqueKey()); }));
        subscriptions.push_back(
            model->ruleMatchSubject.sink([this](const auto& m) { matches.push_back(*m->bundleUniqueId); }));
    }
    void TearDown() override {
        // The sinks capture this fixture, so they are cancelled first. The model goes next, and
        // the drain then runs what is still queued before the manual clock is taken off the shared
        // queue.
        subscriptions.clear();
        model.reset();
        main->drain();
        main->setClock(nullptr);
    }

    // Applied as the model-sync client hands them over: from its own thread, in order.
    void stream(std::vector<SerializedUpdate> updates) {
        // Each update is moved into its own shared, immutable object. The call only queues the
        // work, so a test must drain the main queue before it looks at the model.
        for (auto& update : updates) model->apply(std::make_shared<const SerializedUpdate>(std::move(update)));
    }
    static std::shared_ptr<PresentationBundle> bundle(const std::string& key, const std::string& name) {
        return std::make_shared<PresentationBundle>("id." + key, key, name, "/apps/" + key, "", true, false);
    }
    // Without an address the flow gets no remote endpoint, and a host passed alone is ignored. The
    // domain is updated last, once the endpoint it depends on is set.
    static std::shared_ptr<PresentationFlow> flow(const char* id, std::optional<const char*> address,
                                                  std::optional<std::string> host = std::nullopt) {
        auto f = std::make_shared<PresentationFlow>(uuid(id));
        f->setVerdict(FlowVerdict::allow);
        if (address) f->setRemoteEndpoint(Endpoint(*IPAddress::fromString(*address), host, 443));
        f->updateDomain();
        return f;
    }
    // The counters are increments, not totals: two deltas for one flow add up. The last field is a
    // time, of which the newest is kept.
    static SerializedUpdate delta(const char* id, StatisticsStruct counters) {
        return SerializedUpdate(Op::update,
                                XPCPayload::flowStatisticsDelta(uuid(id), std::make_shared<StatisticsDelta>(counters)));
    }
    static SerializedUpdate match(const std::string& key, FlowVerdict verdict) {
        return SerializedUpdate(Op::update, XPCPayload::match(std::make_shared<RuleMatch>(
                                                MatchItem{}, true, "www.example.com", key, verdict)));
    }
};

constexpr const char* kWeb = "00000000-0000-0000-0000-000000000001";
constexpr const char* kLan = "00000000-0000-0000-0000-000000000002";
constexpr const char* kNone = "00000000-0000-0000-0000-000000000003";

TEST_F(PresentationModelStreamTest, AScriptedStreamGivesTheTreeTheSubjectsAndTheTotals) {
    // Parents come before their children: a bundle names its parent's key, a process its bundle's
    // key and a flow its process's number.
    stream({
        {Op::new_, XPCPayload::appBundle("__RootBundle", bundle("app", "App"))},
        {Op::new_, XPCPayload::appBundle("app", bundle("helper", "Helper"))},
        {Op::new_, XPCPayload::appProcess("app", std::make_shared<PresentationProcess>("/apps/app/bin", 10))},
        {Op::new_, XPCPayload::appProcess("helper", std::make_shared<PresentationProcess>("/apps/helper/bin", 11))},
        {Op::new_, XPCPayload::flow(10, flow(kWeb, "93.184.216.34", "www.example.com"))},
        {Op::new_, XPCPayload::flow(11, flow(kLan, "192.168.1.5"))},
        {Op::new_, XPCPayload::flow(11, flow(kNone, std::nullopt))},
        {Op::new_, XPCPayload::completed()},
    });
    EXPECT_EQ(ready, std::vector<bool>{false});  // the current value; nothing applied before the queue runs
    main->drain();
    EXPECT_EQ(ready, (std::vector<bool>{false, true}));
    EXPECT_EQ(newBundles, (std::vector<std::string>{"app", "helper"}));

    // The clock now reads 1005, later than every time in the deltas below.
    clock->advance(5);
    // The web flow is sent again as an update after its deltas, and the flow without an endpoint
    // is deleted after its own. Neither may change the bytes already booked.
    stream({
        delta(kWeb, {100, 200, 0, 0, 1001}),
        delta(kWeb, {0, 0, 50, 25, 1002}),
        delta(kLan, {10, 20, 0, 0, 1003}),
        delta(kNone, {1, 2, 0, 0, 1004}),
        {Op::update, XPCPayload::flow(10, flow(kWeb, "93.184.216.34", "www.example.com"))},
        match("app", FlowVerdict::block),
        match("app", FlowVerdict::allow),
        {Op::delete_, XPCPayload::flow(11, flow(kNone, std::nullopt))},
    });
    main->drain();
    // Two matches for this key were streamed, one block and one allow, yet a single entry is
    // expected.
    EXPECT_EQ(matches, std::vector<std::string>{"app"});
    const auto root = model->rootBundle();
    const auto app = model->bundleMap.at("app");
    // The sums run over all three flows: 100 + 10 + 1 = 111 and 200 + 20 + 2 = 222. The deleted
    // flow's 1 and 2 stay in.
    EXPECT_EQ(root->statistics().total().value, (StatisticsStruct{111, 222, 50, 25, 1005}));
    EXPECT_EQ(root->statistics().totalRemote().value, (StatisticsStruct{101, 202, 50, 25, 1005}));
    EXPECT_EQ(root->auxRemoteTotals(), (StatisticsStruct{101, 202, 50, 25, 1005}));
    EXPECT_EQ(root->auxLocalTotals(), (StatisticsStruct{10, 20, 0, 0, 1003}));
    // 50 + 25 from the third and fourth counters; input and output do not enter this figure.
    EXPECT_EQ(root->monitoredUsage(), 75);
    // A bundle's total includes its nested bundles: 100 from its own process and 11 from the
    // helper.
    EXPECT_EQ(app->statistics().total().value.input, 111);
    EXPECT_EQ(app->statistics().total().value.lastActivity, 1005);  // the block match moved it to now
    // Totals travel upwards only: the match on the parent leaves the helper's last activity at
    // 1004, its newest delta.
    EXPECT_EQ(model->bundleMap.at("helper")->statistics().total().value, (StatisticsStruct{11, 22, 0, 0, 1004}));
    // The two remote flows give two entries, the larger first. The local flow has none here.
    const auto remote = app->statistics().topRemoteDomains(5);
    ASSERT_EQ(remote.size(), 2u);
    EXPECT_EQ(remote[0]->domain(), "www.example.com");
    // The helper's bytes reach the enclosing bundle but not that bundle's own process, so this
    // stays at the web flow's 200.
    EXPECT_EQ(model->processMap.at(10)->statistics().total().value.output, 200);
    // A flow's description tells how long ago it was active by the running clock:
    // the dump and the expectation are read moments apart.
    const auto withoutAge = [](const std::string& text) {
        return std::regex_replace(text, std::regex("lastAct:[0-9.]+s ago"), "lastAct:");
    };
    // Process 11 shows one flow of the two it was given, as the other was deleted. The bundle
    // counts cover direct children only.
    EXPECT_EQ(withoutAge(model->dump()),
              withoutAge("======== AppTreeModel dump ========\n"
                         "  |-App   id.app 1 process(es) 1 bundle(s)\n"
                         "    |-10 /apps/app/bin 1 flow(s)\n"
                         "      |-<> " + model->flowMap.at(uuid(kWeb))->description() + "\n"
                         "    |-Helper   id.helper 1 process(es) 0 bundle(s)\n"
                         "      |-11 /apps/helper/bin 1 flow(s)\n"
                         "        |-<> " + model->flowMap.at(uuid(kLan))->description() + "\n"
                         "======== AppTreeModel dump end ========\n"));

    // The helper's process goes with its flow; then a full refresh and the snapshot again.
    stream({
        {Op::delete_, XPCPayload::appProcess("helper", std::make_shared<PresentationProcess>("/apps/helper/bin", 11))},
        {Op::delete_, XPCPayload::empty()},
    });
    main->drain();
    EXPECT_EQ(ready, (std::vector<bool>{false, true, false}));
    // The entry that survives the wipe is the root bundle, which the dump below does not print.
    EXPECT_EQ(model->bundleMap.size(), 1u);
    EXPECT_TRUE(model->flowMap.empty());
    EXPECT_EQ(model->dump(), "======== AppTreeModel dump ========\n======== AppTreeModel dump end ========\n");

    // The second snapshot leaves out the helper and all flows, so anything surviving from the
    // first would show in the dump.
    stream({
        {Op::new_, XPCPayload::appBundle("__RootBundle", bundle("app", "App"))},
        {Op::new_, XPCPayload::appProcess("app", std::make_shared<PresentationProcess>("/apps/app/bin", 10))},
        {Op::new_, XPCPayload::completed()},
    });
    main->drain();
    EXPECT_EQ(ready, (std::vector<bool>{false, true, false, true}));
    // The wipe forgot the application, so its return is announced as new once more.
    EXPECT_EQ(newBundles, (std::vector<std::string>{"app", "helper", "app"}));
    EXPECT_EQ(model->dump(),
              "======== AppTreeModel dump ========\n"
              "  |-App   id.app 1 process(es) 0 bundle(s)\n"
              "    |-10 /apps/app/bin 0 flow(s)\n"
              "======== AppTreeModel dump end ========\n");
}

}  // namespace
}  // namespace kestovar
