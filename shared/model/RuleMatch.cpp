/*
 * Records which conditions of a rule a flow met and turns the outcome into coded entries and log
 * text. MatchItem is a set held in one integer, one bit per condition. RuleEvaluation and
 * RuleMatch both carry such a set and print it through MatchItem::description; RuleMatch adds the
 * bundle and can also be encoded and decoded.
 */
#include "shared/model/RuleMatch.h"

#include <array>

#include "platform/log/OutsideText.h"

namespace kestovar {

// Each constant has a bit of its own, so sets combine with plain bit operations: local and remote
// together are 0x009. The table in description repeats these values and must be kept in step.
const MatchItem MatchItem::local{0x001};
const MatchItem MatchItem::localPort{0x002};
const MatchItem MatchItem::class_{0x004};
const MatchItem MatchItem::remote{0x008};
const MatchItem MatchItem::remotePort{0x010};
const MatchItem MatchItem::domain{0x020};
const MatchItem MatchItem::userId{0x040};
const MatchItem MatchItem::protocol{0x080};
const MatchItem MatchItem::hardwired{0x100};

std::pair<bool, MatchItem> MatchItem::insert(MatchItem member) {
    // A member of several bits counts as present only when all of them are: inserting 0x003 into
    // 0x001 reports true and leaves 0x003.
    if (contains(member)) return {false, member};
    raw_ |= member.raw_;
    return {true, member};
}

std::optional<MatchItem> MatchItem::remove(MatchItem member) {
    // Taken before the bits are cleared, since it is the result. Removing 0x003 from 0x009 returns
    // 0x001 and leaves 0x008.
    const MatchItem removed = intersection(member);
    if (removed.isEmpty()) return std::nullopt;
    raw_ &= ~member.raw_;
    return removed;
}

std::optional<MatchItem> MatchItem::update(MatchItem member) {
    // Must be read before the bits are set; afterwards the intersection would be the whole member
    // every time.
    const MatchItem present = intersection(member);
    raw_ |= member.raw_;
    if (present.isEmpty()) return std::nullopt;
    return present;
}

std::string MatchItem::description() const {
    // The table order, not the bit order, decides the text: 0x00C prints as "remote, class". Bits
    // without an entry are left out.
    static const std::array<std::pair<std::int64_t, const char*>, 9> order{{{0x001, "local"},
                                                                            {0x002, "localPort"},
                                                                            {0x008, "remote"},
                                                                            {0x010, "remotePort"},
                                                                            {0x004, "class"},
                                                                            {0x020, "domain"},
                                                                            {0x040, "userId"},
                                                                            {0x080, "protocol"},
                                                                            {0x100, "hardwired"}}};
    std::string text;
    for (const auto& [bit, name] : order) {
        if ((raw_ & bit) == 0) continue;
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

std::string RuleEvaluation::description() const {
    // A missing domain and an empty one print alike here, whereas RuleMatch::description marks a
    // missing one.
    return std::string(match ? "match" : "no match") + ", matching elements:[" + matching.description() +
           "] " + escapedOutsideText(domain.value_or("")) + ", verdict = " + displayText(verdict);
}

RuleMatch::RuleMatch(Decoder& decoder) {
    auto c = decoder.container();
    matching = MatchItem(c.decode<std::int64_t>("matching"));
    match = c.decode<bool>("match");
    domain = c.decodeIfPresent<std::string>("domain");
    bundleUniqueId = c.decodeIfPresent<std::string>("bundleUniqueId");
    verdict = c.decode<FlowVerdict>("verdict");
}

void RuleMatch::encode(Encoder& encoder) const {
    auto c = encoder.container();
    encodeEntries(c);
}

// Kept apart from encode so that a container can write a match into a record it has opened itself.
// The keys must stay those the decoding constructor reads.
void RuleMatch::encodeEntries(KeyedEncodingContainer& c) const {
    c.encode(matching.rawValue(), "matching");
    c.encode(match, "match");
    c.encodeIfPresent(domain, "domain");
    c.encodeIfPresent(bundleUniqueId, "bundleUniqueId");
    c.encode(verdict, "verdict");
}

std::string RuleMatch::description() const {
    return (bundleUniqueId ? escapedOutsideText(*bundleUniqueId) : std::string("Unknown bundle")) + " " +
           (match ? "match" : "no match") + ", matching elements:[" + matching.description() + "] " +
           (domain ? escapedOutsideText(*domain) : std::string("-- no domain --")) +
           ", verdict = " + displayText(verdict);
}

std::optional<FilterStatus> filterStatusFromRaw(std::int64_t raw) {
    // The limits follow FilterStatus: 4 gives failed, 5 gives nothing.
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<FilterStatus>(raw);
}

}  // namespace kestovar
