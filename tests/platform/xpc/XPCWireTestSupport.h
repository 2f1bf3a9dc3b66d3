/*
 * Supplies the sample input for the wire-format tests: one fixed dictionary tree with extreme and
 * empty values in it, and byte vectors written as plain integer lists.
 */
#pragma once
// Trees and frames shared by the wire-format tests.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/xpc/XPCObject.h"

namespace kestovar::testing {

// A tree holding every type but endpoints, nested two levels deep.
inline XPCObject everyKindTree() {
    XPCObject inner = XPCObject::dictionary();
    inner.set("signed", XPCObject::int64(INT64_MIN));
    inner.set("unsigned", XPCObject::uint64(UINT64_MAX));
    inner.set("empty", XPCObject::dictionary());
    XPCObject root = XPCObject::dictionary();
    root.set("null", XPCObject::null());
    root.set("yes", XPCObject::boolean(true));
    root.set("no", XPCObject::boolean(false));
    root.set("double", XPCObject::float64(-0.1));
    root.set("text", XPCObject::string("h\xC3\xA9llo"));
    // An empty key with an empty string as its value: both lengths are zero, yet the entry still
    // counts as one of the dictionary's.
    root.set("", XPCObject::string(""));
    root.set("bytes", XPCObject::data({0, 1, 255}));
    root.set("id", XPCObject::uuid(*UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")));
    root.set("when", XPCObject::date(Date::sinceReferenceDate(700000000.25)));
    root.set("list", XPCObject::array({XPCObject::int64(1), inner, XPCObject::array()}));
    return root;
}

inline std::vector<std::uint8_t> bytesOf(std::initializer_list<int> values) {
    std::vector<std::uint8_t> bytes;
    // The cast keeps the low eight bits, so 255 stays 255, while 256 would become 0 and -1 would
    // become 255.
    for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
    return bytes;
}

}  // namespace kestovar::testing
