// Values with their own encoding (optionals, collections, maps, UUIDs, byte buffers, ranges,
// enumerations) and the objects they travel as.
#include <gtest/gtest.h>

#include <unordered_map>

#include "messaging/coder/XPCDecoder.h"
#include "messaging/coder/XPCEncoder.h"
#include "tests/messaging/coder/TestRecords.h"

namespace kestovar {
namespace {

using coder_test::Endpoint;
using coder_test::Status;

// Shows only that encoder and decoder agree with each other, so the tests also compare the encoded
// object where the wire form matters.
template <class T>
T roundTrip(const T& value) {
    return XPCDecoder::decode<T>(XPCEncoder::encode(value));
}

// Returns the text of the DecodingError, or a fixed marker when nothing is thrown, so a missing
// error shows up as a text mismatch. Other exceptions pass through and fail the test.
std::string errorDescription(const std::function<void()>& read) {
    try {
        read();
    } catch (const DecodingError& e) {
        return e.debugDescription();
    }
    return "(no error)";
}

// An absent optional has two forms: encodeIfPresent leaves the key out, while encode writes a null
// under it. In a list the null is needed to hold the position, so 1 and an absent value give two
// elements, not one.
TEST(CodingValuesTest, OptionalsAreLeftOutAsFieldsAndNullElsewhere) {
    struct Holder {
        std::optional<int> field;
        std::optional<int> written;
        std::vector<std::optional<int>> list;
        void encode(Encoder& e) const {
            auto c = e.container();
            c.encodeIfPresent(field, "field");
            c.encode(written, "written");  // written as a nested value
            c.encode(list, "list");
        }
    };
    XPCObject d = XPCEncoder::encode(Holder{std::nullopt, std::nullopt, {1, std::nullopt}});
    EXPECT_FALSE(d.contains("field"));
    EXPECT_TRUE(d.get("written")->isNull());
    EXPECT_EQ(*d.get("list"), XPCObject::array({XPCObject::int64(1), XPCObject::null()}));
    EXPECT_TRUE(XPCEncoder::encode(Holder{3, 4, {}}).get("field")->int64Value() == 3);

    EXPECT_EQ(roundTrip(std::vector<std::optional<int>>{1, std::nullopt, 3}),
              (std::vector<std::optional<int>>{1, std::nullopt, 3}));
}

// The outer optional is present and the inner one empty, which is written as a null. Reading takes
// a null for an absent field, so the outer level comes back empty too and the two states cannot be
// told apart.
TEST(CodingValuesTest, OptionalOfOptionalLosesTheInnerAbsence) {
    struct Holder {
        std::optional<std::optional<int>> value;
        void encode(Encoder& e) const { e.container().encodeIfPresent(value, "value"); }
        Holder() = default;
        explicit Holder(Decoder& d) { value = d.container().decodeIfPresent<std::optional<int>>("value"); }
    };
    Holder outerOnly;
    // Emplacing makes an outer optional that holds an empty inner one; assigning nullopt would
    // empty the outer level, and no key would be written.
    outerOnly.value.emplace(std::nullopt);
    XPCObject d = XPCEncoder::encode(outerOnly);
    ASSERT_TRUE(d.contains("value"));
    EXPECT_TRUE(d.get("value")->isNull());
    EXPECT_FALSE(XPCDecoder::decode<Holder>(d).value.has_value());  // read back as an absent outer level
}

// The key type decides the form of a map. String and integer keys give a dictionary, with -7
// becoming the text "-7"; UUID keys give a flat array in which each key is followed by its value.
TEST(CodingValuesTest, CollectionsTravelAsArraysAndDictionaries) {
    EXPECT_EQ(XPCEncoder::encode(std::vector<std::int16_t>{-1, 2}),
              XPCObject::array({XPCObject::int64(-1), XPCObject::int64(2)}));
    // The set iterates in sorted order, so a comes before b in the array although it was inserted
    // second.
    EXPECT_EQ(XPCEncoder::encode(std::set<std::string>{"b", "a"}),
              XPCObject::array({XPCObject::string("a"), XPCObject::string("b")}));

    XPCObject text = XPCEncoder::encode(std::map<std::string, bool>{{"x", true}});
    EXPECT_EQ(*text.get("x"), XPCObject::boolean(true));

    XPCObject numbered = XPCEncoder::encode(std::map<std::int32_t, std::string>{{-7, "neg"}, {42, "pos"}});
    EXPECT_EQ(*numbered.get("-7"), XPCObject::string("neg"));
    EXPECT_EQ(*numbered.get("42"), XPCObject::string("pos"));

    UUID key = *UUID::fromString("00000000-0000-0000-0000-0000000000AB");
    XPCObject pairs = XPCEncoder::encode(std::map<UUID, std::uint8_t>{{key, 1}});
    EXPECT_EQ(pairs, XPCObject::array({XPCObject::uuid(key), XPCObject::uint64(1)}));

    EXPECT_EQ(roundTrip(std::map<std::int32_t, std::string>{{-7, "neg"}, {42, "pos"}}),
              (std::map<std::int32_t, std::string>{{-7, "neg"}, {42, "pos"}}));
    EXPECT_EQ(roundTrip(std::map<UUID, std::uint8_t>{{key, 1}}), (std::map<UUID, std::uint8_t>{{key, 1}}));
    EXPECT_EQ(roundTrip(std::unordered_map<std::string, std::vector<Endpoint>>{{"a", {Endpoint("h", 1)}}}),
              (std::unordered_map<std::string, std::vector<Endpoint>>{{"a", {Endpoint("h", 1)}}}));
    // Duplicates collapse into a set.
    auto dup = XPCObject::array({XPCObject::string("a"), XPCObject::string("a")});
    EXPECT_EQ(XPCDecoder::decode<std::set<std::string>>(dup), std::set<std::string>{"a"});
}

// Covers a key that is no number, a key out of range and a key without a value.
TEST(CodingValuesTest, MalformedMapsFail) {
    XPCObject notNumber = XPCObject::dictionary();
    notNumber.set("x", XPCObject::string("v"));
    try {
        XPCDecoder::decode<std::map<std::int32_t, std::string>>(notNumber);
        FAIL() << "no error";
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::typeMismatch);
        EXPECT_EQ(e.debugDescription(), "Expected Int32 key but found String key instead.");
        // The path names the offending key, so the error can be traced to its entry.
        ASSERT_EQ(e.codingPath().size(), 1u);
        EXPECT_EQ(e.codingPath()[0].stringValue(), "x");
    }
    XPCObject tooBig = XPCObject::dictionary();
    // 300 is a valid number but exceeds the 255 an 8-bit key can hold; it must fail rather than
    // wrap to 44.
    tooBig.set("300", XPCObject::string("v"));
    EXPECT_THROW((XPCDecoder::decode<std::map<std::uint8_t, std::string>>(tooBig)), DecodingError);

    // One element is a key whose value is missing, as pairs need an even count.
    auto odd = XPCObject::array({XPCObject::uuid(UUID())});
    EXPECT_EQ(errorDescription([&] { XPCDecoder::decode<std::map<UUID, int>>(odd); }),
              "Unkeyed container reached end before value in key-value pair.");
}

// The identifier has an object type of its own, and decoding is strict about it: a string with the
// very same UUID is a type mismatch.
TEST(CodingValuesTest, UUIDTravelsAsTheUUIDObject) {
    UUID id = UUID::random();
    XPCObject object = XPCEncoder::encode(id);
    EXPECT_EQ(object.type(), XPCType::uuid);
    EXPECT_EQ(object.uuidValue(), id);
    EXPECT_EQ(roundTrip(id), id);
    // Its text form is not an identifier on the wire.
    try {
        XPCDecoder::decode<UUID>(XPCObject::string(id.uuidString()));
        FAIL() << "text was read as a UUID";
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::typeMismatch);
        EXPECT_EQ(e.type(), "UUID");
        EXPECT_EQ(e.debugDescription(), "Type mismatch.");
    }
}

// A vector of 8-bit unsigned integers is the special case: it travels as one data object, while a
// vector of 16-bit integers stays an array of numbers. Both the empty buffer and one of 1000 bytes
// must survive the trip.
TEST(CodingValuesTest, ByteBuffersTravelAsData) {
    std::vector<std::uint8_t> bytes{192, 168, 0, 1};
    EXPECT_EQ(XPCEncoder::encode(bytes), XPCObject::data(bytes));
    EXPECT_EQ(roundTrip(bytes), bytes);
    EXPECT_EQ(roundTrip(std::vector<std::uint8_t>{}), std::vector<std::uint8_t>{});
    const std::vector<std::uint8_t> large(1000, 7);  // beyond what CodingData keeps inline
    EXPECT_EQ(roundTrip(large), large);
    // One number per byte is refused.
    EXPECT_EQ(errorDescription([] {
                  XPCDecoder::decode<std::vector<std::uint8_t>>(XPCObject::array({XPCObject::uint64(1)}));
              }),
              "Type mismatch.");
    // Other integer lists stay arrays.
    EXPECT_EQ(XPCEncoder::encode(std::vector<std::uint16_t>{1}), XPCObject::array({XPCObject::uint64(1)}));
}

// A range travels as an array of its lower and upper bound. Equal bounds such as 7 to 7 are valid,
// 443 to 80 is refused, and a single element runs out when the upper bound is read.
TEST(CodingValuesTest, RangesDatesAndPointers) {
    using Ports = ClosedRange<std::uint16_t>;
    EXPECT_EQ(XPCEncoder::encode(Ports{80, 443}),
              XPCObject::array({XPCObject::uint64(80), XPCObject::uint64(443)}));
    EXPECT_EQ(roundTrip(Ports{7, 7}), (Ports{7, 7}));
    EXPECT_EQ(
        errorDescription([] {
            XPCDecoder::decode<Ports>(XPCObject::array({XPCObject::uint64(443), XPCObject::uint64(80)}));
        }),
        "Cannot initialize ClosedRange with a lowerBound greater than upperBound");
    EXPECT_EQ(errorDescription([] { XPCDecoder::decode<Ports>(XPCObject::array({XPCObject::uint64(1)})); }),
              "Reached end of unkeyed container.");

    // The date travels as its seconds since the reference date; 1234.5 has an exact binary form,
    // so comparing for equality is sound.
    Date when = Date::sinceReferenceDate(1234.5);
    EXPECT_EQ(XPCEncoder::encode(when), XPCObject::float64(1234.5));
    EXPECT_EQ(roundTrip(when), when);

    // Pointers are compared by what they point to, since decoding makes a new object. A null
    // pointer travels as a null object and comes back as nullptr.
    auto shared = std::make_shared<Endpoint>("h", 2);
    EXPECT_EQ(*roundTrip(shared), *shared);
    EXPECT_EQ(XPCEncoder::encode(std::shared_ptr<Endpoint>()), XPCObject::null());
    EXPECT_EQ(roundTrip(std::shared_ptr<Endpoint>()), nullptr);
    EXPECT_EQ(*roundTrip(std::make_unique<Endpoint>("u", 3)), Endpoint("u", 3));
}

// The raw number is what travels, so renumbering an enumeration changes the wire form. Numbers
// without a matching case, such as -1, are refused on reading.
TEST(CodingValuesTest, EnumerationsTravelAsTheirRawValue) {
    EXPECT_EQ(XPCEncoder::encode(Status::closed), XPCObject::int64(2));
    EXPECT_EQ(roundTrip(Status::open), Status::open);
    EXPECT_EQ(errorDescription([] { XPCDecoder::decode<Status>(XPCObject::int64(-1)); }),
              "Unknown status value");

    enum class Direction : std::int32_t { any, inbound, outbound };
    // The bounds 0 and 2 are the first and last raw values allowed, so 5 is refused, and the
    // message names both the enumeration and its raw type.
    auto generic = [](Decoder& d) { return decodeRawValue<Direction>(d, 0, 2); };
    EXPECT_EQ(errorDescription(
                  [&] { XPCDecoder::decodeWith(XPCObject::int64(5), [&](Decoder& d) { generic(d); }); }),
              "Cannot initialize Direction from invalid Int32 value 5");
}

}  // namespace
}  // namespace kestovar
