#include "app/model/UISynchronization.h"

#include "app/model/PresentationBundle.h"
#include "app/model/PresentationDomain.h"
#include "app/model/PresentationFlow.h"
#include "app/model/PresentationProcess.h"

namespace kestovar {

AppTreeItem AppTreeItem::bundle(std::shared_ptr<PresentationBundle> node) { return AppTreeItem(Node(std::move(node))); }
AppTreeItem AppTreeItem::process(std::shared_ptr<PresentationProcess> node) {
    return AppTreeItem(Node(std::move(node)));
}
AppTreeItem AppTreeItem::flow(std::shared_ptr<PresentationFlow> node) { return AppTreeItem(Node(std::move(node))); }
AppTreeItem AppTreeItem::domain(std::shared_ptr<PresentationDomain> node) { return AppTreeItem(Node(std::move(node))); }

std::shared_ptr<PresentationBundle> AppTreeItem::asBundle() const {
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
            bundle.objectWillChange().send(true);
            bundle.updateDisplayedValues();
            if (level >= UISynchronizationType::full) {
                bundle.sortChildBundles();
                bundle.sortChildProcesses();
                bundle.refreshStatisticsLists();
            }
            bundle.clearNeedsSync();
            return;
        }
        case Kind::process: asProcess()->synchronize(); return;
        case Kind::flow: asFlow()->synchronize(); return;
        case Kind::domain: asDomain()->synchronize(); return;
    }
}

bool operator==(const AppTreeItem& a, const AppTreeItem& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case AppTreeItem::Kind::bundle: return a.asBundle()->uniqueKey() == b.asBundle()->uniqueKey();
        case AppTreeItem::Kind::process: return a.asProcess()->pid() == b.asProcess()->pid();
        case AppTreeItem::Kind::flow: return a.asFlow()->identifier() == b.asFlow()->identifier();
        case AppTreeItem::Kind::domain: return a.asDomain()->id() == b.asDomain()->id();
    }
    return false;
}

std::size_t AppTreeItem::hash() const {
    std::size_t seed = 0;
    switch (kind()) {
        case Kind::bundle: seed = std::hash<std::string>()(asBundle()->uniqueKey()); break;
        case Kind::process: seed = std::hash<std::int32_t>()(asProcess()->pid()); break;
        case Kind::flow: seed = std::hash<UUID>()(asFlow()->identifier()); break;
        case Kind::domain: seed = std::hash<std::string>()(asDomain()->id()); break;
    }
    return seed ^ (static_cast<std::size_t>(kind()) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace kestovar
