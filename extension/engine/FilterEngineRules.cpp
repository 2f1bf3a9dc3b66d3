// The engine's rule sets from the application, re-evaluation of live flows and stopping.
#include "extension/engine/FilterEngine.h"
#include "extension/model/TreeOperations.h"
#include "platform/log/OutsideText.h"

namespace kestovar {

using Op = SerializedUpdate::UpdateType;

namespace {

// Running flows a rule change logs one by one; a line counts the rest, so that a
// rule over thousands of flows writes a few lines, not thousands.
constexpr std::size_t kBlockedFlowsLoggedPerRuleChange = 5;

}  // namespace

// Two hops: the engine queue sorts the message, the model queue applies the rules, because the
// tree is touched only there. Each hop holds the engine weakly, so a message still waiting does
// not keep it alive and does nothing once it is gone. Payloads other than rule sets and pings are
// ignored.
void FilterEngine::receive(SerializedUpdate update) {
    queue_->async([weak = weak_from_this(), update = std::move(update)] {
        auto self = weak.lock();
        if (!self) return;
        const auto& payload = update.payload();
        if (const auto* ruleSet = payload.get<XPCPayload::BundleRuleSetPayload>()) {
            self->modelQueue_->async([weak, ruleSets = ruleSet->ruleSets] {
                if (auto engine = weak.lock()) engine->applyRuleSet(ruleSets);
            });
        } else if (payload.kind() == XPCPayload::Kind::ping) {
            self->log_.info("Received UI ping");
        }
    });
}

void FilterEngine::applyRuleSet(const XPCPayload::RuleSet& ruleSets) {
    // Every set is stored before any flow is judged: evaluate() climbs from a flow's bundle to the
    // root and may meet rules from several of these keys.
    for (const auto& [key, rules] : ruleSets) model_->setRules(rules, key);
    // Rules of one bundle reach only flows at or below it, so a single key needs only that
    // subtree, and none when the tree has no such bundle. Any other number of keys starts at the
    // root.
    if (ruleSets.size() == 1) {
        if (const auto found = model_->bundleMap.find(ruleSets.begin()->first); found != model_->bundleMap.end())
            reevaluatePendingRules(found->second);
    } else {
        reevaluatePendingRules(model_->root);
    }
    updateKernelPolicy();
    // Queued after the verdict changes, so the application gets its own rule sets back behind
    // their effects.
    XPCPayload confirmation(XPCPayload::BundleRuleSetPayload{ruleSets});
    model_->queueUpdate(Op::update, std::move(confirmation));
    flushPendingUpdates();
}

// Appends the flows of the whole subtree, parents before children, without emptying the list
// first.
void FilterEngine::collectFlows(const std::shared_ptr<BackendAppBundle>& bundle,
                                std::vector<std::shared_ptr<BackendFlow>>& into) const {
    for (const auto& process : bundle->childrenProcesses()) {
        for (const auto& [identifier, flow] : process->flows()) into.push_back(std::static_pointer_cast<BackendFlow>(flow));
    }
    for (const auto& child : bundle->childrenBundles()) collectFlows(std::static_pointer_cast<BackendAppBundle>(child), into);
}

void FilterEngine::reevaluatePendingRules(const std::shared_ptr<BackendAppBundle>& bundle) {
    // One count runs through the whole recursion: with 12 flows blocked, 5 get their own lines and
    // the closing line reports 7.
    std::size_t blocked = 0;
    reevaluateMarkedBundles(bundle, blocked);
    if (blocked > kBlockedFlowsLoggedPerRuleChange)
        log_.info("Blocked and removed {} more active flow(s) without a line each",
                  blocked - kBlockedFlowsLoggedPerRuleChange);
}

// Searches downwards for marked bundles. A marked one is handled with everything beneath it, so
// the search stops there.
void FilterEngine::reevaluateMarkedBundles(const std::shared_ptr<BackendAppBundle>& bundle,
                                           std::size_t& blocked) {
    if (!bundle->evaluateRules) {
        const auto children = bundle->childrenBundles();
        for (const auto& child : children)
            reevaluateMarkedBundles(std::static_pointer_cast<BackendAppBundle>(child), blocked);
        return;
    }
    log_.info("Reevaluating pending rules for {}", outside(bundle->uniqueKey()));
    // The list shares ownership of its flows, so retiring one in the loop neither disturbs the
    // iteration nor frees a flow still in use.
    std::vector<std::shared_ptr<BackendFlow>> flows;
    collectFlows(bundle, flows);
    for (const auto& flow : flows) {
        // A refusal that has ended stays listed as what it was: a new rule does not undo it.
        if (flow->status() == FlowStatus::closed && flow->verdict() == FlowVerdict::block) continue;
        const auto match = std::make_shared<RuleMatch>(evaluate(flow));
        // Read before setVerdict() replaces it, as the comparison below needs the old value.
        const FlowVerdict previous = flow->verdict();
        model_->setVerdict(match->verdict, flow);  // queues the flow when its verdict changed
        if (match->verdict == previous) continue;
        model_->queueUpdate(Op::new_, XPCPayload::match(match));
        if (match->verdict != FlowVerdict::block) continue;
        const auto view = flow->socketFlow();
        // Without a platform flow there is nothing to drop: the new verdict and match are still
        // queued, but the flow is neither counted nor retired here.
        if (!platformFlowOf(view)) continue;
        const bool logged = blocked++ < kBlockedFlowsLoggedPerRuleChange;
        if (logged) log_.info("Blocking active flow {}", flow->description());
        updatePlatformFlow(view, dropWithReports());
        if (logged) log_.info("Removing blocked flow {}", flow->description());
        model_->retireFlow(flow);
    }
    clearEvaluationMarks(bundle, false);
}

void FilterEngine::reevaluateAllRules() {
    log_.info("Reevaluating all rules…");
    // Marking the root makes the pass collect every flow in the tree instead of looking for marked
    // bundles.
    model_->root->evaluateRules = true;
    reevaluatePendingRules(model_->root);
    updateKernelPolicy();
    flushPendingUpdates();
}

void FilterEngine::removeAllRules() {
    model_->removeAllRules();
    model_->root->evaluateRules = true;
    reevaluatePendingRules(model_->root);
    updateKernelPolicy();
    flushPendingUpdates();
}

// The reply is called before this returns, on the caller's queue, which has to be the model queue.
void FilterEngine::modelDump(const std::function<void(std::string)>& reply) { reply(model_->dump()); }

void FilterEngine::stop() {
    log_.info("Releasing all currently held flows");
    // Lets stop() be called from the model queue too: there the work runs directly instead of
    // waiting for the queue it occupies.
    const auto onModelQueue = [this](const std::function<void()>& work) {
        if (modelQueue_->isCurrent()) work();
        else modelQueue_->sync(work);
    };
    onModelQueue([this] {
        const auto held = model_->takeHeldSocketFlows();
        const auto provider = provider_.lock();
        int released = 0;
        for (const auto& view : held) {
            const auto platform = platformFlowOf(view);
            if (!platform) continue;
            ++released;
            if (provider) provider->updateFlow(platform, NEFilterDataVerdict::allowVerdict(), NETrafficDirection::any);
        }
        // Cleared after the held flows got their verdicts; a later event for a flow would make a
        // new view.
        socketFlows_.clear();
        log_.info("Released {} flow(s)", released);
    });
    log_.info("Stop");
    onModelQueue([this] { model_->stopGarbageCollection(); });
}

}  // namespace kestovar
