// The recorded domains as trees and groups, their filter, and what erasing a selection sends.
#include <gtest/gtest.h>

#include "app/ui/preferences/privacy/DisplayDomain.h"

namespace kestovar::ui::test {
namespace {

// Feeds hand-made domain records through DomainTrees and compares the resulting rows. Records
// become top-level entries with optional children, the entries are gathered into groups, and a
// filter narrows the groups. From the built entries and a selection comes the erasure request,
// with base names and other names in separate lists. The outline helpers turn nested results into
// one line of text, so a single comparison covers kind, order and nesting.
Domain recorded(std::string name, std::optional<std::string> base) {
    Domain domain;
    domain.name = std::move(name);
    domain.base = std::move(base);
    domain.remote = true;
    return domain;
}

// "name" for a base entry, "-name" for a sub-domain, "=name" for a name without a base; children in brackets.
std::string outline(const std::vector<DisplayDomain>& domains) {
    std::string text;
    for (const auto& domain : domains) {
        if (!text.empty()) text += " ";
        text += (domain.kind == DomainRowKind::subDomain    ? "-"
                 : domain.kind == DomainRowKind::standalone ? "="
                                                            : "") +
                domain.name;
        if (domain.children) text += "[" + outline(*domain.children) + "]";
    }
    return text;
}

// Each group ends in "} ", so the expected texts carry a trailing space.
std::string outline(const std::vector<DisplayDomainGroup>& groups) {
    std::string text;
    for (const auto& group : groups) text += group.name + ":{" + outline(group.domains) + "} ";
    return text;
}

struct GroupingCase {
    const char* name;
    std::vector<Domain> records;  // in query order: base, then name (no base first)
    std::string trees;
    std::string groups;
};

TEST(DomainTreesTest, RecordsBecomeEntriesByBaseAndGroupsByFirstCharacter) {
    // Entries keep the order of the records, while groups are sorted: "b.de a.de" stays as it is
    // in the tree, but group a comes before b. As plain text "1" would sort before "?", so numeric
    // keys need their own rule to come last. In the last case the key is "e" with its combining
    // accent; cutting after the first code point would lose the accent.
    const std::vector<GroupingCase> cases = {
        {"a base and two sub-domains",
         {recorded("example.com", "example.com"), recorded("mail.example.com", "example.com"),
          recorded("www.example.com", "example.com")},
         "example.com[-mail.example.com -www.example.com]",
         "e:{example.com[-mail.example.com -www.example.com]} "},
        {"a base recorded only through its sub-domains still has its entry",
         {recorded("cdn.b.org", "b.org")},
         "b.org[-cdn.b.org]",
         "b:{b.org[-cdn.b.org]} "},
        {"a base without sub-domains has no child list", {recorded("a.net", "a.net")}, "a.net", "a:{a.net} "},
        {"names without a base each stand alone, never under a shared nameless entry",
         {recorded("intranet", std::nullopt), recorded("printer", std::nullopt), recorded("x.io", "x.io")},
         "=intranet =printer x.io",
         "?:{=intranet =printer} x:{x.io} "},
        {"an empty base is no base",
         {recorded("odd", ""), recorded("b.com", "b.com")},
         "=odd b.com",
         "?:{=odd} b:{b.com} "},
        {"the same name as a base and under another base keeps both rows",
         {recorded("example.com", "com"), recorded("example.com", "example.com"),
          recorded("www.example.com", "example.com")},
         "com[-example.com] example.com[-www.example.com]",
         "c:{com[-example.com]} e:{example.com[-www.example.com]} "},
        {"letters first, then \"?\" by plain text, digits (any numeric character) last",
         {recorded("host", std::nullopt), recorded("1.2.3.4", "1.2.3.4"), recorded("b.de", "b.de"),
          recorded("a.de", "a.de"), recorded("\u0663.x", "\u0663.x")},
         "=host 1.2.3.4 b.de a.de \u0663.x",
         "?:{=host} a:{a.de} b:{b.de} 1:{1.2.3.4} \u0663:{\u0663.x} "},
        {"a nameless record is the history's own and not listed",
         {recorded("", "a.com"), recorded("a.com", "a.com")},
         "a.com",
         "a:{a.com} "},
        {"a group key is a whole character",
         {recorded("e\u0301t\u00e9.fr", "e\u0301t\u00e9.fr")},
         "e\u0301t\u00e9.fr",
         "e\u0301:{e\u0301t\u00e9.fr} "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both views are built from the same records, so a name lost or added in just one of them
        // shows up.
        EXPECT_EQ(outline(DomainTrees::build(c.records)), c.trees);
        EXPECT_EQ(outline(DomainTrees::grouped(c.records)), c.groups);
    }
}

// An entry stays when its own name contains the text, and it then keeps all its children, whether
// they match or not. A group left without entries disappears. "e" keeps all three groups, because
// it occurs in "intranet", "example.com" and "other.org".
TEST(DomainTreesTest, TheFilterMatchesTopLevelNamesCaseSensitively) {
    const auto groups = DomainTrees::grouped(
        {recorded("example.com", "example.com"), recorded("mail.example.com", "example.com"),
         recorded("other.org", "other.org"), recorded("intranet", std::nullopt)});
    struct FilterCase {
        const char* text;
        std::string shown;
    };
    const std::vector<FilterCase> cases = {
        {"", "?:{=intranet} e:{example.com[-mail.example.com]} o:{other.org} "},
        {"example", "e:{example.com[-mail.example.com]} "},
        {"Example", ""},
        {"mail", ""},  // only a child matches: the whole group goes
        {"intra", "?:{=intranet} "},
        {"e", "?:{=intranet} e:{example.com[-mail.example.com]} o:{other.org} "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(outline(DomainTrees::filtered(groups, c.text)), c.shown);
    }
}

TEST(DomainTreesTest, ErasingASelectionNeverSendsAnEmptyName) {
    // The nameless record is put in on purpose: it must not become an entry that a selection could
    // reach.
    const auto all =
        DomainTrees::build({recorded("intranet", std::nullopt), recorded("", std::nullopt),
                            recorded("example.com", "example.com"),
                            recorded("www.example.com", "example.com"), recorded("b.org", "b.org")});
    struct ErasureCase {
        const char* name;
        // A selected row is identified by kind and name together, so "intranet" selected as a base
        // does not find the standalone entry.
        DomainSelection selection;
        std::vector<std::string> base;
        std::vector<std::string> subDomains;
    };
    // A standalone name travels in the subDomains list, as it has no base to be erased by. A
    // selected base adds only its own name; its sub-domains are listed when they are selected
    // themselves.
    const std::vector<ErasureCase> cases = {
        {"a name without a base is erased by its own name only",
         {{DomainRowKind::standalone, "intranet"}},
         {},
         {"intranet"}},
        {"a base and one of its own sub-domains",
         {{DomainRowKind::base, "example.com"}, {DomainRowKind::subDomain, "www.example.com"}},
         {"example.com"},
         {"www.example.com"}},
        {"a sub-domain whose base is not selected",
         {{DomainRowKind::subDomain, "www.example.com"}},
         {},
         {"www.example.com"}},
        {"an identity of another kind selects nothing", {{DomainRowKind::base, "intranet"}}, {}, {}},
        {"an empty identity selects nothing",
         {{DomainRowKind::base, ""}, {DomainRowKind::standalone, ""}, {DomainRowKind::subDomain, ""}},
         {},
         {}},
        {"nothing selected", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto request = DomainTrees::erasure(all, c.selection);
        EXPECT_EQ(request.base, c.base);
        EXPECT_EQ(request.subDomains, c.subDomains);
    }
    // Names come back in the order of the entries, not of the selection: "intranet" stands before
    // "b.org" although it is given second.
    EXPECT_EQ(
        DomainTrees::names(all, {{DomainRowKind::base, "b.org"}, {DomainRowKind::standalone, "intranet"}}),
        (std::vector<std::string>{"intranet", "b.org"}));
}

TEST(DomainTreesTest, ADomainDescribesItselfWithItsKind) {
    // The child list is std::nullopt here, so the text is made from the name and kind alone.
    EXPECT_EQ((DisplayDomain{"example.com", DomainRowKind::base, std::nullopt}.description()),
              "example.com isBase=true");
    EXPECT_EQ((DisplayDomain{"www.example.com", DomainRowKind::subDomain, std::nullopt}.description()),
              "www.example.com isBase=false");
}

}  // namespace
}  // namespace kestovar::ui::test
