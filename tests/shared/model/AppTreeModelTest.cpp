/*
 * Exercises an app tree model built from test bundle, process and flow classes: its state when
 * new, wiping, the text dump, the depth-first walks and the hop onto its queue. The fixture makes
 * the queue and the root bundle first and hands both to the model. Its helpers hang nodes under a
 * parent and write bundles and processes straight into the model's maps, while flows are entered
 * by the tests. The dump draws on the tree links as well as the maps, so a node that sits in a map
 * without a parent still appears, under a heading of its own.
 */
#include <gtest/gtest.h>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "shared/model/AppTreeModel.h"
#include "tests/shared/model/ModelTestSupport.h"

namespace kestovar {
namespace {

using test::TestPresentationBundle;
using test::TestPresentationProcess;
using test::uuidFrom;

using test::TestTreeModel;

const std::string header = "======== AppTreeModel dump ========\n";
const std::string footer = "======== AppTreeModel dump end ========\n";

class AppTreeModelTest : public ::testing::Test {
protected:
    AppTreeModelTest()
        : queue(DispatchQueue::make("local.kestovar.test.TreeQueue")),
          root(std::make_shared<TestPresentationBundle>("kestovar.group.rootBundle", "__RootBundle", "Root",
                                                        "", "", true, false)),
          model(queue, root) {}

    // Key "a" gives the identifier "id.a" and the path "/apps/a". The map entry is made even when
    // the parent is null, which is how a test gets an orphan bundle.
    std::shared_ptr<TestPresentationBundle> bundle(const std::string& key, const std::string& name,
                                                   const std::shared_ptr<TestPresentationBundle>& parent) {
        auto b =
            std::make_shared<TestPresentationBundle>("id." + key, key, name, "/apps/" + key, "", true, false);
        if (parent) parent->addChild(b);
        model.bundleMap[key] = b;
        return b;
    }
    // The pid also names the program, so pid 20 runs "/bin/p20". As with bundles, a null parent
    // still leaves the process in the map.
    std::shared_ptr<TestPresentationProcess> process(std::int32_t pid,
                                                     const std::shared_ptr<TestPresentationBundle>& parent) {
        auto p = std::make_shared<TestPresentationProcess>("/bin/p" + std::to_string(pid), pid);
        if (parent) parent->add(p);
        model.processMap[pid] = p;
        return p;
    }
    // Unlike the other helpers this leaves the model alone; a test that wants the flow in flowMap
    // must enter it there.
    std::shared_ptr<test::TestPresentationFlow> flow(const char* id,
                                                     const std::shared_ptr<TestPresentationProcess>& owner) {
        auto f = std::make_shared<test::TestPresentationFlow>(uuidFrom(id));
        if (owner) owner->add(f);
        return f;
    }

    // Declared first, so it is in place before the root and the model are built. Time stands at 50
    // unless advanced, which is why the dumps read lastAct:0.00s.
    ScopedManualClock clock{Date::sinceReferenceDate(50)};
    std::shared_ptr<DispatchQueue> queue;
    std::shared_ptr<TestPresentationBundle> root;
    TestTreeModel model;
};

TEST_F(AppTreeModelTest, NewModelHoldsOnlyTheRoot) {
    ASSERT_EQ(model.bundleMap.size(), 1u);
    // The fixture does not register the root; the model's constructor enters it under its unique
    // key.
    EXPECT_EQ(model.bundleMap.at("__RootBundle"), root);
    EXPECT_TRUE(model.flowMap.empty());
    EXPECT_TRUE(model.processMap.empty());
    EXPECT_TRUE(model.domainListMap.empty());
    EXPECT_FALSE(model.timerSource);
    // The root gets no line of its own, so a tree without children is just header and footer.
    EXPECT_EQ(model.dump(), header + footer);
}

TEST_F(AppTreeModelTest, WipeLeavesOnlyTheRoot) {
    auto app = bundle("/opt/App.app", "App", root);
    process(10, root);
    auto owner = process(11, app);
    auto f = flow("E0000000-0000-0000-0000-000000000000", owner);
    model.flowMap[f->identifier()] = f;
    model.domainListMap[uuidFrom("00000000-0000-0000-0000-000000000001")] = std::make_shared<DomainList>(
        uuidFrom("00000000-0000-0000-0000-000000000001"), "l", std::set<std::string>{});
    // Compared as a difference, because building the tree may already have raised the counter.
    const int syncsBefore = root->displaySyncRequests;
    model.wipe();
    ASSERT_EQ(model.bundleMap.size(), 1u);
    EXPECT_EQ(model.bundleMap.at("__RootBundle"), root);
    EXPECT_TRUE(root->childrenBundles().empty());
    EXPECT_TRUE(root->childrenProcesses().empty());
    EXPECT_TRUE(model.flowMap.empty());
    EXPECT_TRUE(model.processMap.empty());
    EXPECT_TRUE(model.domainListMap.empty());
    EXPECT_EQ(root->displaySyncRequests, syncsBefore + 1);  // the program class's own clean-up ran
    // The local shared_ptr keeps the bundle alive after the model has dropped it.
    EXPECT_EQ(app->parent(), root);                         // removed nodes keep their links
    EXPECT_EQ(model.dump(), header + footer);
}

TEST_F(AppTreeModelTest, DumpOfASmallTree) {
    // Nodes are added out of order on purpose. The dump lists processes before bundles and sorts
    // pids as numbers: 20, 300, 1000, where text order would put 1000 first.
    auto zebra = bundle("/opt/zebra.app", "zebra", root);
    auto alpha = bundle("/opt/Alpha.app", "Alpha", root);
    bundle("/opt/Alpha.app/Helper.app", "Helper", alpha);
    process(1000, root);
    process(20, root);
    auto p300 = process(300, root);
    auto worker = process(7, alpha);
    auto f = flow("C0000000-0000-0000-0000-000000000000", worker);
    model.flowMap[f->identifier()] = f;
    (void)zebra;
    (void)p300;

    // Indentation grows by two spaces a level: 2 for Alpha, 4 for its process, 6 for this flow.
    // The two spaces after the verdict surround an empty domain.
    const std::string flowLine =
        "      |-<> C0000000-0000-0000-0000-000000000000 New Any ? <-> ? Needs more data  "
        "0 bytes/0 bytes 0 bytes/0 bytes lastAct:0.00s ago\n";
    EXPECT_EQ(model.dump(), header +
                                "  |-20 /bin/p20 0 flow(s)\n"
                                "  |-300 /bin/p300 0 flow(s)\n"
                                "  |-1000 /bin/p1000 0 flow(s)\n"
                                "  |-Alpha   id./opt/Alpha.app 1 process(es) 1 bundle(s)\n"
                                "    |-7 /bin/p7 1 flow(s)\n" +
                                flowLine +
                                "    |-Helper   id./opt/Alpha.app/Helper.app 0 process(es) 0 bundle(s)\n"
                                "  |-zebra   id./opt/zebra.app 0 process(es) 0 bundle(s)\n" +
                                footer);
}

TEST_F(AppTreeModelTest, DumpMarksOrphans) {
    bundle("/opt/Lost.app", "Lost", nullptr);
    process(5, nullptr);
    std::shared_ptr<test::TestPresentationFlow> stray;
    {
        // Only this local owns the process. The flow's link does not keep it alive, so leaving the
        // block turns the flow into an orphan.
        auto gone = std::make_shared<TestPresentationProcess>("/bin/gone", 9);
        stray = flow("D0000000-0000-0000-0000-000000000000", gone);
        EXPECT_TRUE(stray->process());
    }
    model.flowMap[stray->identifier()] = stray;
    // Orphans come as bundles, then processes, then flows, and an orphan flow is printed without
    // the tree prefix.
    EXPECT_EQ(model.dump(), header +
                                "BUNDLE WITHOUT PARENT (Should not exist)\n"
                                "|-Lost   id./opt/Lost.app 0 process(es) 0 bundle(s)\n"
                                "PROCESS WITHOUT PARENT (Should not exist)\n"
                                "|-5 /bin/p5 0 flow(s)\n"
                                "FLOW WITHOUT PARENT (Should not exist)\n"
                                "D0000000-0000-0000-0000-000000000000 New Any ? <-> ? Needs more data  "
                                "0 bytes/0 bytes 0 bytes/0 bytes lastAct:0.00s ago\n" +
                                footer);
}

TEST_F(AppTreeModelTest, WalksVisitBundlesDepthFirst) {
    auto a = bundle("a", "A", root);
    auto a1 = bundle("a1", "A1", a);
    bundle("a1x", "A1x", a1);
    process(1, a);

    std::vector<std::string> visited;
    // True leaves out the starting bundle, so the root's key is missing from the result.
    TestTreeModel::visit(root, true, [&](const std::shared_ptr<TestPresentationBundle>& b) {
        visited.push_back(b->uniqueKey());
    });
    EXPECT_EQ(visited, (std::vector<std::string>{"a", "a1", "a1x"}));

    // With false the starting bundle is included and comes first, ahead of its descendants.
    auto keys = TestTreeModel::collect<std::string>(
        a, false, [](const std::shared_ptr<TestPresentationBundle>& b) { return b->uniqueKey(); });
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "a1", "a1x"}));

    auto leaf = bundle("leaf", "Leaf", nullptr);
    // No children and the start left out, so nothing is collected.
    EXPECT_TRUE(TestTreeModel::collect<std::string>(leaf, true, [](const auto& b) {
                    return b->uniqueKey();
                }).empty());
}

TEST_F(AppTreeModelTest, PerformAsyncRunsOnTheTreeQueue) {
    bool onQueue = false;
    model.performAsync([&] { onQueue = queue->isCurrent(); });
    // The block writes to a local by reference, so the queue must be drained before onQueue is
    // read or goes out of scope.
    queue->flush();
    EXPECT_TRUE(onQueue);
}

}  // namespace
}  // namespace kestovar
