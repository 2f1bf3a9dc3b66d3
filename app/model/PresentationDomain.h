#pragma once
// The traffic of one domain, local or remote, within one statistics repository:
// a line of the top-domain lists. The entry without a domain is "Other".
#include <memory>
#include <optional>
#include <string>

#include "app/model/PresentationModel.h"
#include "shared/model/Statistics.h"

namespace kestovar {

class PresentationDomain : public std::enable_shared_from_this<PresentationDomain> {
public:
    // id: "remote:" or "local:", the repository's identifier, "|", the domain (empty for "Other").
    PresentationDomain(std::optional<std::string> domain, const std::string& identifier, bool remote,
                       const StatisticsStruct& statistics = {});

    const std::string& id() const { return id_; }
    const std::optional<std::string>& domain() const { return domain_; }
    const StatisticsStruct& statistics() const { return statistics_; }
    std::int64_t totalInput() const { return totalInput_; }
    std::int64_t totalOutput() const { return totalOutput_; }
    UISynchronizationType needsSync() const { return needsSync_; }

    std::shared_ptr<PresentationModel> model() const { return model_.lock(); }
    void setModel(std::weak_ptr<PresentationModel> model) { model_ = std::move(model); }

    // Sums the four counters, keeps the later activity, and asks for a shallow refresh.
    void add(const StatisticsStruct& delta);
    void add(const StatisticsDelta& delta) { add(delta.value); }
    void merge(const PresentationDomain& other) { add(other.statistics_); }

    // Unlike the other nodes, a request below the pending level is dropped whole.
    void setNeedsSync(UISynchronizationType level, ItemPriority priority);
    // Publishes the displayed totals when anything is pending.
    void synchronize();
    void present();

    // "<in>/<out> <inF>/<outF> lastAct:<s>s ago".
    std::string description() const { return statisticsDescription(statistics_); }

    ChangePublisher& objectWillChange() { return objectWillChange_; }

    friend bool operator==(const PresentationDomain& a, const PresentationDomain& b) { return a.id_ == b.id_; }

private:
    std::string id_;
    std::int64_t totalInput_ = 0;
    std::int64_t totalOutput_ = 0;
    UISynchronizationType needsSync_ = UISynchronizationType::none;
    std::weak_ptr<PresentationModel> model_;
    StatisticsStruct statistics_;
    std::optional<std::string> domain_;
    ChangePublisher objectWillChange_;
};

// Sums the four counters (staying at the 64-bit limits) and keeps the later activity.
void addCounters(StatisticsStruct& into, const StatisticsStruct& delta);
std::int64_t saturatingSum(std::int64_t a, std::int64_t b);
// input + output + inputFiltered + outputFiltered, staying at the 64-bit limit.
std::int64_t totalBytes(const StatisticsStruct& counters);

}  // namespace kestovar
