#pragma once
// Writing names and scalars in the frame form (see platform/xpc/XPCWireFormat.h),
// shared by the frame encoder's two ways of writing a frame.
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>

#include "messaging/coder/FrameBytes.h"
#include "platform/coding/Coding.h"
#include "platform/xpc/XPCWireFormat.h"
#include "platform/xpc/XPCWireTags.h"

namespace kestovar::frame_writing {

using namespace xpc_wire;

inline void appendBytes(FrameBytes& out, const void* data, std::size_t size) {
    out.append(data, size);
}

// An entry's name: its length and bytes.
inline void appendName(FrameBytes& out, std::string_view name) {
    if (name.size() > UINT32_MAX) throw XPCWireError("length beyond 32 bits");
    std::uint8_t* at = out.extend(4 + name.size());
    putLittle(at, static_cast<std::uint32_t>(name.size()));
    copyBytes(at + 4, name.data(), name.size());
}

inline void appendBlob(FrameBytes& out, std::uint8_t tag, const void* data, std::size_t size) {
    if (size > UINT32_MAX) throw XPCWireError("length beyond 32 bits");
    std::uint8_t* at = out.extend(5 + size);
    at[0] = tag;
    putLittle(at + 1, static_cast<std::uint32_t>(size));
    copyBytes(at + 5, data, size);
}

inline void appendWord(FrameBytes& out, std::uint8_t tag, std::uint64_t word) {
    std::uint8_t* at = out.extend(9);
    at[0] = tag;
    putLittle(at + 1, word);
}

// A scalar in its frame form: the object tag and its value, for the kind at `I` of ScalarView.
template <std::size_t I>
inline void appendScalarOf(FrameBytes& out, const ScalarView& value) {
    const auto& v = *std::get_if<I>(&value);
    using V = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<V, bool>) {
        out.push(v ? tagTrue : tagFalse);
    } else if constexpr (std::is_same_v<V, std::string_view>) {
        const std::string_view text = xpc_wire::textBeforeNul(v);
        appendBlob(out, tagString, text.data(), text.size());
    } else if constexpr (std::is_same_v<V, UUID>) {
        std::uint8_t* at = out.extend(17);
        at[0] = tagUUID;
        std::memcpy(at + 1, v.bytes().data(), 16);
    } else if constexpr (std::is_same_v<V, std::span<const std::uint8_t>>) {
        appendBlob(out, tagData, v.data(), v.size());
    } else if constexpr (std::is_floating_point_v<V>) {
        appendWord(out, tagDouble, doubleBits(static_cast<double>(v)));
    } else if constexpr (std::is_signed_v<V>) {
        appendWord(out, tagInt64, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
    } else {
        appendWord(out, tagUInt64, static_cast<std::uint64_t>(v));
    }
}

// A scalar in its frame form. A switch rather than std::visit: the kinds are written inline,
// without a call through the visit table.
inline void appendScalar(FrameBytes& out, const ScalarView& value) {
    static_assert(std::variant_size_v<ScalarView> == 14);
    switch (value.index()) {
        case 0:
            return appendScalarOf<0>(out, value);
        case 1:
            return appendScalarOf<1>(out, value);
        case 2:
            return appendScalarOf<2>(out, value);
        case 3:
            return appendScalarOf<3>(out, value);
        case 4:
            return appendScalarOf<4>(out, value);
        case 5:
            return appendScalarOf<5>(out, value);
        case 6:
            return appendScalarOf<6>(out, value);
        case 7:
            return appendScalarOf<7>(out, value);
        case 8:
            return appendScalarOf<8>(out, value);
        case 9:
            return appendScalarOf<9>(out, value);
        case 10:
            return appendScalarOf<10>(out, value);
        case 11:
            return appendScalarOf<11>(out, value);
        case 12:
            return appendScalarOf<12>(out, value);
        case 13:
            return appendScalarOf<13>(out, value);
        default:
            throw std::bad_variant_access();  // valueless, as std::visit
    }
}

// A bit per name hash: a dictionary keeps the bits of its names to tell a new name at once.
inline std::uint64_t nameBit(std::string_view name) {
    std::uint64_t h = name.size();
    if (!name.empty())
        h = h * 31 + static_cast<unsigned char>(name.front()) * 7 + static_cast<unsigned char>(name.back());
    return std::uint64_t{1} << (h & 63);
}

}  // namespace kestovar::frame_writing
