#pragma once
// Testing one rule against one flow, inside the extension.
#include <optional>
#include <string>
#include <vector>

#include "extension/model/AttributionSources.h"
#include "shared/model/Flow.h"
#include "shared/model/Rule.h"
#include "shared/model/RuleMatch.h"

namespace kestovar {

// The host names a flow's domain conditions are tested with, in lower case as
// the lists hold their domains: the URL's host when the flow has a URL; else
// the remote endpoint's host name, then the other names the lookup knows for
// the remote address, so that an address answered for several names meets a
// rule on any of them. Gathered on first need, then shared by every rule
// tested against the flow; the flow and the lookup outlive this.
class FlowHostNames {
  public:
    explicit FlowHostNames(const Flow& flow, const attribution::EndpointNameLookup* lookup = nullptr);
    const std::vector<std::string>& names();

  private:
    const Flow& flow_;
    const attribution::EndpointNameLookup* lookup_;
    std::optional<std::vector<std::string>> names_;
};

// Whether `rule` matches `flow`, which of its conditions passed (up to the first
// that failed) and the host name that made a domain rule match: the first of
// `hostNames` in the rule's list. Reads the flow's connection class, which
// computes it on first use.
RuleEvaluation evaluate(const Rule& rule, const Flow& flow, FlowHostNames& hostNames);
// The same with the flow's own host name only.
RuleEvaluation evaluate(const Rule& rule, const Flow& flow);

}  // namespace kestovar
