/*
 * Builds a presentation tree with a status model over it and lets tests drive both by hand.
 * Applications go in through the tree's update path, traffic is booked directly on a bundle, and
 * filter and session changes go through the status model. The steps drain the queues with
 * processAll, so a test sees settled state. The lambdas given to the models append to the
 * fixture's vectors, where tests read what happened. The tree is made before the status model that
 * needs it and released after it.
 */
#include "tests/app/ui/usage/support/UsageTestModel.h"

#include "app/calendar/Calendar.h"
#include "shared/model/SerializedUpdate.h"

namespace kestovar::ui::test {

UsageModelFixture::UsageModelFixture() {
    processAll();
    presentation = PresentationAppTreeModel::make(main, std::make_shared<PresentationRootBundle>());
    presentation->setRuleSetSender([this](const PresentationAppTreeModel::RuleSets& sets) {
        // A key without a bundle in the tree is recorded with false, just like an application that
        // is disabled.
        for (const auto& [key, rules] : sets) {
            const auto b = presentation->bundleMap.find(key);
            ruleSets.emplace_back(key, b != presentation->bundleMap.end() && b->second->enabled());
        }
        return true;
    });
    UiStatusModel::Services services;
    // The reply is stored, not called, so the switch stays unanswered until a test runs the stored
    // completion itself.
    services.setFilter = [this](bool enable, ContentFilterClient::Completion<bool> reply) {
        filterCalls.push_back({enable, std::move(reply)});
    };
    services.connectionState = connection;
    services.calendar = Calendar::fixed("UTC");
    services.revealFile = [this](const std::string& path) { revealed.push_back(path); };
    uiModel = UiStatusModel::make(presentation, services);
    requestSink = uiModel->userActivationRequestPublisher().sink(
        [this](const UserActivationRequest& request) { requests.push_back(request); });
    processAll();
    requests.clear();  // the empty request every first subscriber gets
}

// The sender captures this, so it is taken off while the fixture still exists; a tree kept alive
// by another owner could otherwise call into destroyed vectors.
UsageModelFixture::~UsageModelFixture() {
    requestSink.cancel();
    if (presentation) {
        presentation->setPresented(false);
        presentation->setRuleSetSender(nullptr);
    }
    uiModel.reset();
    presentation.reset();
    processAll();
}

std::shared_ptr<PresentationBundle> UsageModelFixture::enter(const std::string& key, const std::string& name,
                                                             std::int64_t bytes) {
    auto b = std::make_shared<PresentationBundle>("org.example." + key, key, name, "/usr/bin/" + key, "", true, false);
    presentation->apply(std::make_shared<const SerializedUpdate>(SerializedUpdate::UpdateType::new_,
                                                                 XPCPayload::appBundle("__RootBundle", b)));
    processAll();
    // Zero bytes book nothing, so the application starts without traffic from here.
    if (bytes > 0) book(key, bytes);
    return bundle(key);
}

// The key must have been entered before: bundle() gives null for an unknown one and its result is
// used at once.
void UsageModelFixture::book(const std::string& key, std::int64_t bytes, const std::string& domain) {
    bundle(key)->addStatisticsDelta(domain, FlowTrafficClass::remote, StatisticsDelta({bytes, 0, 0, 0, 0}), true);
    processAll();
}

void UsageModelFixture::presentRoot() {
    presentation->setPresented(true);
    presentation->rootBundle()->present();
    advance(0.3);
}

void UsageModelFixture::deliverRefresh() {
    processAll();
    std::vector<AppTreeItem> items;
    for (const auto& [key, node] : presentation->bundleMap) {
        if (key == PresentationRootBundle::kUniqueKey) continue;
        node->setNeedsSync(UISynchronizationType::full, ItemPriority::base);
        items.push_back(AppTreeItem::bundle(node));
    }
    // The root is skipped in the loop above so that it goes into the batch once, after the
    // applications.
    const auto root = presentation->rootBundle();
    root->setNeedsSync(UISynchronizationType::full, ItemPriority::base);
    items.push_back(AppTreeItem::bundle(root));
    presentation->rebuildVisibilitySet();
    presentation->deliverBatch(items);
    processAll();
}

std::shared_ptr<PresentationBundle> UsageModelFixture::bundle(const std::string& key) const {
    const auto found = presentation->bundleMap.find(key);
    return found == presentation->bundleMap.end() ? nullptr : found->second;
}

std::vector<std::string> UsageModelFixture::sortedKeys() const {
    std::vector<std::string> keys;
    for (const auto& b : presentation->rootBundle()->sortedChildBundles()) keys.push_back(b->uniqueKey());
    return keys;
}

void UsageModelFixture::setFilterOn(bool on) {
    // A changed copy of the current status is handed back, so its other fields keep their values.
    ActivationStatus status = uiModel->activationStatus().get();
    status.globalFilter = on;
    uiModel->setActivationStatus(status);
    processAll();
}

void UsageModelFixture::setSessionMode(FilterMode mode) {
    SessionsStatus status = uiModel->sessionStatus().get();
    status.filterMode = mode;
    uiModel->setSessionStatus(status);
    processAll();
}

}  // namespace kestovar::ui::test
