// Queuing encoded changes, sending them, and the full snapshot of the tree.
#include <algorithm>

#include "extension/model/AppTreeModelMaster.h"
#include "messaging/coder/XPCFrameEncoder.h"

namespace kestovar {

using Op = SerializedUpdate::UpdateType;

void AppTreeModelMaster::queueUpdate(Op operation, XPCPayload&& payload) {
    auto snapshot = SerializedUpdate::encodeMessage(operation, std::move(payload),
                                                    [](const SerializedUpdate& u) { return EncodedFrame::of(u); });
    if (snapshot) pendingUpdates.push_back(std::move(*snapshot));
}

void AppTreeModelMaster::sendPendingUpdates() {
    if (pendingUpdates.empty()) return;
    EncodedUpdates batch;
    batch.swap(pendingUpdates);
    ++sentBatches;
    // A new flow queues a few changes: room for them without regrowing, in the
    // block the last batch gave back when the sender let it go. A source's batch
    // of events gathers hundreds: room for as many as the last one held, or the
    // list would grow (and move every change queued) five times a batch.
    pendingUpdates.reserve(std::max(kPendingUpdatesReserve, batch.size()));
    if (sender) sender(std::move(batch));
}

std::size_t AppTreeModelMaster::dropPendingFlowUpdates(const UUID& identifier, std::size_t from) {
    const auto concerns = [&identifier](const EncodedUpdate& u) {
        const auto& payload = u.volatileUpdate->payload();
        if (const auto* flow = payload.get<XPCPayload::FlowPayload>()) return flow->flow && flow->flow->identifier() == identifier;
        if (const auto* delta = payload.get<XPCPayload::FlowStatisticsDeltaPayload>()) return delta->flowId == identifier;
        return false;
    };
    if (from >= pendingUpdates.size()) return 0;
    const auto begin = pendingUpdates.begin() + static_cast<std::ptrdiff_t>(from);
    const auto kept = std::remove_if(begin, pendingUpdates.end(), concerns);
    const auto removed = static_cast<std::size_t>(pendingUpdates.end() - kept);
    pendingUpdates.erase(kept, pendingUpdates.end());
    return removed;
}

void AppTreeModelMaster::emitBundleTree(const std::shared_ptr<BackendAppBundle>& bundle) {
    visit(bundle, false, [this](const std::shared_ptr<BackendAppBundle>& b) {
        const auto parent = b->parent();
        queueUpdate(Op::new_,
                    XPCPayload::appBundle(parent ? std::optional<std::string>(parent->uniqueKey()) : std::nullopt, b));
        queueUpdate(Op::update, XPCPayload::bundleRuleSet({{b->uniqueKey(), transports(b->rules())}}));
    });
}

void AppTreeModelMaster::fullModelRefresh() {
    queueUpdate(Op::delete_, XPCPayload::empty());
    emitBundleTree(root);
    for (const auto& [pid, process] : processMap) {
        const auto owner = process->parentBundle();
        queueUpdate(Op::new_, XPCPayload::appProcess(
                                  owner ? std::optional<std::string>(owner->uniqueKey()) : std::nullopt, process));
    }
    for (const auto& [identifier, flow] : flowMap) queueFlow(Op::new_, flow);
    queueUpdate(Op::new_, XPCPayload::completed());
    sendPendingUpdates();
}

}  // namespace kestovar
