/*
 * Keeps the conditions and verdict of one filtering rule and gives them a coded form, a log text,
 * equality and a hash. A rule is built from its values or from a decoder; either way it starts
 * without a domain list, which setDomains attaches. Decoding and encoding must use the same keys,
 * and == and hash must cover the same fields, so a new field has to be added in all four places.
 */
#include "shared/model/Rule.h"

#include <array>

#include "shared/model/LocalizedText.h"
#include "shared/util/HashCombine.h"

namespace kestovar {
namespace {

// Indexed by the raw verdict value, so the order must follow RuleVerdict: entry 0 is
// needsMoreData, entry 6 is askEverytime. A new verdict also needs a higher limit in
// ruleVerdictFromRaw.
constexpr std::array<LocalizedText, 7> ruleVerdictTexts{{
    {"Needs more data", "Rule verdict needs more data"},
    {"Block", "Rule verdict block"},
    {"Allow", "Rule verdict allow"},
    {"Allow quick", "Rule verdict allow quick"},
    {"Inherit", "Rule verdict inherit"},
    {"Ask on the very first time", "Rule verdict ask first"},
    {"Ask every time", "Rule verdict ask every time"},
}};

template <typename T, typename Hash = std::hash<T>>
std::size_t optionalHash(const std::optional<T>& value) {
    return value ? Hash{}(*value) : 0x5bd1e995u;  // a marker for absence
}

// Packs both ports into one number, the upper bound shifted above the 16 bits of the lower. For
// 80...443 that is 443 * 65536 + 80 = 29032528, plus 1. The added 1 keeps the range 0...0 (hash 1)
// apart from an absent range (hash 0).
std::size_t rangeHash(const std::optional<PortRange>& range) {
    return range ? (static_cast<std::size_t>(range->upperBound) << 16 | range->lowerBound) + 1 : 0;
}

// "<network or Any><: or .><lower...upper or Any>"
std::string sideText(const std::optional<IPAddress>& network, const std::optional<PortRange>& ports) {
    std::string text = network ? network->presentation() : "Any";
    // An IPv6 address has colons of its own, so a dot sets off its ports; IPv4 and Any take a
    // colon, as in Any:80...443.
    text += network && !network->isIPv4() ? "." : ":";
    text += ports ? std::to_string(ports->lowerBound) + "..." + std::to_string(ports->upperBound) : "Any";
    return text;
}

}  // namespace

std::optional<RuleVerdict> ruleVerdictFromRaw(std::int64_t raw) {
    // Checked before the cast, so 6 gives askEverytime while 7 and -1 give nothing.
    if (raw < 0 || raw > 6) return std::nullopt;
    return static_cast<RuleVerdict>(raw);
}

std::string displayText(RuleVerdict verdict) {
    // A negative verdict becomes a huge unsigned number here, so the single size check below
    // covers both ends of the table.
    const auto raw = static_cast<std::size_t>(verdict);
    return raw < ruleVerdictTexts.size() ? localizedString(ruleVerdictTexts[raw]) : std::string();
}

Rule::Rule(const UUID& id, Verdict verdict, std::optional<IPAddress> localNetwork,
           std::optional<PortRange> localPortRange, std::optional<IPAddress> remoteNetwork,
           std::optional<PortRange> remotePortRange, FlowProto protocol, FlowDirection direction,
           FlowTrafficClass flowClass, std::optional<std::int64_t> userId, std::int64_t priority)
    : id_(id),
      remoteNetwork_(std::move(remoteNetwork)),
      localNetwork_(std::move(localNetwork)),
      protocol_(protocol),
      direction_(direction),
      localPortRange_(localPortRange),
      remotePortRange_(remotePortRange),
      userId_(userId),
      flowClass_(flowClass),
      verdict_(verdict),
      priority_(priority) {}

// Absent optional entries stay empty and print as Any in description.
Rule::Rule(Decoder& decoder) {
    auto c = decoder.container();
    id_ = c.decode<UUID>("id");
    localNetwork_ = c.decodeIfPresent<IPAddress>("localNetwork");
    remoteNetwork_ = c.decodeIfPresent<IPAddress>("remoteNetwork");
    protocol_ = c.decode<FlowProto>("protocol");
    direction_ = c.decode<FlowDirection>("direction");
    localPortRange_ = c.decodeIfPresent<PortRange>("localPortRange");
    remotePortRange_ = c.decodeIfPresent<PortRange>("remotePortRange");
    userId_ = c.decodeIfPresent<std::int64_t>("userId");
    flowClass_ = c.decode<FlowTrafficClass>("flowClass");
    verdict_ = c.decode<Verdict>("verdict");
    priority_ = c.decode<std::int64_t>("priority");
}

void Rule::encode(Encoder& encoder) const {
    auto c = encoder.container();
    c.encode(id_, "id");
    c.encodeIfPresent(localNetwork_, "localNetwork");
    c.encodeIfPresent(remoteNetwork_, "remoteNetwork");
    c.encode(protocol_, "protocol");
    c.encode(direction_, "direction");
    c.encodeIfPresent(localPortRange_, "localPortRange");
    c.encodeIfPresent(remotePortRange_, "remotePortRange");
    c.encodeIfPresent(userId_, "userId");
    c.encode(flowClass_, "flowClass");
    c.encode(verdict_, "verdict");
    c.encode(priority_, "priority");
}

std::string Rule::description() const {
    return "Id:" + id_.uuidString() + " L:" + sideText(localNetwork_, localPortRange_) +
           " R:" + sideText(remoteNetwork_, remotePortRange_) + " class:" + displayText(flowClass_) +
           " user:" + (userId_ ? std::to_string(*userId_) : "Any") + " pri:" + std::to_string(priority_) +
           " domains:" + std::to_string(domains_ ? domains_->domains.size() : 0) + " -> " +
           displayText(verdict_);
}

// Lists with one identifier count as equal even when their contents differ, and a rule with a list
// never equals one without. Fields added by a derived rule class are not looked at.
bool operator==(const Rule& a, const Rule& b) {
    const bool sameLists =
        a.domains_ == nullptr ? b.domains_ == nullptr
                              : b.domains_ != nullptr && a.domains_->identifier() == b.domains_->identifier();
    return a.id_ == b.id_ && a.remoteNetwork_ == b.remoteNetwork_ && a.localNetwork_ == b.localNetwork_ &&
           a.protocol_ == b.protocol_ && a.direction_ == b.direction_ &&
           a.localPortRange_ == b.localPortRange_ && a.remotePortRange_ == b.remotePortRange_ &&
           a.userId_ == b.userId_ && a.flowClass_ == b.flowClass_ && a.verdict_ == b.verdict_ && sameLists &&
           a.priority_ == b.priority_;
}

// setId and setDomains change the result, so a rule must not be altered while it serves as a key
// in a hash container.
std::size_t Rule::hash() const {
    std::size_t seed = std::hash<UUID>{}(id_);
    hashCombine(seed, optionalHash(remoteNetwork_));
    hashCombine(seed, optionalHash(localNetwork_));
    hashCombine(seed, static_cast<std::size_t>(protocol_));
    hashCombine(seed, static_cast<std::size_t>(direction_));
    hashCombine(seed, rangeHash(localPortRange_));
    hashCombine(seed, rangeHash(remotePortRange_));
    hashCombine(seed, optionalHash(userId_));
    hashCombine(seed, static_cast<std::size_t>(flowClass_));
    hashCombine(seed, static_cast<std::size_t>(verdict_));
    // Only the identifier goes in, because == ignores the list's contents and equal rules must
    // hash alike.
    hashCombine(seed, domains_ ? std::hash<UUID>{}(domains_->identifier()) : 0x2545F491u);
    hashCombine(seed, std::hash<std::int64_t>{}(priority_));
    return seed;
}

}  // namespace kestovar
