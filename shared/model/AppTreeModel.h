#pragma once
// The tree of application bundles, processes and flows, with the maps that
// find any node by its key. Both programs derive their tree from it: the
// template argument names the program's node classes (see ModelTypes.h), so
// the maps hold and hand out those classes. Every read and change happens on
// `queue`.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/coding/UUID.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/Log.h"
#include "shared/model/AppBundle.h"
#include "shared/model/AppProcess.h"
#include "shared/model/DomainList.h"
#include "shared/model/Flow.h"
#include "shared/model/RecycledMap.h"

namespace kestovar {

class DispatchTimer;

// The text of a whole tree (see AppTreeModel::dump); the orphan lists are given in the order to print.
std::string dumpAppTree(const AppBundle& root, int level, const std::vector<const AppBundle*>& orphanBundles,
                        const std::vector<const AppProcess*>& orphanProcesses,
                        const std::vector<const Flow*>& orphanFlows);

template <class Types>
class AppTreeModel {
  public:
    using Bundle = typename Types::Bundle;
    using Process = typename Types::Process;
    using FlowType = typename Types::Flow;

    static constexpr const char* rootKey = "__RootBundle";

    // Empty maps and no timer; the root is entered under "__RootBundle".
    AppTreeModel(std::shared_ptr<DispatchQueue> queue, std::shared_ptr<Bundle> root)
        : queue(std::move(queue)), root(std::move(root)) {
        bundleMap.emplace(rootKey, this->root);
    }
    virtual ~AppTreeModel() = default;
    AppTreeModel(const AppTreeModel&) = delete;
    AppTreeModel& operator=(const AppTreeModel&) = delete;

    const std::shared_ptr<DispatchQueue> queue;
    const std::shared_ptr<Bundle> root;
    RecycledMap<UUID, std::shared_ptr<FlowType>> flowMap;
    std::unordered_map<std::string, std::shared_ptr<Bundle>> bundleMap;
    std::unordered_map<std::int32_t, std::shared_ptr<Process>> processMap;
    std::unordered_map<UUID, std::shared_ptr<DomainList>> domainListMap;
    // A timer the model owns (the extension's garbage collection); released with the model.
    std::shared_ptr<DispatchTimer> timerSource;

    // Runs `work` on the tree's queue, later.
    virtual void performAsync(std::function<void()> work) { queue->async(std::move(work)); }

    // Empties the four maps and the root's children, then enters the root again.
    // Removed nodes keep their own links; they are only no longer reachable.
    virtual void wipe() {
        flowMap.clear();
        processMap.clear();
        bundleMap.clear();
        domainListMap.clear();
        root->removeAllChildren();
        bundleMap.emplace(rootKey, root);
    }

    // Links `bundle` under `parent`, moving it from the parent it had, unless that
    // would change the tree's shape: the root never gets a parent and no bundle
    // becomes its own ancestor. A refusal is logged and changes nothing.
    bool attachBundle(const std::shared_ptr<Bundle>& bundle, const std::shared_ptr<Bundle>& parent) {
        if (bundle->uniqueKey() == root->uniqueKey()) {
            plainLog("AppTreeModel: The root bundle cannot be added under " + parent->uniqueKey());
            return false;
        }
        return parent->addChild(bundle);
    }

    // The whole tree as text: header line, the root's processes (by pid) and bundles
    // (by display name) at `level` + 2, then nodes found without a parent, then the
    // footer line. Changes nothing.
    std::string dump(int level = 0) const {
        std::vector<std::pair<std::string, const AppBundle*>> bundles;
        for (const auto& [key, bundle] : bundleMap) {
            if (!bundle->parent() && bundle->uniqueKey() != root->uniqueKey())
                bundles.emplace_back(key, bundle.get());
        }
        std::vector<std::pair<std::int32_t, const AppProcess*>> processes;
        for (const auto& [pid, process] : processMap) {
            if (!process->parentBundle()) processes.emplace_back(pid, process.get());
        }
        std::vector<std::pair<UUID, const Flow*>> flows;
        for (const auto& [id, flow] : flowMap) {
            if (!flow->process()) flows.emplace_back(id, flow.get());
        }
        return dumpAppTree(*root, level, sortedValues(bundles), sortedValues(processes), sortedValues(flows));
    }

    // Depth-first, pre-order over bundles only: `visitor` on `start` (unless `skipStart`),
    // then on each child's subtree, children in set order. A child of another class than
    // the program's bundle class (which a program's tree never holds) is passed over.
    static void visit(const std::shared_ptr<Bundle>& start, bool skipStart,
                      const std::function<void(const std::shared_ptr<Bundle>&)>& visitor) {
        if (!skipStart) visitor(start);
        for (const auto& child : start->childrenBundles()) {
            if (auto bundle = std::dynamic_pointer_cast<Bundle>(child)) visit(bundle, false, visitor);
        }
    }

    // The same walk, gathering the visitor's values in visiting order.
    template <class Result>
    static std::vector<Result> collect(const std::shared_ptr<Bundle>& start, bool skipStart,
                                       const std::function<Result(const std::shared_ptr<Bundle>&)>& visitor) {
        std::vector<Result> results;
        visit(start, skipStart,
              [&](const std::shared_ptr<Bundle>& bundle) { results.push_back(visitor(bundle)); });
        return results;
    }

  private:
    // Map order made repeatable: the orphans sorted by their keys.
    template <class Key, class Node>
    static std::vector<const Node*> sortedValues(std::vector<std::pair<Key, const Node*>>& entries) {
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<const Node*> nodes;
        nodes.reserve(entries.size());
        for (const auto& entry : entries) nodes.push_back(entry.second);
        return nodes;
    }
};

}  // namespace kestovar
