/*
 * Checks the conversion between property list values and their JSON form, in both directions.
 * Values go out through plistToJson, become text, are parsed again and come back through
 * plistFromJson, so a loss at any of these steps shows up. Kinds that JSON lacks, such as dates,
 * data and non-finite reals, travel as objects with a "$" tag, and dictionaries that happen to use
 * such keys must still come back as dictionaries. Malformed input has to give no value and an
 * error text. The Base64 helpers are also tested on their own.
 */
#include "platform/defaults/PlistJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestovar {
namespace {

using json = nlohmann::json;

// A failed conversion is recorded with its text and error, and a default value is returned, so the
// caller's loop goes on to the remaining values.
PlistValue roundTrip(const PlistValue& value) {
    // Through text, as the file holds it.
    auto text = plistToJson(value).dump();
    std::string error;
    auto back = plistFromJson(json::parse(text), &error);
    EXPECT_TRUE(back.has_value()) << text << ": " << error;
    return back.value_or(PlistValue());
}

TEST(PlistJson, EveryKindSurvivesTheTextForm) {
    const std::vector<PlistValue> values = {
        PlistValue(true),
        PlistValue(false),
        PlistValue(0),
        PlistValue(std::numeric_limits<std::int64_t>::min()),
        PlistValue(std::numeric_limits<std::int64_t>::max()),
        PlistValue(1.0),  // stays a real, not an integer
        PlistValue(-0.1),
        PlistValue(1e300),
        PlistValue(std::numeric_limits<double>::infinity()),
        PlistValue(-std::numeric_limits<double>::infinity()),
        PlistValue(""),
        PlistValue("text with \"quotes\" and ünïcode"),
        PlistValue(Date::distantPast()),
        PlistValue(Date::sinceReferenceDate(726842096.123456)),
        PlistValue(PlistData{}),
        PlistValue(PlistData{0xff}),
        PlistValue(PlistData{0x00, 0x01}),
        PlistValue(PlistData{0xde, 0xad, 0xbe, 0xef}),
        PlistValue(PlistArray{}),
        PlistValue(PlistArray{1, "two", 3.5, PlistArray{Date::sinceReferenceDate(0)}}),
        PlistValue(PlistDictionary{}),
        PlistValue(PlistDictionary{{"a", 1}, {"b", PlistDictionary{{"c", false}}}}),
        // Dictionaries whose keys look like the tags of the form itself.
        PlistValue(PlistDictionary{{"$date", 5}}),
        PlistValue(PlistDictionary{{"$dict", PlistDictionary{{"$data", "x"}}}}),
        PlistValue(PlistDictionary{{"$real", "nan"}, {"other", 1}}),
    };
    for (const auto& value : values) {
        PlistValue back = roundTrip(value);
        EXPECT_EQ(back, value) << value.description() << " came back as " << back.description();
        // Kind is compared as well as equality, so that a real 1.0 coming back as the integer 1 is
        // caught however the equality operator treats numbers.
        EXPECT_EQ(back.kind(), value.kind()) << value.description();
    }
}

// Kept out of the list above because NaN is unequal to itself, so an equality check could not pass
// even after a perfect round trip.
TEST(PlistJson, NotANumberStaysAReal) {
    PlistValue back = roundTrip(PlistValue(std::numeric_limits<double>::quiet_NaN()));
    ASSERT_EQ(back.kind(), PlistValue::Kind::real);
    EXPECT_TRUE(std::isnan(*back.doubleValue()));
}

TEST(PlistJson, PlainJsonReadsAsItsNaturalKind) {
    auto value = plistFromJson(json::parse(R"({"flag": true, "count": 3, "ratio": 0.5, "name": "x", "list": [1]})"));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->find("flag")->boolValue(), true);
    EXPECT_EQ(value->find("count")->integerValue(), 3);
    EXPECT_EQ(value->find("ratio")->doubleValue(), 0.5);
    EXPECT_EQ(value->find("name")->stringValue(), "x");
    EXPECT_EQ(value->find("list")->arrayValue()->size(), 1u);
}

// Each text is valid JSON, so json::parse accepts it and the refusal must come from plistFromJson.
// Null is refused at any depth. The large number is 2^64 - 1, while a signed 64-bit integer ends
// at 2^63 - 1. "abc" uses legal characters, but its length is not a multiple of four.
TEST(PlistJson, RejectsWhatNoPropertyListHolds) {
    const char* cases[] = {
        "null",
        R"([1, null])",
        R"({"a": {"b": null}})",
        "18446744073709551615",  // beyond signed 64-bit
        R"({"$date": "yesterday"})",
        R"({"$date": null})",
        R"({"$data": "not base64!"})",
        R"({"$data": "abc"})",
        R"({"$data": 12})",
        R"({"$real": "many"})",
        R"({"$dict": [1]})",
    };
    for (const char* text : cases) {
        std::string error;
        EXPECT_FALSE(plistFromJson(json::parse(text), &error).has_value()) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(PlistJson, Base64MatchesTheStandardAlphabet) {
    struct Case {
        std::string bytes;
        // The last pair reaches the two symbols of the alphabet that are neither letters nor
        // digits: the bits of fb ff split into 62, 63 and 60, which are "+", "/" and "8", and one
        // "=" fills the group.
        std::string text;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff", "+/8="}};
    for (const auto& c : cases) {
        PlistData data(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(base64Encode(data), c.text);
        EXPECT_EQ(base64Decode(c.text), data) << c.text;
    }
    // In turn: a group of three characters, a single symbol that holds too few bits for a byte, a
    // symbol after padding, a character outside the alphabet, and padding at the front.
    for (const char* bad : {"Zg=", "Z===", "Zg=a", "Zm9v!A==", "=Zm9"}) {
        EXPECT_FALSE(base64Decode(bad)) << bad;
    }
}

}  // namespace
}  // namespace kestovar
