#pragma once
// One rule on its way from the application to the extension, with the
// identifier of the domain list it uses (lists travel on their own).
#include <memory>
#include <optional>

#include "platform/coding/Coding.h"
#include "shared/model/ModelTypes.h"

namespace kestovar {

struct RuleTransport {
    RuleTransport(std::optional<UUID> domainListIdentifier, std::shared_ptr<Rule> rule)
        : domainListIdentifier(domainListIdentifier), rule(std::move(rule)) {}
    // Coded form: "domainListIdentifier" (when present) and "rule"; the rule is made
    // by `factory` (the program's rule class).
    RuleTransport(Decoder& decoder, const ModelFactory& factory);
    explicit RuleTransport(Decoder& decoder) : RuleTransport(decoder, *ModelFactory::installedFor(decoder)) {}

    void encode(Encoder& encoder) const;

    std::optional<UUID> domainListIdentifier;
    std::shared_ptr<Rule> rule;

    // Same list identifier and equal rules.
    friend bool operator==(const RuleTransport& a, const RuleTransport& b);
};

}  // namespace kestovar
