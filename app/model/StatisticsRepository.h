#pragma once
// The traffic of one presentation item (a bundle, a process or a bundle's
// frozen report copy) split by remote domain and by side, local or remote:
// totals with rates, the per-domain entries the detail views list, and the
// per-domain increments the history samples once a minute.
//
// The repository is written against the few operations it needs of a domain
// entry (RepositoryDomain below), so that it builds without the tree's node
// classes; the tree instantiates it with its domain node.
#include <algorithm>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/model/PresentationStatistics.h"
#include "shared/model/FlowTypes.h"
#include "shared/model/Statistics.h"

namespace kestovar {

// A domain entry: built from (domain or none for "Other", the repository's
// identifier, remote side?), it tells its domain and counters; `add` and
// `merge` sum counters (keeping the later activity) and ask for the entry's
// own shallow refresh.
template <typename D>
concept RepositoryDomain = requires(D& domain, const D& other, const StatisticsDelta& delta) {
    { D(std::optional<std::string>{}, std::string{}, true) };
    { other.domain() } -> std::convertible_to<const std::optional<std::string>&>;
    { other.statistics() } -> std::convertible_to<const StatisticsStruct&>;
    domain.add(delta);
    domain.merge(other);
    { other.description() } -> std::convertible_to<std::string>;
};

using DomainKey = std::optional<std::string>;  // none: the "Other" entry
using DomainDeltaTable = std::unordered_map<DomainKey, StatisticsDelta>;

// The increments booked for the history since the previous take, per side;
// a side without any is none.
struct TakenDomainDeltas {
    std::optional<DomainDeltaTable> local;
    std::optional<DomainDeltaTable> remote;
};

// A domain to fold away: one exact name, or a domain together with all its subdomains.
struct DomainRemoval {
    std::string domain;
    bool matchSuffix = false;

    // "Other" never matches; with `matchSuffix` the match starts at a label
    // boundary ("ample.com" does not take "example.com").
    bool matches(const DomainKey& key) const;
};

// What does not depend on the domain entry's class: totals, rates, the delta tables.
class StatisticsRepositoryBase {
public:
    explicit StatisticsRepositoryBase(std::string identifier) : identifier_(std::move(identifier)) {}
    StatisticsRepositoryBase(const StatisticsRepositoryBase&) = delete;
    StatisticsRepositoryBase& operator=(const StatisticsRepositoryBase&) = delete;

    const std::string& identifier() const { return identifier_; }
    PresentationStatistics& total() { return total_; }
    const PresentationStatistics& total() const { return total_; }
    const PresentationStatistics& totalLocal() const { return totalLocal_; }
    const PresentationStatistics& totalRemote() const { return totalRemote_; }
    PresentationStatistics& totalLocal() { return totalLocal_; }
    PresentationStatistics& totalRemote() { return totalRemote_; }
    const DomainDeltaTable& perDomainLocalDelta() const { return perDomainLocalDelta_; }
    const DomainDeltaTable& perDomainRemoteDelta() const { return perDomainRemoteDelta_; }

    // The increments since the previous take (none when there are none); starts new ones.
    std::optional<TakenDomainDeltas> takeDeltas();
    // Rates and pending rate bytes of the three totals back to 0.
    void resetRates();
    void updateRates(double interval);

    // Everything but "remote" is local traffic.
    static bool isRemote(FlowTrafficClass trafficClass) { return trafficClass == FlowTrafficClass::remote; }
    // input + output + inputFiltered + outputFiltered, staying at the 64-bit limit.
    static std::int64_t totalBytes(const StatisticsStruct& counters);

protected:
    void bookTotals(bool remote, const StatisticsDelta& delta);
    void bookDelta(bool remote, const DomainKey& domain, const StatisticsDelta& delta);
    void zeroTotals();
    void removeFromDeltaTables(const DomainRemoval& removal);
    static std::string totalsLine(const char* label, const PresentationStatistics& totals);
    static void logRemoval(bool deltaTable, const std::string& domain);
    static double now();

private:
    void removeFromDeltaTable(DomainDeltaTable& table, const DomainRemoval& removal);

    std::string identifier_;
    DomainDeltaTable perDomainRemoteDelta_;
    DomainDeltaTable perDomainLocalDelta_;
    PresentationStatistics total_;
    PresentationStatistics totalLocal_;
    PresentationStatistics totalRemote_;
};

template <RepositoryDomain Domain>
class StatisticsRepository : public StatisticsRepositoryBase {
public:
    using DomainTable = std::unordered_map<DomainKey, std::shared_ptr<Domain>>;

    // `identifier`: the owner's (a bundle's unique key, "<key>-frozen" for its
    // report copy, a process's pid in decimal); it enters every entry's id.
    explicit StatisticsRepository(std::string identifier) : StatisticsRepositoryBase(std::move(identifier)) {}

    const DomainTable& perDomainLocal() const { return perDomainLocal_; }
    const DomainTable& perDomainRemote() const { return perDomainRemote_; }

    // Books one increment on the total, on its side and on the side's entry for
    // `domain` (none: "Other"); with `recordDelta` also for the history.
    void add(const DomainKey& domain, FlowTrafficClass trafficClass, const StatisticsDelta& delta,
             bool recordDelta) {
        const bool remote = isRemote(trafficClass);
        bookTotals(remote, delta);
        entry(remote ? perDomainRemote_ : perDomainLocal_, domain, remote).add(delta);
        if (recordDelta) bookDelta(remote, domain, delta);
    }

    // Folds the named domains of all four tables into their "Other" entries, in
    // list order. A table in which nothing matches is left as it is.
    void removeDomains(const std::vector<DomainRemoval>& removals) {
        for (const auto& removal : removals) {
            removeFromDomainTable(perDomainLocal_, false, removal);
            removeFromDomainTable(perDomainRemote_, true, removal);
            removeFromDeltaTables(removal);
        }
    }

    // Counters of the three totals to zero and both domain tables emptied; the
    // delta tables and the rates stay.
    void reset() {
        zeroTotals();
        perDomainLocal_.clear();
        perDomainRemote_.clear();
    }

    // Returns `table` with every small or stale named entry folded into "Other"
    // while it holds more than `maxKept` entries, then at most `maxKept` named
    // entries, the largest; the result always has an "Other" entry. Byte sums
    // are kept. A `maxKept` below 1 counts as 1.
    DomainTable cleanUp(const DomainTable& table, bool remote, std::int64_t minTraffic, std::int64_t maxKept,
                        double stalePeriod) const {
        maxKept = std::max<std::int64_t>(maxKept, 1);
        const double currentTime = now();
        auto found = table.find(std::nullopt);
        std::shared_ptr<Domain> other = found != table.end() ? found->second : makeEntry(std::nullopt, remote);
        const auto count = static_cast<std::int64_t>(table.size());

        std::vector<std::shared_ptr<Domain>> kept;
        for (const auto& [key, domain] : table) {
            if (!key) continue;
            const StatisticsStruct& s = domain->statistics();
            const bool stale = currentTime - s.lastActivity > stalePeriod;
            const bool small = totalBytes(s) < minTraffic;
            if (count > maxKept && (stale || small))
                other->merge(*domain);
            else
                kept.push_back(domain);
        }
        sortLargestFirst(kept);
        DomainTable result;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (static_cast<std::int64_t>(i) >= maxKept)
                other->merge(*kept[i]);
            else
                result.emplace(kept[i]->domain(), kept[i]);
        }
        result.emplace(std::nullopt, other);
        return result;
    }

    // The hourly cleanup of both sides, remote first.
    void cleanUpDomains(std::int64_t minTraffic, std::int64_t maxKept, double stalePeriod) {
        perDomainRemote_ = cleanUp(perDomainRemote_, true, minTraffic, maxKept, stalePeriod);
        perDomainLocal_ = cleanUp(perDomainLocal_, false, minTraffic, maxKept, stalePeriod);
    }

    // Up to `count` entries ("Other" included), largest total first.
    std::vector<std::shared_ptr<Domain>> topRemoteDomains(std::size_t count) const {
        return top(perDomainRemote_, count);
    }
    std::vector<std::shared_ptr<Domain>> topLocalDomains(std::size_t count) const { return top(perDomainLocal_, count); }

    std::string debugDescription() const {
        std::string text = totalsLine("Total", total()) + "\n" +
                           std::to_string(perDomainLocal_.size() + perDomainRemote_.size()) + " domain(s).\n";
        text += sideDescription("Local", totalLocal(), perDomainLocal_);
        text += sideDescription("Remote", totalRemote(), perDomainRemote_);
        return text;
    }

private:
    std::shared_ptr<Domain> makeEntry(const DomainKey& domain, bool remote) const {
        return std::make_shared<Domain>(domain, identifier(), remote);
    }

    Domain& entry(DomainTable& table, const DomainKey& domain, bool remote) {
        auto& slot = table[domain];
        if (!slot) slot = makeEntry(domain, remote);
        return *slot;
    }

    void removeFromDomainTable(DomainTable& table, bool remote, const DomainRemoval& removal) {
        std::shared_ptr<Domain> folded;
        for (auto it = table.begin(); it != table.end();) {
            if (!removal.matches(it->first)) {
                ++it;
                continue;
            }
            logRemoval(false, *it->first);
            if (!folded) folded = makeEntry(std::nullopt, remote);
            folded->merge(*it->second);
            it = table.erase(it);
        }
        if (!folded) return;
        if (auto other = table.find(std::nullopt); other != table.end())
            other->second->merge(*folded);
        else
            table.emplace(std::nullopt, folded);
    }

    // Largest total first; equal totals in the order of their entry ids, so
    // that lists do not shuffle between refreshes.
    static void sortLargestFirst(std::vector<std::shared_ptr<Domain>>& entries) {
        std::vector<std::pair<std::int64_t, std::shared_ptr<Domain>>> ranked;
        ranked.reserve(entries.size());
        for (auto& entry : entries) ranked.emplace_back(totalBytes(entry->statistics()), std::move(entry));
        std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first > b.first;
            return a.second->domain() < b.second->domain();
        });
        entries.clear();
        for (auto& [bytes, entry] : ranked) entries.push_back(std::move(entry));
    }

    static std::vector<std::shared_ptr<Domain>> top(const DomainTable& table, std::size_t count) {
        std::vector<std::shared_ptr<Domain>> entries;
        entries.reserve(table.size());
        for (const auto& [key, domain] : table) entries.push_back(domain);
        sortLargestFirst(entries);
        if (entries.size() > count) entries.resize(count);
        return entries;
    }

    static std::string sideDescription(const char* label, const PresentationStatistics& totals,
                                       const DomainTable& table) {
        std::string text = totalsLine(label, totals) + "\n" + std::to_string(table.size()) + " domain(s).\n";
        for (const auto& [key, domain] : table) text += "\n" + (key ? *key : std::string("Others")) + " " + domain->description();
        return text;
    }

    DomainTable perDomainRemote_;
    DomainTable perDomainLocal_;
};

}  // namespace kestovar
