/*
 * Turns a property-list table into compiled host patterns and answers which reported domain a host
 * falls under. Each top-level key gets its own entry, whose pairs are compiled and sorted once, so
 * that a lookup is a plain first-match walk over the rules.
 */
#include "app/model/DomainEntry.h"

#include <algorithm>

#include "platform/bundle/Bundle.h"
#include "platform/log/Log.h"

namespace kestovar {
namespace {

// Dots plus one: "a.b.com" gives 3, and an empty text gives 1.
std::size_t labelCount(const std::string& domain) { return std::count(domain.begin(), domain.end(), '.') + 1; }

}  // namespace

DomainEntry DomainEntry::makeEntries(const PlistValue& rules) {
    DomainEntry entry;
    const PlistDictionary* pairs = rules.dictionaryPtr();
    if (!pairs) return entry;
    for (const auto& [domain, value] : *pairs) {
        const std::string* pattern = value.stringPtr();
        if (!pattern) continue;
        // The group around the pattern makes the end anchor cover every alternative: with "a|b"
        // and no group, only b would be tied to the end.
        std::string error;
        // The whole host name: from its first character (the anchoring) to its last (\z).
        auto expression = RegularExpression::compile("(?:" + *pattern + ")\\z",
                                                     RegularExpression::Anchoring::atStart, &error);
        if (!expression) {
            plainLog("Error compiling regex " + *pattern + " : " + error);
            continue;
        }
        entry.rules_.push_back(Rule{domain, *pattern, std::move(*expression)});
    }
    // When the patterns of "cdn.example.com" (3 labels) and "example.com" (2) both match a host,
    // the longer one is tried first and wins.
    std::stable_sort(entry.rules_.begin(), entry.rules_.end(), [](const Rule& a, const Rule& b) {
        const auto la = labelCount(a.domain), lb = labelCount(b.domain);
        return la != lb ? la > lb : a.domain < b.domain;
    });
    return entry;
}

std::map<std::string, DomainEntry> DomainEntry::makeTable(const std::optional<PlistValue>& table) {
    std::map<std::string, DomainEntry> entries;
    // A missing table, or a top level that is not a dictionary, gives an empty map.
    if (const PlistDictionary* top = table ? table->dictionaryPtr() : nullptr)
        for (const auto& [baseDomain, rules] : *top) entries.emplace(baseDomain, makeEntries(rules));
    return entries;
}

std::map<std::string, DomainEntry> DomainEntry::bundledTable() {
    return makeTable(Bundle::main().propertyListResource("domains"));
}

std::optional<std::string> DomainEntry::baseDomain(const std::string& host) const {
    for (const Rule& rule : rules_)
        if (rule.expression.matches(host)) return rule.domain;
    return std::nullopt;
}

std::string DomainEntry::description() const {
    std::string text;
    for (const Rule& rule : rules_) text += rule.domain + " <- " + rule.pattern + "\n";
    return text;
}

}  // namespace kestovar
