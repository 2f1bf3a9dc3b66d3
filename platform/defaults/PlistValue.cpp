/*
 * Reads, measures and prints property-list values by asking which kind each one holds. Lookups
 * that do not fit the kind answer with nothing rather than fail. Measuring depth works without
 * recursion, while the printed description recurses through arrays and dictionaries.
 */
#include "platform/defaults/PlistValue.h"

#include <fmt/format.h>

#include <algorithm>

namespace kestovar {

// An integer is converted, which rounds beyond 2^53: 9007199254740993 becomes 9007199254740992. A
// boolean is not taken as a number.
std::optional<double> PlistValue::doubleValue() const {
    if (const double* d = std::get_if<double>(&value_)) return *d;
    if (const std::int64_t* i = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*i);
    return std::nullopt;
}

// The pointer leads into the dictionary itself, so it must not be used after that dictionary is
// gone.
const PlistValue* PlistValue::find(std::string_view key) const {
    const PlistDictionary* dict = dictionaryPtr();
    if (!dict) return nullptr;
    auto it = dict->find(key);
    return it == dict->end() ? nullptr : &it->second;
}

// Keeps its own stack on the heap, so a value too deep for plistToJson to recurse into can still
// be measured and refused. A scalar or an empty container has depth 1, and (1, (2)) has depth 3.
std::size_t plistDepth(const PlistValue& value) {
    struct Pending {
        const PlistValue* value;
        std::size_t depth;
    };
    std::vector<Pending> pending{{&value, 1}};
    std::size_t deepest = 0;
    while (!pending.empty()) {
        // Copied rather than referenced, because pop_back destroys the entry and the pushes below
        // may move the storage.
        const auto [current, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        if (const PlistArray* array = current->arrayPtr()) {
            for (const auto& item : *array) pending.push_back({&item, depth + 1});
        } else if (const PlistDictionary* dict = current->dictionaryPtr()) {
            for (const auto& [key, item] : *dict) pending.push_back({&item, depth + 1});
        }
    }
    return deepest;
}

const char* plistKindName(PlistValue::Kind kind) {
    switch (kind) {
        case PlistValue::Kind::boolean: return "boolean";
        case PlistValue::Kind::integer: return "integer";
        case PlistValue::Kind::real: return "real";
        case PlistValue::Kind::string: return "string";
        case PlistValue::Kind::date: return "date";
        case PlistValue::Kind::data: return "data";
        case PlistValue::Kind::array: return "array";
        case PlistValue::Kind::dictionary: return "dictionary";
    }
    return "?";
}

std::string PlistValue::description() const {
    struct Describe {
        std::string operator()(bool v) const { return v ? "true" : "false"; }
        std::string operator()(std::int64_t v) const { return std::to_string(v); }
        std::string operator()(double v) const { return fmt::format("{}", v); }
        // Quotes inside the text are not escaped, so the description is for reading and cannot be
        // parsed back reliably.
        std::string operator()(const std::string& v) const { return fmt::format("\"{}\"", v); }
        std::string operator()(Date v) const { return v.iso8601(); }
        std::string operator()(const PlistData& v) const { return fmt::format("<{} bytes>", v.size()); }
        std::string operator()(const PlistArray& v) const {
            std::string out = "(";
            for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + v[i].description();
            return out + ")";
        }
        std::string operator()(const PlistDictionary& v) const {
            std::string out = "{";
            bool first = true;
            for (const auto& [k, val] : v) {
                // Entries are joined with "; " and array items with ", ", so a dictionary holding
                // one array reads {a = (1, "x")}.
                out += fmt::format("{}{} = {}", first ? "" : "; ", k, val.description());
                first = false;
            }
            return out + "}";
        }
    };
    return std::visit(Describe{}, value_);
}

}  // namespace kestovar
