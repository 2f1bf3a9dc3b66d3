/*
 * Walks the text front to back, copying each character or writing an escape in its place. ASCII
 * bytes are judged alone; from 0x80 up a whole sequence is decoded first, and a byte that starts
 * no valid one is escaped singly. The limit counts input bytes, so escapes can make the result
 * longer than it.
 */
#include "platform/log/OutsideText.h"

#include <algorithm>
#include <cstdint>

namespace kestovar {

namespace {

// The length of the well-formed UTF-8 sequence at `at` and its code point, or 0.
std::size_t utf8Sequence(std::string_view text, std::size_t at, char32_t& codePoint) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    // 0xC0 and 0xC1 could only start overlong forms, and leads from 0xF5 up would pass U+10FFFF,
    // so these fall through to 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, smallest = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3F);
    }
    // E2 80 A8 builds up 2, 0x80, 0x2028 and passes; E0 80 80 ends at 0, below 0x800, and is
    // refused as overlong.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    codePoint = value;
    return length;
}

// Characters that end or reorder a line as a reader sees it, beyond the ASCII controls.
bool escapedCodePoint(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

std::string escapedOutsideText(std::string_view text, std::size_t limit) {
    std::string out;
    out.reserve(std::min(text.size(), limit) + 16);
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            if (at + 1 > limit) break;
            switch (byte) {
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                // Doubled so that a backslash and an n in the input cannot be mistaken for an
                // escaped newline.
                case '\\': out += "\\\\"; break;
                default:
                    if (byte < 0x20 || byte == 0x7F)
                        out += fmt::format("\\x{:02X}", byte);
                    else
                        out += static_cast<char>(byte);
            }
            ++at;
            continue;
        }
        char32_t codePoint = 0;
        const std::size_t length = utf8Sequence(text, at, codePoint);
        // A malformed byte counts as one. With limit 200, a three-byte character at 199 stops the
        // walk there and goes into the remainder.
        if (at + std::max<std::size_t>(length, 1) > limit) break;
        if (length == 0) {
            out += fmt::format("\\x{:02X}", byte);
            ++at;
        } else {
            if (escapedCodePoint(codePoint))
                out += fmt::format("\\u{{{:X}}}", static_cast<std::uint32_t>(codePoint));
            else
                out.append(text.substr(at, length));
            at += length;
        }
    }
    if (at < text.size()) out += fmt::format("…({} more bytes)", text.size() - at);
    return out;
}

}  // namespace kestovar
