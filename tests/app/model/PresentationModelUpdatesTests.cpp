// Model-sync updates that must keep the tree whole: a bundle or process announced
// again, a process deleted with its flows, and a full refresh that must not
// forget which applications were allowed.
#include <future>
#include <map>
#include <thread>

#include "app/model/AppWhitelisting.h"
#include "platform/dispatch/Clock.h"
#include "shared/settings/Keys.h"
#include "tests/app/model/PresentationModelFixture.h"

namespace kestovar {
namespace {

// The store of known applications: remembers every bundle seen and gives them
// back as placeholders after a wipe, as the real store does.
class FakePersistence : public PresentationModelPersistenceProtocol {
public:
    std::map<std::string, std::pair<std::string, std::string>> known;  // key -> (parent key, name)
    int saves = 0;

    void storeBundle(std::shared_ptr<PresentationBundle> bundle) override {
        auto parent = bundle->parent();
        known[bundle->uniqueKey()] = {parent ? parent->uniqueKey() : "__RootBundle", bundle->displayName()};
    }
    void save(PresentationAppTreeModel&) override { ++saves; }
    void load(PresentationAppTreeModel& model) override {
        for (const auto& [key, entry] : known) {
            auto placeholder = std::make_shared<PresentationBundle>("id." + key, key, entry.second, "/apps/" + key,
                                                                    "", true, false);
            placeholder->setPlaceholder(true);
            model.insertPlaceholder(placeholder, entry.first);
        }
    }
};

class PresentationModelUpdatesTest : public test::PresentationModelFixture {
protected:
    std::shared_ptr<PresentationBundle> at(const std::string& key) {
        return queue->syncResult([&] { return model->bundleMap.at(key); });
    }
    void enter(const std::string& key, const std::string& parent = "__RootBundle") {
        send(Op::new_, XPCPayload::appBundle(parent, bundle(key)));
    }
    void fullRefresh() { send(Op::delete_, XPCPayload::empty()); }
};

// Entering the received copy would leave the map naming one object and the
// parent's children (which keep the first by key) another: updates would then
// reach a node that no view shows.
TEST_F(PresentationModelUpdatesTest, ABundleAnnouncedAgainUnderTheSameParentStaysOneNode) {
    enter("app");
    const auto first = at("app");
    send(Op::new_, XPCPayload::appBundle("__RootBundle", bundle("app", "Renamed")));
    queue->sync([&] {
        ASSERT_EQ(model->root->childrenBundles().size(), 1u);
        EXPECT_EQ(*model->root->childrenBundles().begin(), model->bundleMap.at("app"));
        EXPECT_EQ(model->bundleMap.at("app"), first);
        EXPECT_EQ(first->displayName(), "Renamed");
    });
}

// A deleted process used to leave its flows in the flow map: orphans that no
// later message names, dumped as "FLOW WITHOUT PARENT" and kept for ever.
TEST_F(PresentationModelUpdatesTest, DeletingAProcessTakesItsFlowsWithIt) {
    enter("app");
    send(Op::new_, XPCPayload::appProcess("app", std::make_shared<PresentationProcess>("/apps/app/bin", 4)));
    const UUID kept = UUID::random();
    send(Op::new_, XPCPayload::appProcess("app", std::make_shared<PresentationProcess>("/apps/app/other", 5)));
    send(Op::new_, XPCPayload::flow(5, std::make_shared<PresentationFlow>(kept)));
    for (int i = 0; i < 3; ++i) send(Op::new_, XPCPayload::flow(4, std::make_shared<PresentationFlow>(UUID::random())));
    send(Op::delete_, XPCPayload::appProcess("app", std::make_shared<PresentationProcess>("/apps/app/bin", 4)));
    queue->sync([&] {
        ASSERT_EQ(model->flowMap.size(), 1u);
        EXPECT_TRUE(model->flowMap.count(kept));
        EXPECT_EQ(model->dump().find("WITHOUT PARENT"), std::string::npos);
    });
}

// A full refresh wipes the tree and the extension sends the same applications
// again. They used to come back as new (blocked by the default) or, from the
// store, as placeholders that start allowed and skip every set-up.
TEST_F(PresentationModelUpdatesTest, AllowedStatesSurviveAFullRefresh) {
    for (bool withStore : {false, true}) {
        SCOPED_TRACE(withStore ? "with the store of known applications" : "without a store");
        auto store = std::make_shared<FakePersistence>();
        model = PresentationAppTreeModel::make(queue, std::make_shared<PresentationRootBundle>());
        if (withStore) model->setPersistence(store);
        enter("allowed");
        enter("blocked");
        enter("touched");
        enter("nested", "allowed");
        queue->sync([&] {
            model->bundleMap.at("allowed")->setEnabled(true);
            model->bundleMap.at("touched")->setEnabledByUser(true);
            model->bundleMap.at("nested")->setEnabledByUser(false);
        });
        ASSERT_FALSE(at("blocked")->enabled());

        fullRefresh();
        if (withStore) {
            EXPECT_EQ(store->saves, 1);
            queue->sync([&] {
                ASSERT_TRUE(model->bundleMap.count("blocked"));
                EXPECT_TRUE(model->bundleMap.at("blocked")->placeholder());
                EXPECT_FALSE(model->bundleMap.at("blocked")->enabled());
            });
        }
        for (const char* key : {"allowed", "blocked", "touched"}) enter(key);
        enter("nested", "allowed");
        enter("newcomer");
        send(Op::new_, XPCPayload::completed());
        EXPECT_TRUE(at("allowed")->enabled());
        EXPECT_FALSE(at("blocked")->enabled());
        EXPECT_TRUE(at("touched")->enabled());
        EXPECT_TRUE(at("touched")->userTouched());
        EXPECT_FALSE(at("nested")->enabled());
        EXPECT_FALSE(at("newcomer")->enabled());  // a newcomer still gets the default
        EXPECT_FALSE(at("blocked")->placeholder());
    }
}

// The known applications may come back after the profile's states were handed
// over: a placeholder shows its parked state at once, as the lists and a save see it.
TEST_F(PresentationModelUpdatesTest, APlaceholderEnteredAfterTheProfilesStatesShowsItsParkedState) {
    queue->sync([&] {
        model->setParkedStates({{"blocked", ExtendedAppState{"Blocked", "", false, "/apps/blocked", false, true}}});
        for (const char* key : {"blocked", "other"}) {
            auto placeholder = bundle(key);
            placeholder->setPlaceholder(true);
            model->insertPlaceholder(placeholder, "__RootBundle");
        }
    });
    EXPECT_FALSE(at("blocked")->enabled());
    EXPECT_FALSE(at("other")->enabled()) << "no state: what a newly seen application gets";
    EXPECT_TRUE(queue->syncResult([&] { return model->parkedStates().count("blocked") == 1; }))
        << "still parked for the moment the extension reports it";
    enter("blocked");
    EXPECT_FALSE(at("blocked")->enabled());
    EXPECT_FALSE(at("blocked")->placeholder());
}

TEST_F(PresentationModelUpdatesTest, APlaceholderNeverReplacesABundleOfTheTree) {
    enter("app");
    const auto held = at("app");
    auto placeholder = bundle("app", "Stored name");
    placeholder->setPlaceholder(true);
    queue->sync([&] {
        model->insertPlaceholder(placeholder, "__RootBundle");
        model->insertPlaceholder(bundle("loose"), std::nullopt);  // no parent key: not entered
        EXPECT_EQ(model->bundleMap.at("app"), held);
        EXPECT_EQ(model->bundleMap.size(), 2u);
        EXPECT_EQ(model->root->childrenBundles().size(), 1u);
    });
    EXPECT_TRUE(logs.contains("Bundle already in tree Stored name id.app app, placeholder will be ignored"));
}

// The real store loads the known applications on its own queue: the extension's
// bundles of a refresh often arrive first. Their placeholders are then dropped,
// which loses nothing and is no error.
TEST_F(PresentationModelUpdatesTest, PlaceholdersLoadedAfterTheExtensionsBundlesLogNoError) {
    struct LateLoad : PresentationModelPersistenceProtocol {
        std::vector<std::string> known{"allowed", "blocked"};
        std::function<void()> loaded;
        void storeBundle(std::shared_ptr<PresentationBundle>) override {}
        void save(PresentationAppTreeModel&) override {}
        void load(PresentationAppTreeModel& model) override {
            loaded = [model = model.shared_from_this(), keys = known] {
                for (const auto& key : keys) {
                    auto placeholder = bundle(key, "Stored " + key);
                    placeholder->setPlaceholder(true);
                    model->insertPlaceholder(placeholder, "__RootBundle");
                }
            };
        }
    };
    auto store = std::make_shared<LateLoad>();
    model->setPersistence(store);
    enter("allowed");
    enter("blocked");
    queue->sync([&] { model->bundleMap.at("allowed")->setEnabledByUser(true); });

    fullRefresh();
    enter("allowed");
    enter("blocked");
    ASSERT_TRUE(store->loaded);
    queue->sync(store->loaded);
    send(Op::new_, XPCPayload::completed());

    for (const auto& record : logs.records()) {
        if (record.message.find("placeholder will be ignored") == std::string::npos) continue;
        EXPECT_NE(record.level, LogLevel::error) << record.message;
    }
    EXPECT_EQ(logs.count("placeholder will be ignored"), 2u);
    EXPECT_TRUE(at("allowed")->enabled());
    EXPECT_FALSE(at("allowed")->placeholder());
    EXPECT_FALSE(at("blocked")->enabled());
}

TEST_F(PresentationModelUpdatesTest, ANewTopLevelBundleGetsItsParkedStateOrTheAllowListOrTheDefault) {
    model = PresentationAppTreeModel::make(
        queue, std::make_shared<PresentationRootBundle>(),
        {nullptr, std::make_shared<AppWhitelisting>(queue, PlistValue(PlistArray{PlistValue("/apps/listed")}))});
    model->setParkedStates({{"parked", ExtendedAppState{"Parked", "", false, "/apps/listed", false, false}}});
    enter("listed");
    enter("parked");
    enter("unknown");
    enter("child", "unknown");
    EXPECT_TRUE(at("listed")->enabled());
    EXPECT_FALSE(at("parked")->enabled());  // the parked state wins over the allow-list
    EXPECT_FALSE(at("unknown")->enabled());
    EXPECT_TRUE(at("child")->enabled());
    EXPECT_TRUE(model->parkedStates().count("parked"));
    EXPECT_TRUE(logs.contains("Bundle listed is whitelisted, defaults to enabled"));
    EXPECT_TRUE(logs.contains("Bundle unknown is a root level bundle, setting hard default to block"));

    keys::defaultForUnknownApps().write(1);
    settle();
    enter("later");
    EXPECT_TRUE(at("later")->enabled());
    EXPECT_TRUE(logs.contains("Bundle later is a root level bundle, setting hard default to allow"));
}

TEST_F(PresentationModelUpdatesTest, ParkedStatesApplyToTheTreeAndNeverBlockTheSystemGroups) {
    enter("app");
    enter("kestovar.group.System");
    queue->sync([&] {
        model->bundleMap.at("app")->setEnabledByUser(true);
        model->setParkedStates({{"app", ExtendedAppState{"App", "", false, "/apps/app", true, false}},
                                {"kestovar.group.System", ExtendedAppState{"System", "", false, "", true, false}},
                                {"absent", ExtendedAppState{"Absent", "", false, "", true, false}}});
        EXPECT_FALSE(model->bundleMap.at("app")->enabled());
        EXPECT_FALSE(model->bundleMap.at("app")->userTouched());
        EXPECT_TRUE(model->bundleMap.at("kestovar.group.System")->enabled());
        EXPECT_EQ(model->parkedStates().size(), 1u);
        EXPECT_TRUE(model->parkedStates().count("absent"));
        const auto states = model->collectExtendedAppStates();
        EXPECT_EQ(states.at("app"), (ExtendedAppState{"Name app", "", false, "/apps/app", false, false}));
    });
}

// Settings are written by other threads too (scripting, other processes): their
// effect used to be applied on the writer's thread, racing the tree's own work.
TEST_F(PresentationModelUpdatesTest, SettingsWrittenOnAnotherThreadReachTheModelOnItsQueue) {
    auto main = DispatchQueue::main();
    main->drain();
    model = PresentationAppTreeModel::make(main, std::make_shared<PresentationRootBundle>());
    ASSERT_FALSE(model->showLocalTraffic());
    std::thread writer([] {
        keys::showLocalTraffic().write(true);
        keys::defaultForUnknownApps().write(1);
        keys::applicationSorting().write(AppSortOrder::name);
        keys::privateMode().write(true);
    });
    writer.join();
    EXPECT_FALSE(model->showLocalTraffic());  // nothing yet: the main queue has not run
    EXPECT_EQ(model->defaultUnknownVerdict(), FlowVerdict::block);
    EXPECT_EQ(model->bundleSortOrder(), AppSortOrder::dataUsage);
    EXPECT_FALSE(model->privateMode());
    main->drain();
    EXPECT_TRUE(model->showLocalTraffic());
    EXPECT_EQ(model->defaultUnknownVerdict(), FlowVerdict::allow);
    EXPECT_EQ(model->bundleSortOrder(), AppSortOrder::name);
    EXPECT_TRUE(model->privateMode());
    model.reset();
    main->drain();
}

TEST_F(PresentationModelUpdatesTest, FilterModesDecideTheRulesSentForTheWholeTree) {
    std::vector<std::map<std::string, std::size_t>> sent;
    model->setRuleSetSender([&](const auto& sets) {
        std::map<std::string, std::size_t> counts;
        for (const auto& [key, rules] : sets) counts[key] = rules.size();
        sent.push_back(counts);
        return true;
    });
    enter("app");  // blocked by default
    settle();
    sent.clear();
    queue->sync([&] {
        model->setFilterMode(FilterMode::lockdown);
        model->setFilterMode(FilterMode::lockdown);  // no change: nothing sent
        model->bundleMap.at("app")->setEnabledByUser(true);
    });
    settle();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (std::map<std::string, std::size_t>{{"__RootBundle", 1}, {"app", 0}}));
    queue->sync([&] { model->setFilterMode(FilterMode::normal); });
    settle();
    EXPECT_EQ(sent.back(), (std::map<std::string, std::size_t>{{"__RootBundle", 0}, {"app", 0}}));
    EXPECT_TRUE(logs.contains("Synching lockdown filter rules"));
    EXPECT_EQ(logs.count("Synching lockdown filter rules"), 1u);
}

TEST_F(PresentationModelUpdatesTest, ASummaryNamesTheTopLevelParent) {
    enter("app");
    enter("helper", "app");
    enter("deep", "helper");
    std::vector<std::optional<std::string>> answer;
    auto record = [&](auto a, auto b, auto c, auto d) { answer = {a, b, c, d}; };
    model->bundleSummary("deep", record);
    settle();
    EXPECT_EQ(answer, (std::vector<std::optional<std::string>>{"Name deep", "", "Name app", ""}));
    model->bundleSummary("app", record);
    settle();
    EXPECT_EQ(answer, (std::vector<std::optional<std::string>>{"Name app", "", std::nullopt, std::nullopt}));
    model->bundleSummary("missing", record);
    settle();
    EXPECT_EQ(answer, (std::vector<std::optional<std::string>>(4, std::nullopt)));
    model->setBundleEnabled("missing", true);
    settle();
    EXPECT_TRUE(logs.contains("No bundle with id missing, ignoring action"));
}

}  // namespace
}  // namespace kestovar

namespace kestovar {
namespace {

class PresentationModelServicesTest : public test::PresentationModelFixture {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Date::sinceReferenceDate(5000));
    void SetUp() override {
        queue->setClock(clock);
        model = PresentationAppTreeModel::make(queue, std::make_shared<PresentationRootBundle>());
        send(Op::new_, XPCPayload::appBundle("__RootBundle", bundle("app")));
    }
};

TEST_F(PresentationModelServicesTest, TheHourlyCleanupFoldsSmallDomainsOfEveryBundle) {
    auto app = queue->syncResult([&] { return model->bundleMap.at("app"); });
    queue->sync([&] {
        for (int i = 0; i < 60; ++i)
            app->addStatisticsDelta("site" + std::to_string(i) + ".com", FlowTrafficClass::remote,
                                    StatisticsDelta({10, 0, 0, 0, 5000}), true);
    });
    clock->advance(3599);
    settle();
    EXPECT_EQ(queue->syncResult([&] { return app->statistics().perDomainRemote().size(); }), 60u);
    clock->advance(1);
    settle();
    queue->sync([&] {
        ASSERT_EQ(app->statistics().perDomainRemote().size(), 1u);  // all small: folded into "Other"
        EXPECT_EQ(app->statistics().perDomainRemote().at(std::nullopt)->statistics().input, 600);
        EXPECT_EQ(model->root->statistics().perDomainRemote().size(), 1u);
    });
}

// The hourly cleanup walks every table of the tree; in one go it held the
// model queue for up to 120 ms. In slices, work queued meanwhile runs between them.
TEST_F(PresentationModelServicesTest, TheHourlyCleanupLetsOtherWorkRunBetweenItsSlices) {
    constexpr int bundles = 40;
    constexpr int domainsEach = 120;  // 4,800 entries: more than two slices
    for (int b = 0; b < bundles; ++b) send(Op::new_, XPCPayload::appBundle("__RootBundle", bundle("b" + std::to_string(b))));
    queue->sync([&] {
        for (int b = 0; b < bundles; ++b)
            for (int d = 0; d < domainsEach; ++d)
                model->bundleMap.at("b" + std::to_string(b))
                    ->addStatisticsDelta("site" + std::to_string(d) + ".com", FlowTrafficClass::remote,
                                         StatisticsDelta({10, 0, 0, 0, 5000}), true);
    });
    const auto uncleaned = [&] {
        int count = 0;
        for (int b = 0; b < bundles; ++b)
            if (model->bundleMap.at("b" + std::to_string(b))->statistics().perDomainRemote().size() > 1) ++count;
        return count;
    };
    // The queue is held while the timer's handler (the first slice) and a piece
    // of other work are queued, in that order; the second slice comes after it.
    std::promise<void> hold;
    queue->async([held = hold.get_future().share()] { held.wait(); });
    clock->advance(3600);
    std::promise<int> between;
    queue->async([&] { between.set_value(uncleaned()); });
    hold.set_value();
    const int uncleanedBetween = between.get_future().get();
    EXPECT_GT(uncleanedBetween, 0) << "the cleanup held the queue until it was done";
    EXPECT_LT(uncleanedBetween, bundles) << "the first slice cleaned nothing";
    settle();
    for (int i = 0; i < bundles && queue->syncResult(uncleaned) > 0; ++i) settle();
    EXPECT_EQ(queue->syncResult(uncleaned), 0);
    queue->sync([&] {
        const auto& other = model->bundleMap.at("b7")->statistics().perDomainRemote().at(std::nullopt);
        EXPECT_EQ(other->statistics().input, 10 * domainsEach);
        EXPECT_EQ(model->root->statistics().perDomainRemote().size(), 1u);
    });
}

TEST_F(PresentationModelServicesTest, APresentedBundleShowsItsTotalsWhenTheVisibleItemsAreRefreshed) {
    auto app = queue->syncResult([&] { return model->bundleMap.at("app"); });
    queue->sync([&] {
        app->present();
        app->addStatisticsDelta("example.com", FlowTrafficClass::remote, StatisticsDelta({7, 3, 0, 0, 4990}), true);
        EXPECT_EQ(app->displayedTotalBytes(), 0);  // nothing published until the refresh
        model->uiUpdateQueue->setClock(clock);
        model->setPresented(true);  // presents the same bundle again: a full synchronisation
    });
    for (int i = 0; i < 4; ++i) {
        model->uiUpdateQueue->flush();
        queue->flush();
    }
    queue->sync([&] {
        model->setPresented(false);
        EXPECT_EQ(app->displayedTotalBytes(), 10);
        EXPECT_DOUBLE_EQ(app->timeIntervalSinceLastActivity(), 10);
        EXPECT_EQ(app->needsSync(), UISynchronizationType::none);
        ASSERT_EQ(app->remoteStatistics().size(), 1u);
        EXPECT_TRUE(model->visibilitySet()->count(AppTreeItem::domain(app->remoteStatistics()[0])));
    });
    EXPECT_TRUE(logs.contains("PresentationModel", "Presented item = Bundle app"));
}

TEST_F(PresentationModelServicesTest, DomainNamesAndFlowDescriptionsStayPrivateInTheLog) {
    auto flow = std::make_shared<PresentationFlow>(UUID::random());
    flow->setRemoteEndpoint(Endpoint(*IPAddress::fromString("203.0.113.9"), "secret.example", 443));
    flow->updateDomain();
    send(Op::delete_, XPCPayload::flow(1, flow));
    send(Op::new_, XPCPayload::appBundle("secret.example", bundle("other")));
    EXPECT_TRUE(logs.contains("Received delete for flow not in tree <private>"));
    for (const auto& message : logs.messages()) {
        EXPECT_EQ(message.find("secret.example"), std::string::npos) << message;
        EXPECT_EQ(message.find("203.0.113.9"), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace kestovar
