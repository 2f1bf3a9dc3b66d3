/*
 * Walks a bundle subtree to clear marks or rules, and keeps the contents and use counts of domain
 * lists. Counts are only lowered here; dropping an unused list from its map is left to the caller.
 */
#include "extension/model/TreeOperations.h"

#include "extension/model/ExtensionModelTypes.h"
#include "platform/log/Log.h"
#include "shared/model/AppTreeModel.h"

namespace kestovar {

namespace {
using Tree = AppTreeModel<ExtensionModelTypes>;
}

void clearEvaluationMarks(const std::shared_ptr<BackendAppBundle>& bundle, bool skip) {
    Tree::visit(bundle, skip, [](const std::shared_ptr<BackendAppBundle>& b) { b->evaluateRules = false; });
}

void removeRules(const std::shared_ptr<BackendAppBundle>& bundle, bool skip, XPCPayload::RuleSet& into) {
    Tree::visit(bundle, skip, [&into](const std::shared_ptr<BackendAppBundle>& b) {
        for (const auto& rule : b->rules()) {
            // Runs once per rule, so two rules sharing a list lower its count by two.
            if (rule->domains()) releaseDomainList(*rule->domains());
        }
        b->setRules({});
        b->evaluateRules = true;
        into[b->uniqueKey()] = {};
    });
}

void updateDomainList(DomainList& target, const DomainList& other) {
    if (other.identifier() != target.identifier()) {
        plainLog("Tried to update a list with a different id");
        return;
    }
    // Replaces the whole set: {a, b} updated with {b, c} becomes {b, c}.
    target.domains = other.domains;
}

void releaseDomainList(DomainList& list) {
    --list.useCount;
    plainLogf("Domain list {} release. Use count {}", list.identifier().uuidString(), list.useCount);
}

}  // namespace kestovar
