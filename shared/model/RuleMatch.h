#pragma once
// Outcomes of evaluating a rule against a flow: the set of conditions met, the
// evaluation inside the extension and the match reported to the application.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "platform/coding/Coding.h"
#include "shared/model/FlowTypes.h"
#include "shared/model/Rule.h"

namespace kestovar {

// A bit set of the rule conditions a flow met.
class MatchItem {
  public:
    static const MatchItem local, localPort, class_, remote, remotePort, domain, userId, protocol, hardwired;

    constexpr MatchItem() = default;
    constexpr explicit MatchItem(std::int64_t rawValue) : raw_(rawValue) {}
    MatchItem(std::initializer_list<MatchItem> members) {
        for (const auto& m : members) raw_ |= m.raw_;
    }

    constexpr std::int64_t rawValue() const { return raw_; }
    constexpr bool isEmpty() const { return raw_ == 0; }
    constexpr bool contains(MatchItem member) const { return (raw_ & member.raw_) == member.raw_; }
    constexpr bool isSubset(MatchItem other) const { return (raw_ & other.raw_) == raw_; }
    constexpr bool isSuperset(MatchItem other) const { return other.isSubset(*this); }
    constexpr bool isDisjoint(MatchItem other) const { return (raw_ & other.raw_) == 0; }

    constexpr MatchItem unionWith(MatchItem other) const { return MatchItem(raw_ | other.raw_); }
    constexpr MatchItem intersection(MatchItem other) const { return MatchItem(raw_ & other.raw_); }
    constexpr MatchItem symmetricDifference(MatchItem other) const { return MatchItem(raw_ ^ other.raw_); }
    constexpr MatchItem subtracting(MatchItem other) const { return MatchItem(raw_ & ~other.raw_); }

    // Whether the member was new, and the member as now in the set.
    std::pair<bool, MatchItem> insert(MatchItem member);
    // The members that were present and are now removed; nothing when none were.
    std::optional<MatchItem> remove(MatchItem member);
    // Inserts; returns the members that were already there, nothing when none were.
    std::optional<MatchItem> update(MatchItem member);

    // The member names present, in the order local, localPort, remote, remotePort,
    // class, domain, userId, protocol, hardwired, joined with ", ".
    std::string description() const;

    friend constexpr bool operator==(MatchItem a, MatchItem b) { return a.raw_ == b.raw_; }

  private:
    std::int64_t raw_ = 0;
};

// The result of one rule against one flow, inside the extension.
class RuleEvaluation {
  public:
    MatchItem matching;
    bool match = false;
    std::optional<std::string> domain;
    RuleVerdict verdict = RuleVerdict::needsMoreData;

    // "match, matching elements:[local, remote] example.com, verdict = Block"
    std::string description() const;
};

// A rule evaluation as reported to the application.
class RuleMatch {
  public:
    RuleMatch() = default;
    RuleMatch(MatchItem matching, bool match, std::optional<std::string> domain,
              std::optional<std::string> bundleUniqueId, FlowVerdict verdict)
        : matching(matching),
          match(match),
          domain(std::move(domain)),
          bundleUniqueId(std::move(bundleUniqueId)),
          verdict(verdict) {}
    // Coded form: "matching", "match", "domain" (when present), "bundleUniqueId" (when present), "verdict".
    explicit RuleMatch(Decoder& decoder);
    void encode(Encoder& encoder) const;
    // What encode writes into its keyed container (containers write a match as a record).
    void encodeEntries(KeyedEncodingContainer& c) const;

    MatchItem matching;
    bool match = false;
    std::optional<std::string> domain;
    std::optional<std::string> bundleUniqueId;
    FlowVerdict verdict = FlowVerdict::needsMoreData;

    // "<bundle or Unknown bundle> no match, matching elements:[] -- no domain --, verdict = Block"
    std::string description() const;

    bool operator==(const RuleMatch& other) const = default;
};

// Whether and how the filter runs; the raw values 0 to 4 are fixed.
enum class FilterStatus : std::int64_t { stopped = 0, starting = 1, running = 2, stopping = 3, failed = 4 };
std::optional<FilterStatus> filterStatusFromRaw(std::int64_t raw);

}  // namespace kestovar
