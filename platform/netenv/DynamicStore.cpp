/*
 * Looks up one entry of a store dictionary by key and expected kind, through a single template
 * that the public functions instantiate.
 */
#include "platform/netenv/DynamicStore.h"

namespace kestovar {

namespace {

// The result points into the dictionary, so it is valid only while that entry stays in place.
template <typename T>
const T* entry(const StoreDictionary& dictionary, std::string_view key) {
    auto it = dictionary.find(key);
    return it == dictionary.end() ? nullptr : std::get_if<T>(&it->second);
}

}  // namespace

const std::string* textEntry(const StoreDictionary& dictionary, std::string_view key) {
    return entry<std::string>(dictionary, key);
}

const std::vector<std::string>* textListEntry(const StoreDictionary& dictionary, std::string_view key) {
    return entry<std::vector<std::string>>(dictionary, key);
}

const StoreBytes* bytesEntry(const StoreDictionary& dictionary, std::string_view key) {
    return entry<StoreBytes>(dictionary, key);
}

// An integer 0 gives false and 3 gives true; a text gives nothing.
std::optional<bool> flagEntry(const StoreDictionary& dictionary, std::string_view key) {
    if (const auto* integer = entry<std::int64_t>(dictionary, key)) return *integer != 0;
    if (const auto* flag = entry<bool>(dictionary, key)) return *flag;
    return std::nullopt;
}

}  // namespace kestovar
