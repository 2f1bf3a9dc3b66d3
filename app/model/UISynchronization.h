#pragma once
// What the views are told about a node of the presentation tree: nodes never
// publish when they change; they mark how much of them needs refreshing and
// post themselves as an AppTreeItem, and the UI synchronisation refreshes them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/coding/UUID.h"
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

// The level of a raw value 0...3; none for any other value.
std::optional<UISynchronizationType> uiSynchronizationType(int rawValue);

// One node as a value. Two items are equal when they name the same node: a bundle
// by unique key, a process by pid, a flow by identifier, a domain by id. The
// identity is taken when the item is made (on the model queue), so the throttle
// on the UI queue compares and hashes items without reading the nodes.
class AppTreeItem {
public:
    enum class Kind : std::uint8_t { bundle, process, flow, domain, dummy };

    static AppTreeItem bundle(std::shared_ptr<PresentationBundle> node);
    static AppTreeItem process(std::shared_ptr<PresentationProcess> node);
    static AppTreeItem flow(std::shared_ptr<PresentationFlow> node);
    static AppTreeItem domain(std::shared_ptr<PresentationDomain> node);
    // The item every synchronisation posts to flush the throttle; refreshes nothing.
    static AppTreeItem dummy();

    Kind kind() const { return static_cast<Kind>(node_.index()); }
    std::shared_ptr<PresentationBundle> asBundle() const;
    std::shared_ptr<PresentationProcess> asProcess() const;
    std::shared_ptr<PresentationFlow> asFlow() const;
    std::shared_ptr<PresentationDomain> asDomain() const;

    // Publishes the node's pending values and clears its pending level.
    void synchronize() const;
    // "Bundle <key>", "Process <pid>", "Flow <uuid>", "Domain <name or Other>", "Dummy sync element".
    std::string description() const;

    friend bool operator==(const AppTreeItem& a, const AppTreeItem& b) {
        return a.node_.index() == b.node_.index() && a.key_ == b.key_;
    }
    std::size_t hash() const { return hash_; }

private:
    using Node = std::variant<std::shared_ptr<PresentationBundle>, std::shared_ptr<PresentationProcess>,
                              std::shared_ptr<PresentationFlow>, std::shared_ptr<PresentationDomain>, std::monostate>;
    using Key = std::variant<std::monostate, std::string, std::int32_t, UUID>;
    AppTreeItem(Node node, Key key);
    Node node_;
    Key key_;
    std::size_t hash_ = 0;
};

}  // namespace kestovar

template <>
struct std::hash<kestovar::AppTreeItem> {
    std::size_t operator()(const kestovar::AppTreeItem& item) const { return item.hash(); }
};
