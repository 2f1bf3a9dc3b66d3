/*
 * Codes a rule together with its domain list's identifier, and refuses to encode when the rule is
 * missing.
 */
#include "shared/model/RuleTransport.h"

namespace kestovar {

RuleTransport::RuleTransport(Decoder& decoder, const ModelFactory& factory) {
    auto c = decoder.container();
    domainListIdentifier = c.decodeIfPresent<UUID>("domainListIdentifier");
    c.decodeWith("rule", [&](Decoder& d) { rule = factory.decodeRule(d); });
}

void RuleTransport::encode(Encoder& encoder) const {
    auto c = encoder.container();
    c.encodeIfPresent(domainListIdentifier, "domainListIdentifier");
    if (!rule) {
        throw EncodingError::invalidValue("RuleTransport", {c.codingPath(), "Rule transport without a rule"});
    }
    c.encode(*rule, "rule");
}

bool operator==(const RuleTransport& a, const RuleTransport& b) {
    if (a.domainListIdentifier != b.domainListIdentifier) return false;
    // With a rule missing on either side the pointers are compared, so two transports without
    // rules can be equal, but one with and one without cannot.
    if (!a.rule || !b.rule) return a.rule == b.rule;
    return *a.rule == *b.rule;
}

}  // namespace kestovar
