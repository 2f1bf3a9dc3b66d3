#pragma once
// Filter settings: which flows the platform hands to the provider. Rules are
// tried in order; the first that matches a flow decides, the default action
// covers the rest.
#include <optional>
#include <string>
#include <vector>

#include "platform/netext/FilterFlow.h"

namespace kestovar {

enum class NEFilterAction : int { invalid = 0, allow = 1, drop = 2, remediate = 3, filterData = 4 };
const char* description(NEFilterAction action);

enum class NENetworkRuleProtocol : int { any = 0, TCP = 1, UDP = 2 };

struct NENetworkRule {
    // A network is an address with a prefix length (port "0" or empty: any port); none matches every address.
    std::optional<NWHostEndpoint> remoteNetwork;
    unsigned remotePrefix = 0;
    std::optional<NWHostEndpoint> localNetwork;
    unsigned localPrefix = 0;
    NENetworkRuleProtocol protocol = NENetworkRuleProtocol::any;
    NETrafficDirection direction = NETrafficDirection::any;

    bool matches(const NEFilterSocketFlow& flow) const;
};

struct NEFilterRule {
    NENetworkRule networkRule;
    NEFilterAction action = NEFilterAction::filterData;
};

struct NEFilterSettings {
    std::vector<NEFilterRule> rules;
    NEFilterAction defaultAction = NEFilterAction::filterData;

    // Every flow to the provider; allow what no rule names.
    static NEFilterSettings everyFlowToProvider();

    NEFilterAction action(const NEFilterSocketFlow& flow) const;
    // Why the settings cannot be applied, or nothing.
    std::optional<std::string> validationError() const;
};

}  // namespace kestovar
