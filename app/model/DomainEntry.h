#pragma once
// For the hosts of one base domain (as read off their names), the domain
// under which their traffic is reported: a table of domains to report, each
// with the pattern of host names that belong to it, from one entry of the
// bundle's "domains" property list.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/RegularExpression.h"
#include "platform/defaults/PlistValue.h"

namespace kestovar {

class DomainEntry {
public:
    // Compiles every (domain to report, pattern) pair of `rules` whose key and
    // value are texts; other pairs are skipped silently, and a pattern that
    // does not compile is logged and skipped. A value that is not a dictionary
    // gives an empty entry. Never fails.
    static DomainEntry makeEntries(const PlistValue& rules);
    // One entry per top-level key of a "domains" table (none: no entries).
    static std::map<std::string, DomainEntry> makeTable(const std::optional<PlistValue>& table);
    // The same for the main bundle's "domains" resource.
    static std::map<std::string, DomainEntry> bundledTable();

    // The domain whose pattern matches the whole host name, trying the
    // patterns in a fixed order: most labels of the reported domain first,
    // then by its text. A match must begin at the host's first character and
    // reach its last, so "example" claims neither "example.com" nor
    // "example.com.evil.net". Absent when nothing matches.
    std::optional<std::string> baseDomain(const std::string& host) const;

    bool empty() const { return rules_.empty(); }
    std::size_t size() const { return rules_.size(); }

    // "<domain> <- <pattern>\n" per pair, in the order they are tried.
    std::string description() const;

private:
    struct Rule {
        std::string domain;
        std::string pattern;
        RegularExpression expression;
    };
    std::vector<Rule> rules_;
};

}  // namespace kestovar
