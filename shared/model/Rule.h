#pragma once
// A filtering rule of one application bundle: which flows it applies to and
// what it decides. The application derives its own rule class; the extension
// uses this one.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/coding/Coding.h"
#include "shared/model/DomainList.h"
#include "shared/model/FlowTypes.h"
#include "shared/model/IPAddress.h"

namespace kestovar {

enum class RuleVerdict : std::int32_t {
    needsMoreData = 0,
    block = 1,
    allow = 2,
    allowQuick = 3,
    inherit = 4,
    askFirst = 5,
    askEverytime = 6
};
std::optional<RuleVerdict> ruleVerdictFromRaw(std::int64_t raw);
// "Needs more data", "Block", "Allow", "Allow quick", "Inherit", "Ask on the very first time", "Ask every
// time".
std::string displayText(RuleVerdict verdict);

// Both bounds included.
using PortRange = ClosedRange<std::uint16_t>;

class Rule {
  public:
    using Verdict = RuleVerdict;

    Rule(const UUID& id, Verdict verdict, std::optional<IPAddress> localNetwork,
         std::optional<PortRange> localPortRange, std::optional<IPAddress> remoteNetwork,
         std::optional<PortRange> remotePortRange, FlowProto protocol, FlowDirection direction,
         FlowTrafficClass flowClass, std::optional<std::int64_t> userId, std::int64_t priority);
    // Decoding constructor; no domain list (its identifier travels in the transport).
    explicit Rule(Decoder& decoder);
    virtual ~Rule() = default;
    Rule(const Rule&) = delete;
    Rule& operator=(const Rule&) = delete;

    virtual void encode(Encoder& encoder) const;
    // "Id:<id> L:Any:Any R:Any:Any class:Any user:Any pri:0 domains:0 -> Block"
    virtual std::string description() const;

    const UUID& id() const { return id_; }
    void setId(const UUID& id) { id_ = id; }
    const std::optional<IPAddress>& remoteNetwork() const { return remoteNetwork_; }
    const std::optional<IPAddress>& localNetwork() const { return localNetwork_; }
    FlowProto protocol() const { return protocol_; }
    FlowDirection direction() const { return direction_; }
    const std::optional<PortRange>& localPortRange() const { return localPortRange_; }
    const std::optional<PortRange>& remotePortRange() const { return remotePortRange_; }
    const std::optional<std::int64_t>& userId() const { return userId_; }
    FlowTrafficClass flowClass() const { return flowClass_; }
    Verdict verdict() const { return verdict_; }
    std::int64_t priority() const { return priority_; }
    const std::shared_ptr<DomainList>& domains() const { return domains_; }
    void setDomains(std::shared_ptr<DomainList> list) { domains_ = std::move(list); }

    // Every field equal; domain lists compare by identifier only.
    friend bool operator==(const Rule& a, const Rule& b);
    std::size_t hash() const;

  private:
    UUID id_;
    std::optional<IPAddress> remoteNetwork_;
    std::optional<IPAddress> localNetwork_;
    FlowProto protocol_ = FlowProto::any;
    FlowDirection direction_ = FlowDirection::any;
    std::optional<PortRange> localPortRange_;
    std::optional<PortRange> remotePortRange_;
    std::optional<std::int64_t> userId_;
    FlowTrafficClass flowClass_ = FlowTrafficClass::any;
    Verdict verdict_ = Verdict::needsMoreData;
    std::int64_t priority_ = 0;
    std::shared_ptr<DomainList> domains_;
};

template <>
struct Coding<RuleVerdict> {
    static constexpr bool codesAsRawValue = true;
    static void encode(RuleVerdict v, Encoder& e) { encodeRawValue(v, e); }
    static constexpr RawValueBounds<RuleVerdict> rawValues{0, 6, "Unknown action value"};
    static RuleVerdict decode(Decoder& d) { return decodeRawValue<RuleVerdict>(d, rawValues); }
};

}  // namespace kestovar
