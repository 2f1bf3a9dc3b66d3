#include "extension/engine/KernelPolicyFeed.h"

#include "shared/model/AppProcess.h"

namespace kestovar {
namespace {

enum class Outcome { blocked, allowed, exempt, undecided };

// What the engine's evaluation gives every flow of the bundle, when it is the
// same for all of them (the chain up to the root, as FilterEngine::evaluate walks it).
Outcome outcomeFor(const AppBundle& bundle, bool fullLockdown) {
    for (const AppBundle* level = &bundle; level;) {
        if (!fullLockdown && !level->allowsBlocking()) return Outcome::exempt;
        for (const auto& rule : level->rules()) {
            const bool everyFlow = KernelPolicyFeed::coversEveryFlow(*rule);
            switch (rule->verdict()) {
                case RuleVerdict::block:
                    if (everyFlow) return Outcome::blocked;
                    break;
                case RuleVerdict::allowQuick:
                    // Some or all flows pass here for good: the kernel cannot refuse the executable.
                    return everyFlow ? Outcome::allowed : Outcome::undecided;
                default:
                    break;
            }
        }
        const auto parent = level->parent();
        level = parent.get();
    }
    return Outcome::allowed;
}

void collect(const AppBundle& bundle, bool fullLockdown, KernelPolicyRules& rules) {
    const Outcome outcome = outcomeFor(bundle, fullLockdown);
    if (outcome == Outcome::blocked || outcome == Outcome::exempt) {
        auto& into = outcome == Outcome::blocked ? rules.blockedExecutables : rules.exemptExecutables;
        for (const auto& process : bundle.childrenProcesses())
            if (const auto file = ExecutableFile::at(process->path())) into.insert(*file);
    }
    for (const auto& child : bundle.childrenBundles()) collect(*child, fullLockdown, rules);
}

}  // namespace

bool KernelPolicyFeed::coversEveryFlow(const Rule& rule) {
    const bool noDomains = !rule.domains();
    return !rule.remoteNetwork() && !rule.localNetwork() && !rule.localPortRange() && !rule.remotePortRange() &&
           !rule.userId() && rule.protocol() == FlowProto::any && rule.direction() == FlowDirection::any &&
           rule.flowClass() == FlowTrafficClass::any && noDomains;
}

KernelPolicyRules KernelPolicyFeed::rulesFor(const AppBundle& root, bool filtering, bool fullLockdown) {
    KernelPolicyRules rules;
    if (!filtering) return rules;
    collect(root, fullLockdown, rules);
    // An executable in a blocked and an exempt bundle at once is left to the engine.
    for (const auto& file : rules.exemptExecutables) rules.blockedExecutables.erase(file);
    return rules;
}

void KernelPolicyFeed::update(const AppBundle& root, bool filtering, bool fullLockdown) {
    auto rules = rulesFor(root, filtering, fullLockdown);
    if (sent_ && *sent_ == rules) return;
    policy_->applyKernelPolicy(rules);
    sent_ = std::move(rules);
}

}  // namespace kestovar
