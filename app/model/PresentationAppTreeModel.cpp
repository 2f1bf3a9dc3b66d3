#include "app/model/PresentationAppTreeModel.h"

#include <algorithm>
#include <vector>

#include "shared/model/ModelTypes.h"

namespace kestovar {

using Kind = XPCPayload::Kind;
using Op = SerializedUpdate::UpdateType;

PresentationAppTreeModel::PresentationAppTreeModel(std::shared_ptr<DispatchQueue> queue,
                                                   std::shared_ptr<PresentationRootBundle> root)
    : AppTreeModel(std::move(queue), std::move(root)) {}

std::shared_ptr<PresentationAppTreeModel> PresentationAppTreeModel::makeForApplication() {
    ModelFactory::install(ModelFactoryFor<ApplicationModelTypes>::shared());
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

    if (auto existing = bundleMap.find(bundle->uniqueKey()); existing != bundleMap.end()) {
        const auto& present = existing->second;
        if (present->placeholder()) {
            present->update(*bundle);
            present->setPlaceholder(false);
            return;
        }
        log_.error("Bundle already in tree {}", bundle->description());
    }
    if (auto parent = bundleMap.find(*payload.parentUniqueKey); parent != bundleMap.end()) {
        bundle->setParent(parent->second);
        parent->second->childrenBundles().insert(bundle);
    } else {
        logMissingParent(*payload.parentUniqueKey);
    }
    bundleMap[bundle->uniqueKey()] = bundle;
    newBundleSubject.send(bundle);
}

void PresentationAppTreeModel::enterProcess(const XPCPayload::AppProcessPayload& payload) {
    auto process = std::dynamic_pointer_cast<PresentationProcess>(payload.process);
    if (!process) {
        log_.error("Received a process of another class, dropped");
        return;
    }
    process->setModel(weak_from_this());
    if (processMap.count(process->pid())) log_.error("Process already in tree {}", process->description());
    auto parent = payload.parentUniqueKey ? bundleMap.find(*payload.parentUniqueKey) : bundleMap.end();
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
    auto parent = payload.parentUniqueKey ? bundleMap.find(*payload.parentUniqueKey) : bundleMap.end();
    if (parent != bundleMap.end()) {
        parent->second->remove(process);
    } else {
        log_.error("Missing parent unique key for deleting process");
    }
}

void PresentationAppTreeModel::enterFlow(const XPCPayload::FlowPayload& payload) {
    auto flow = std::dynamic_pointer_cast<PresentationFlow>(payload.flow);
    if (!flow) {
        log_.error("Received a flow of another class, dropped");
        return;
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
