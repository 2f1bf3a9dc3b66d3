#pragma once
// Testing one rule against one flow, inside the extension.
#include "shared/model/Flow.h"
#include "shared/model/Rule.h"
#include "shared/model/RuleMatch.h"

namespace kestovar {

// Whether `rule` matches `flow`, which of its conditions passed (up to the first
// that failed) and the host name that made a domain rule match. Reads the
// flow's connection class, which computes it on first use.
RuleEvaluation evaluate(const Rule& rule, const Flow& flow);

}  // namespace kestovar
