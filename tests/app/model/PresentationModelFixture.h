#pragma once
// A presentation tree on a queue of its own, fed one update at a time. The
// settings it reads live in the test binary's temporary config folder.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/model/PresentationAppTreeModel.h"
#include "platform/log/Log.h"

namespace kestovar::test {

class PresentationModelFixture : public ::testing::Test {
protected:
    using Op = SerializedUpdate::UpdateType;

    std::shared_ptr<DispatchQueue> queue = DispatchQueue::make("test.model");
    std::shared_ptr<PresentationAppTreeModel> model =
        PresentationAppTreeModel::make(queue, std::make_shared<PresentationRootBundle>());
    LogCapture logs;

    // Rule syncs still queued after a test would call a sender whose captures
    // (the test's members or locals) are gone: the model lives on in its queued work.
    void TearDown() override {
        if (model) queue->sync([m = model] { m->setRuleSetSender(nullptr); });
    }

    // Applies one update and waits until the tree's queue has run it.
    void send(Op op, XPCPayload payload) {
        model->apply(std::make_shared<const SerializedUpdate>(op, std::move(payload)));
        queue->flush();
    }
    // Waits for work that queues more work on the tree's queue (rule syncs hop twice).
    void settle() {
        for (int i = 0; i < 4; ++i) queue->flush();
    }
    static std::shared_ptr<PresentationBundle> bundle(const std::string& key, const std::string& name = "") {
        return std::make_shared<PresentationBundle>("id." + key, key, name.empty() ? "Name " + key : name,
                                                    "/apps/" + key, "", true, false);
    }
};

}  // namespace kestovar::test
