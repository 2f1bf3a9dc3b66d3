#pragma once
// The traffic sessions' view of the application's presentation tree: what it
// asks for goes through the tree model's own operations, so that increments
// taken for a sample stay in the totals until that sample is recorded.
#include <memory>

#include "app/model/PresentationAppTreeModel.h"
#include "app/sessions/SessionPresentation.h"

namespace kestovar {

class TreeSessionPresentation final : public SessionPresentation {
public:
    explicit TreeSessionPresentation(std::shared_ptr<PresentationAppTreeModel> model) : model_(std::move(model)) {}

    TakenStatistics takeStatisticsDeltas() override { return model_->takeDeltas(); }
    void deltasRecorded(std::uint64_t sequence) override { model_->deltasRecorded(sequence); }
    FilterMode filterMode() const override { return model_->filterMode(); }
    void setFilterMode(FilterMode mode) override { model_->setFilterMode(mode); }
    void setTrafficAccounting(TrafficAccounting accounting) override;
    void rebuildLiveStatistics(TrafficByApp totals, bool reapplyPending) override;
    void showReportTotals(TrafficByApp totals) override;
    ProfileTraffic untakenTraffic() const override;
    void setAuxiliaryOffsets(const ProfileTraffic& usage, std::int64_t threshold, std::int64_t cutoff,
                             std::int64_t warning) override;
    ProfileTraffic auxiliaryUsage() const override;
    ThresholdState thresholdState() const override;
    Cancellable observeThresholds(ThresholdHandler handler) override;

private:
    std::shared_ptr<PresentationBundle> bundle(const std::string& key) const;

    std::shared_ptr<PresentationAppTreeModel> model_;
};

}  // namespace kestovar
