#pragma once
// Decides what happens to every socket flow. The provider hands it the
// platform's events; the master tree attributes the flows and queues the model
// changes; the engine evaluates the rules of the flow's bundle chain, records
// the verdict, removes blocked flows and sends the queued changes over the
// model-sync channel. It also applies the application's rule sets and
// re-evaluates live flows when rules or the global switches change.
//
// Queues: the provider's threads call handle(), which runs synchronously on
// the model queue; the engine queue only receives the application's messages;
// the service writes `enabled` and `fullLockdown` from its own queues.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "extension/model/AppTreeModelMaster.h"
#include "extension/model/AttributionSources.h"
#include "extension/model/FilterEvent.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/Log.h"
#include "platform/netext/FilterFlow.h"
#include "platform/netext/FilterProvider.h"
#include "shared/model/RuleMatch.h"
#include "shared/model/SerializedUpdate.h"

namespace kestovar {

class FilterEngine : public std::enable_shared_from_this<FilterEngine> {
  public:
    using Event = FilterEvent;
    // Where batches of pending changes go (the model-sync channel's send).
    using Sender = std::function<void(std::vector<EncodedUpdate>)>;

    // Makes the engine queue "local.kestovar.Filter.FilterEngineQueue", the model queue
    // "local.kestovar.Kestovar.FilterModelQueue", the root bundle and the master tree.
    static std::shared_ptr<FilterEngine> make(std::weak_ptr<NEFilterDataProvider> provider,
                                              AttributionSources sources = {}, Sender sender = {});
    ~FilterEngine();

    // Provider side, on the platform's threads. Waits for the model queue.
    FlowVerdict handle(Event event, const std::shared_ptr<NEFilterFlow>& flow,
                       std::optional<std::span<const std::uint8_t>> data, std::size_t offset,
                       std::optional<std::int64_t> inboundBytes, std::optional<std::int64_t> outboundBytes);
    // Queued on the model queue by the provider's report callback.
    void handleStatisticsReport(const std::shared_ptr<NEFilterSocketFlow>& socketFlow, std::int64_t inboundBytes,
                                std::int64_t outboundBytes);

    // The model-sync channel's message handler: hops to the engine queue.
    void receive(SerializedUpdate update);

    // On the model queue (callers put them there).
    FlowVerdict process(Event event, const std::shared_ptr<NEFilterSocketFlow>& socketFlow,
                        std::optional<std::span<const std::uint8_t>> data, std::optional<std::int64_t> inboundBytes,
                        std::optional<std::int64_t> outboundBytes);
    RuleMatch evaluate(const std::shared_ptr<BackendFlow>& flow) const;
    void flushPendingUpdates();
    void applyRuleSet(const XPCPayload::RuleSet& ruleSets);
    void reevaluatePendingRules(const std::shared_ptr<BackendAppBundle>& bundle);
    void reevaluateAllRules();
    void removeAllRules();
    void modelDump(const std::function<void(std::string)>& reply);

    // Releases every held flow with an allow verdict and stops collection.
    void stop();

    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }
    const std::shared_ptr<DispatchQueue>& modelQueue() const { return modelQueue_; }
    AppTreeModelMaster& model() { return *model_; }
    const std::shared_ptr<AppTreeModelMaster>& sharedModel() const { return model_; }

    // Written by the service's queues, read on the model queue.
    std::atomic<bool> fullLockdown{false};
    std::atomic<bool> enabled{false};

  private:
    FilterEngine(std::weak_ptr<NEFilterDataProvider> provider, AttributionSources sources, Sender sender);

    std::shared_ptr<DispatchQueue> queue_;
    std::shared_ptr<DispatchQueue> modelQueue_;
    std::shared_ptr<AppTreeModelMaster> model_;
    std::weak_ptr<NEFilterDataProvider> provider_;
    Logger log_{"FilterEngine"};
};

}  // namespace kestovar
