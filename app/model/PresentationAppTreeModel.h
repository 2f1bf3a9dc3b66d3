#pragma once
// The application's mirror of the extension's tree. Model-sync updates arrive
// from any thread through apply() and are applied one at a time, in arrival
// order, on the tree's queue (the main queue in the application).
#include <memory>

#include "app/model/ApplicationModelTypes.h"
#include "messaging/modelsync/ModelSyncModel.h"
#include "platform/log/Log.h"
#include "platform/reactive/Reactive.h"
#include "shared/model/AppTreeModel.h"
#include "shared/model/RuleMatch.h"
#include "shared/model/SerializedUpdate.h"

namespace kestovar {

class PresentationAppTreeModel : public AppTreeModel<ApplicationModelTypes>,
                                 public ModelSyncModel,
                                 public std::enable_shared_from_this<PresentationAppTreeModel> {
public:
    PresentationAppTreeModel(std::shared_ptr<DispatchQueue> queue, std::shared_ptr<PresentationRootBundle> root);

    // The application's tree on the main queue with a new root. Decoding the messages
    // that feed it needs the application's node classes installed first
    // (installApplicationModelFactory, once at start).
    static std::shared_ptr<PresentationAppTreeModel> makeForApplication();

    // Hops to the tree's queue; never fails towards the caller.
    void apply(std::shared_ptr<const SerializedUpdate> update) override;
    AnyPublisher<bool> modelReady() const override { return modelReadySubject; }
    // Hops to the tree's queue; the tree is out of step until the next whole model.
    void channelLost() override;

    // Applies one update; on the tree's queue.
    void apply(const SerializedUpdate& update);

    // True once the extension reported a whole model; false while a full refresh is applied.
    CurrentValueSubject<bool> modelReadySubject{false};
    // Every bundle a new-bundle update entered into the tree.
    PassthroughSubject<std::shared_ptr<PresentationBundle>> newBundleSubject;
    // Every rule match with the verdict block.
    PassthroughSubject<std::shared_ptr<RuleMatch>> ruleMatchSubject;

private:
    void enterBundle(const XPCPayload::AppBundlePayload& payload);
    void reenterBundle(const std::shared_ptr<PresentationBundle>& present, const PresentationBundle& copy,
                       const std::string& parentKey);
    void enterProcess(const XPCPayload::AppProcessPayload& payload);
    void removeProcess(const XPCPayload::AppProcessPayload& payload);
    void enterFlow(const XPCPayload::FlowPayload& payload);
    void updateFlow(const XPCPayload::FlowPayload& payload);
    void removeFlow(const XPCPayload::FlowPayload& payload);
    void applyDelta(const XPCPayload::FlowStatisticsDeltaPayload& payload);
    void handleMatch(const XPCPayload::MatchPayload& payload);
    void startFullRefresh();
    void markInStep();
    void logMissingParent(const std::string& parentKey) const;

    Logger log_{"PresentationModel"};
};

}  // namespace kestovar
