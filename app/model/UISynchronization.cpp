/*
 * Wraps the nodes of the presentation tree as values that carry their identity and a hash computed
 * once, and refreshes the wrapped node on request. The factories read a node's key while building
 * the item, so comparing and hashing later touch no node. synchronize picks the refresh by kind:
 * the bundle steps are spelled out here, while the other nodes do their own.
 */
#include "app/model/UISynchronization.h"

#include "app/model/PresentationBundle.h"
#include "app/model/PresentationDomain.h"
#include "app/model/PresentationFlow.h"
#include "app/model/PresentationProcess.h"

namespace kestovar {

std::optional<UISynchronizationType> uiSynchronizationType(int rawValue) {
    // The cast below would accept any number, so the range is checked first: 3 gives
    // fullWithVisibilitySetUpdate, while 4 and -1 give none.
    if (rawValue < 0 || rawValue > 3) return std::nullopt;
    return static_cast<UISynchronizationType>(rawValue);
}

AppTreeItem::AppTreeItem(Node node, Key key) : node_(std::move(node)), key_(std::move(key)) {
    std::size_t seed = std::visit(
        [](const auto& k) -> std::size_t {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, std::monostate>) return 0;
            else return std::hash<K>()(k);
        },
        key_);
    // The kind's index is mixed in, so the same key value under two kinds usually hashes apart.
    // Equal items share index and key and therefore hash alike, as unordered containers require.
    hash_ = seed ^ (node_.index() + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

AppTreeItem AppTreeItem::bundle(std::shared_ptr<PresentationBundle> node) {
    // The key is read before the pointer is moved into the Node; after the move there would be
    // nothing to read it from. The node must not be null, here and in the factories below.
    Key key = node->uniqueKey();
    return AppTreeItem(Node(std::move(node)), std::move(key));
}
AppTreeItem AppTreeItem::process(std::shared_ptr<PresentationProcess> node) {
    Key key = node->pid();
    return AppTreeItem(Node(std::move(node)), std::move(key));
}
AppTreeItem AppTreeItem::flow(std::shared_ptr<PresentationFlow> node) {
    Key key = node->identifier();
    return AppTreeItem(Node(std::move(node)), std::move(key));
}
AppTreeItem AppTreeItem::domain(std::shared_ptr<PresentationDomain> node) {
    Key key = node->id();
    return AppTreeItem(Node(std::move(node)), std::move(key));
}
AppTreeItem AppTreeItem::dummy() { return AppTreeItem(Node(std::monostate{}), Key()); }

std::shared_ptr<PresentationBundle> AppTreeItem::asBundle() const {
    // get_if gives null when the item holds another kind, so the accessor returns an empty pointer
    // instead of throwing.
    auto node = std::get_if<std::shared_ptr<PresentationBundle>>(&node_);
    return node ? *node : nullptr;
}
std::shared_ptr<PresentationProcess> AppTreeItem::asProcess() const {
    auto node = std::get_if<std::shared_ptr<PresentationProcess>>(&node_);
    return node ? *node : nullptr;
}
std::shared_ptr<PresentationFlow> AppTreeItem::asFlow() const {
    auto node = std::get_if<std::shared_ptr<PresentationFlow>>(&node_);
    return node ? *node : nullptr;
}
std::shared_ptr<PresentationDomain> AppTreeItem::asDomain() const {
    auto node = std::get_if<std::shared_ptr<PresentationDomain>>(&node_);
    return node ? *node : nullptr;
}

void AppTreeItem::synchronize() const {
    switch (kind()) {
        case Kind::bundle: {
            auto& bundle = *asBundle();
            const UISynchronizationType level = bundle.needsSync();
            if (level == UISynchronizationType::none) return;
            // Observers are told before anything below changes, as ChangePublisher promises; a
            // bundle with nothing pending has already returned without a signal.
            bundle.objectWillChange().send(true);
            // The comparison relies on the order of the enumerators: shallow skips the sorting and
            // the statistics lists, while both full levels include them.
            if (level >= UISynchronizationType::full) {
                bundle.sortChildBundles();
                bundle.sortChildProcesses();
            }
            bundle.updateDisplayedValues();
            if (level >= UISynchronizationType::full) bundle.refreshStatisticsLists();
            bundle.clearNeedsSync();
            return;
        }
        case Kind::process: asProcess()->synchronize(); return;
        case Kind::flow: asFlow()->synchronize(); return;
        case Kind::domain: asDomain()->synchronize(); return;
        case Kind::dummy: return;
    }
}

std::string AppTreeItem::description() const {
    switch (kind()) {
        case Kind::bundle: return "Bundle " + std::get<std::string>(key_);
        case Kind::process: return "Process " + std::to_string(std::get<std::int32_t>(key_));
        case Kind::flow: return "Flow " + std::get<UUID>(key_).uuidString();
        case Kind::domain: return "Domain " + asDomain()->domain().value_or("Other");
        case Kind::dummy: return "Dummy sync element";
    }
    // The switch returns for each of the five kinds; this only gives the function a value on its
    // remaining path.
    return {};
}

}  // namespace kestovar
