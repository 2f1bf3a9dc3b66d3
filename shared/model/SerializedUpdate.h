#pragma once
// The model-sync envelope: one operation and one payload. Every message on the
// model-sync connection is one of these, coded as one dictionary.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/coding/Coding.h"
#include "shared/model/RecyclingAllocator.h"
#include "shared/model/XPCPayload.h"

namespace kestovar {

class SerializedUpdate {
  public:
    enum class UpdateType : std::int64_t { new_ = 0, update = 1, delete_ = 2 };

    // A message ready to send: the envelope and what the coder made of it.
    template <class Encoded>
    struct Snapshot {
        std::shared_ptr<const SerializedUpdate> volatileUpdate;
        Encoded encoded;
    };

    // The payload is moved in: each move of it dispatches on its kind, and a
    // flow's envelopes are built several times a flow.
    SerializedUpdate(UpdateType operation, XPCPayload&& payload)
        : operation_(operation), payload_(std::move(payload)) {}
    // Decoding constructor: "operation" then "payload", whose objects `factory` makes.
    SerializedUpdate(Decoder& decoder, const ModelFactory& factory);
    explicit SerializedUpdate(Decoder& decoder)
        : SerializedUpdate(decoder, *ModelFactory::installedFor(decoder)) {}

    void encode(Encoder& encoder) const;

    UpdateType operation() const { return operation_; }
    const XPCPayload& payload() const { return payload_; }

    // "<New|Update|Delete> <payload text>"
    std::string description() const;

    // Builds the envelope and encodes it with `encode` (the message coder's entry, e.g.
    // [](const SerializedUpdate& u) { return XPCEncoder::encode(u); }). A failure is
    // logged ("Exception on snapshot: ...", category "SerializedUpdate") and gives nothing.
    template <class EncodeFn>
    static auto encodeMessage(UpdateType operation, XPCPayload&& payload, EncodeFn&& encode)
        -> std::optional<Snapshot<std::invoke_result_t<EncodeFn, const SerializedUpdate&>>> {
        std::shared_ptr<const SerializedUpdate> update = makeRecycled<SerializedUpdate>(operation, std::move(payload));
        try {
            auto encoded = std::forward<EncodeFn>(encode)(*update);
            return Snapshot<std::invoke_result_t<EncodeFn, const SerializedUpdate&>>{std::move(update),
                                                                                     std::move(encoded)};
        } catch (const std::exception& error) {
            logEncodingFailure(error);
            return std::nullopt;
        }
    }

  private:
    SerializedUpdate(KeyedDecodingContainer c, const ModelFactory& factory);
    static SerializedUpdate decoded(Decoder& decoder, const ModelFactory& factory);
    static void logEncodingFailure(const std::exception& error);

    UpdateType operation_;
    XPCPayload payload_;
};

// Envelopes and everything they carry only write when they encode.
template <>
inline constexpr bool codingWritesOnly<SerializedUpdate> = true;

// "New", "Update", "Delete".
const char* updateTypeText(SerializedUpdate::UpdateType type);

// The raw value; a value outside 0 to 2 fails with "Unknown update type value".
template <>
struct Coding<SerializedUpdate::UpdateType> {
    static constexpr bool codesAsRawValue = true;
    static void encode(SerializedUpdate::UpdateType type, Encoder& encoder) { encodeRawValue(type, encoder); }
    static constexpr RawValueBounds<SerializedUpdate::UpdateType> rawValues{0, 2, "Unknown update type value"};
    static SerializedUpdate::UpdateType decode(Decoder& decoder) {
        return decodeRawValue<SerializedUpdate::UpdateType>(decoder, rawValues);
    }
};

}  // namespace kestovar
