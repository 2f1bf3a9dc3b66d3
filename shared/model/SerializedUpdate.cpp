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

SerializedUpdate::SerializedUpdate(Decoder& decoder, const ModelFactory& factory)
    : operation_(UpdateType::new_), payload_(XPCPayload::empty()) {
    auto c = decoder.container();
    const auto operation = c.decode<UpdateType>("operation");
    std::optional<XPCPayload> payload;
    c.decodeWith("payload", [&](Decoder& d) { payload.emplace(d, factory); });
    operation_ = operation;
    payload_ = std::move(*payload);
}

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
