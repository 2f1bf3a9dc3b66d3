#pragma once
// Erases domains the user chose from everything that names them: the usage
// history (their samples move into the anonymous "others" domains, so totals
// stay) and the live per-domain statistics of every application and process
// (folded into "Other", the increments not yet recorded too).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/history/HistoryStore.h"
#include "app/model/PresentationAppTreeModel.h"
#include "app/model/StatisticsRepository.h"

namespace kestovar {

struct DomainErasure {
    // A base domain with all its subdomains, and single names exactly; empty names never.
    static std::vector<DomainRemoval> removals(const std::vector<std::string>& base,
                                               const std::vector<std::string>& subDomains);
    // Folds the names out of every bundle's and process's statistics; on the model's queue.
    static void removeFromLiveStatistics(PresentationAppTreeModel& model, const std::vector<DomainRemoval>& removals);
    // The live statistics first (on the model's queue), then the history; the
    // completion gets the history's outcome on the history's callback queue.
    static void erase(const std::shared_ptr<PresentationAppTreeModel>& model, const std::shared_ptr<HistoryStore>& store,
                      std::vector<std::string> base, std::vector<std::string> subDomains,
                      std::function<void(HistoryResult<HistoryDone>)> completion);
};

}  // namespace kestovar
