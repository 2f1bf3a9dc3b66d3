#pragma once
// What the privacy pane shows and does: the recorded remote domains of the
// usage history as trees and groups, their erasure from the history and from
// the live statistics, and the user's shadowed domains kept by the
// presentation model's domain repository. Every published value is written on
// the main queue; the operations return at once and publish later.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/history/HistoryStore.h"
#include "app/model/PresentationAppTreeModel.h"
#include "app/ui/preferences/privacy/DisplayDomain.h"
#include "platform/log/Log.h"
#include "platform/reactive/Published.h"

namespace kestovar::ui {

class DomainsPrivacyDataModel : public std::enable_shared_from_this<DomainsPrivacyDataModel> {
  public:
    // The presentation model is held weakly: without it the history is still
    // erased, the live statistics are left alone and the shadowed list reads empty.
    static std::shared_ptr<DomainsPrivacyDataModel> make(
        std::shared_ptr<HistoryStore> store, std::weak_ptr<PresentationAppTreeModel> presentationModel);

    // True while a query or an erasure runs.
    Published<bool> isQuerying{false};
    Published<std::vector<DisplayDomain>> allDomains;
    Published<std::vector<DisplayDomainGroup>> groupedDomains;
    // Sorted ascending.
    Published<std::vector<std::string>> shadowedDomains;
    // The stored shadowed list could not be read (its key is lost): the user may forget it.
    Published<bool> shadowedListUnreadable{false};
    // Why the last erasure failed, until the next one starts.
    Published<std::optional<std::string>> erasureFailure{std::nullopt};

    // Queries the history; only the answer of the latest query or erasure is published.
    void refresh();
    // Erases the selected rows (identities of the last published allDomains).
    void eraseDomains(const DomainSelection& selection);
    void getShadowedDomains();
    // Erases the selected rows, then adds their names to the shadowed list.
    void addShadowedDomains(const DomainSelection& selection);
    void deleteShadowedDomains(const std::vector<std::string>& names);
    // Gives up a stored list that cannot be read; what was shadowed in this run is kept.
    void forgetUnreadableShadowedDomains();

  private:
    DomainsPrivacyDataModel(std::shared_ptr<HistoryStore> store,
                            std::weak_ptr<PresentationAppTreeModel> model);
    void publishShadowed(std::vector<std::string> list);
    void erase(DomainErasureRequest request);

    Logger log_{"DomainsPrivacyDataModel"};
    std::shared_ptr<HistoryStore> store_;
    std::weak_ptr<PresentationAppTreeModel> presentationModel_;
    // Each query and erasure takes a number; an answer for an older one is stale.
    std::uint64_t domainsGeneration_ = 0;
    std::uint64_t shadowedGeneration_ = 0;
};

}  // namespace kestovar::ui
