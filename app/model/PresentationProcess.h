#pragma once
// A process of the presentation tree: the shared process with its per-domain
// statistics, displayed total and flows in display order.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/model/PresentationModel.h"
#include "app/model/DomainStatisticsRepository.h"
#include "shared/model/AppProcess.h"

namespace kestovar {

class PresentationFlow;


class PresentationProcess : public AppProcess {
public:
    using AppProcess::AppProcess;
    ~PresentationProcess() override;

    std::shared_ptr<PresentationModel> model() const { return model_.lock(); }
    void setModel(std::weak_ptr<PresentationModel> model) { model_ = std::move(model); }

    // The last non-empty component of the path, else the whole path.
    std::string name() const;
    // Made on first use; identifier the pid in decimal.
    DomainStatisticsRepository& statistics();

    UISynchronizationType needsSync() const { return needsSync_; }
    const std::vector<std::shared_ptr<PresentationFlow>>& sortedFlows() const { return sortedFlows_; }
    std::int64_t totalBytes() const { return totalBytes_; }

    void setNeedsSync(UISynchronizationType level, ItemPriority priority);
    void synchronize();
    std::unordered_set<AppTreeItem> visibleItems();
    void present();

    ChangePublisher& objectWillChange() { return objectWillChange_; }

    std::shared_ptr<PresentationProcess> sharedProcess() {
        return std::static_pointer_cast<PresentationProcess>(shared_from_this());
    }

private:
    void sortFlows();

    std::weak_ptr<PresentationModel> model_;
    UISynchronizationType needsSync_ = UISynchronizationType::none;
    std::vector<std::shared_ptr<PresentationFlow>> sortedFlows_;
    std::int64_t totalBytes_ = 0;
    std::unique_ptr<DomainStatisticsRepository> statistics_;
    ChangePublisher objectWillChange_;
};

}  // namespace kestovar
