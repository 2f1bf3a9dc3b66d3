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
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "extension/engine/DnsExemption.h"
#include "extension/engine/KernelPolicyFeed.h"
#include "extension/engine/PlatformSocketFlow.h"
#include "extension/dns/DnsCache.h"
#include "extension/model/AppTreeModelMaster.h"
#include "extension/model/AttributionSources.h"
#include "shared/model/RecycledMap.h"
#include "extension/model/FilterEvent.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/Log.h"
#include "platform/log/RefusalRateLimit.h"
#include "platform/netext/FilterFlow.h"
#include "platform/netext/FilterProvider.h"
#include "shared/model/RuleMatch.h"
#include "shared/model/SerializedUpdate.h"

namespace kestovar {

class FilterEngine : public std::enable_shared_from_this<FilterEngine> {
  public:
    using Event = FilterEvent;
    // Where batches of pending changes go (the model-sync channel's send). With `more`,
    // further parts of the same batch follow: the sender may hold this part back until
    // a part without it comes, which always does (with no changes, if none are left).
    using Sender = std::function<void(EncodedUpdates updates, bool more)>;

    // Makes the engine queue "local.kestovar.Filter.FilterEngineQueue", the model queue
    // "local.kestovar.Kestovar.FilterModelQueue", the root bundle and the master tree.
    static std::shared_ptr<FilterEngine> make(std::weak_ptr<NEFilterDataProvider> provider,
                                              AttributionSources sources = {}, Sender sender = {});
    ~FilterEngine();

    // Provider side, on the platform's threads. Runs process() on the model queue
    // and sends the changes it queued before returning.
    FlowVerdict handle(Event event, const std::shared_ptr<NEFilterFlow>& flow,
                       std::optional<std::span<const std::uint8_t>> data, std::size_t offset,
                       std::optional<std::int64_t> inboundBytes, std::optional<std::int64_t> outboundBytes);
    // A source's batch of events (one look at its queue of events): while one is
    // open, handle() and statistics reports leave the changes they queued to
    // endBatch(), which sends them all at once, in order. Verdicts are answered per
    // event as before. Any thread; batches of several threads may overlap.
    void beginBatch();
    void endBatch();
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

    // Where the configured DNS resolvers are read (resolv.conf); on the model queue.
    void setResolverConfiguration(std::filesystem::path resolvConf);
    // The resolvers the flow source names (a scenario's network) in place of resolv.conf's; model queue.
    void setResolvers(std::set<IPAddress> resolvers);
    // Where queries and answers seen on DNS flows go; the cache outlives the engine.
    void setDnsCache(DnsCache* cache);
    // Where the rules the kernel can enforce alone go (the kernel flow source); on the model queue.
    void setKernelPolicy(std::shared_ptr<KernelPolicy> policy,
                         KernelPolicyFeed::Lookups lookups = KernelPolicyFeed::Lookups::system());
    // The platform flows the tree holds now (one view each); on the model queue.
    std::size_t liveSocketFlowCount() const { return socketFlows_.size(); }

    // Written by the service's queues, read on the model queue.
    std::atomic<bool> fullLockdown{false};
    std::atomic<bool> enabled{false};

  private:
    FilterEngine(std::weak_ptr<NEFilterDataProvider> provider, AttributionSources sources);

    // The tree's view of a platform flow: the one made before, or a new one, which the
    // tree's flow of that identifier is linked to unless the caller leaves that to the tree.
    std::shared_ptr<PlatformSocketFlow> viewOf(const std::shared_ptr<NEFilterSocketFlow>& socketFlow,
                                               bool relinkTreeFlow = true);
    // Gives a running flow a verdict through the provider, when both still exist.
    void updatePlatformFlow(const std::shared_ptr<SocketFlowView>& view, const NEFilterDataVerdict& verdict);
    void collectFlows(const std::shared_ptr<BackendAppBundle>& bundle,
                      std::vector<std::shared_ptr<BackendFlow>>& into) const;
    // reevaluatePendingRules below `bundle`; `blocked` counts the running flows it blocked,
    // of which only the first few are logged one by one.
    void reevaluateMarkedBundles(const std::shared_ptr<BackendAppBundle>& bundle, std::size_t& blocked);
    // The verdict that ends a running flow, with reports at the highest frequency.
    static NEFilterDataVerdict dropWithReports();
    KernelPolicyFeed::Switches kernelSwitches() const;
    // After an event on the model queue: sends now unless a batch is open; in a batch, hands
    // over what gathered as a part of it once a part's worth has.
    void flushUnlessBatched();
    // After rules or switches changed.
    void updateKernelPolicy();
    void kernelPolicyProcessJoined(const BackendAppProcess& process);

    std::shared_ptr<DispatchQueue> queue_;
    std::shared_ptr<DispatchQueue> modelQueue_;
    std::shared_ptr<AppTreeModelMaster> model_;
    std::weak_ptr<NEFilterDataProvider> provider_;
    // One view per platform flow in the tree, by identifier (model queue only).
    RecycledMap<UUID, std::shared_ptr<PlatformSocketFlow>> socketFlows_;
    // The last flow whose view flowRemoved forgot during the event being processed.
    std::optional<UUID> lastForgotten_;
    mutable DnsExemption dnsExemption_;
    Logger log_{"FilterEngine"};
    DnsCache* dnsCache_ = nullptr;
    std::unique_ptr<KernelPolicyFeed> kernelPolicy_;
    std::atomic<int> openBatches_{0};
    // Model queue only: a part of a batch is being handed over, and how many changes went
    // in parts since the sender last wrote.
    bool sendingPart_ = false;
    std::size_t heldChanges_ = 0;
    // Model queue only: blocked new flows are logged once a second with the count of the
    // others. A program hammering a blocked address would otherwise write two lines per
    // attempt, making a refusal cost several times an allowed flow.
    RefusalRateLimit blockLog_{std::chrono::seconds(1)};
};

}  // namespace kestovar
