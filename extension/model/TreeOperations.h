#pragma once
// Operations only the extension runs on bundles and domain lists; on the model queue.
#include <memory>

#include "extension/model/BackendNodes.h"
#include "shared/model/DomainList.h"
#include "shared/model/XPCPayload.h"

namespace kestovar {

// Clears `evaluateRules` on `bundle` (unless `skip`) and on every bundle below it.
void clearEvaluationMarks(const std::shared_ptr<BackendAppBundle>& bundle, bool skip);

// Empties the rules of `bundle` (unless `skip`) and of every bundle below it,
// releasing their domain lists, marking each for evaluation and entering its
// key with an empty list into `into`.
void removeRules(const std::shared_ptr<BackendAppBundle>& bundle, bool skip, XPCPayload::RuleSet& into);

// Takes over the domains of a list with the same identifier; name and use count stay.
void updateDomainList(DomainList& target, const DomainList& other);

// One rule less uses the list.
void releaseDomainList(DomainList& list);

}  // namespace kestovar
