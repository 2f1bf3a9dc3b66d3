// Rules of bundles, parked rules and the domain lists rules refer to.
#include <algorithm>

#include "extension/model/AppTreeModelMaster.h"
#include "extension/model/TreeOperations.h"
#include "platform/log/OutsideText.h"

namespace kestovar {

using Op = SerializedUpdate::UpdateType;

// Higher priority comes first; on a tie the greater UUID string does, so the order does not depend
// on how the rules arrived. Priorities 5, 9, 5 with ids starting A, B, C come out as B, C, A.
void AppTreeModelMaster::sortRules(std::vector<std::shared_ptr<Rule>>& rules) {
    std::stable_sort(rules.begin(), rules.end(), [](const auto& a, const auto& b) {
        if (a->priority() != b->priority()) return a->priority() > b->priority();
        return a->id().uuidString() > b->id().uuidString();
    });
}

// Pairs each rule with the identifier of its list, or with none. `attachDomainList` later resolves
// that identifier to a list object again.
std::vector<RuleTransport> AppTreeModelMaster::transports(const std::vector<std::shared_ptr<Rule>>& rules) {
    std::vector<RuleTransport> result;
    result.reserve(rules.size());
    for (const auto& rule : rules) {
        const auto& list = rule->domains();
        result.emplace_back(list ? std::optional<UUID>(list->identifier()) : std::nullopt, rule);
    }
    return result;
}

// Resolves the identifier in `domainListMap` first, then among the awaited lists. Each call with
// an identifier adds one use, which one `releaseDomainList` must take back; without an identifier
// the rule is left as it is.
void AppTreeModelMaster::attachDomainList(const RuleTransport& transport) {
    const auto& rule = transport.rule;
    log.info("Rule {} with list UUID {}", rule->description(),
             transport.domainListIdentifier ? transport.domainListIdentifier->uuidString() : "None");
    if (!transport.domainListIdentifier) return;
    const UUID& identifier = *transport.domainListIdentifier;
    std::shared_ptr<DomainList> list;
    if (auto found = domainListMap.find(identifier); found != domainListMap.end()) {
        list = found->second;
        log.info("Attaching domain list {} to rule {}", identifier.uuidString(), rule->id().uuidString());
    } else if (auto awaited = awaitedDomainLists_.find(identifier); awaited != awaitedDomainLists_.end()) {
        list = awaited->second;
    } else {
        // Without its list the rule would match every host (a domain block would
        // block everything): it waits on an empty stand-in, matching no host.
        log.error("Domain list {} does not exist", identifier.uuidString());
        log.info("Rule {} matches no host until domain list {} arrives", rule->id().uuidString(),
                 identifier.uuidString());
        list = std::make_shared<DomainList>(identifier, std::string(), std::set<std::string>());
        // Stored by identifier so that the next rule naming the same absent list shares this
        // object. `updateDomainList` later finds the waiting rules by this very pointer.
        awaitedDomainLists_.emplace(identifier, list);
    }
    rule->setDomains(list);
    ++list->useCount;
}

void AppTreeModelMaster::releaseRules(const std::vector<std::shared_ptr<Rule>>& rules) {
    for (const auto& rule : rules) {
        if (rule->domains()) releaseDomainList(*rule->domains());
    }
    dropUnusedAwaitedLists();
}

void AppTreeModelMaster::dropUnusedAwaitedLists() {
    std::erase_if(awaitedDomainLists_, [](const auto& entry) { return entry.second->useCount < 1; });
}

void AppTreeModelMaster::setRules(const std::vector<RuleTransport>& transports, const std::string& key) {
    for (const auto& transport : transports) attachDomainList(transport);
    std::vector<std::shared_ptr<Rule>> rules;
    rules.reserve(transports.size());
    for (const auto& transport : transports) rules.push_back(transport.rule);
    sortRules(rules);
    // Taken now because `rules` is moved away before the count is logged.
    const auto count = rules.size();
    // The lists of the rules being replaced lose a user; the new rules took theirs first.
    if (auto found = bundleMap.find(key); found != bundleMap.end()) {
        // A copy, so the old rules and their lists can still be released once the bundle holds the
        // new ones.
        auto replaced = found->second->rules();
        found->second->setRules(std::move(rules));
        found->second->evaluateRules = true;
        releaseRules(replaced);
        log.info("Set {} rules for bundle {}", count, outside(key));
    } else {
        // A key parked for the first time gets an empty entry here, which leaves nothing to
        // release below.
        auto& parked = parkedRules[key];
        auto replaced = std::move(parked);
        parked = std::move(rules);
        releaseRules(replaced);
        log.info("Parked {} rules for bundle {}", count, outside(key));
    }
    for (const auto& transport : transports) log.info("{}", transport.rule->description());
}

void AppTreeModelMaster::clearParkedRules(XPCPayload::RuleSet& into) {
    for (const auto& [key, rules] : parkedRules) {
        for (const auto& rule : rules) {
            if (rule->domains()) releaseDomainList(*rule->domains());
        }
        into[key] = {};
    }
    parkedRules.clear();
}

// Both kinds of rules are emptied into one payload, and the two sweeps run last because the
// releases before them are what bring the counts down. The update is only queued; it leaves with
// the next `sendPendingUpdates`.
void AppTreeModelMaster::removeAllRules() {
    XPCPayload::BundleRuleSetPayload emptied;
    removeRules(root, false, emptied.ruleSets);
    clearParkedRules(emptied.ruleSets);
    queueUpdate(Op::update, XPCPayload(XPCPayload::Value(std::move(emptied))));
    std::erase_if(domainListMap, [](const auto& entry) { return entry.second->useCount < 1; });
    dropUnusedAwaitedLists();
}

bool AppTreeModelMaster::updateDomainList(const std::shared_ptr<DomainList>& list) {
    // Kept in lower case, as host names are: a rule compares the two as they are.
    std::set<std::string> lowered;
    for (const auto& domain : list->domains) lowered.insert(DomainName::lowercased(domain));
    list->domains = std::move(lowered);
    bool flagged = false;
    if (auto known = domainListMap.find(list->identifier()); known != domainListMap.end()) {
        // The stored object is changed in place, so rules that point to it see the new domains
        // without being attached again.
        kestovar::updateDomainList(*known->second, *list);
    } else if (auto awaited = awaitedDomainLists_.find(list->identifier()); awaited != awaitedDomainLists_.end()) {
        // The rules that waited for it take the real list and are evaluated again.
        const auto standIn = awaited->second;
        // `standIn` keeps the object alive past this erase; its count and address are still needed
        // below.
        awaitedDomainLists_.erase(awaited);
        // All uses move over at once, which is why `adopt` leaves the counts alone: with two
        // waiting rules, a new list at 0 goes to 2.
        list->useCount += standIn->useCount;
        domainListMap[list->identifier()] = list;
        const auto adopt = [&](const std::vector<std::shared_ptr<Rule>>& rules) {
            bool any = false;
            for (const auto& rule : rules) {
                if (rule->domains() != standIn) continue;
                rule->setDomains(list);
                any = true;
            }
            return any;
        };
        for (const auto& [key, bundle] : bundleMap) {
            if (adopt(bundle->rules())) {
                bundle->evaluateRules = true;
                flagged = true;
            }
        }
        // Parked rules have no bundle to mark, so the result is ignored.
        for (const auto& [key, rules] : parkedRules) adopt(rules);
    } else {
        domainListMap[list->identifier()] = list;
    }
    // Cannot throw: the first branch found the entry and the other two stored it.
    const auto& stored = domainListMap.at(list->identifier());
    log.info("Updated domain list {} ({}) {} domain(s)", outside(stored->name()),
             list->identifier().uuidString(), stored->domains.size());
    return flagged;
}

// A list still used by a rule stays. Pending updates are sent either way.
void AppTreeModelMaster::deleteDomainList(const UUID& identifier) {
    if (auto found = domainListMap.find(identifier); found != domainListMap.end() && found->second->useCount <= 0)
        domainListMap.erase(found);
    sendPendingUpdates();
}

// Lists in use are kept: with use counts 0 and 2, one list remains.
void AppTreeModelMaster::removeAllDomainLists() {
    std::erase_if(domainListMap, [](const auto& entry) { return entry.second->useCount <= 0; });
    sendPendingUpdates();
    log.info("removeAllDomainLists(): {} remaining", domainListMap.size());
}

}  // namespace kestovar
