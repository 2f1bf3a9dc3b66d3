#pragma once
// The payload of a model-sync envelope: one kind of change with what it
// carries. On the wire each kind is named by its object-type number.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/coding/Coding.h"
#include "shared/model/ModelTypes.h"
#include "shared/model/RuleMatch.h"
#include "shared/model/RuleTransport.h"
#include "shared/model/Statistics.h"

namespace kestovar {

class XPCPayload {
  public:
    enum class ObjectType : std::int64_t {
        empty = 0,
        ping = 1,
        completed = 2,
        appBundle = 3,
        appProcess = 4,
        flow = 5,
        flowStatisticsDelta = 6,
        bundleRule = 7,  // no kind of its own: decodes as unsupported
        match = 8,
        domainList = 9,  // likewise
        bundleRuleSet = 10,
        lastType = 11,  // likewise
    };

    using RuleSet = std::map<std::string, std::vector<RuleTransport>>;

    struct AppBundlePayload {
        std::optional<std::string> parentUniqueKey;
        std::shared_ptr<AppBundle> bundle;
    };
    struct AppProcessPayload {
        std::optional<std::string> parentUniqueKey;
        std::shared_ptr<AppProcess> process;
    };
    struct FlowPayload {
        std::int32_t parentPid = -1;
        std::shared_ptr<Flow> flow;
    };
    struct FlowStatisticsDeltaPayload {
        UUID flowId;
        std::shared_ptr<StatisticsDelta> delta;
    };
    struct BundleRuleSetPayload {
        RuleSet ruleSets;
    };
    struct MatchPayload {
        std::shared_ptr<RuleMatch> match;
    };
    struct Ping {};
    struct Empty {};
    struct Completed {};
    // A kind this version does not handle (object types 7, 9 and 11); cannot be encoded.
    struct Unsupported {};

    // In the order of the kinds.
    using Value = std::variant<AppBundlePayload, AppProcessPayload, FlowPayload, FlowStatisticsDeltaPayload,
                               BundleRuleSetPayload, MatchPayload, Ping, Empty, Completed, Unsupported>;
    enum class Kind {
        appBundle,
        appProcess,
        flow,
        flowStatisticsDelta,
        bundleRuleSet,
        match,
        ping,
        empty,
        completed,
        unsupported
    };

    XPCPayload(Value value) : value_(std::move(value)) {}
    // Decoding constructor; nodes and rules are made by `factory`.
    XPCPayload(Decoder& decoder, const ModelFactory& factory);
    explicit XPCPayload(Decoder& decoder) : XPCPayload(decoder, *ModelFactory::installedFor(decoder)) {}

    static XPCPayload appBundle(std::optional<std::string> parentUniqueKey,
                                std::shared_ptr<AppBundle> bundle) {
        return XPCPayload(std::in_place_type<AppBundlePayload>, std::move(parentUniqueKey), std::move(bundle));
    }
    static XPCPayload appProcess(std::optional<std::string> parentUniqueKey,
                                 std::shared_ptr<AppProcess> process) {
        return XPCPayload(std::in_place_type<AppProcessPayload>, std::move(parentUniqueKey), std::move(process));
    }
    static XPCPayload flow(std::int32_t parentPid, std::shared_ptr<Flow> flow) {
        return XPCPayload(std::in_place_type<FlowPayload>, parentPid, std::move(flow));
    }
    static XPCPayload flowStatisticsDelta(const UUID& flowId, std::shared_ptr<StatisticsDelta> delta) {
        return XPCPayload(std::in_place_type<FlowStatisticsDeltaPayload>, flowId, std::move(delta));
    }
    static XPCPayload bundleRuleSet(RuleSet ruleSets) {
        return XPCPayload(std::in_place_type<BundleRuleSetPayload>, std::move(ruleSets));
    }
    static XPCPayload match(std::shared_ptr<RuleMatch> match) {
        return XPCPayload(std::in_place_type<MatchPayload>, std::move(match));
    }
    static XPCPayload ping() { return XPCPayload(std::in_place_type<Ping>); }
    static XPCPayload empty() { return XPCPayload(std::in_place_type<Empty>); }
    static XPCPayload completed() { return XPCPayload(std::in_place_type<Completed>); }
    static XPCPayload unsupported() { return XPCPayload(std::in_place_type<Unsupported>); }

    const Value& value() const { return value_; }
    Kind kind() const { return static_cast<Kind>(value_.index()); }
    // The carried record of one kind, or nullptr.
    template <class P>
    const P* get() const {
        return std::get_if<P>(&value_);
    }

    // "type" ({"objectType": n}), then the kind's entries; unsupported fails with "Invalid payload type".
    void encode(Encoder& encoder) const;
    // What encode writes into its keyed container (containers write a payload as a record).
    void encodeEntries(KeyedEncodingContainer& c) const;
    // "Bundle <key>", "Process <pid>", "Flow <id>", "FlowStatisticsDelta", "RuleSet <map>",
    // "RuleMatch", "Ping", "Empty", "Completed", "Other".
    std::string description() const;

  private:
    // Builds the record in place: the factories' payloads are never moved on the way in.
    template <class P, class... Args>
    explicit XPCPayload(std::in_place_type_t<P> kind, Args&&... args) : value_(kind, std::forward<Args>(args)...) {}

    void failIfUnsupported() const;

    Value value_;
};

// {"objectType": raw}; a number outside 0 to 11 fails with "Unknown object type".
template <>
struct Coding<XPCPayload::ObjectType> {
    static void encode(XPCPayload::ObjectType type, Encoder& encoder);
    static void encodeEntries(XPCPayload::ObjectType type, KeyedEncodingContainer& c);
    static XPCPayload::ObjectType decode(Decoder& decoder);
};

}  // namespace kestovar
