/*
 * Converts the model's rule sets to their wire form and sends them as one update over the current
 * model-sync connection. The returned sender gives false when there is no connection or an
 * exception is thrown, and otherwise the result of sendEncoded.
 */
#include "app/model/ModelSyncRuleSender.h"

#include <exception>

#include "messaging/modelsync/ModelSyncClient.h"
#include "shared/model/DomainList.h"
#include "shared/model/SerializedUpdate.h"

namespace kestovar {

std::vector<RuleTransport> ruleTransports(const std::vector<std::shared_ptr<PresentationRule>>& rules) {
    std::vector<RuleTransport> out;
    out.reserve(rules.size());
    for (const auto& rule : rules) {
        // Stays empty for a rule that has no domain list.
        std::optional<UUID> list;
        if (rule->domains()) list = rule->domains()->identifier();
        out.emplace_back(list, rule);
    }
    return out;
}

XPCPayload::RuleSet ruleSetPayload(const PresentationAppTreeModel::RuleSets& ruleSets) {
    XPCPayload::RuleSet out;
    for (const auto& [key, rules] : ruleSets) out.emplace(key, ruleTransports(rules));
    return out;
}

PresentationAppTreeModel::RuleSetSender modelSyncRuleSender(std::weak_ptr<ModelSyncClient> client) {
    // Holds the client weakly, so a stored sender does not keep it alive, and asks for the
    // connection on each call, so a reconnect is picked up.
    return [client = std::move(client)](const PresentationAppTreeModel::RuleSets& ruleSets) {
        auto owner = client.lock();
        auto connection = owner ? owner->liveConnection() : nullptr;
        if (!connection) return false;
        try {
            return connection->sendEncoded(
                SerializedUpdate(SerializedUpdate::UpdateType::update, XPCPayload::bundleRuleSet(ruleSetPayload(ruleSets))));
        } catch (const std::exception& error) {
            static const Logger log("PresentationModel");
            log.error("Error generating rules set snapshot: {}", error.what());
            return false;
        }
    };
}

}  // namespace kestovar
