// The tree keeps its shape whatever order of child changes it is given: a node
// has one parent, is listed exactly under the parent it links to, and no bundle
// becomes its own ancestor.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/Log.h"
#include "shared/model/AppTreeModel.h"
#include "tests/shared/model/ModelTestSupport.h"

namespace kestovar {
namespace {

using test::TestPresentationBundle;
using test::TestPresentationProcess;

using test::TestTreeModel;

class TreeShapeTest : public ::testing::Test {
protected:
    TreeShapeTest()
        : root(std::make_shared<TestPresentationBundle>("kestovar.group.rootBundle", "__RootBundle", "Root",
                                                        "", "", true, false)),
          model(DispatchQueue::make("local.kestovar.test.ShapeQueue"), root) {}

    // A bundle entered in the map and, when given a parent, linked under it.
    std::shared_ptr<TestPresentationBundle> bundle(const std::string& key,
                                                   const std::shared_ptr<TestPresentationBundle>& parent) {
        auto b =
            std::make_shared<TestPresentationBundle>("id." + key, key, key, "/apps/" + key, "", true, false);
        if (parent) {
            EXPECT_TRUE(parent->addChild(b));
        }
        model.bundleMap[key] = b;
        return b;
    }
    static std::shared_ptr<TestPresentationProcess> process(std::int32_t pid) {
        return std::make_shared<TestPresentationProcess>("/bin/p" + std::to_string(pid), pid);
    }
    // Every bundle reachable from the root, each with the key of the bundle it hangs under.
    std::vector<std::pair<std::string, std::string>> shape() const {
        std::vector<std::pair<std::string, std::string>> edges;
        TestTreeModel::visit(root, true, [&](const std::shared_ptr<TestPresentationBundle>& b) {
            edges.emplace_back(b->parent() ? b->parent()->uniqueKey() : "", b->uniqueKey());
        });
        std::sort(edges.begin(), edges.end());
        return edges;
    }
    // Every bundle's children link back to it, and every linked bundle is listed by its parent.
    void expectLinksAgree() const {
        for (const auto& [key, b] : model.bundleMap) {
            for (const auto& child : b->childrenBundles())
                EXPECT_EQ(child->parent(), b) << child->uniqueKey();
            for (const auto& p : b->childrenProcesses()) {
                EXPECT_EQ(p->parentBundle(), b) << p->pid();
            }
            if (auto parent = b->parent()) {
                auto held = parent->childrenBundles().find(b);
                ASSERT_NE(held, parent->childrenBundles().end()) << key;
                EXPECT_EQ(*held, b) << key;
            }
        }
    }

    LogCapture log;
    std::shared_ptr<TestPresentationBundle> root;
    TestTreeModel model;
};

TEST_F(TreeShapeTest, AddingAChildToAnotherParentMovesIt) {
    auto a = bundle("a", root);
    auto b = bundle("b", root);
    auto child = bundle("child", a);
    EXPECT_TRUE(b->addChild(child));
    EXPECT_EQ(child->parent(), b);
    EXPECT_TRUE(a->childrenBundles().empty());
    EXPECT_EQ(b->childrenBundles().size(), 1u);
    EXPECT_EQ(shape(), (std::vector<std::pair<std::string, std::string>>{
                           {"__RootBundle", "a"}, {"__RootBundle", "b"}, {"b", "child"}}));
    EXPECT_EQ(model.dump().find("|-child"), model.dump().rfind("|-child"));  // listed once
    expectLinksAgree();

    // Adding it where it already is changes nothing.
    EXPECT_TRUE(b->addChild(child));
    EXPECT_EQ(b->childrenBundles().size(), 1u);
    EXPECT_EQ(child->parent(), b);
}

TEST_F(TreeShapeTest, AddingAProcessToAnotherBundleMovesIt) {
    auto a = bundle("a", root);
    auto b = bundle("b", root);
    auto p = process(7);
    a->add(p);
    b->add(p);
    EXPECT_EQ(p->parentBundle(), b);
    EXPECT_TRUE(a->childrenProcesses().empty());
    EXPECT_EQ(b->childrenProcesses().size(), 1u);
    expectLinksAgree();
}

// Each case links a chain root > a > b > c, then asks `parent` to adopt `child`.
struct CycleCase {
    const char* name;
    const char* parent;
    const char* child;
};

TEST_F(TreeShapeTest, ABundleNeverBecomesItsOwnAncestor) {
    const CycleCase cases[] = {
        {"itself", "b", "b"},
        {"its parent", "b", "a"},
        {"an ancestor further up", "c", "a"},
        {"the root", "c", "__RootBundle"},
    };
    auto a = bundle("a", root);
    auto b = bundle("b", a);
    auto c = bundle("c", b);
    const std::string before = model.dump();
    const auto shapeBefore = shape();
    for (const auto& cycle : cases) {
        SCOPED_TRACE(cycle.name);
        log.clear();
        const auto parent = model.bundleMap.at(cycle.parent);
        const auto child = model.bundleMap.at(cycle.child);
        EXPECT_FALSE(parent->addChild(child));
        EXPECT_TRUE(log.contains("", std::string("AppBundle: Bundle ") + cycle.child +
                                         " cannot be added under " + cycle.parent +
                                         ", it would become its own ancestor"));
        EXPECT_EQ(model.dump(), before);
        EXPECT_EQ(shape(), shapeBefore);
    }
    // A different object with an ancestor's key is that ancestor too.
    auto copyOfA = std::make_shared<TestPresentationBundle>("id.a", "a", "a", "/apps/a", "", true, false);
    EXPECT_FALSE(c->addChild(copyOfA));
    EXPECT_FALSE(copyOfA->parent());
    EXPECT_EQ(model.dump(), before);
    expectLinksAgree();
}

TEST_F(TreeShapeTest, TheRootNeverGetsAParent) {
    auto orphan = bundle("orphan", nullptr);
    EXPECT_FALSE(model.attachBundle(root, orphan));
    EXPECT_FALSE(root->parent());
    EXPECT_TRUE(orphan->childrenBundles().empty());
    EXPECT_TRUE(log.contains("", "AppTreeModel: The root bundle cannot be added under orphan"));

    auto a = bundle("a", root);
    EXPECT_TRUE(model.attachBundle(a, orphan));
    EXPECT_EQ(a->parent(), orphan);
    EXPECT_TRUE(root->childrenBundles().empty());
}

// A second object with the key or pid of a held child: the held one keeps its place
// and its link; the second is not linked and stays wherever it was.
TEST_F(TreeShapeTest, ASecondChildWithAnExistingKeyOrPidIsNotLinked) {
    auto parent = bundle("parent", root);
    auto elsewhere = bundle("elsewhere", root);
    auto held = bundle("k", parent);
    auto twin = std::make_shared<TestPresentationBundle>("id.k", "k", "Twin", "/apps/k", "", true, false);
    EXPECT_FALSE(parent->addChild(twin));
    EXPECT_FALSE(twin->parent());
    EXPECT_EQ(*parent->childrenBundles().begin(), held);
    EXPECT_TRUE(log.contains("", "AppBundle: Bundle parent already has another child with the key k"));
    parent->removeChild(twin);  // not the held object: nothing leaves
    EXPECT_EQ(held->parent(), parent);
    EXPECT_EQ(parent->childrenBundles().size(), 1u);

    auto p = process(5);
    parent->add(p);
    auto samePid = process(5);
    elsewhere->add(samePid);
    parent->add(samePid);
    EXPECT_EQ(samePid->parentBundle(), elsewhere);
    EXPECT_EQ(elsewhere->childrenProcesses().size(), 1u);
    EXPECT_EQ(*parent->childrenProcesses().begin(), p);
    EXPECT_TRUE(log.contains("", "AppBundle: Bundle parent already has another process with the pid 5"));
    parent->remove(samePid);
    EXPECT_EQ(p->parentBundle(), parent);
    expectLinksAgree();
}

TEST_F(TreeShapeTest, AChildRemovedWithAllOthersCanBeAddedAgain) {
    auto a = bundle("a", root);
    auto p = process(3);
    root->add(p);
    root->removeAllChildren();
    EXPECT_EQ(a->parent(), root);  // removed children keep their own links
    EXPECT_TRUE(root->addChild(a));
    root->add(p);
    EXPECT_EQ(root->childrenBundles().size(), 1u);
    EXPECT_EQ(root->childrenProcesses().size(), 1u);
    expectLinksAgree();
}

}  // namespace
}  // namespace kestovar
