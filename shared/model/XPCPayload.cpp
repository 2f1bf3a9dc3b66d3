/*
 * Converts one payload between its in-memory variant and a keyed record, and renders it as a short
 * text for people to read. Decoding opens the container, lets the "type" entry choose the variant
 * alternative, then reads that kind's side entries and its "payload"; bundles, processes, flows
 * and rule transports are built through the caller's ModelFactory. Encoding visits the variant and
 * writes the same entries in the same order, so the two sides have to be changed together. An
 * unsupported kind can be decoded and described, but encoding it throws.
 */
#include "shared/model/XPCPayload.h"

#include "platform/log/OutsideText.h"

#include "shared/model/RecyclingAllocator.h"

namespace kestovar {
namespace {

// Joins several lambdas into one callable, so that std::visit picks the call operator by the type
// of the alternative. An alternative with no matching lambda stops the build, so a new payload
// kind cannot be forgotten in encodeEntries or description.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Deduces the base classes from the braced lambdas, whose types have no names to write out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Decodes one required nested object through a maker that builds it in place.
template <class T, class Make>
std::shared_ptr<T> decodeObject(KeyedDecodingContainer& c, const CodingKey& key, Make make) {
    // Stays null until the callback assigns it, so this relies on decodeWith running the callback
    // before it returns.
    std::shared_ptr<T> object;
    c.decodeWith(key, [&](Decoder& d) { object = make(d); });
    return object;
}

// Writes the object itself, not the pointer, under "payload". A null pointer throws, with `kind`
// naming the payload in the error; by then the caller has already written "type" and any side
// entries.
template <class T>
void encodeObject(KeyedEncodingContainer& c, const std::shared_ptr<T>& object, const char* kind) {
    if (!object) throw EncodingError::invalidValue(kind, {c.codingPath(), "Payload without its object"});
    c.encode(*object, "payload");
}

// Lists the sets in the map's key order. A map of "a" to one rule and one null rule, and "b" to
// nothing, gives ["a": [<rule>, nil], "b": []]; an empty map gives [].
std::string ruleSetText(const XPCPayload::RuleSet& ruleSets) {
    std::string text = "[";
    bool first = true;
    for (const auto& [key, transports] : ruleSets) {
        // The separator goes before each key but the first, so no trailing comma has to be
        // removed. The key is escaped because it may hold text that came from outside.
        text += (first ? "\"" : ", \"") + escapedOutsideText(key) + "\": [";
        first = false;
        for (std::size_t i = 0; i < transports.size(); ++i) {
            if (i > 0) text += ", ";
            text += transports[i].rule ? transports[i].rule->description() : "nil";
        }
        text += "]";
    }
    return text + "]";
}

XPCPayload::Value decodeValue(KeyedDecodingContainer& c, const ModelFactory& factory) {
    using ObjectType = XPCPayload::ObjectType;
    // Goes through Coding<ObjectType>::decode below, so a number outside the enumeration throws
    // here and never reaches the switch.
    switch (c.decode<ObjectType>("type")) {
        case ObjectType::empty:
            return XPCPayload::Empty{};
        case ObjectType::ping:
            return XPCPayload::Ping{};
        case ObjectType::completed:
            return XPCPayload::Completed{};
        // Entries are read in the order encodeEntries writes them, which the frame decoder finds
        // without a search.
        case ObjectType::appBundle: {
            auto parent = c.decodeIfPresent<std::string>("parentUniqueKey");
            auto bundle =
                decodeObject<AppBundle>(c, "payload", [&](Decoder& d) { return factory.decodeBundle(d); });
            return XPCPayload::AppBundlePayload{std::move(parent), std::move(bundle)};
        }
        case ObjectType::appProcess: {
            auto parent = c.decodeIfPresent<std::string>("parentUniqueKey");
            auto process =
                decodeObject<AppProcess>(c, "payload", [&](Decoder& d) { return factory.decodeProcess(d); });
            return XPCPayload::AppProcessPayload{std::move(parent), std::move(process)};
        }
        case ObjectType::flow: {
            // Read with decode, not decodeIfPresent as the parent keys above are: the -1 in
            // FlowPayload does not stand in for an absent entry.
            const auto parentPid = c.decode<std::int32_t>("parentPid");
            auto flow = decodeObject<Flow>(c, "payload", [&](Decoder& d) { return factory.decodeFlow(d); });
            return XPCPayload::FlowPayload{parentPid, std::move(flow)};
        }
        case ObjectType::flowStatisticsDelta: {
            const UUID flowId = c.decode<UUID>("flowId");
            // Statistics deltas and matches are constructed straight from the decoder; neither
            // passes through the factory.
            auto delta = decodeObject<StatisticsDelta>(
                c, "payload", [](Decoder& d) { return makeRecycled<StatisticsDelta>(d); });
            return XPCPayload::FlowStatisticsDeltaPayload{flowId, std::move(delta)};
        }
        case ObjectType::match:
            return XPCPayload::MatchPayload{decodeObject<RuleMatch>(
                c, "payload", [](Decoder& d) { return std::make_shared<RuleMatch>(d); })};
        case ObjectType::bundleRuleSet: {
            // Walked by hand because each RuleTransport needs the factory as well as the decoder.
            // The outer container maps a key to a list, and the list's elements are built in place
            // in the vector.
            XPCPayload::RuleSet ruleSets;
            c.decodeWith("payload", [&](Decoder& d) {
                auto map = d.container();
                for (const auto& key : map.allKeys()) {
                    std::vector<RuleTransport> transports;
                    map.decodeWith(key, [&](Decoder& listDecoder) {
                        auto list = listDecoder.unkeyedContainer();
                        while (!list.isAtEnd()) {
                            list.decodeWith([&](Decoder& e) { transports.emplace_back(e, factory); });
                        }
                    });
                    // An empty list still gets its entry, with no transports. emplace does not
                    // overwrite, so if a key came up twice the first list would stay.
                    ruleSets.emplace(key.stringValue(), std::move(transports));
                }
            });
            return XPCPayload::BundleRuleSetPayload{std::move(ruleSets)};
        }
        // Valid numbers without a payload of their own. They fall out of the switch to
        // Unsupported, and whatever else the record holds stays unread. Naming them instead of
        // using a default label lets a compiler warn about an enumerator that has no case.
        case ObjectType::bundleRule:
        case ObjectType::domainList:
        case ObjectType::lastType:
            break;
    }
    return XPCPayload::Unsupported{};
}

// Gives the container a name: decodeValue takes it by non-const reference, and the constructor
// needs the finished value in its initialiser list.
XPCPayload::Value decodeValueFrom(Decoder& decoder, const ModelFactory& factory) {
    auto c = decoder.container();
    return decodeValue(c, factory);
}

}  // namespace

void Coding<XPCPayload::ObjectType>::encode(XPCPayload::ObjectType type, Encoder& encoder) {
    auto c = encoder.container();
    encodeEntries(type, c);
}

// Kept apart from encode so that a caller already holding a keyed container can write the entry
// into it.
void Coding<XPCPayload::ObjectType>::encodeEntries(XPCPayload::ObjectType type, KeyedEncodingContainer& c) {
    c.encode(static_cast<std::int64_t>(type), "objectType");
}

XPCPayload::ObjectType Coding<XPCPayload::ObjectType>::decode(Decoder& decoder) {
    auto c = decoder.container();
    const auto raw = c.decode<std::int64_t>("objectType");
    // Checked on the raw number, before the cast. 0 and 11 pass, as does 7, which later becomes
    // Unsupported; -1 and 12 throw. The upper bound is lastType, so an enumerator numbered above
    // it would be refused.
    if (raw < 0 || raw > static_cast<std::int64_t>(XPCPayload::ObjectType::lastType)) {
        throw DecodingError::dataCorruptedError("objectType", c, "Unknown object type");
    }
    return static_cast<XPCPayload::ObjectType>(raw);
}

XPCPayload::XPCPayload(Decoder& decoder, const ModelFactory& factory) : value_(decodeValueFrom(decoder, factory)) {}

void XPCPayload::encode(Encoder& encoder) const {
    // Fails before asking for its container.
    failIfUnsupported();
    auto c = encoder.container();
    encodeEntries(c);
}

void XPCPayload::failIfUnsupported() const {
    // kind() is the variant's index cast to Kind, so this test holds only while Kind and Value
    // list the kinds in the same order.
    if (kind() == Kind::unsupported) {
        throw EncodingError::invalidValue("XPCPayload.unsupported", {{}, "Invalid payload type"});
    }
}

void XPCPayload::encodeEntries(KeyedEncodingContainer& c) const {
    // Repeated here because encodeEntries is public and can be called without encode. After this
    // check the empty Unsupported lambda below cannot be reached; it is there so that the visit
    // covers every alternative.
    failIfUnsupported();
    std::visit(Overloaded{
                   [&](const AppBundlePayload& p) {
                       // "type" goes first in each case, since decodeValue needs it before it can
                       // tell which entries follow.
                       c.encode(ObjectType::appBundle, "type");
                       // Pairs with decodeIfPresent on the reading side, so a bundle without a
                       // parent comes back without one.
                       c.encodeIfPresent(p.parentUniqueKey, "parentUniqueKey");
                       encodeObject(c, p.bundle, "XPCPayload.appBundle");
                   },
                   [&](const AppProcessPayload& p) {
                       c.encode(ObjectType::appProcess, "type");
                       c.encodeIfPresent(p.parentUniqueKey, "parentUniqueKey");
                       encodeObject(c, p.process, "XPCPayload.appProcess");
                   },
                   [&](const FlowPayload& p) {
                       c.encode(ObjectType::flow, "type");
                       c.encode(p.parentPid, "parentPid");
                       encodeObject(c, p.flow, "XPCPayload.flow");
                   },
                   [&](const FlowStatisticsDeltaPayload& p) {
                       c.encode(ObjectType::flowStatisticsDelta, "type");
                       c.encode(p.flowId, "flowId");
                       encodeObject(c, p.delta, "XPCPayload.flowStatisticsDelta");
                   },
                   [&](const MatchPayload& p) {
                       c.encode(ObjectType::match, "type");
                       encodeObject(c, p.match, "XPCPayload.match");
                   },
                   [&](const BundleRuleSetPayload& p) {
                       c.encode(ObjectType::bundleRuleSet, "type");
                       // Held by value, so there is no null case as in encodeObject, and an empty
                       // map is a valid payload.
                       c.encode(p.ruleSets, "payload");
                   },
                   [&](const Ping&) { c.encode(ObjectType::ping, "type"); },
                   [&](const Empty&) { c.encode(ObjectType::empty, "type"); },
                   [&](const Completed&) { c.encode(ObjectType::completed, "type"); },
                   [&](const Unsupported&) {},
               },
               value_);
}

// Unlike encoding, this accepts every payload: a missing object leaves just the prefix. Pid 42
// gives "Process 42", a null process gives "Process ".
std::string XPCPayload::description() const {
    return std::visit(
        Overloaded{
            [](const AppBundlePayload& p) {
                // Only the bundle's key and the rule-set keys are escaped here; a pid or a UUID is
                // formatted from its own value.
                return "Bundle " + (p.bundle ? escapedOutsideText(p.bundle->uniqueKey()) : "");
            },
            [](const AppProcessPayload& p) {
                return "Process " + (p.process ? std::to_string(p.process->pid()) : "");
            },
            [](const FlowPayload& p) { return "Flow " + (p.flow ? p.flow->identifier().uuidString() : ""); },
            [](const FlowStatisticsDeltaPayload&) { return std::string("FlowStatisticsDelta"); },
            [](const BundleRuleSetPayload& p) { return "RuleSet " + ruleSetText(p.ruleSets); },
            [](const MatchPayload&) { return std::string("RuleMatch"); },
            [](const Ping&) { return std::string("Ping"); },
            [](const Empty&) { return std::string("Empty"); },
            [](const Completed&) { return std::string("Completed"); },
            [](const Unsupported&) { return std::string("Other"); },
        },
        value_);
}

}  // namespace kestovar
