#include "app/model/PresentationAppTreeModel.h"

#include <algorithm>
#include <vector>

namespace kestovar {

using Kind = XPCPayload::Kind;
using Op = SerializedUpdate::UpdateType;

PresentationAppTreeModel::PresentationAppTreeModel(std::shared_ptr<DispatchQueue> queue,
                                                   std::shared_ptr<PresentationRootBundle> root)
    : AppTreeModel(std::move(queue), std::move(root)) {}

std::shared_ptr<PresentationAppTreeModel> PresentationAppTreeModel::makeForApplication() {
    return std::make_shared<PresentationAppTreeModel>(DispatchQueue::main(),
                                                      std::make_shared<PresentationRootBundle>());
}

void PresentationAppTreeModel::apply(std::shared_ptr<const SerializedUpdate> update) {
    if (!update) return;
    queue->async([self = shared_from_this(), update = std::move(update)] { self->apply(*update); });
}

void PresentationAppTreeModel::channelLost() {
    queue->async([self = shared_from_this()] {
        if (!self->modelReadySubject.value()) return;
        self->log_.info("Model-sync channel lost, no longer in step");
        self->modelReadySubject.send(false);
    });
}

void PresentationAppTreeModel::apply(const SerializedUpdate& update) {
    const XPCPayload& payload = update.payload();
    const Op op = update.operation();
    switch (payload.kind()) {
        case Kind::appBundle:
            if (op == Op::new_) enterBundle(*payload.get<XPCPayload::AppBundlePayload>());
            else if (op == Op::update) log_.error("Updates unsupported on AppBundle objects");
            else log_.error("Deletes unsupported on AppBundle objects");
            break;
        case Kind::appProcess:
            if (op == Op::new_) enterProcess(*payload.get<XPCPayload::AppProcessPayload>());
            else if (op == Op::update) log_.error("Updates unsupported on AppProcess objects");
            else removeProcess(*payload.get<XPCPayload::AppProcessPayload>());
            break;
        case Kind::flow:
            if (op == Op::new_) enterFlow(*payload.get<XPCPayload::FlowPayload>());
            else if (op == Op::update) updateFlow(*payload.get<XPCPayload::FlowPayload>());
            else removeFlow(*payload.get<XPCPayload::FlowPayload>());
            break;
        case Kind::flowStatisticsDelta:
            if (op == Op::update) applyDelta(*payload.get<XPCPayload::FlowStatisticsDeltaPayload>());
            else log_.error("Unsupported operation on flowStatisticsDelta");
            break;
        case Kind::bundleRuleSet:
            if (op != Op::update) log_.error("Operation not supported on bundleRuleSet: {}", updateTypeText(op));
            break;
        case Kind::match:
            handleMatch(*payload.get<XPCPayload::MatchPayload>());
            break;
        case Kind::empty:
            if (op == Op::delete_) startFullRefresh();
            break;
        case Kind::completed:
            markInStep();
            break;
        case Kind::ping:
        case Kind::unsupported:
            log_.info("Received unknown type");
            break;
    }
}

void PresentationAppTreeModel::logMissingParent(const std::string& parentKey) const {
    log_.error("Unable to find parent {} in bundle map", priv(parentKey));
    std::vector<std::string> keys;
    keys.reserve(bundleMap.size());
    for (const auto& entry : bundleMap) keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    std::string joined;
    for (const auto& key : keys) joined += (joined.empty() ? "" : "\n") + key;
    log_.error("Existing bundles:\n{}", priv(joined));
}

void PresentationAppTreeModel::enterBundle(const XPCPayload::AppBundlePayload& payload) {
    auto bundle = std::dynamic_pointer_cast<PresentationBundle>(payload.bundle);
    if (!bundle) {
        log_.error("Received a bundle of another class, dropped");
        return;
    }
    bundle->setModel(weak_from_this());
    if (!payload.parentUniqueKey) return;
    if (bundle->uniqueKey() == root->uniqueKey()) {
        log_.error("Bundle with the root's key dropped {}", bundle->description());
        return;
    }

    if (auto existing = bundleMap.find(bundle->uniqueKey()); existing != bundleMap.end()) {
        const auto present = existing->second;
        if (present->placeholder()) {
            present->update(*bundle);
            present->setPlaceholder(false);
            return;
        }
        log_.error("Bundle already in tree {}", bundle->description());
        reenterBundle(present, *bundle, *payload.parentUniqueKey);
        return;
    }
    if (auto parent = bundleMap.find(*payload.parentUniqueKey); parent != bundleMap.end()) {
        if (!attachBundle(bundle, parent->second)) return;
    } else {
        logMissingParent(*payload.parentUniqueKey);
    }
    bundleMap[bundle->uniqueKey()] = bundle;
    newBundleSubject.send(bundle);
}

// The node the tree holds stays (with its children and the application's state of it):
// it takes over the copy's fields and moves when the copy names another known parent.
void PresentationAppTreeModel::reenterBundle(const std::shared_ptr<PresentationBundle>& present,
                                             const PresentationBundle& copy, const std::string& parentKey) {
    auto parent = bundleMap.find(parentKey);
    if (parent == bundleMap.end()) {
        logMissingParent(parentKey);
    } else if (present->parent() != parent->second && !attachBundle(present, parent->second)) {
        log_.error("Bundle {} stays where it is, the move under {} was refused", present->description(),
                   parent->second->description());
        return;
    }
    present->update(copy);
    newBundleSubject.send(present);
}

void PresentationAppTreeModel::enterProcess(const XPCPayload::AppProcessPayload& payload) {
    auto process = std::dynamic_pointer_cast<PresentationProcess>(payload.process);
    if (!process) {
        log_.error("Received a process of another class, dropped");
        return;
    }
    process->setModel(weak_from_this());
    auto parent = payload.parentUniqueKey ? bundleMap.find(*payload.parentUniqueKey) : bundleMap.end();
    // A process announced again keeps the node that owns its flows; another parent moves it.
    auto stored = processMap.find(process->pid());
    if (stored != processMap.end()) {
        log_.error("Process already in tree {}", process->description());
        process = stored->second;
    }
    if (parent != bundleMap.end()) {
        parent->second->add(process);
    } else {
        log_.error("Missing parent unique key for new process {}", process->description());
    }
    processMap[process->pid()] = process;
}

void PresentationAppTreeModel::removeProcess(const XPCPayload::AppProcessPayload& payload) {
    auto stored = processMap.find(payload.process->pid());
    if (stored == processMap.end()) {
        log_.error("Received delete for process not in tree {}", payload.process->description());
        return;
    }
    auto process = stored->second;
    processMap.erase(stored);
    if (!payload.parentUniqueKey || !bundleMap.count(*payload.parentUniqueKey)) {
        log_.error("Missing parent unique key for deleting process");
    }
    // Out of the bundle that holds it, whatever the message named.
    if (auto owner = process->parentBundle()) owner->remove(process);
}

void PresentationAppTreeModel::enterFlow(const XPCPayload::FlowPayload& payload) {
    auto flow = std::dynamic_pointer_cast<PresentationFlow>(payload.flow);
    if (!flow) {
        log_.error("Received a flow of another class, dropped");
        return;
    }
    // A flow announced again replaces the one held, in its process too.
    if (auto stored = flowMap.find(flow->identifier()); stored != flowMap.end()) {
        if (auto owner = stored->second->process()) owner->remove(flow->identifier());
    }
    if (auto process = processMap.find(payload.parentPid); process != processMap.end()) process->second->add(flow);
    flowMap[flow->identifier()] = flow;
}

void PresentationAppTreeModel::updateFlow(const XPCPayload::FlowPayload& payload) {
    if (auto stored = flowMap.find(payload.flow->identifier()); stored != flowMap.end())
        stored->second->update(*payload.flow);
}

void PresentationAppTreeModel::removeFlow(const XPCPayload::FlowPayload& payload) {
    auto stored = flowMap.find(payload.flow->identifier());
    if (stored == flowMap.end()) {
        log_.error("Received delete for flow not in tree {}", payload.flow->description());
        return;
    }
    auto flow = stored->second;
    flowMap.erase(stored);
    if (auto process = flow->process()) process->remove(flow->identifier());
}

void PresentationAppTreeModel::applyDelta(const XPCPayload::FlowStatisticsDeltaPayload& payload) {
    if (!payload.delta) return;
    if (auto stored = flowMap.find(payload.flowId); stored != flowMap.end()) stored->second->apply(*payload.delta);
}

void PresentationAppTreeModel::handleMatch(const XPCPayload::MatchPayload& payload) {
    if (!payload.match || payload.match->verdict != FlowVerdict::block) return;
    ruleMatchSubject.send(payload.match);
}

void PresentationAppTreeModel::startFullRefresh() {
    log_.info("Wiping whole model");
    modelReadySubject.send(false);
    wipe();
}

void PresentationAppTreeModel::markInStep() {
    log_.info("Synchronized with backend");
    modelReadySubject.send(true);
    log_.info("Forcing initial UI sync");
}

}  // namespace kestovar
