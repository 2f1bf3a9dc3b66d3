/*
 * Loads and erases the recorded domains and keeps the published shadowed list up to date. Each
 * operation hands the store or the presentation model a callback wrapped by onMainWhileAlive,
 * which brings the answer to the main queue. Answers to reads are checked against a generation
 * counter there, one for the domains and one for the shadowed list. Changes are followed by a new
 * read instead of an edit of the published lists: an erasure ends in refresh, a change of the
 * shadowed list in getShadowedDomains.
 */
#include "app/ui/preferences/privacy/DomainsPrivacyDataModel.h"

#include "app/domains/DomainErasure.h"
#include "platform/dispatch/DispatchQueue.h"

namespace kestovar::ui {

namespace {

// Runs `work` on the main queue for as long as the data model lives.
template <typename Work>
auto onMainWhileAlive(std::weak_ptr<DomainsPrivacyDataModel> weak, Work work) {
    // The closure holds only a weak pointer, so a pending operation does not prolong the data
    // model's life. The lock is taken on the main queue just before the work and keeps the object
    // alive until the work returns.
    return [weak = std::move(weak), work = std::move(work)](auto... values) mutable {
        DispatchQueue::main()->async([weak, work, values...]() mutable {
            if (auto self = weak.lock()) work(*self, std::move(values)...);
        });
    };
}

}  // namespace

// The constructor is private, which rules out std::make_shared. Shared ownership is required:
// without it weak_from_this() is empty and no wrapped callback would do its work.
std::shared_ptr<DomainsPrivacyDataModel> DomainsPrivacyDataModel::make(
    std::shared_ptr<HistoryStore> store, std::weak_ptr<PresentationAppTreeModel> presentationModel) {
    return std::shared_ptr<DomainsPrivacyDataModel>(
        new DomainsPrivacyDataModel(std::move(store), std::move(presentationModel)));
}

DomainsPrivacyDataModel::DomainsPrivacyDataModel(std::shared_ptr<HistoryStore> store,
                                                 std::weak_ptr<PresentationAppTreeModel> model)
    : store_(std::move(store)), presentationModel_(std::move(model)) {}

void DomainsPrivacyDataModel::refresh() {
    isQuerying = true;
    // Two quick calls take, say, 1 and 2. Answer 1 then finds the counter at 2 and returns early,
    // leaving isQuerying true until answer 2 arrives.
    const auto generation = ++domainsGeneration_;
    store_->allDomains(onMainWhileAlive(
        weak_from_this(),
        [generation](DomainsPrivacyDataModel& self, HistoryResult<std::vector<Domain>> result) {
            // A later query or erasure is under way: its answer is the one to show.
            if (generation != self.domainsGeneration_) return;
            // Both lists come from one result, or are both emptied on failure, so a row picked
            // from the groups can be looked up in allDomains by eraseDomains.
            if (!result.ok()) {
                self.allDomains.set({});
                self.groupedDomains.set({});
            } else {
                self.allDomains = DomainTrees::build(result.value());
                self.groupedDomains = DomainTrees::grouped(result.value());
            }
            self.isQuerying = false;
        }));
}

void DomainsPrivacyDataModel::eraseDomains(const DomainSelection& selection) {
    erase(DomainTrees::erasure(allDomains.get(), selection));
}

void DomainsPrivacyDataModel::erase(DomainErasureRequest request) {
    // The refresh at the end of the erasure clears this flag again, not the erasure's own
    // callback.
    isQuerying = true;
    erasureFailure = std::nullopt;
    // A query answered while the erasure runs would show the names again.
    ++domainsGeneration_;
    auto done = onMainWhileAlive(
        weak_from_this(), [](DomainsPrivacyDataModel& self, HistoryResult<HistoryDone> result) {
            if (result.ok()) {
                self.log_.debug("Domains deleted");
            } else {
                self.log_.error("Failed to delete domains: {}", result.error().description);
                // Stays readable through the refresh below, which does not touch it; the next
                // erase clears it.
                self.erasureFailure = result.error().description;
            }
            // Also after a failure: what is left is shown.
            self.refresh();
        });
    if (auto model = presentationModel_.lock()) {
        // The live statistics first, on the model's queue, then the history.
        DomainErasure::erase(model, store_, std::move(request.base), std::move(request.subDomains),
                             std::move(done));
    } else {
        store_->anonymizeDomains(std::move(request.base), std::move(request.subDomains), std::move(done));
    }
}

// Used for the model's answer and for the empty list published when the model is gone, so both are
// logged.
void DomainsPrivacyDataModel::publishShadowed(std::vector<std::string> list) {
    log_.info("Shadowed domains didSet");
    shadowedDomains = std::move(list);
}

void DomainsPrivacyDataModel::getShadowedDomains() {
    // Counted before the model is looked up, so answers still on their way are also dropped when
    // the model has gone. The list and the unreadable flag arrive separately and are checked
    // against the same number.
    const auto generation = ++shadowedGeneration_;
    auto model = presentationModel_.lock();
    if (!model) {
        shadowedListUnreadable = false;
        publishShadowed({});
        return;
    }
    model->shadowedDomainsUnreadable(
        onMainWhileAlive(weak_from_this(), [generation](DomainsPrivacyDataModel& self, bool unreadable) {
            if (generation == self.shadowedGeneration_) self.shadowedListUnreadable = unreadable;
        }));
    model->shadowedDomains(onMainWhileAlive(
        weak_from_this(), [generation](DomainsPrivacyDataModel& self, std::vector<std::string> list) {
            if (generation == self.shadowedGeneration_) self.publishShadowed(std::move(list));
        }));
}

void DomainsPrivacyDataModel::addShadowedDomains(const DomainSelection& selection) {
    // One copy serves both the names and the erasure request, so they describe the same rows
    // whatever is published later.
    const auto all = allDomains.get();
    auto names = DomainTrees::names(all, selection);
    erase(DomainTrees::erasure(all, selection));
    auto model = presentationModel_.lock();
    if (!model) {
        getShadowedDomains();
        return;
    }
    // The add is sent without waiting for the erasure to finish. The list is read back once the
    // model reports the change done.
    model->addShadowedDomains(std::move(names), [reload = onMainWhileAlive(weak_from_this(), [](auto& self) {
                                                     self.getShadowedDomains();
                                                 })]() mutable { reload(); });
}

// Changes only the shadowed list; the history is not touched.
void DomainsPrivacyDataModel::deleteShadowedDomains(const std::vector<std::string>& names) {
    auto model = presentationModel_.lock();
    if (!model) {
        getShadowedDomains();
        return;
    }
    model->deleteShadowedDomains(names, [reload = onMainWhileAlive(weak_from_this(), [](auto& self) {
                                             self.getShadowedDomains();
                                         })]() mutable { reload(); });
}

// Without the model this publishes nothing, unlike the other shadowed-list operations, which then
// publish an empty list.
void DomainsPrivacyDataModel::forgetUnreadableShadowedDomains() {
    auto model = presentationModel_.lock();
    if (!model) return;
    model->forgetUnreadableShadowedDomains(
        onMainWhileAlive(weak_from_this(), [](DomainsPrivacyDataModel& self, bool forgotten) {
            if (!forgotten) self.log_.error("The unreadable shadowed domains could not be forgotten");
            // Read again after a failure too, so the unreadable flag follows what the model
            // reports.
            self.getShadowedDomains();
        }));
}

}  // namespace kestovar::ui
