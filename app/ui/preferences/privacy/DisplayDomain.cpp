/*
 * Turns history records into the rows of the privacy pane and turns selected rows back into names
 * to erase or shadow. grouped sorts the records into buckets by groupKey and runs build on each
 * bucket; filtered narrows the finished groups. erasure and names walk the selection through the
 * same helper, so both see the same rows in the same order. The functions share no state, but
 * build relies on records with the same base standing next to each other.
 */
#include "app/ui/preferences/privacy/DisplayDomain.h"

#include <QList>
#include <QString>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <map>

namespace kestovar::ui {

namespace {

// An empty base is no base: grouping or erasing under "" would take every name.
std::optional<std::string> usableBase(const std::optional<std::string>& base) {
    if (!base || base->empty()) return std::nullopt;
    return base;
}

// Looks at the first code point, not the first byte, so numerals of other scripts count as well as
// 0 to 9. An empty name is not numeric.
bool startsNumeric(const std::string& name) {
    const auto code = QString::fromStdString(name).toUcs4();
    return !code.isEmpty() && QChar::isNumber(code.front());
}

// Visits the selected top-level entries first, then the selected children. Rows match by kind and
// name together, so a base and a sub-domain of the same name stay apart, and a selected id without
// a row in the list is passed over.
template <typename Visit>
void forEachSelected(const std::vector<DisplayDomain>& all, const DomainSelection& selection, Visit visit) {
    for (const auto& entry : all)
        if (entry.kind != DomainRowKind::subDomain && selection.count(entry.id())) visit(entry);
    for (const auto& entry : all) {
        if (!entry.children) continue;
        for (const auto& child : *entry.children)
            if (selection.count(child.id())) visit(child);
    }
}

}  // namespace

std::string DisplayDomain::description() const {
    return name + " isBase=" + (isBase() ? "true" : "false");
}

std::vector<DisplayDomain> DomainTrees::build(const std::vector<Domain>& records) {
    std::vector<DisplayDomain> output;
    std::optional<DisplayDomain> current;
    // Closes the open entry. The reset is needed because an optional that was moved from still
    // holds a value and would be pushed again.
    auto flush = [&] {
        if (current) output.push_back(std::move(*current));
        current.reset();
    };
    for (const auto& record : records) {
        // A nameless row is the history's own "others"; nothing to show or erase.
        if (!record.name || record.name->empty()) continue;
        const auto base = usableBase(record.base);
        if (!base) {
            flush();
            output.push_back(DisplayDomain{*record.name, DomainRowKind::standalone, std::nullopt});
            continue;
        }
        if (current && current->name != *base) flush();
        // The entry is named after the base, even if no record bears that name: api.example.com
        // with base example.com alone gives the entry example.com with one child.
        if (!current) current = DisplayDomain{*base, DomainRowKind::base, std::nullopt};
        // The base's own record adds no child, so children stays absent when it is the only one.
        if (*record.name == *base) continue;
        if (!current->children) current->children.emplace();
        current->children->push_back(DisplayDomain{*record.name, DomainRowKind::subDomain, std::nullopt});
    }
    flush();
    return output;
}

// Cuts after a whole grapheme, not a byte, so an accented letter is never split. Case is kept: "E"
// and "e" are different keys.
std::string DomainTrees::groupKey(const std::optional<std::string>& base) {
    const auto usable = usableBase(base);
    if (!usable) return "?";
    const QString text = QString::fromStdString(*usable);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    return text.left(end < 0 ? text.size() : end).toStdString();
}

// "?" is not numeric and its byte is lower than a letter's, so the keys "1", "b", "?" sort to "?",
// "b", "1".
bool DomainTrees::groupPrecedes(const std::string& a, const std::string& b) {
    const bool numericA = startsNumeric(a);
    const bool numericB = startsNumeric(b);
    if (numericA != numericB) return numericB;
    return a < b;
}

std::vector<DisplayDomainGroup> DomainTrees::grouped(const std::vector<Domain>& records) {
    std::map<std::string, std::vector<Domain>> byKey;
    std::vector<std::string> keys;
    for (const auto& record : records) {
        const auto key = groupKey(record.base);
        auto [it, added] = byKey.try_emplace(key);
        if (added) keys.push_back(key);
        // Appending keeps the query order inside each bucket, which build needs.
        it->second.push_back(record);
    }
    std::sort(keys.begin(), keys.end(), groupPrecedes);
    std::vector<DisplayDomainGroup> groups;
    for (const auto& key : keys) {
        auto domains = build(byKey[key]);
        // A bucket with only nameless records builds no entries and gets no group.
        if (!domains.empty()) groups.push_back(DisplayDomainGroup{key, std::move(domains)});
    }
    return groups;
}

std::vector<DisplayDomainGroup> DomainTrees::filtered(const std::vector<DisplayDomainGroup>& groups,
                                                      const std::string& text) {
    if (text.empty()) return groups;
    std::vector<DisplayDomainGroup> kept;
    for (const auto& group : groups) {
        // A match in a child alone does not keep its entry: "api" does not find example.com
        // through its child api.example.com.
        DisplayDomainGroup copy{group.name, {}};
        for (const auto& domain : group.domains)
            if (domain.name.find(text) != std::string::npos) copy.domains.push_back(domain);
        if (!copy.domains.empty()) kept.push_back(std::move(copy));
    }
    return kept;
}

DomainErasureRequest DomainTrees::erasure(const std::vector<DisplayDomain>& all,
                                          const DomainSelection& selection) {
    DomainErasureRequest request;
    forEachSelected(all, selection, [&](const DisplayDomain& entry) {
        if (entry.name.empty()) return;
        (entry.isBase() ? request.base : request.subDomains).push_back(entry.name);
    });
    return request;
}

std::vector<std::string> DomainTrees::names(const std::vector<DisplayDomain>& all,
                                            const DomainSelection& selection) {
    std::vector<std::string> list;
    forEachSelected(all, selection, [&](const DisplayDomain& entry) {
        // Keeps the first visit of a name that is selected under two kinds.
        if (!entry.name.empty() && std::find(list.begin(), list.end(), entry.name) == list.end())
            list.push_back(entry.name);
    });
    return list;
}

}  // namespace kestovar::ui
