// Stand-in repository until the per-domain statistics repository is built:
// totals and per-domain entries only; no rates, no history deltas, no cleanup.
#include <algorithm>
#include <unordered_map>

#include "app/model/PresentationDomain.h"
#include "app/model/StatisticsRepositoryProtocol.h"

namespace kestovar {
namespace {

// Accumulates traffic deltas for one identifier, split into a remote and a local side. A delta
// passed to add raises the overall total, the total of its side and the entry of its domain, which
// is created on first use. The top lists are worked out from the two tables on request, and the
// rate and cleanup calls do nothing, so entries stay as long as the object does.
class InterimStatisticsRepository final : public StatisticsRepositoryProtocol {
public:
    explicit InterimStatisticsRepository(std::string identifier) : identifier_(std::move(identifier)) {}

    void add(const std::optional<std::string>& domain, FlowTrafficClass trafficClass, const StatisticsDelta& delta,
             bool) override {
        // Every class other than remote is counted as local.
        const bool remote = trafficClass == FlowTrafficClass::remote;
        total_.add(delta);
        (remote ? remoteTotal_ : localTotal_).add(delta);
        auto& table = remote ? remoteDomains_ : localDomains_;
        // A missing domain is a key of its own, so traffic without a domain shares one entry per
        // table. A new key starts with a null pointer, which the next line fills.
        auto& entry = table[domain];
        if (!entry) entry = std::make_shared<PresentationDomain>(domain, identifier_, remote);
        entry->add(delta);
    }
    PresentationStatistics& total() override { return total_; }
    PresentationStatistics& totalLocal() override { return localTotal_; }
    PresentationStatistics& totalRemote() override { return remoteTotal_; }
    std::vector<std::shared_ptr<PresentationDomain>> topLocalDomains(std::size_t count) override {
        return top(localDomains_, count);
    }
    std::vector<std::shared_ptr<PresentationDomain>> topRemoteDomains(std::size_t count) override {
        return top(remoteDomains_, count);
    }
    void updateRates(double) override {}
    void resetRates() override {}
    void cleanUpDomains(std::int64_t, std::int64_t, double) override {}

private:
    using Table = std::unordered_map<std::optional<std::string>, std::shared_ptr<PresentationDomain>>;
    static std::vector<std::shared_ptr<PresentationDomain>> top(const Table& table, std::size_t count) {
        std::vector<std::shared_ptr<PresentationDomain>> entries;
        // Only the pointers are copied: the caller shares the live entries, whose counters keep
        // rising with later deltas.
        for (const auto& [key, entry] : table) entries.push_back(entry);
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            const auto ta = totalBytes(a->statistics()), tb = totalBytes(b->statistics());
            // The id breaks ties, because the hash table's order is arbitrary and entries with
            // equal bytes could otherwise swap places between calls.
            return ta != tb ? ta > tb : a->id() < b->id();
        });
        // Only ever shortens the list; a count above the table's size returns all entries.
        if (entries.size() > count) entries.resize(count);
        return entries;
    }

    std::string identifier_;
    PresentationStatistics total_, localTotal_, remoteTotal_;
    Table localDomains_, remoteDomains_;
};

}  // namespace

std::unique_ptr<StatisticsRepositoryProtocol> makeStatisticsRepository(const std::string& identifier) {
    return std::make_unique<InterimStatisticsRepository>(identifier);
}

}  // namespace kestovar
