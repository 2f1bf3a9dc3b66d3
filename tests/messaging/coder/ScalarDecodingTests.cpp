// Keyed containers read raw-value enumerations and single-scalar values straight from their
// entry; what they read, and every way they fail, must be what the value's own decode gives
// through a nested decoder, with both the object-tree and the frame decoder.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "messaging/coder/XPCDecoder.h"
#include "messaging/coder/XPCFrameDecoder.h"
#include "platform/xpc/XPCWireFormat.h"
#include "tests/messaging/coder/CoderTestHelpers.h"

namespace kestovar::scalar_decoding_test {

enum class Level : std::int32_t { low, mid, high };
enum class Tone : std::int16_t { soft, loud };

// Four bytes exactly, read from data.
struct Quad {
    // Zeroed by default, so a Quad has defined contents before fromScalar copies into it.
    std::array<std::uint8_t, 4> bytes{};
    bool operator==(const Quad&) const = default;
};

// Two bytes exactly, read from the bytes a coder lends (fromBytes).
struct Pair {
    std::array<std::uint8_t, 2> bytes{};
};

}  // namespace kestovar::scalar_decoding_test

namespace kestovar {

template <>
struct Coding<scalar_decoding_test::Level> {
    // Marks the type for the raw-value route in keyed containers; the static_assert on
    // DecodesAsRawValue further down pins that the route is really chosen.
    static constexpr bool codesAsRawValue = true;
    static void encode(scalar_decoding_test::Level v, Encoder& e) { encodeRawValue(v, e); }
    // Both bounds are inclusive: 2 reads as high, while 3 and -1 fail with this text. A new
    // enumerator at the end needs the upper bound raised with it.
    static constexpr RawValueBounds<scalar_decoding_test::Level> rawValues{0, 2, "Unknown level value"};
    static scalar_decoding_test::Level decode(Decoder& d) {
        return decodeRawValue<scalar_decoding_test::Level>(d, rawValues);
    }
};

// The generic text for a value outside the range.
template <>
struct Coding<scalar_decoding_test::Tone> {
    static constexpr bool codesAsRawValue = true;
    static void encode(scalar_decoding_test::Tone v, Encoder& e) { encodeRawValue(v, e); }
    // With no text given, the failure names the type, its raw type and the value, so 5 gives
    // "Cannot initialize Tone from invalid Int16 value 5".
    static constexpr RawValueBounds<scalar_decoding_test::Tone> rawValues{0, 1};
    static scalar_decoding_test::Tone decode(Decoder& d) {
        return decodeRawValue<scalar_decoding_test::Tone>(d, rawValues);
    }
};

template <>
struct Coding<scalar_decoding_test::Quad> {
    // The kind has to agree with the alternative that fromScalar takes out of the value: std::get
    // throws when the variant holds another one.
    static constexpr ScalarKind decodedScalarKind = ScalarKind::data;
    static constexpr std::string_view invalidScalarText = "Invalid quad length";
    static std::optional<scalar_decoding_test::Quad> fromScalar(const ScalarValue& value) {
        const auto bytes = std::get<CodingData>(value).bytes();
        // The length has to be checked before the copy, which writes as many bytes as the source
        // has: five would run past the array, and three would leave a zero at the end unnoticed.
        if (bytes.size() != 4) return std::nullopt;
        scalar_decoding_test::Quad quad;
        std::copy(bytes.begin(), bytes.end(), quad.bytes.begin());
        return quad;
    }
    static void encode(const scalar_decoding_test::Quad& v, Encoder& e) {
        e.singleValueContainer().encode(std::span<const std::uint8_t>(v.bytes));
    }
    // The long way to the same result. It shares fromScalar and invalidScalarText with the direct
    // read, so the length rule and the error text cannot drift apart between the two.
    static scalar_decoding_test::Quad decode(Decoder& d) {
        auto c = d.singleValueContainer();
        auto quad = fromScalar(c.decode<CodingData>());
        // Passing the container gives the error its coding path; fromScalar has no decoder and can
        // only return nothing.
        if (!quad) throw DecodingError::dataCorruptedError(c, std::string(invalidScalarText));
        return *quad;
    }
};

template <>
struct Coding<scalar_decoding_test::Pair> {
    static constexpr ScalarKind decodedScalarKind = ScalarKind::data;
    static constexpr std::string_view invalidScalarText = "Invalid pair length";
    // The span is only borrowed, so both bytes are copied into the result and no reference to the
    // source is kept. Any length but two gives nothing, which also makes the indexing below valid.
    static std::optional<scalar_decoding_test::Pair> fromBytes(std::span<const std::uint8_t> bytes) {
        if (bytes.size() != 2) return std::nullopt;
        return scalar_decoding_test::Pair{{bytes[0], bytes[1]}};
    }
    // Goes through fromBytes, so a scalar value and lent bytes meet the same length check.
    static std::optional<scalar_decoding_test::Pair> fromScalar(const ScalarValue& value) {
        return fromBytes(std::get<CodingData>(value).bytes());
    }
    static void encode(const scalar_decoding_test::Pair& v, Encoder& e) {
        e.singleValueContainer().encode(std::span<const std::uint8_t>(v.bytes));
    }
    static scalar_decoding_test::Pair decode(Decoder& d) {
        auto c = d.singleValueContainer();
        auto pair = fromScalar(c.decode<CodingData>());
        if (!pair) throw DecodingError::dataCorruptedError(c, std::string(invalidScalarText));
        return *pair;
    }
};

namespace scalar_decoding_test {
namespace {

// Without these checks a type that lost its shortcut would still pass the test, because the direct
// read could then fall back on the nested decode and the two would agree trivially.
static_assert(DecodesAsRawValue<Level> && DecodesAsRawValue<Tone> && DecodesFromScalar<Quad>);
// Quad and Pair differ here on purpose of coverage: one can be read only from a scalar value, the
// other also from lent bytes.
static_assert(!DecodesFromBytes<Quad> && DecodesFromBytes<Pair>);

// What a read gave: the value's text, or the error's kind, path and description.
struct Outcome {
    std::string value;
    // Empty after a successful read; then path and description are empty too and only value is
    // filled.
    std::optional<DecodingError::Kind> error;
    std::vector<std::string> path;
    std::string description;
    bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup when a comparison fails, so it has
// to stay in the namespace of Outcome.
void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "{value \"" << o.value << "\"";
    if (o.error) *os << ", " << decodingErrorKindName(*o.error);
    *os << ", path";
    for (const auto& key : o.path) *os << " " << key;
    *os << ", \"" << o.description << "\"}";
}

std::string textOf(Level v) { return "level " + std::to_string(static_cast<int>(v)); }
std::string textOf(Tone v) { return "tone " + std::to_string(static_cast<int>(v)); }
std::string textOf(const Pair& v) {
    return "pair " + std::to_string(v.bytes[0]) + " " + std::to_string(v.bytes[1]);
}
std::string textOf(const Quad& v) {
    std::string text = "quad";
    // std::to_string takes the byte as a number, so 1 is printed as "1"; appended directly, it
    // would be a control character.
    for (auto b : v.bytes) text += " " + std::to_string(b);
    return text;
}

// Reads the entry "v" of the dictionary under "outer" as a T, the direct way or through a nested
// decoder running the value's own decode.
template <class T>
std::string readEntry(Decoder& d, bool direct) {
    std::string text;
    d.container().decodeWith("outer", [&](Decoder& outerDecoder) {
        auto outer = outerDecoder.container();
        if (direct) {
            // The container chooses how to read the entry here, which is where the raw-value and
            // scalar shortcuts can apply.
            text = textOf(outer.decode<T>("v"));
        } else {
            // Calling Coding<T>::decode by name on a nested decoder keeps the container's
            // shortcuts out, so this read can serve as the reference.
            outer.decodeWith("v", [&](Decoder& nested) { text = textOf(Coding<T>::decode(nested)); });
        }
    });
    return text;
}

// Only decoding errors count as an outcome. Any other exception passes through and fails the test,
// instead of being compared as if it were expected.
Outcome outcomeOf(const std::function<std::string()>& read) {
    try {
        return {read(), std::nullopt, {}, {}};
    } catch (const DecodingError& error) {
        return {{}, error.kind(), coder_test::texts(error.codingPath()), error.debugDescription()};
    }
}

template <class T>
Outcome treeOutcome(const XPCObject& message, bool direct) {
    return outcomeOf([&] {
        std::string text;
        XPCDecoder::decodeWith(message, [&](Decoder& d) { text = readEntry<T>(d, direct); });
        return text;
    });
}

template <class T>
Outcome frameOutcome(const XPCObject& message, bool direct) {
    // The frame is made outside outcomeOf, so a failure to encode the message is not mistaken for
    // a decoding result. It is a local that outlives the read, since the decoder works on it while
    // the lambda runs.
    const auto frame = encodeXPCFrame(message).bytes;
    XPCFrameDecoder decoder;
    return outcomeOf([&] {
        std::string text;
        decoder.decodeWith(frame, [&](Decoder& d) { text = readEntry<T>(d, direct); });
        return text;
    });
}

struct Case {
    const char* name;
    std::optional<XPCObject> entry;  // none: the key is missing
    // The type T is fixed when the case is made and hidden behind std::function, so cases for
    // Level, Tone, Quad and Pair fit in one vector. The bool chooses the direct read.
    std::function<Outcome(const XPCObject&, bool)> tree, frame;
    Outcome expected;
};

template <class T>
Case caseFor(const char* name, std::optional<XPCObject> entry, Outcome expected) {
    return {name, std::move(entry), treeOutcome<T>, frameOutcome<T>, std::move(expected)};
}

// Expected failures name the entry itself, not the dictionary around it, whichever way it was
// read.
const std::vector<std::string> entryPath{"outer", "v"};

TEST(ScalarDecodingTest, DirectReadsGiveWhatTheNestedDecodeGives) {
    using Kind = DecodingError::Kind;
    // An expected outcome of {} means that the case only has to fail, and alike in all four reads.
    // The level of 1 << 40 guards against narrowing before the range check: its low 32 bits are
    // zero, so a cut value would pass as level 0.
    const std::vector<Case> cases{
        caseFor<Level>("level in range", XPCObject::int64(2), {"level 2", std::nullopt, {}, {}}),
        caseFor<Level>("level above", XPCObject::int64(3), {{}, Kind::dataCorrupted, entryPath, "Unknown level value"}),
        caseFor<Level>("level below", XPCObject::int64(-1),
                       {{}, Kind::dataCorrupted, entryPath, "Unknown level value"}),
        caseFor<Level>("level too wide", XPCObject::int64(std::int64_t{1} << 40), {}),
        caseFor<Level>("level as text", XPCObject::string("2"), {}),
        caseFor<Level>("level nil", XPCObject::null(), {}),
        caseFor<Level>("level missing", std::nullopt, {}),
        caseFor<Tone>("tone in range", XPCObject::int64(1), {"tone 1", std::nullopt, {}, {}}),
        caseFor<Tone>("tone outside", XPCObject::int64(5),
                      {{}, Kind::dataCorrupted, entryPath, "Cannot initialize Tone from invalid Int16 value 5"}),
        caseFor<Quad>("quad", XPCObject::data({1, 2, 3, 4}), {"quad 1 2 3 4", std::nullopt, {}, {}}),
        caseFor<Quad>("quad too long", XPCObject::data({1, 2, 3, 4, 5}),
                      {{}, Kind::dataCorrupted, entryPath, "Invalid quad length"}),
        caseFor<Quad>("quad empty", XPCObject::data({}), {{}, Kind::dataCorrupted, entryPath, "Invalid quad length"}),
        caseFor<Quad>("quad as number", XPCObject::uint64(4), {}),
        caseFor<Quad>("quad nil", XPCObject::null(), {}),
        caseFor<Quad>("quad missing", std::nullopt, {}),
        caseFor<Pair>("pair", XPCObject::data({7, 9}), {"pair 7 9", std::nullopt, {}, {}}),
        caseFor<Pair>("pair too long", XPCObject::data({1, 2, 3}),
                      {{}, Kind::dataCorrupted, entryPath, "Invalid pair length"}),
        caseFor<Pair>("pair as text", XPCObject::string("ab"), {}),
        caseFor<Pair>("pair nil", XPCObject::null(), {}),
        caseFor<Pair>("pair missing", std::nullopt, {}),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XPCObject inner = XPCObject::dictionary();
        // A neighbour keeps the dictionary from being empty when "v" is missing, so that case
        // tests a key not found among others.
        inner.set("other", XPCObject::int64(0));
        // A missing entry and a null one are different cases: std::nullopt leaves the key out,
        // while XPCObject::null() stores it with a null value.
        if (c.entry) inner.set("v", *c.entry);
        const XPCObject message = coder_test::dictionaryWith({{"outer", inner}});

        // The tree decoder's nested read is the reference for the other three. It is itself held
        // to the table first, so four reads that agree on a wrong result still fail where an
        // outcome is given.
        const Outcome nested = c.tree(message, false);
        // Cases without an expectation of their own fail as the nested decode does (type
        // mismatches, nil, missing keys): that it fails is checked, the rest must match.
        if (c.expected == Outcome{}) {
            // Guards the cases without an outcome of their own: if the reference read succeeded,
            // the three comparisons below could all hold and hide it.
            EXPECT_TRUE(nested.error.has_value());
        } else {
            EXPECT_EQ(nested, c.expected);
        }
        // The direct read has to match in value, error kind, path and description, since Outcome
        // compares all of them.
        EXPECT_EQ(c.tree(message, true), nested);
        EXPECT_EQ(c.frame(message, false), nested);
        EXPECT_EQ(c.frame(message, true), nested);
    }
}

}  // namespace
}  // namespace scalar_decoding_test
}  // namespace kestovar
