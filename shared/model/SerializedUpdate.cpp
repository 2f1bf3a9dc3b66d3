/*
 * Turns a model-sync message, an operation with its payload, into coded form and back. Decoding
 * first tries to read a flow or a statistics delta directly from the frame and otherwise goes
 * through the keyed containers. Both routes end in the same two members, and the factory makes the
 * flow objects in the direct one.
 */
#include "shared/model/SerializedUpdate.h"

#include "platform/log/Log.h"
#include "shared/model/FrameEntries.h"

namespace kestovar {
const char* updateTypeText(SerializedUpdate::UpdateType type) {
    switch (type) {
        case SerializedUpdate::UpdateType::new_:
            return "New";
        case SerializedUpdate::UpdateType::update:
            return "Update";
        case SerializedUpdate::UpdateType::delete_:
            return "Delete";
    }
    // Reached only by a value outside the three enumerators.
    return "";
}

namespace {

XPCPayload decodePayload(KeyedDecodingContainer& c, const ModelFactory& factory) {
    // Optional because the payload can only be constructed inside the callback, where its decoder
    // exists. The dereference below relies on the callback having run.
    std::optional<XPCPayload> payload;
    c.decodeWith("payload", [&](Decoder& d) { payload.emplace(d, factory); });
    return std::move(*payload);
}

}  // namespace

SerializedUpdate::SerializedUpdate(Decoder& decoder, const ModelFactory& factory)
    : SerializedUpdate(decoded(decoder, factory)) {}

// A flow update or a statistics delta in a checked frame, in the layout encode writes, is read
// straight from there; its record as it reads itself, at the path the containers give it.
SerializedUpdate SerializedUpdate::decoded(Decoder& decoder, const ModelFactory& factory) {
    if (const XPCFrameValue* frame = frameValueOf(decoder); frame && frame->nested) {
        if (const auto envelope = readEnvelopeFrameEntries(*frame)) {
            // The direct read skips the containers that would have built this path, so it is
            // supplied by hand: the envelope's entry, then the payload's own.
            static const CodingKey payloadPath[] = {"payload", "payload"};
            const auto operation = static_cast<UpdateType>(envelope->operation);
            if (envelope->objectType == static_cast<std::int64_t>(XPCPayload::ObjectType::flow)) {
                std::shared_ptr<Flow> flow;
                frame->nested->readNested(envelope->record, payloadPath,
                                          [&](Decoder& d) { flow = factory.decodeFlow(d); });
                return SerializedUpdate(operation, XPCPayload::flow(envelope->parentPid, std::move(flow)));
            }
            // Takes whatever is not a flow, so readEnvelopeFrameEntries must return no third kind
            // of object. A delta is tied to its flow by flowId, where a flow carries parentPid.
            std::shared_ptr<StatisticsDelta> delta;
            frame->nested->readNested(envelope->record, payloadPath,
                                      [&](Decoder& d) { delta = makeRecycled<StatisticsDelta>(d); });
            return SerializedUpdate(operation, XPCPayload::flowStatisticsDelta(envelope->flowId, std::move(delta)));
        }
    }
    // Also the way for a frame whose envelope readEnvelopeFrameEntries did not recognise.
    return SerializedUpdate(decoder.container(), factory);
}

// Each member made once, from its entry.
SerializedUpdate::SerializedUpdate(KeyedDecodingContainer c, const ModelFactory& factory)
    : operation_(c.decode<UpdateType>("operation")), payload_(decodePayload(c, factory)) {}

// The direct read in decoded depends on this layout, so a change to the entries here concerns
// readEnvelopeFrameEntries too.
void SerializedUpdate::encode(Encoder& encoder) const {
    auto c = encoder.container();
    c.encode(operation_, "operation");
    c.encode(payload_, "payload");
}

std::string SerializedUpdate::description() const {
    return std::string(updateTypeText(operation_)) + " " + payload_.description();
}

// Called by the encodeMessage template, which then returns nothing instead of letting the
// exception out.
void SerializedUpdate::logEncodingFailure(const std::exception& error) {
    Logger("SerializedUpdate").error("Exception on snapshot: {}", error.what());
}

}  // namespace kestovar
