// Rule synchronisation: what the application wants the extension to apply,
// bundle by bundle, sent as rule-set envelopes on the model-sync connection.
#include "app/model/PresentationAppTreeModel.h"

#include "platform/log/OutsideText.h"

namespace kestovar {


// An enabled bundle asks for nothing of its own; a disabled one asks for a single rule that blocks
// everything.
std::vector<std::shared_ptr<PresentationRule>> PresentationAppTreeModel::requestedRules(bool enabled) {
    if (enabled) return {};
    return blockAll();
}

// Each call makes a new rule with a fresh random id, so results of two calls cannot be matched by
// id.
PresentationAppTreeModel::RuleList PresentationAppTreeModel::blockAll() {
    return {std::make_shared<PresentationRule>(UUID::random(), RuleVerdict::block, std::nullopt, std::nullopt,
                                               std::nullopt, std::nullopt, FlowProto::any, FlowDirection::any,
                                               FlowTrafficClass::any, std::nullopt, 0)};
}

void PresentationAppTreeModel::setFilterMode(FilterMode mode) {
    // Setting the current mode again sends nothing.
    if (mode == filterMode_) return;
    // Stored before anything is queued, so a bundle's rule sync that is still waiting sees the new
    // mode when it runs and drops out unless that mode is normal.
    filterMode_ = mode;
    switch (mode) {
        case FilterMode::normal:
            log_.info("Synching normal filter rules");
            scheduleResyncAllRules();
            break;
        case FilterMode::lockdown:
            log_.info("Synching lockdown filter rules");
            scheduleFilterModeRules(FlowVerdict::block);
            break;
        case FilterMode::passthrough:
            log_.info("Synching passthrough filter rules");
            scheduleFilterModeRules(FlowVerdict::allow);
            break;
    }
}

// While a whole model is being applied, every bundle's rules go out together
// once it is complete: one rule set, not one per bundle the refresh brings.
void PresentationAppTreeModel::scheduleRuleSync(const std::shared_ptr<PresentationBundle>& bundle) {
    // Only a call made on the model queue can be dropped here; one from elsewhere is queued and
    // judged when it runs.
    if (refreshing_ && queue->isCurrent()) return;
    queue->async([self = shared_from_this(), bundle] {
        // Checked again because mode and refresh state may have changed since queueing. Outside
        // normal mode, going on would overwrite the requests that applyFilterModeRules has set.
        if (self->filterMode_ != FilterMode::normal || self->refreshing_) return;
        bundle->setRequestedRules(requestedRules(bundle->enabled()));
        // Passes the key, not the bundle: the send is a separate queue entry and looks the bundle
        // up afresh, so one removed in the meantime is logged and not sent.
        self->scheduleSendRules(bundle->uniqueKey(), false);
    });
}

void PresentationAppTreeModel::scheduleSendRules(const std::string& uniqueKey, bool recursive) {
    queue->async([self = shared_from_this(), uniqueKey, recursive] {
        self->sendRules(uniqueKey, recursive, std::nullopt);
    });
}

void PresentationAppTreeModel::scheduleFilterModeRules(FlowVerdict rootVerdict) {
    queue->async([self = shared_from_this(), rootVerdict] { self->applyFilterModeRules(rootVerdict); });
}

void PresentationAppTreeModel::scheduleResyncAllRules() {
    queue->async([self = shared_from_this()] { self->resyncAllRules(); });
}

// Without a sender installed nothing goes out and the answer is false.
bool PresentationAppTreeModel::send(const RuleSets& ruleSets) { return ruleSetSender_ && ruleSetSender_(ruleSets); }

// Sends the requests as they are stored on the bundles and works out none itself, so callers must
// set them first. Parked rules are looked at only in a recursive send.
void PresentationAppTreeModel::sendRules(const std::string& uniqueKey, bool recursive,
                                         const std::optional<RuleSets>& parkedRules) {
    auto start = bundleMap.find(uniqueKey);
    if (start == bundleMap.end()) {
        log_.error("Unknown bundle {}, cannot send rules", outside(uniqueKey));
        return;
    }
    RuleSets ruleSets;
    if (!recursive) {
        ruleSets[uniqueKey] = start->second->requestedRules();
    } else {
        visit(start->second, false, [&](const std::shared_ptr<PresentationBundle>& bundle) {
            // A bundle without rules still gets an entry, with an empty list. If a key is visited
            // twice, the first entry stays.
            ruleSets.emplace(bundle->uniqueKey(), bundle->requestedRules());
        });
        if (parkedRules) {
            for (const auto& [key, rules] : *parkedRules) {
                // The tree's entries are already in the map and emplace does not overwrite, so the
                // order of these two steps is what makes the in-tree rules win.
                if (!ruleSets.emplace(key, rules).second)
                    log_.error("Send rules: parked rules conflict with in-tree rules for key {}, keeping in-tree.",
                               outside(key));
            }
        }
    }
    send(ruleSets);
}

// Replaces the stored request of each bundle visited. In lockdown the root alone carries a block
// rule and the others get empty lists; in passthrough the root's list is empty too. The whole tree
// is then sent, because any bundle's request may have changed.
void PresentationAppTreeModel::applyFilterModeRules(FlowVerdict rootVerdict) {
    visit(root, false, [&](const std::shared_ptr<PresentationBundle>& bundle) {
        const bool isRoot = bundle->uniqueKey() == root->uniqueKey();
        bundle->setRequestedRules(isRoot && rootVerdict == FlowVerdict::block ? blockAll() : RuleList{});
    });
    sendRules(root->uniqueKey(), true, std::nullopt);
}

PresentationAppTreeModel::RuleSets PresentationAppTreeModel::parkedRuleSets() const {
    RuleSets ruleSets;
    // Parked states go through the same mapping as bundles in the tree, so a disabled one yields
    // one block rule and an enabled one an empty list.
    for (const auto& [key, state] : parkedStates_) ruleSets[key] = requestedRules(state.enabled);
    return ruleSets;
}

// Does not look at the filter mode itself, so it must be queued only when the normal rules are
// wanted. The root is checked before any request is touched; if it is unknown, all requests stay
// as they were. Requests are then renewed for the whole tree before the one send that carries them
// together with the parked rules.
void PresentationAppTreeModel::resyncAllRules() {
    log_.info("=================================== RESYNCING ALL RULES =====================================");
    if (!bundleMap.count(root->uniqueKey())) {
        log_.error("Unknown bundle {}, cannot resync rules", root->uniqueKey());
        return;
    }
    visit(root, false, [](const std::shared_ptr<PresentationBundle>& bundle) {
        bundle->setRequestedRules(requestedRules(bundle->enabled()));
    });
    sendRules(root->uniqueKey(), true, parkedRuleSets());
}

// Parked rules follow the filter mode: in lockdown the root's rule already
// blocks everything, and in passthrough nothing may be blocked, so they wait
// for the return to normal mode, which sends them with the whole tree.
void PresentationAppTreeModel::sendParkedStates() {
    if (parkedStates_.empty()) {
        log_.info("No parked states need synching");
        return;
    }
    if (filterMode_ != FilterMode::normal) return;
    // This is a fresh copy, so dropping conflicting keys below leaves the parked states themselves
    // in place.
    RuleSets ruleSets = parkedRuleSets();
    for (auto it = ruleSets.begin(); it != ruleSets.end();) {
        if (bundleMap.count(it->first)) {
            log_.error("Parked rules conflict with in-tree rules for key {}, keeping in-tree.", outside(it->first));
            // Erasing invalidates the iterator, so the loop continues from the one erase returns
            // and steps forward only when the entry is kept.
            it = ruleSets.erase(it);
        } else {
            ++it;
        }
    }
    send(ruleSets);
}

}  // namespace kestovar
