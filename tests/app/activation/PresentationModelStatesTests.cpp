// The presentation model behind the controller's states target: states are
// collected from and applied to the live tree on the model's own queue.
#include <gtest/gtest.h>

#include "app/activation/PresentationModelStates.h"
#include "app/model/PresentationAppTreeModel.h"

namespace kestovar {
namespace {

// Drives a PresentationModelStates target against a real tree model on a dispatch queue. enter()
// puts applications into the tree as updates; the tests then collect states through the target or
// apply a loaded profile with it, and enabled() reads the outcome back on the queue. Target and
// helpers share the fixture's one model, so a change made through either is seen by both.
class ModelStates : public ::testing::Test {
protected:
    using Op = SerializedUpdate::UpdateType;

    void enter(const std::string& key) {
        auto bundle = std::make_shared<PresentationBundle>("id." + key, key, "Name " + key, "/apps/" + key, "", true,
                                                           false);
        // The flush lets the model's queued work finish, so the application is in the tree when
        // enter() returns.
        model->apply(std::make_shared<const SerializedUpdate>(Op::new_, XPCPayload::appBundle("__RootBundle", bundle)));
        queue->flush();
    }
    bool enabled(const std::string& key) {
        return queue->syncResult([&] { return model->bundleMap.at(key)->enabled(); });
    }

    // Members are built in declaration order: the model needs the queue and the target needs the
    // model, so this order must stay.
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::make("test.activation.model");
    std::shared_ptr<PresentationAppTreeModel> model =
        PresentationAppTreeModel::make(queue, std::make_shared<PresentationRootBundle>());
    PresentationModelStates target{model};
};

TEST_F(ModelStates, CollectsTheLiveTreeAndAppliesALoadedProfile) {
    enter("mail");
    enter("web");
    ApplicationStates live = target.collectApplicationStates();
    ASSERT_TRUE(live.count("mail"));
    ASSERT_TRUE(live.count("web"));
    EXPECT_EQ(live.at("mail").displayedName, "Name mail");

    ApplicationStates loaded = {{"mail", ExtendedAppState{"Mail", "", true, "/apps/mail", false, true}},
                                {"web", ExtendedAppState{"Web", "", false, "/apps/web", false, true}},
                                {"later", ExtendedAppState{"Later", "", false, "/apps/later", false, true}}};
    target.applyApplicationStates(loaded);
    EXPECT_TRUE(enabled("mail"));
    EXPECT_FALSE(enabled("web"));
    EXPECT_TRUE(queue->syncResult([&] { return model->parkedStates().count("later") == 1; }))
        << "an application not in the tree yet waits for it";
    EXPECT_FALSE(target.collectApplicationStates().at("web").enabled);
}

TEST_F(ModelStates, OnTheModelsOwnQueueItRunsInPlace) {
    enter("mail");
    // The collection is called from a block already on the model's queue. Were it to queue its
    // work and wait, the block would wait for itself and the test would hang rather than fail.
    const ApplicationStates live = queue->syncResult([&] { return target.collectApplicationStates(); });
    EXPECT_TRUE(live.count("mail"));
}

}  // namespace
}  // namespace kestovar
