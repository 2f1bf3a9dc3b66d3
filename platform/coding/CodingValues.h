#pragma once
// How library and platform values travel (included by Coding.h; include that one).
//   std::optional           nil when absent, else the value
//   std::shared_ptr / unique_ptr  the object pointed to; nil for a null pointer
//   std::vector, std::set, std::unordered_set  an unkeyed container of the elements in order
//   std::map / std::unordered_map  text or integer keys: a keyed container (integer keys as
//                           decimal text); any other key: an unkeyed container key, value, ...
//   std::vector<uint8_t>    byte data (a scalar kind of its own)
//   Date                    seconds since the reference date, as a 64-bit float
//   ClosedRange             two elements: lower bound, upper bound
#include "platform/coding/Coding.h"

namespace kestovar {

// Absent: nil; present: the value.
template <class T>
struct Coding<std::optional<T>> {
    static void encode(const std::optional<T>& value, Encoder& encoder) {
        auto c = encoder.singleValueContainer();
        if (value) {
            c.encode(*value);
        } else {
            c.encodeNil();
        }
    }
    static std::optional<T> decode(Decoder& decoder) {
        auto c = decoder.singleValueContainer();
        if (c.decodeNil()) return std::nullopt;
        return c.decode<T>();
    }
};

// The object pointed to; a null pointer codes as nil and nil decodes as a null pointer. A type
// with a decoding constructor is built in place (polymorphic and non-movable records).
template <class T>
struct Coding<std::shared_ptr<T>> {
    static void encode(const std::shared_ptr<T>& value, Encoder& encoder) {
        if (value) {
            Coding<std::remove_const_t<T>>::encode(*value, encoder);
        } else {
            encoder.singleValueContainer().encodeNil();
        }
    }
    static std::shared_ptr<T> decode(Decoder& decoder) {
        if (decoder.singleValueContainer().decodeNil()) return nullptr;
        if constexpr (std::is_constructible_v<T, Decoder&>) {
            return std::make_shared<T>(decoder);
        } else {
            return std::make_shared<T>(Coding<std::remove_const_t<T>>::decode(decoder));
        }
    }
};
template <class T>
struct Coding<std::unique_ptr<T>> {
    static void encode(const std::unique_ptr<T>& value, Encoder& encoder) {
        if (value) {
            Coding<T>::encode(*value, encoder);
        } else {
            encoder.singleValueContainer().encodeNil();
        }
    }
    static std::unique_ptr<T> decode(Decoder& decoder) {
        if (decoder.singleValueContainer().decodeNil()) return nullptr;
        if constexpr (std::is_constructible_v<T, Decoder&>) {
            return std::make_unique<T>(decoder);
        } else {
            return std::make_unique<T>(Coding<T>::decode(decoder));
        }
    }
};

namespace coding_detail {
template <class Seq>
void encodeSequence(const Seq& values, Encoder& encoder) {
    auto c = encoder.unkeyedContainer();
    for (const auto& v : values) c.encode(v);
}
template <class T, class Add>
void decodeSequence(Decoder& decoder, Add add) {
    auto c = decoder.unkeyedContainer();
    while (!c.isAtEnd()) add(c.decode<T>());
}
}  // namespace coding_detail

// Lists and sets: an unkeyed container of the elements in order (a set in iteration order).
template <class T, class A>
struct Coding<std::vector<T, A>> {
    static void encode(const std::vector<T, A>& values, Encoder& encoder) {
        coding_detail::encodeSequence(values, encoder);
    }
    static std::vector<T, A> decode(Decoder& decoder) {
        std::vector<T, A> out;
        coding_detail::decodeSequence<T>(decoder, [&out](T&& v) { out.push_back(std::move(v)); });
        return out;
    }
};
template <class T, class C, class A>
struct Coding<std::set<T, C, A>> {
    static void encode(const std::set<T, C, A>& values, Encoder& encoder) {
        coding_detail::encodeSequence(values, encoder);
    }
    static std::set<T, C, A> decode(Decoder& decoder) {
        std::set<T, C, A> out;
        coding_detail::decodeSequence<T>(decoder, [&out](T&& v) { out.insert(std::move(v)); });
        return out;
    }
};
template <class T, class H, class E, class A>
struct Coding<std::unordered_set<T, H, E, A>> {
    static void encode(const std::unordered_set<T, H, E, A>& values, Encoder& encoder) {
        coding_detail::encodeSequence(values, encoder);
    }
    static std::unordered_set<T, H, E, A> decode(Decoder& decoder) {
        std::unordered_set<T, H, E, A> out;
        coding_detail::decodeSequence<T>(decoder, [&out](T&& v) { out.insert(std::move(v)); });
        return out;
    }
};

namespace coding_detail {
// Reads the decimal text of an integer key; nothing when it is not one or does not fit K.
std::optional<std::int64_t> parseSignedKey(std::string_view text);
std::optional<std::uint64_t> parseUnsignedKey(std::string_view text);

template <class K>
std::optional<K> integerKey(const CodingKey& key) {
    if constexpr (std::is_signed_v<K>) {
        auto v = parseSignedKey(key.text());
        if (!v || *v < std::numeric_limits<K>::min() || *v > std::numeric_limits<K>::max())
            return std::nullopt;
        return static_cast<K>(*v);
    } else {
        auto v = parseUnsignedKey(key.text());
        if (!v || *v > std::numeric_limits<K>::max()) return std::nullopt;
        return static_cast<K>(*v);
    }
}

// Maps: text keys and integer keys give a keyed container (integer keys as decimal text);
// other keys an unkeyed container of key, value, key, value...
template <class Map>
struct MapCoding {
    using K = typename Map::key_type;
    using V = typename Map::mapped_type;
    static constexpr bool textKeys = std::is_same_v<K, std::string>;
    static constexpr bool integerKeys = std::is_integral_v<K> && !std::is_same_v<K, bool> && !isCharacter<K>;

    static void encode(const Map& map, Encoder& encoder) {
        if constexpr (textKeys) {
            auto c = encoder.container();
            for (const auto& [k, v] : map) c.encode(v, CodingKey(std::string_view(k)));
        } else if constexpr (integerKeys) {
            auto c = encoder.container();
            for (const auto& [k, v] : map)
                c.encode(v, CodingKey(std::to_string(k), static_cast<std::int64_t>(k)));
        } else {
            auto c = encoder.unkeyedContainer();
            for (const auto& [k, v] : map) {
                c.encode(k);
                c.encode(v);
            }
        }
    }
    static Map decode(Decoder& decoder);
};
void throwIntegerKeyMismatch(const CodingPath& containerPath, const CodingKey& key, ScalarKind kind);
void throwMissingMapValue(const UnkeyedDecodingContainer& container);

template <class Map>
Map MapCoding<Map>::decode(Decoder& decoder) {
    Map out;
    if constexpr (textKeys) {
        auto c = decoder.container();
        for (const auto& key : c.allKeys()) out.emplace(key.stringValue(), c.decode<V>(key));
    } else if constexpr (integerKeys) {
        auto c = decoder.container();
        for (const auto& key : c.allKeys()) {
            auto k = integerKey<K>(key);
            if (!k) throwIntegerKeyMismatch(c.codingPath(), key, scalarKindFor<K>());
            out.emplace(*k, c.decode<V>(key));
        }
    } else {
        auto c = decoder.unkeyedContainer();
        while (!c.isAtEnd()) {
            K k = c.decode<K>();
            if (c.isAtEnd()) throwMissingMapValue(c);
            out.emplace(std::move(k), c.decode<V>());
        }
    }
    return out;
}
}  // namespace coding_detail

template <class K, class V, class C, class A>
struct Coding<std::map<K, V, C, A>> : coding_detail::MapCoding<std::map<K, V, C, A>> {};
template <class K, class V, class H, class E, class A>
struct Coding<std::unordered_map<K, V, H, E, A>>
    : coding_detail::MapCoding<std::unordered_map<K, V, H, E, A>> {};

// Byte buffers travel as data.
template <>
struct Coding<std::vector<std::uint8_t>> {
    static void encode(const std::vector<std::uint8_t>& value, Encoder& encoder) {
        encoder.singleValueContainer().encode(value);
    }
    static std::vector<std::uint8_t> decode(Decoder& decoder) {
        return decoder.singleValueContainer().decode<std::vector<std::uint8_t>>();
    }
};

// Seconds since the reference date as a 64-bit float.
template <>
struct Coding<Date> {
    static void encode(const Date& value, Encoder& encoder);
    static Date decode(Decoder& decoder);
};

// Two elements, lower then upper bound; a lower bound above the upper one fails as dataCorrupted.
template <class T>
struct Coding<ClosedRange<T>> {
    static void encode(const ClosedRange<T>& range, Encoder& encoder) {
        auto c = encoder.unkeyedContainer();
        c.encode(range.lowerBound);
        c.encode(range.upperBound);
    }
    static ClosedRange<T> decode(Decoder& decoder) {
        auto c = decoder.unkeyedContainer();
        T lower = c.decode<T>();
        T upper = c.decode<T>();
        if (upper < lower) {
            throw DecodingError::dataCorrupted(
                {decoder.codingPath(),
                 "Cannot initialize ClosedRange with a lowerBound greater than upperBound"});
        }
        return ClosedRange<T>{std::move(lower), std::move(upper)};
    }
};

}  // namespace kestovar
