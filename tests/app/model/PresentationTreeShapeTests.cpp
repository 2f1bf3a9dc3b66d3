// Updates whose parent keys come from the extension never bend the tree: a node
// announced again moves, a move that would make a cycle is refused and changes nothing.
#include "tests/app/model/PresentationModelFixture.h"

namespace kestovar {
namespace {

// Records the key of each bundle that newBundleSubject publishes, so a test can tell a publication
// from a silent update. Updates go in through send, and results are read back from the model.
class PresentationTreeShapeTest : public test::PresentationModelFixture {
protected:
    std::vector<std::string> published;
    // Declared after published, which its callback writes to: members are destroyed in reverse
    // order, so the subscription goes before the vector does.
    Cancellable subscription =
        model->newBundleSubject.sink([this](const auto& b) { published.push_back(b->uniqueKey()); });

    // The key doubles as the display name, so a later update with another name shows whether the
    // fields were taken over.
    void enter(const std::string& key, const std::string& parentKey) {
        send(Op::new_, XPCPayload::appBundle(parentKey, bundle(key, key)));
    }
    // Reads the map on the model's queue. An unknown key makes map.at throw, so a missing node
    // ends the test instead of giving a null pointer.
    std::shared_ptr<PresentationBundle> at(const std::string& key) {
        return queue->syncResult([&] { return model->bundleMap.at(key); });
    }
    std::string dump() {
        return queue->syncResult([&] { return model->dump(); });
    }
};

TEST_F(PresentationTreeShapeTest, ABundleAnnouncedUnderAnotherParentMovesThere) {
    enter("a", "__RootBundle");
    enter("b", "__RootBundle");
    enter("child", "a");
    send(Op::new_, XPCPayload::appProcess("child", std::make_shared<PresentationProcess>("/bin/c", 9)));
    const auto node = at("child");
    // Drops whatever the set-up published, so the list below holds what the move alone publishes.
    published.clear();

    send(Op::new_, XPCPayload::appBundle("b", bundle("child", "Renamed")));
    EXPECT_EQ(at("child"), node);  // the node keeps its children and state
    EXPECT_EQ(node->parent(), at("b"));
    EXPECT_TRUE(at("a")->childrenBundles().empty());
    EXPECT_EQ(node->displayName(), "Renamed");
    EXPECT_EQ(node->childrenProcesses().size(), 1u);
    // The move is published once, like a new bundle, although the node object is the old one.
    EXPECT_EQ(published, std::vector<std::string>{"child"});
    EXPECT_TRUE(logs.contains("PresentationModel", "Bundle already in tree Renamed id.child child"));
    const std::string text = dump();
    EXPECT_EQ(text.find("|-Renamed"), text.rfind("|-Renamed"));  // listed once
    EXPECT_EQ(text.find("WITHOUT PARENT"), std::string::npos);
}

struct RefusedMove {
    const char* name;
    const char* key;
    const char* parentKey;
};

TEST_F(PresentationTreeShapeTest, AMoveThatWouldMakeACycleIsRefused) {
    enter("a", "__RootBundle");
    enter("b", "a");
    enter("c", "b");
    const std::string before = dump();
    // The tree is a chain, a over b over c, so the new parent lies zero, one and two steps below
    // the node to be moved. Looking at the new parent's direct parent alone would miss the last
    // case, since c hangs under b.
    const RefusedMove cases[] = {
        {"under itself", "b", "b"},
        {"under its child", "a", "b"},
        {"under a grandchild", "a", "c"},
    };
    for (const auto& refused : cases) {
        SCOPED_TRACE(refused.name);
        // Each case starts with empty records; otherwise a message left by the case before could
        // satisfy the checks below.
        logs.clear();
        published.clear();
        // The name differs from the one held, so a refusal that came after the fields were copied
        // would show in the dump.
        send(Op::new_, XPCPayload::appBundle(refused.parentKey, bundle(refused.key, "Changed")));
        EXPECT_EQ(dump(), before);  // shape and fields as they were; the dump also ends
        EXPECT_TRUE(published.empty());
        EXPECT_TRUE(logs.contains(std::string("AppBundle: Bundle ") + refused.key +
                                  " cannot be added under " + refused.parentKey +
                                  ", it would become its own ancestor"));
        EXPECT_TRUE(logs.contains("PresentationModel", "the move under"));
    }
    // A walk from the root meets each of the three once, parent before child, so the links still
    // form the chain.
    std::vector<std::string> visited;
    PresentationAppTreeModel::visit(model->root, true,
                                    [&](const auto& b) { visited.push_back(b->uniqueKey()); });
    EXPECT_EQ(visited, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(PresentationTreeShapeTest, TheRootIsNeverMovedOrReplaced) {
    send(Op::new_, XPCPayload::appBundle("nowhere", bundle("orphan")));
    // Taken after the orphan was sent, so the comparison covers the next update alone.
    const std::string before = dump();
    // The root's key arrives as an ordinary bundle. Accepting it would hang the root under another
    // node or swap the object behind model->root.
    send(Op::new_, XPCPayload::appBundle("orphan", bundle("__RootBundle", "Impostor")));
    EXPECT_EQ(dump(), before);
    EXPECT_FALSE(model->root->parent());
    EXPECT_EQ(at("__RootBundle"), model->root);
    EXPECT_EQ(model->root->identifier(), "kestovar.group.rootBundle");
    EXPECT_TRUE(logs.contains("PresentationModel", "Bundle with the root's key dropped"));
}

TEST_F(PresentationTreeShapeTest, AnUnknownParentLeavesAKnownBundleWhereItIs) {
    enter("a", "__RootBundle");
    send(Op::new_, XPCPayload::appBundle("nowhere", bundle("a", "Renamed")));
    EXPECT_EQ(at("a")->parent(), model->root);
    // The unknown parent blocks the move but not the fields: the new name is still taken over.
    EXPECT_EQ(at("a")->displayName(), "Renamed");
    EXPECT_TRUE(logs.contains("PresentationModel", "Unable to find parent"));
}

TEST_F(PresentationTreeShapeTest, AProcessAnnouncedUnderAnotherBundleMovesWithItsFlows) {
    enter("a", "__RootBundle");
    enter("b", "__RootBundle");
    send(Op::new_, XPCPayload::appProcess("a", std::make_shared<PresentationProcess>("/bin/p", 7)));
    const UUID id = UUID::random();
    send(Op::new_, XPCPayload::flow(7, std::make_shared<PresentationFlow>(id)));
    // Kept to compare identity: the next update brings another object with pid 7, and the one in
    // the map has to stay.
    const auto process = queue->syncResult([&] { return model->processMap.at(7); });

    send(Op::new_, XPCPayload::appProcess("b", std::make_shared<PresentationProcess>("/bin/p", 7)));
    EXPECT_EQ(queue->syncResult([&] { return model->processMap.at(7); }), process);
    EXPECT_EQ(process->parentBundle(), at("b"));
    EXPECT_TRUE(at("a")->childrenProcesses().empty());
    // The flow hangs on the process object, so it moves along without an update of its own.
    EXPECT_EQ(process->flows().count(id), 1u);
    EXPECT_TRUE(logs.contains("PresentationModel", "Process already in tree 7 /bin/p"));

    // A delete that names another parent still takes it out of the bundle that holds it.
    send(Op::delete_, XPCPayload::appProcess("a", std::make_shared<PresentationProcess>("/bin/p", 7)));
    EXPECT_TRUE(at("b")->childrenProcesses().empty());
    EXPECT_FALSE(process->parentBundle());
    EXPECT_EQ(dump().find("|-7 /bin/p"), std::string::npos);
}

TEST_F(PresentationTreeShapeTest, AFlowAnnouncedAgainReplacesTheOneItsProcessHeld) {
    enter("a", "__RootBundle");
    send(Op::new_, XPCPayload::appProcess("a", std::make_shared<PresentationProcess>("/bin/p", 7)));
    send(Op::new_, XPCPayload::appProcess("a", std::make_shared<PresentationProcess>("/bin/q", 8)));
    const UUID id = UUID::random();
    auto first = std::make_shared<PresentationFlow>(id);
    send(Op::new_, XPCPayload::flow(7, first));
    auto second = std::make_shared<PresentationFlow>(id);
    send(Op::new_, XPCPayload::flow(8, second));
    // Unlike a bundle or process announced again, the flow object held before is not kept: the
    // second one with the same id takes its place, the first loses its process, and process 7 no
    // longer lists it.
    EXPECT_FALSE(first->process());
    EXPECT_EQ(second->process(), queue->syncResult([&] { return model->processMap.at(8); }));
    EXPECT_TRUE(queue->syncResult([&] { return model->processMap.at(7)->flows().empty(); }));

    // The delete carries a fresh object; its id is enough to find the flow that process 8 holds.
    send(Op::delete_, XPCPayload::flow(8, std::make_shared<PresentationFlow>(id)));
    EXPECT_TRUE(queue->syncResult([&] { return model->processMap.at(8)->flows().empty(); }));
    EXPECT_EQ(dump().find("|-<>"), std::string::npos);
}

}  // namespace
}  // namespace kestovar
