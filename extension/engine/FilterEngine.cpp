// The engine's event path: attribution in the tree, rule evaluation, verdicts.
#include "extension/engine/FilterEngine.h"

#include <typeinfo>
#include <utility>

#include "extension/model/RuleEvaluation.h"
#include "extension/model/TreeOperations.h"
#include "shared/model/RecyclingAllocator.h"
#include "platform/log/OutsideText.h"

namespace kestovar {

using Op = SerializedUpdate::UpdateType;

namespace {

bool isDnsPort(std::uint16_t port) { return port == 53 || port == 5353; }

// Changes a batch hands over at a time: few enough that their envelopes and frames
// are still in the cache when the sender takes them, and the flows they name when
// they go. The sender holds these parts back and writes them together.
constexpr std::size_t kEngineBatchPart = 32;
// Changes a batch gathers before the sender writes anyway: the application's view
// lags a long burst by no more than this.
constexpr std::size_t kEngineBatchedUpdatesLimit = 256;

}  // namespace

std::shared_ptr<FilterEngine> FilterEngine::make(std::weak_ptr<NEFilterDataProvider> provider,
                                                 AttributionSources sources, Sender sender) {
    std::shared_ptr<FilterEngine> engine(new FilterEngine(std::move(provider), std::move(sources)));
    // Everything the tree sends goes through here: a part of a batch is marked as one.
    if (sender)
        engine->model_->sender = [weak = std::weak_ptr<FilterEngine>(engine), send = std::move(sender)](
                                     EncodedUpdates updates) {
            const auto self = weak.lock();
            send(std::move(updates), self && self->sendingPart_);
        };
    engine->model_->flowRemoved = [weak = std::weak_ptr<FilterEngine>(engine)](const UUID& identifier) {
        if (auto self = weak.lock()) {
            self->socketFlows_.erase(identifier);
            if (self->dnsCache_) self->dnsCache_->flowClosed(identifier);
            self->lastForgotten_ = identifier;
        }
    };
    // A process that a later attribution moved may now be in a blocked bundle, or have left one.
    engine->model_->processMoved = [weak = std::weak_ptr<FilterEngine>(engine)](
                                       const std::shared_ptr<BackendAppProcess>& process) {
        if (auto self = weak.lock(); self && process) self->kernelPolicyProcessJoined(*process);
    };
    return engine;
}

FilterEngine::FilterEngine(std::weak_ptr<NEFilterDataProvider> provider, AttributionSources sources)
    : queue_(DispatchQueue::make("local.kestovar.Filter.FilterEngineQueue")),
      modelQueue_(DispatchQueue::make("local.kestovar.Kestovar.FilterModelQueue")),
      model_(std::make_shared<AppTreeModelMaster>(
          modelQueue_, std::make_shared<BackendAppBundle>("kestovar.group.rootBundle", "__RootBundle", "", nullptr),
          std::move(sources))),
      provider_(std::move(provider)) {
    log_.info("Initializing");
}

FilterEngine::~FilterEngine() = default;

void FilterEngine::setDnsCache(DnsCache* cache) {
    dnsCache_ = cache;
    if (!cache) {
        model_->dnsIngest = nullptr;
        return;
    }
    // A query is noted on the way out so that only its own answer names addresses.
    model_->dnsIngest = [cache](const UUID& flow, const std::vector<std::uint8_t>& bytes, bool isTCP,
                                bool outbound, bool multicast) {
        if (outbound)
            cache->noteQueries(flow, bytes, isTCP);
        else
            cache->ingest(flow, bytes, isTCP, multicast);
    };
}

void FilterEngine::setKernelPolicy(std::shared_ptr<KernelPolicy> policy, KernelPolicyFeed::Lookups lookups) {
    kernelPolicy_ = policy ? std::make_unique<KernelPolicyFeed>(std::move(policy), std::move(lookups)) : nullptr;
    updateKernelPolicy();
}

KernelPolicyFeed::Switches FilterEngine::kernelSwitches() const {
    return {enabled.load(std::memory_order_relaxed), fullLockdown.load(std::memory_order_relaxed)};
}

void FilterEngine::updateKernelPolicy() {
    if (kernelPolicy_) kernelPolicy_->update(*model_, kernelSwitches());
}

void FilterEngine::kernelPolicyProcessJoined(const BackendAppProcess& process) {
    if (kernelPolicy_) kernelPolicy_->processJoined(*model_, process, kernelSwitches());
}

void FilterEngine::setResolvers(std::set<IPAddress> resolvers) {
    dnsExemption_.setResolvers(std::move(resolvers));
}

void FilterEngine::setResolverConfiguration(std::filesystem::path resolvConf) {
    dnsExemption_.setPath(std::move(resolvConf));
}

FlowVerdict FilterEngine::handle(Event event, const std::shared_ptr<NEFilterFlow>& flow,
                                 std::optional<std::span<const std::uint8_t>> data, std::size_t /*offset*/,
                                 std::optional<std::int64_t> inboundBytes, std::optional<std::int64_t> outboundBytes) {
    // The socket flow class is final: comparing the dynamic type is all a cast would find out.
    if (!flow || typeid(*flow) != typeid(NEFilterSocketFlow)) return FlowVerdict::allow;
    const auto socketFlow = std::static_pointer_cast<NEFilterSocketFlow>(flow);
    // The event's changes leave in the same visit to the model queue: a flush
    // queued apart would hand every event to a worker a second time, which costs
    // more than the event itself. The work captures one pointer, so that the
    // queue's function wrapper holds it without an allocation.
    struct Call {
        FilterEngine& engine;
        Event event;
        const std::shared_ptr<NEFilterSocketFlow>& socketFlow;
        std::optional<std::span<const std::uint8_t>> data;
        std::optional<std::int64_t> inboundBytes;
        std::optional<std::int64_t> outboundBytes;
        FlowVerdict verdict = FlowVerdict::allow;
    } call{*this, event, socketFlow, data, inboundBytes, outboundBytes};
    modelQueue_->sync([call = &call] {
        call->verdict = call->engine.process(call->event, call->socketFlow, call->data, call->inboundBytes,
                                             call->outboundBytes);
        call->engine.flushUnlessBatched();
    });
    return call.verdict;
}

void FilterEngine::beginBatch() { openBatches_.fetch_add(1, std::memory_order_relaxed); }

void FilterEngine::endBatch() {
    // An end without its beginning (the engine came after the batch began) only sends.
    int open = openBatches_.load(std::memory_order_relaxed);
    while (open > 0 && !openBatches_.compare_exchange_weak(open, open - 1, std::memory_order_relaxed)) {
    }
    // Here when the model queue is idle (nothing to hand over, no worker woken); else
    // queued behind the events and reports still waiting, which may have gathered more.
    modelQueue_->runHereIfIdle([self = shared_from_this()] { self->flushPendingUpdates(); });
}

void FilterEngine::flushUnlessBatched() {
    if (openBatches_.load(std::memory_order_relaxed) == 0) {
        flushPendingUpdates();
        return;
    }
    const std::size_t pending = model_->pendingUpdates.size();
    if (pending < kEngineBatchPart) return;
    // Marked as a part unless the batch has gathered enough since the sender last wrote.
    sendingPart_ = heldChanges_ + pending < kEngineBatchedUpdatesLimit;
    heldChanges_ = sendingPart_ ? heldChanges_ + pending : 0;
    model_->sendPendingUpdates();
    sendingPart_ = false;
}

std::shared_ptr<PlatformSocketFlow> FilterEngine::viewOf(
    const std::shared_ptr<NEFilterSocketFlow>& socketFlow, bool relinkTreeFlow) {
    const UUID& identifier = socketFlow->identifier();
    auto& view = socketFlows_[identifier];
    if (view && view->isFor(socketFlow)) return view;
    view = makeRecycled<PlatformSocketFlow>(socketFlow);
    // A flow the tree still holds follows the platform's current flow.
    if (relinkTreeFlow)
        if (auto found = model_->flowMap.find(identifier); found != model_->flowMap.end())
            found->second->setSocketFlow(view);
    return view;
}

FlowVerdict FilterEngine::process(Event event, const std::shared_ptr<NEFilterSocketFlow>& socketFlow,
                                  std::optional<std::span<const std::uint8_t>> data,
                                  std::optional<std::int64_t> inboundBytes, std::optional<std::int64_t> outboundBytes) {
    // In a batch the list already holds earlier events' changes: a block drops only this event's.
    const std::size_t queuedBefore = model_->pendingUpdates.size();
    const std::uint64_t sendsBefore = model_->sentBatches;
    // The tree's handling of the event links its flow to the view: no look-up of the flow here.
    const auto view = viewOf(socketFlow, false);
    // Only answers on DNS flows are read by the tree: other data is not copied.
    std::optional<std::vector<std::uint8_t>> dnsData;
    if (data && (event == Event::inboundData || event == Event::outboundData) && model_->dnsIngest) {
        if (const auto remote = view->remoteEndpoint(); remote && isDnsPort(remote->port))
            dnsData.emplace(data->begin(), data->end());
    }
    const std::size_t processesBefore = model_->processMap.size();
    lastForgotten_.reset();
    const auto result = model_->handle(event, view, inboundBytes, outboundBytes, dnsData ? &*dnsData : nullptr);
    // A new process: the kernel learns its executable when its bundle is blocked or exempt.
    if (model_->processMap.size() > processesBefore && result.flow)
        if (const auto process = std::dynamic_pointer_cast<BackendAppProcess>(result.flow->process()))
            kernelPolicyProcessJoined(*process);
    // A flow the tree let go of at once was forgotten here too (flowRemoved), and is
    // not looked up again; one it keeps a while is forgotten now.
    if (event == Event::flowClosed && !(lastForgotten_ && *lastForgotten_ == view->identifier()) &&
        socketFlows_.erase(view->identifier()) && dnsCache_)
        dnsCache_->flowClosed(view->identifier());
    if (!result.flow) return FlowVerdict::allow;
    if (!result.needsEvaluation) return result.flow->verdict();

    // Lives as long as its envelope: recycled memory, like the envelope's.
    const auto match = makeRecycled<RuleMatch>(evaluate(result.flow));
    // The platform refused it: it was blocked, whatever the tree's rules say of it now.
    if (socketFlow->isRefusedAttempt()) match->verdict = FlowVerdict::block;
    const FlowVerdict verdict = match->verdict;
    model_->queueUpdate(Op::new_, XPCPayload::match(match));
    model_->setVerdict(verdict, result.flow);
    if (verdict == FlowVerdict::block && socketFlow->isRefusedAttempt()) {
        // Refused before anything left, and ended: listed as a blocked flow to its
        // destination, not removed (no close of it follows).
        model_->closeRefusedFlow(result.flow);
        return result.flow->verdict();
    }
    if (verdict == FlowVerdict::block) {
        const auto unlogged = blockLog_.refusedAt(modelQueue_->clock()->uptime());
        const bool logged = unlogged.has_value();
        if (logged && *unlogged > 0)
            log_.info("Removing blocked flow {} ({} other blocked flow(s) not logged since the last one)",
                      result.flow->description(), *unlogged);
        else if (logged)
            log_.info("Removing blocked flow {}", result.flow->description());
        model_->retireFlow(result.flow);
        const UUID& identifier = result.flow->identifier();
        const std::size_t ownFirst = model_->sentBatches == sendsBefore ? queuedBefore : 0;
        const std::size_t removed = model_->dropPendingFlowUpdates(identifier, ownFirst);
        if (logged) log_.info("Removed {} change(s) associated with flow {}", removed, identifier.uuidString());
    }
    return result.flow->verdict();
}

RuleMatch FilterEngine::evaluate(const std::shared_ptr<BackendFlow>& flow) const {
    RuleMatch result;
    const auto process = flow ? flow->process() : nullptr;
    if (!flow || !process) {
        log_.error("No flow or process, this should not happen. Flow={}, Process={}",
                   flow ? flow->description() : "nil", process ? process->description() : "nil");
        return result;
    }
    const auto parent = process->parentBundle();
    if (parent) result.bundleUniqueId = parent->uniqueKey();

    // DNS flows to this machine's resolvers are never decided by rules: the
    // provider keeps peeking them so that the DNS cache sees their answers.
    if (const auto& remote = flow->remoteEndpoint();
        remote && isDnsPort(remote->port()) && dnsExemption_.isExempt(*remote, *modelQueue_->clock()))
        return result;

    result.verdict = FlowVerdict::allow;
    if (!enabled.load(std::memory_order_relaxed)) return result;
    const bool lockdown = fullLockdown.load(std::memory_order_relaxed);
    // Looked up once, by the first rule with a domain list: every name the remote address was answered for.
    FlowHostNames hostNames(*flow, model_->sources.names.get());

    for (auto bundle = parent; bundle; bundle = bundle->parent()) {
        if (!lockdown && !bundle->allowsBlocking()) {
            log_.info("Parent bundle {} does not allow blocking, bypassing rule evaluation for process {}",
                      outside(bundle->uniqueKey()), process->description());
            result.matching.insert(MatchItem::hardwired);
            result.match = true;
            return result;
        }
        for (const auto& rule : bundle->rules()) {
            const RuleEvaluation evaluation = kestovar::evaluate(*rule, *flow, hostNames);
            if (!evaluation.match) continue;
            result.matching = evaluation.matching;
            result.domain = evaluation.domain;
            result.match = true;
            switch (rule->verdict()) {
                case RuleVerdict::needsMoreData:
                    break;
                case RuleVerdict::block:
                    result.verdict = FlowVerdict::block;
                    return result;
                case RuleVerdict::allow:
                    result.verdict = FlowVerdict::allow;
                    break;
                case RuleVerdict::allowQuick:
                    result.verdict = FlowVerdict::allow;
                    return result;
                default: {
                    const Logger merger("RuleMerger");
                    merger.info("FIXME: Rule evaluation {} not implemented", displayText(rule->verdict()));
                    break;
                }
            }
        }
    }
    return result;
}

NEFilterDataVerdict FilterEngine::dropWithReports() {
    auto verdict = NEFilterDataVerdict::dropVerdict();
    verdict.setShouldReport(true);
    verdict.setStatisticsReportFrequency(NEFilterReportFrequency::high);
    return verdict;
}

void FilterEngine::updatePlatformFlow(const std::shared_ptr<SocketFlowView>& view, const NEFilterDataVerdict& verdict) {
    const auto platform = platformFlowOf(view);
    const auto provider = provider_.lock();
    if (platform && provider) provider->updateFlow(platform, verdict, NETrafficDirection::any);
}

void FilterEngine::handleStatisticsReport(const std::shared_ptr<NEFilterSocketFlow>& socketFlow,
                                          std::int64_t inboundBytes, std::int64_t outboundBytes) {
    const auto view = viewOf(socketFlow);
    if (!model_->updateStatistics(*view, inboundBytes, outboundBytes)) {
        if (process(Event::newFlow, socketFlow, std::nullopt, std::nullopt, std::nullopt) == FlowVerdict::block) {
            log_.info("Blocking active (from report) flow {}", socketFlow->description());
            if (const auto provider = provider_.lock())
                provider->updateFlow(socketFlow, dropWithReports(), NETrafficDirection::any);
        } else {
            model_->updateStatistics(*view, inboundBytes, outboundBytes);
        }
    }
    flushUnlessBatched();
}

void FilterEngine::flushPendingUpdates() {
    // Parts handed over earlier go out with this send, or with an empty one when nothing is left.
    const bool partsHeld = std::exchange(heldChanges_, 0) > 0;
    if (!model_->pendingUpdates.empty())
        model_->sendPendingUpdates();
    else if (partsHeld && model_->sender)
        model_->sender(EncodedUpdates{});
}

}  // namespace kestovar
