/*
 * These tests need no bus. They check the D-Bus signature each Value factory leads to, which
 * conversions give an answer and which give none, how dictionaries treat order and repeated keys,
 * and the exact match text that MatchRule builds for the daemon.
 */
#include "platform/dbus/Value.h"

#include <gtest/gtest.h>

#include "platform/dbus/MatchRule.h"

namespace kestovar::dbus {
namespace {

TEST(DbusValue, SignaturesFollowTheTypeEachValueWasMadeAs) {
    // A list made with an element signature keeps it ("as"), while a mixed one made without
    // becomes a list of variants ("av"). A default Value has no type and so an empty signature.
    const std::vector<std::pair<Value, std::string>> cases = {
        {Value::boolean(true), "b"},
        {Value::byte(7), "y"},
        {Value::int16(-2), "n"},
        {Value::uint16(2), "q"},
        {Value::int32(-3), "i"},
        {Value::uint32(3), "u"},
        {Value::int64(-4), "x"},
        {Value::uint64(4), "t"},
        {Value::number(0.5), "d"},
        {Value::string("a"), "s"},
        {Value::objectPath("/a"), "o"},
        {Value::signatureText("s"), "g"},
        {Value::bytes({1, 2}), "ay"},
        {Value::list({Value::string("a")}, "s"), "as"},
        {Value::list({Value::string("a"), Value::uint32(1)}), "av"},
        {Value::structure({Value::string("a"), Value::uint32(1)}), "(su)"},
        {Value::dict({{"k", Value::boolean(false)}}), "a{sv}"},
        {Value(), ""},
    };
    for (const auto& [value, signature] : cases) {
        EXPECT_EQ(value.signature(), signature) << value.describe();
    }
}

// Integers convert across widths and signs only if the number fits: 5 does, but -5 has no unsigned
// form and UINT64_MAX is above the signed maximum. Booleans, numbers and text never stand in for
// each other.
TEST(DbusValue, ConversionsAnswerOnlyForTheirKind) {
    EXPECT_EQ(Value::uint32(5).toInt64(), 5);
    EXPECT_EQ(Value::int32(-5).toUInt64(), std::nullopt);
    EXPECT_EQ(Value::uint64(UINT64_MAX).toInt64(), std::nullopt);
    EXPECT_EQ(Value::int32(1).toBool(), std::nullopt);
    EXPECT_EQ(Value::boolean(true).toInt64(), std::nullopt);
    EXPECT_EQ(Value::string("1").toInt64(), std::nullopt);
    EXPECT_EQ(Value::uint32(1).text(), nullptr);
    EXPECT_EQ(Value::number(1.5).toDouble(), 1.5);
    EXPECT_EQ(Value::bytes({1}).text(), nullptr);
    EXPECT_EQ(Value::list({Value::string("a"), Value::uint32(1)}).textList(), std::nullopt);
    // Object paths count as text here, though they are not equal to strings.
    EXPECT_EQ(Value::list({Value::objectPath("/a"), Value::objectPath("/b")}, "o").textList(),
              (std::vector<std::string>{"/a", "/b"}));
}

TEST(DbusValue, DictionaryLookupAndEquality) {
    Value dict = Value::dict({{"b", Value::uint32(2)}, {"a", Value::string("x")}});
    ASSERT_NE(dict.find("a"), nullptr);
    EXPECT_EQ(*dict.find("a"), Value::string("x"));
    EXPECT_EQ(dict.find("c"), nullptr);
    EXPECT_EQ(Value::string("a").find("a"), nullptr);
    // Keys come back sorted, not in the order "b", "a" in which they were given.
    EXPECT_EQ(dict.keys(), (std::vector<std::string>{"a", "b"}));
    dict.insert("a", Value::string("y"));  // the last value of a key wins
    EXPECT_EQ(*dict.find("a"), Value::string("y"));
    EXPECT_EQ(dict.toMap().size(), 2u);
    // Same number, other D-Bus type: not equal.
    EXPECT_NE(Value::uint32(1), Value::uint64(1));
    EXPECT_NE(Value::string("/a"), Value::objectPath("/a"));
}

TEST(DbusMatchRule, QuotesEveryFieldAndEscapesQuotes) {
    // A quote cannot be escaped inside a quoted field, so it's is closed after it, followed by \'
    // outside the quotes, and opened again for the s.
    MatchRule rule{"org.example", "/p", "org.example.I", "Changed", "it's"};
    EXPECT_EQ(rule.text(),
              "type='signal',sender='org.example',path='/p',interface='org.example.I',member='Changed',"
              "arg0='it'\\''s'");
    EXPECT_EQ(MatchRule{}.text(), "type='signal'");
    // A missing sender is left out of the text. The watched interface goes into arg0, since the
    // signal itself belongs to the Properties interface and names the changed one as its first
    // argument.
    EXPECT_EQ(MatchRule::propertiesChanged(std::nullopt, "/p", "org.example.I").text(),
              "type='signal',path='/p',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
              "arg0='org.example.I'");
}

}  // namespace
}  // namespace kestovar::dbus
