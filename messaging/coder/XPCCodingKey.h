#pragma once
// The coder's own key: a text form and an optional integer form.
#include <cstdint>
#include <string>

#include "platform/coding/Coding.h"

namespace kestovar {

struct XPCCodingKey : CodingKey {
    explicit XPCCodingKey(std::string stringValue) : CodingKey(std::move(stringValue), std::nullopt) {}
    // Text form: the decimal integer, with a leading minus sign when negative.
    explicit XPCCodingKey(std::int64_t intValue) : CodingKey(std::to_string(intValue), intValue) {}
    XPCCodingKey(std::int64_t intValue, std::string stringValue)
        : CodingKey(std::move(stringValue), intValue) {}

    // "super": the entry that carries a base record's part.
    static const XPCCodingKey& superKey() {
        static const XPCCodingKey key("super");
        return key;
    }
};

}  // namespace kestovar
