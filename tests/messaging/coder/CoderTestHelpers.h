/*
 * Turns a coding path into the texts of its keys and builds dictionary objects from name and value
 * pairs, so that tests can state expected paths and inputs in one expression.
 */
#pragma once
// Helpers shared by the test files of this folder.
#include <string>
#include <vector>

#include "platform/coding/Coding.h"
#include "platform/xpc/XPCObject.h"

namespace kestovar::coder_test {

inline std::vector<std::string> texts(const CodingPath& path) {
    std::vector<std::string> out;
    for (const auto& key : path) out.push_back(key.stringValue());
    return out;
}

inline XPCObject dictionaryWith(std::initializer_list<std::pair<const char*, XPCObject>> entries) {
    XPCObject d = XPCObject::dictionary();
    for (const auto& [name, value] : entries) d.set(name, value);
    return d;
}

}  // namespace kestovar::coder_test
