#pragma once
// A flow of the application's tree: the shared flow with presentation counters,
// its displayed totals and the domain its traffic is grouped under.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "app/model/PresentationModel.h"
#include "app/model/PresentationStatistics.h"
#include "shared/model/RecyclingAllocator.h"
#include "shared/model/Flow.h"

namespace kestovar {

class PresentationFlow : public Flow, public std::enable_shared_from_this<PresentationFlow> {
public:
    // Every decoded flow gets new presentation counters in their initial state.
    explicit PresentationFlow(Decoder& decoder) : Flow(decoder, makeRecycled<PresentationStatistics>()) {}
    explicit PresentationFlow(const UUID& identifier)
        : Flow(identifier, makeRecycled<PresentationStatistics>()) {}

    // Weak: the model holds the tree that holds this flow.
    std::shared_ptr<PresentationModel> model() const { return model_.lock(); }
    // Stores the model and derives the grouping domain and the shadowed flag.
    void setModel(std::weak_ptr<PresentationModel> model);

    // The shared derivation, then the grouping domain when the flow has a model.
    void updateDomain() override;
    void updateCoalescedDomain();

    const std::optional<std::string>& coalescedDomain() const { return coalescedDomain_; }
    bool shadowed() const { return shadowed_; }
    // The key its traffic is booked under: none when shadowed, else the coalesced
    // domain, else the base domain of the flow's domain.
    std::optional<std::string> bookingDomain() const;

    // Books one byte report on the flow, its process and the process's bundle.
    void apply(const StatisticsDelta& delta);

    std::int64_t totalBytes() const { return totalBytes_; }
    std::int64_t uploadBytes() const { return uploadBytes_; }
    std::int64_t downloadBytes() const { return downloadBytes_; }
    UISynchronizationType needsSync() const { return needsSync_; }
    void setNeedsSync(UISynchronizationType level, ItemPriority priority);
    void synchronize();
    std::unordered_set<AppTreeItem> visibleItems();
    void present();

    PresentationStatistics& presentationStatistics();
    ChangePublisher& objectWillChange() { return objectWillChange_; }

private:
    std::int64_t totalBytes_ = 0;
    std::int64_t uploadBytes_ = 0;
    std::int64_t downloadBytes_ = 0;
    std::optional<std::string> coalescedDomain_;
    bool shadowed_ = false;
    UISynchronizationType needsSync_ = UISynchronizationType::none;
    std::weak_ptr<PresentationModel> model_;
    ChangePublisher objectWillChange_;
};

}  // namespace kestovar
