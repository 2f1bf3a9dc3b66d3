// The model's side of the UI synchronisation: the throttled refresh pipeline,
// the visibility set and the periodic timers while the main window is shown.
#include "app/model/PresentationAppTreeModel.h"
#include "app/model/PresentationDomain.h"
#include "app/model/PresentationFlow.h"
#include "app/model/PresentationProcess.h"
#include "platform/dispatch/DispatchSource.h"
#include "shared/timing/ThrottleCoalesce.h"

namespace kestovar {

// Showing starts the pipeline and the timers and presents the current item again, or the root
// bundle if there is none; hiding stops both. `presented_` has to be set before
// subscribeToPeriodicUpdates(), which returns at once while it is false. Setting the same value
// again does nothing, so nothing is subscribed twice.
void PresentationAppTreeModel::setPresented(bool value) {
    if (value == presented_) return;
    presented_ = value;
    if (value) {
        subscribeToUIUpdates();
        subscribeToPeriodicUpdates();
        if (currentPresentedItem_) {
            switch (currentPresentedItem_->kind()) {
                case AppTreeItem::Kind::bundle: currentPresentedItem_->asBundle()->present(); break;
                case AppTreeItem::Kind::process: currentPresentedItem_->asProcess()->present(); break;
                case AppTreeItem::Kind::flow: currentPresentedItem_->asFlow()->present(); break;
                case AppTreeItem::Kind::domain: currentPresentedItem_->asDomain()->present(); break;
                case AppTreeItem::Kind::dummy: break;
            }
        } else {
            rootBundle()->present();
        }
        return;
    }
    // currentPresentedItem_ is left alone here, which is how the next showing finds the item to
    // present again.
    unsubscribeFromPeriodicUpdates();
    uiUpdateCancellable_.reset();
}

// Posts move to uiUpdateQueue, are throttled and coalesced there over updatePeriod (milliseconds,
// hence the division), and come back to the model's `queue` as batches. A second call while
// subscribed keeps the existing subscription.
void PresentationAppTreeModel::subscribeToUIUpdates() {
    if (uiUpdateCancellable_) {
        log_.error("Already subscribed to UI updates");
        return;
    }
    auto posts = AnyPublisher<PrioritizedItem<AppTreeItem>>(syncSubject_).receiveOn(uiUpdateQueue);
    // The model owns this subscription, so the sink holds it only weakly; a strong capture would
    // be a cycle that keeps the model alive.
    uiUpdateCancellable_.emplace(throttleCoalesce(posts, updatePeriod / 1000.0, uiUpdateQueue)
                                     .eraseToAnyPublisher()
                                     .receiveOn(queue)
                                     .sink([weak = weak_from_this()](const std::vector<AppTreeItem>& items) {
                                         if (auto self = weak.lock()) self->deliverBatch(items);
                                     }));
}

// Synchronizes just those items of the batch that are in the visibility set and drops the others.
// A missing set is built on demand; if nothing is presented there is still none, and the batch
// ends without a uiBatchDelivered signal.
void PresentationAppTreeModel::deliverBatch(const std::vector<AppTreeItem>& items) {
    if (!visibilitySet_) rebuildVisibilitySet();
    if (!visibilitySet_) return;
    for (const auto& item : items) {
        if (visibilitySet_->count(item)) item.synchronize();
    }
    // Sent even if no item of the batch was visible: it reports the batch, not a change.
    uiBatchDelivered.send(true);
}

namespace {
// `interval` is in seconds, and the first tick comes one whole interval after the call. Callers
// that need a refresh right away must do it themselves.
std::shared_ptr<DispatchSourceTimer> repeating(const std::shared_ptr<DispatchQueue>& queue, double interval,
                                               std::function<void()> tick) {
    auto timer = DispatchSourceTimer::make(queue);
    timer->schedule(queue->clock()->after(interval), interval);
    timer->setEventHandler(std::move(tick));
    timer->resume();
    return timer;
}

// Accepts a timer that was never started. The pointer is cleared too, because
// subscribeToPeriodicUpdates() takes a non-null pointer for a running timer.
void cancel(std::shared_ptr<DispatchSourceTimer>& timer) {
    if (timer) timer->cancel();
    timer.reset();
}
}  // namespace

void PresentationAppTreeModel::subscribeToPeriodicUpdates() {
    // Nothing is refreshed for a popover that is not on screen: an item presented meanwhile only
    // becomes the presented one, and its refresh starts when the popover shows.
    if (!presented_) return;
    // The shallow timer does not depend on which item is presented, so one that is already running
    // is kept.
    if (!uiShallowSyncTimer_) {
        uiShallowSyncTimer_ = repeating(queue, shallowUpdatePeriod / 1000.0, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->refreshRates();
        });
    }
    if (uiFullSyncTimer_ || !currentPresentedItem_) {
        log_.error("Already subscribed to periodic updates");
        synchronizeVisibleItems(true);
        return;
    }
    // Only a bundle gets the repeating full sync. A process, flow or domain is fully synchronized
    // once here and then lives on the shallow ticks, which do not rebuild the visibility set.
    if (currentPresentedItem_->kind() != AppTreeItem::Kind::bundle) {
        synchronizeVisibleItems(true);
        return;
    }
    log_.info("Presented item requires periodic full sync every {} ms", fullUpdatePeriod);
    cancel(uiFullSyncTimer_);
    uiFullSyncTimer_ = repeating(queue, fullUpdatePeriod / 1000.0, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->synchronizeVisibleItems(true);
    });
    // The timer's first tick is a full period away, so the first sync is made here.
    synchronizeVisibleItems(true);
}

void PresentationAppTreeModel::unsubscribeFromPeriodicUpdates() {
    cancel(uiFullSyncTimer_);
    cancel(uiShallowSyncTimer_);
}

// One shallow tick: rates first, then the visible items, so that the items are marked after the
// new rates are in place.
void PresentationAppTreeModel::refreshRates() {
    // No time measured (two ticks run back to back): the bytes wait for the
    // next tick rather than making every rate undefined.
    if (const double interval = rateInterval_.next(); interval > 0) root->updateRates(interval);
    synchronizeVisibleItems(false);
}

// Leaves visibilitySet_ without a value when nothing or a dummy is presented. That differs from an
// empty set: without a value, synchronizeVisibleItems() stops early and deliverBatch() tries to
// build the set again. A presented domain is the only member of its set.
void PresentationAppTreeModel::rebuildVisibilitySet() {
    if (!currentPresentedItem_) {
        visibilitySet_.reset();
        return;
    }
    const AppTreeItem& item = *currentPresentedItem_;
    switch (item.kind()) {
        case AppTreeItem::Kind::bundle:
            visibilitySet_ = item.asBundle()->visibleItems(UISynchronizationType::fullWithVisibilitySetUpdate);
            break;
        case AppTreeItem::Kind::process: visibilitySet_ = item.asProcess()->visibleItems(); break;
        case AppTreeItem::Kind::flow: visibilitySet_ = item.asFlow()->visibleItems(); break;
        case AppTreeItem::Kind::domain: visibilitySet_ = std::unordered_set<AppTreeItem>{item}; break;
        case AppTreeItem::Kind::dummy: visibilitySet_.reset(); break;
    }
}

// visibilitySet_ must hold a value, which synchronizeVisibleItems() checks before calling.
void PresentationAppTreeModel::markVisibleItems() {
    for (const auto& item : *visibilitySet_) {
        // The presented item is left to synchronizeVisibleItems(), which marks it with its own
        // level and priority.
        if (currentPresentedItem_ && item == *currentPresentedItem_) continue;
        switch (item.kind()) {
            case AppTreeItem::Kind::bundle:
                item.asBundle()->setNeedsSync(UISynchronizationType::shallow, ItemPriority::base);
                break;
            case AppTreeItem::Kind::process:
                item.asProcess()->setNeedsSync(UISynchronizationType::shallow, ItemPriority::base);
                break;
            case AppTreeItem::Kind::flow:
                item.asFlow()->setNeedsSync(UISynchronizationType::shallow, ItemPriority::base);
                break;
            case AppTreeItem::Kind::domain: {
                auto domain = item.asDomain();
                // A domain already waiting for a full sync or more keeps that request instead of
                // having a shallow one set over it. The test relies on the order of the
                // UISynchronizationType values.
                if (domain->needsSync() >= UISynchronizationType::full) break;
                domain->setNeedsSync(UISynchronizationType::shallow, ItemPriority::base);
                break;
            }
            case AppTreeItem::Kind::dummy: break;
        }
    }
}

// With `rebuild` the visibility set is computed anew and the presented item is marked for a full
// sync; without it the set of the last rebuild is reused and the mark is shallow. The other
// visible items get a shallow mark in both cases.
void PresentationAppTreeModel::synchronizeVisibleItems(bool rebuild) {
    if (rebuild) rebuildVisibilitySet();
    if (!visibilitySet_) {
        log_.info("Visibility set is empty, nothing to update");
        return;
    }
    markVisibleItems();
    if (currentPresentedItem_) {
        const auto level = rebuild ? UISynchronizationType::full : UISynchronizationType::shallow;
        const AppTreeItem& item = *currentPresentedItem_;
        switch (item.kind()) {
            case AppTreeItem::Kind::bundle: item.asBundle()->setNeedsSync(level, ItemPriority::defered); break;
            case AppTreeItem::Kind::process: item.asProcess()->setNeedsSync(level, ItemPriority::defered); break;
            case AppTreeItem::Kind::flow: item.asFlow()->setNeedsSync(level, ItemPriority::defered); break;
            case AppTreeItem::Kind::domain: item.asDomain()->setNeedsSync(level, ItemPriority::defered); break;
            case AppTreeItem::Kind::dummy: break;
        }
    }
    // Posted after all the marks have been made, with a dummy in place of a real item and
    // immediate priority.
    syncSubject_.send(PrioritizedItem<AppTreeItem>{AppTreeItem::dummy(), ItemPriority::immediate});
}

}  // namespace kestovar
