#include "shared/model/SerializedUpdate.h"

#include "platform/log/Log.h"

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
    return "";
}

namespace {

XPCPayload decodePayload(KeyedDecodingContainer& c, const ModelFactory& factory) {
    std::optional<XPCPayload> payload;
    c.decodeWith("payload", [&](Decoder& d) { payload.emplace(d, factory); });
    return std::move(*payload);
}

}  // namespace

SerializedUpdate::SerializedUpdate(Decoder& decoder, const ModelFactory& factory)
    : SerializedUpdate(decoder.container(), factory) {}

// Each member made once, from its entry.
SerializedUpdate::SerializedUpdate(KeyedDecodingContainer c, const ModelFactory& factory)
    : operation_(c.decode<UpdateType>("operation")), payload_(decodePayload(c, factory)) {}

void SerializedUpdate::encode(Encoder& encoder) const {
    auto c = encoder.container();
    c.encode(operation_, "operation");
    c.encode(payload_, "payload");
}

std::string SerializedUpdate::description() const {
    return std::string(updateTypeText(operation_)) + " " + payload_.description();
}

void SerializedUpdate::logEncodingFailure(const std::exception& error) {
    Logger("SerializedUpdate").error("Exception on snapshot: {}", error.what());
}

}  // namespace kestovar
