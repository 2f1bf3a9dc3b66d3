#pragma once
// A named set of host names that rules can refer to. Identified by its UUID;
// `useCount` counts the extension's rules that use it and never travels.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "platform/coding/Coding.h"

namespace kestovar {

class DomainList {
    UUID identifier_;
    std::string name_;

  public:
    DomainList(const UUID& identifier, std::string name, std::set<std::string> domains)
        : identifier_(identifier), name_(std::move(name)), domains(std::move(domains)) {}
    // Coded form: "identifier", "name", "domains" (all required); duplicates collapse
    // and `useCount` starts at 0.
    explicit DomainList(Decoder& decoder);
    DomainList(const DomainList&) = delete;
    DomainList& operator=(const DomainList&) = delete;

    void encode(Encoder& encoder) const;

    const UUID& identifier() const { return identifier_; }
    const std::string& name() const { return name_; }

    std::set<std::string> domains;
    std::int64_t useCount = 0;
};

// Reduces a host name to the domain that traffic is grouped under.
struct DomainName {
    // Absent stays absent; numeric last labels, no labels or one label keep the
    // text as it is (one label: that label); otherwise the last two labels.
    static std::optional<std::string> baseDomain(const std::optional<std::string>& host);
    // DNS names compare without regard to ASCII case (a client may ask in any
    // case): they are stored and compared in lower case. Other bytes stay.
    static std::string lowercased(std::string host);
};

}  // namespace kestovar
