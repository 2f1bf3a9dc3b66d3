#pragma once
// What the nodes of the presentation tree use of the model they belong to.
// Nodes keep it weakly: the model holds the tree, so a strong reference from a
// node would keep both alive for ever.
#include <memory>
#include <optional>

#include "app/model/DomainRepositoryProtocol.h"
#include "app/model/UISynchronization.h"
#include "platform/log/Log.h"
#include "platform/log/OutsideText.h"
#include "platform/reactive/Reactive.h"
#include "shared/settings/TrafficAccounting.h"
#include "shared/timing/PrioritizedItem.h"

namespace kestovar {

class PresentationBundle;

class PresentationModel {
public:
    virtual ~PresentationModel() = default;

    virtual const Logger& log() const = 0;
    // Refresh requests of the nodes; the UI synchronisation coalesces them.
    virtual PassthroughSubject<PrioritizedItem<AppTreeItem>>& syncSubject() = 0;
    virtual const std::optional<AppTreeItem>& currentPresentedItem() const = 0;
    virtual void setCurrentPresentedItem(std::optional<AppTreeItem> item) = 0;
    virtual TrafficAccounting trafficAccounting() const = 0;
    virtual DomainRepositoryProtocol& domainRepository() = 0;
    // The "PrivateMode" setting as the model last received it on its queue.
    virtual bool privateMode() const = 0;
    // Seconds since the reference date on the model's clock.
    virtual double now() const = 0;

    virtual void scheduleRuleSync(const std::shared_ptr<PresentationBundle>& bundle) = 0;
    virtual void subscribeToPeriodicUpdates() = 0;
    virtual void unsubscribeFromPeriodicUpdates() = 0;
    virtual void rebuildVisibilitySet() = 0;
    virtual void synchronizeVisibleItems(bool rebuildVisibilitySet) = 0;

    // Makes `item` the presented one: the same item again only refreshes what is
    // visible; another one restarts the periodic updates for it.
    // `name` is private when it is a domain name.
    void present(const AppTreeItem& item, const char* kind, const std::string& name, bool privateName) {
        if (privateName) log().info("Presented item = {} {}", kind, priv(outside(name)));
        else log().info("Presented item = {} {}", kind, outside(name));
        if (currentPresentedItem() == item) {
            synchronizeVisibleItems(true);
            return;
        }
        unsubscribeFromPeriodicUpdates();
        setCurrentPresentedItem(item);
        subscribeToPeriodicUpdates();
    }

    // Step 3 and 4 of every node's refresh request.
    void postSync(const AppTreeItem& item, UISynchronizationType level, ItemPriority priority) {
        if (level == UISynchronizationType::fullWithVisibilitySetUpdate && currentPresentedItem() == item)
            rebuildVisibilitySet();
        syncSubject().send(PrioritizedItem<AppTreeItem>{item, priority});
    }
};

}  // namespace kestovar
