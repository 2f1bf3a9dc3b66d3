#pragma once
// Sends the presentation model's rule sets to the extension as one rule-set
// envelope each, on the model-sync client's current connection. Without a live
// connection nothing is sent (the model resends every rule once the next whole
// model has arrived on a new connection).
#include <memory>
#include <vector>

#include "app/model/PresentationAppTreeModel.h"
#include "shared/model/XPCPayload.h"

namespace kestovar {

class ModelSyncClient;

// The wire form of one bundle's rules: each rule with its domain list's identifier.
std::vector<RuleTransport> ruleTransports(const std::vector<std::shared_ptr<PresentationRule>>& rules);
XPCPayload::RuleSet ruleSetPayload(const PresentationAppTreeModel::RuleSets& ruleSets);

PresentationAppTreeModel::RuleSetSender modelSyncRuleSender(std::weak_ptr<ModelSyncClient> client);

}  // namespace kestovar
