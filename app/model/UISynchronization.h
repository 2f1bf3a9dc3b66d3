#pragma once
// What the views are told about a node of the presentation tree: nodes never
// publish when they change; they mark how much of them needs refreshing and
// post themselves as an AppTreeItem, and the UI synchronisation refreshes them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "platform/reactive/Reactive.h"

namespace kestovar {

class PresentationBundle;
class PresentationProcess;
class PresentationFlow;
class PresentationDomain;

// Fired before a node's displayed values change; the value carries nothing.
using ChangePublisher = PassthroughSubject<bool>;

// In increasing order; a node's pending level only rises until it is refreshed.
enum class UISynchronizationType : std::uint8_t { none, shallow, full, fullWithVisibilitySetUpdate };

// One node as a value. Two items are equal when they name the same node: a bundle
// by unique key, a process by pid, a flow by identifier, a domain by id.
class AppTreeItem {
public:
    enum class Kind : std::uint8_t { bundle, process, flow, domain };

    static AppTreeItem bundle(std::shared_ptr<PresentationBundle> node);
    static AppTreeItem process(std::shared_ptr<PresentationProcess> node);
    static AppTreeItem flow(std::shared_ptr<PresentationFlow> node);
    static AppTreeItem domain(std::shared_ptr<PresentationDomain> node);

    Kind kind() const { return static_cast<Kind>(node_.index()); }
    std::shared_ptr<PresentationBundle> asBundle() const;
    std::shared_ptr<PresentationProcess> asProcess() const;
    std::shared_ptr<PresentationFlow> asFlow() const;
    std::shared_ptr<PresentationDomain> asDomain() const;

    // Publishes the node's pending values and clears its pending level.
    void synchronize() const;

    friend bool operator==(const AppTreeItem& a, const AppTreeItem& b);
    std::size_t hash() const;

private:
    using Node = std::variant<std::shared_ptr<PresentationBundle>, std::shared_ptr<PresentationProcess>,
                              std::shared_ptr<PresentationFlow>, std::shared_ptr<PresentationDomain>>;
    explicit AppTreeItem(Node node) : node_(std::move(node)) {}
    Node node_;
};

}  // namespace kestovar

template <>
struct std::hash<kestovar::AppTreeItem> {
    std::size_t operator()(const kestovar::AppTreeItem& item) const { return item.hash(); }
};
