#pragma once
// The recorded remote domains as the privacy pane shows them: one entry per
// base domain with its sub-domains under it, grouped by the base domain's
// first character. Each row has an identity of its own that says what erasing
// it means, so that no row ever stands for "every domain".
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/history/Domain.h"

namespace kestovar::ui {

// base: a base domain and everything under it. subDomain: one name under a base.
// standalone: a recorded name without a base domain, erased by its name alone.
enum class DomainRowKind { base, subDomain, standalone };

struct DomainRowId {
    DomainRowKind kind = DomainRowKind::base;
    std::string name;
    auto operator<=>(const DomainRowId&) const = default;
    bool operator==(const DomainRowId&) const = default;
};

using DomainSelection = std::set<DomainRowId>;

struct DisplayDomain {
    std::string name;
    DomainRowKind kind = DomainRowKind::base;
    // The sub-domains of a base entry in query order; absent when it has none.
    std::optional<std::vector<DisplayDomain>> children;

    bool isBase() const { return kind == DomainRowKind::base; }
    DomainRowId id() const { return {kind, name}; }
    // "<name> isBase=true|false"
    std::string description() const;
    bool operator==(const DisplayDomain&) const = default;
};

struct DisplayDomainGroup {
    std::string name;  // one character, or "?" for the names without a base
    std::vector<DisplayDomain> domains;
    bool operator==(const DisplayDomainGroup&) const = default;
};

// What erasing a selection asks of the history and the live statistics.
struct DomainErasureRequest {
    std::vector<std::string> base;        // every domain under these
    std::vector<std::string> subDomains;  // exactly these names
};

struct DomainTrees {
    // Records in query order (base, then name) become one entry per base domain.
    static std::vector<DisplayDomain> build(const std::vector<Domain>& records);
    // The same entries by the first character of their base, letters before digits.
    static std::vector<DisplayDomainGroup> grouped(const std::vector<Domain>& records);
    // The group key of a base domain: its first user-perceived character; "?" without one.
    static std::string groupKey(const std::optional<std::string>& base);
    // Groups whose name starts with a numeric character sort after the others; each class by plain text.
    static bool groupPrecedes(const std::string& a, const std::string& b);
    // The groups whose top-level names contain `text` (case-sensitive); children go with their entry.
    static std::vector<DisplayDomainGroup> filtered(const std::vector<DisplayDomainGroup>& groups,
                                                    const std::string& text);
    // The selected rows of `all`: base entries first, then sub-domains and standalone names.
    // Never an empty name.
    static DomainErasureRequest erasure(const std::vector<DisplayDomain>& all,
                                        const DomainSelection& selection);
    // The names of the selected rows, for the shadowed list (no empty name).
    static std::vector<std::string> names(const std::vector<DisplayDomain>& all,
                                          const DomainSelection& selection);
};

}  // namespace kestovar::ui
