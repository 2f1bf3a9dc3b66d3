/*
 * Turns libplist's node tree into PlistValue objects, so that the C tree can be freed as soon as
 * the conversion ends. A file is checked for size, read whole and handed to parsePropertyList,
 * which parses the bytes and starts the recursive conversion at the root. A failure at any level
 * abandons the whole result, and the first message recorded is the one the caller gets.
 */
#include "platform/bundle/PropertyListReader.h"

#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <memory>

namespace kestovar {
namespace {

// Bounds the recursion in convert. The root has depth 0, so a value at depth 128 is still accepted
// and one at 129 fails the whole read.
constexpr int kMaxDepth = 128;
// This is 67,108,864 bytes, which also fits the 32-bit length that plist_from_memory takes.
constexpr std::uintmax_t kMaxFileSize = 64u << 20;

// Freeing the root frees its children too, so the item nodes that convert visits are borrowed and
// must not be freed separately.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

void setError(std::string* error, std::string message) {
    // The first message wins, so a string that is not empty when passed in keeps its old text.
    if (error && error->empty()) *error = std::move(message);
}

std::optional<PlistValue> convert(plist_t node, int depth, std::string* error) {
    if (depth > kMaxDepth) {
        setError(error, "nested too deeply");
        return std::nullopt;
    }
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t v = 0;
            plist_get_bool_val(node, &v);
            return PlistValue(v != 0);
        }
        case PLIST_UINT: {
            // libplist keeps negative integers in two's complement.
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            return PlistValue(static_cast<std::int64_t>(v));
        }
        case PLIST_REAL: {
            double v = 0;
            plist_get_real_val(node, &v);
            return PlistValue(v);
        }
        case PLIST_STRING: {
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            // Constructing a std::string from a null pointer is undefined, so a missing text
            // becomes an empty one of length 0.
            return PlistValue(std::string(text ? text : "", text ? length : 0));
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            // Seconds and microseconds join into one number: 10 and 500000 give 10.5.
            return PlistValue(Date::sinceReferenceDate(sec + usec / 1e6));
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            const char* bytes = plist_get_data_ptr(node, &length);
            const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
            return PlistValue(bytes ? PlistData(begin, begin + length) : PlistData{});
        }
        case PLIST_ARRAY: {
            PlistArray array;
            const uint32_t size = plist_array_get_size(node);
            array.reserve(size);
            for (uint32_t i = 0; i < size; ++i) {
                auto item = convert(plist_array_get_item(node, i), depth + 1, error);
                if (!item) return std::nullopt;
                array.push_back(std::move(*item));
            }
            return PlistValue(std::move(array));
        }
        case PLIST_DICT: {
            PlistDictionary dict;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            std::optional<PlistValue> result;
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                // A null value marks the end of the dictionary. The key is allocated for the
                // caller, so both paths below free it, the second one after copying it into name.
                plist_dict_next_item(node, it, &key, &value);
                if (!value) {
                    std::free(key);
                    result = PlistValue(std::move(dict));
                    break;
                }
                std::string name = key ? key : "";
                std::free(key);
                auto item = convert(value, depth + 1, error);
                // Leaving by break rather than return lets the iterator be freed below; result is
                // still empty and so reports the failure.
                if (!item) break;
                dict.insert_or_assign(std::move(name), std::move(*item));
            }
            std::free(it);
            return result;
        }
        default: setError(error, "holds a value of an unsupported kind"); return std::nullopt;
    }
}

}  // namespace

std::optional<PlistValue> parsePropertyList(std::string_view bytes, std::string* error) {
    // This has to come before the cast to uint32_t, which would cut off a longer length.
    if (bytes.size() > kMaxFileSize) {
        setError(error, "too large");
        return std::nullopt;
    }
    plist_t raw = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    PlistHandle root(raw);
    if (!root) {
        setError(error, "not a property list");
        return std::nullopt;
    }
    return convert(root.get(), 0, error);
}

std::optional<PlistValue> readPropertyListFile(const std::filesystem::path& path, std::string* error) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        setError(error, ec.message());
        return std::nullopt;
    }
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (size > kMaxFileSize) {
        setError(error, "too large");
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes(size, '\0');
    // A file that has shrunk since its size was taken gives a short read and fails here.
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) {
        setError(error, "cannot be read");
        return std::nullopt;
    }
    return parsePropertyList(bytes, error);
}

}  // namespace kestovar
