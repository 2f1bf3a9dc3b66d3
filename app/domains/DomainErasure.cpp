/*
 * Turns the chosen names into removal entries, folds them out of the statistics in memory and then
 * has the history store anonymize the same names. Both steps start from one block on the model's
 * queue.
 */
#include "app/domains/DomainErasure.h"

#include "app/model/PresentationBundle.h"
#include "app/model/PresentationProcess.h"

namespace kestovar {

// The flag tells a base name from an exact one: base {"a.com"} with subDomains {"", "b.org"} gives
// {a.com, true} and {b.org, false}.
std::vector<DomainRemoval> DomainErasure::removals(const std::vector<std::string>& base,
                                                   const std::vector<std::string>& subDomains) {
    std::vector<DomainRemoval> list;
    for (const auto& name : base)
        if (!name.empty()) list.push_back(DomainRemoval{name, true});
    for (const auto& name : subDomains)
        if (!name.empty()) list.push_back(DomainRemoval{name, false});
    return list;
}

void DomainErasure::removeFromLiveStatistics(PresentationAppTreeModel& model,
                                             const std::vector<DomainRemoval>& removals) {
    if (removals.empty()) return;
    // Each bundle holds two sets of statistics, and a name left in either would stay in memory.
    for (const auto& [key, bundle] : model.bundleMap) {
        bundle->statistics().removeDomains(removals);
        bundle->frozenStatistics().removeDomains(removals);
    }
    for (const auto& [pid, process] : model.processMap) process->statistics().removeDomains(removals);
}

void DomainErasure::erase(const std::shared_ptr<PresentationAppTreeModel>& model,
                          const std::shared_ptr<HistoryStore>& store, std::vector<std::string> base,
                          std::vector<std::string> subDomains,
                          std::function<void(HistoryResult<HistoryDone>)> completion) {
    model->performAsync([model, store, base = std::move(base), subDomains = std::move(subDomains),
                         completion = std::move(completion)]() mutable {
        // Has to run before the moves below, which empty the two lists it reads.
        removeFromLiveStatistics(*model, removals(base, subDomains));
        // Queued after the live removal, so the next minute's sample cannot bring the names back.
        store->anonymizeDomains(std::move(base), std::move(subDomains), std::move(completion));
    });
}

}  // namespace kestovar
