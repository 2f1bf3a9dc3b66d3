/*
 * Pins the text form of activation ranges and of the doubles inside them, first against exact
 * strings, then by parsing the printed text back to the same value.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "app/activation/ActivationRange.h"

namespace kestovar {
namespace {

TEST(ActivationRange, DescribesDayAndTimesInShortestDecimals) {
    struct Case {
        ActivationRange range;
        const char* want;
    };
    // Negative zero keeps its sign, and 1e-5 switches to exponent form with two exponent digits.
    const Case cases[] = {
        {{2, 3600, 7200}, "2: 3600.0 -> 7200.0"},
        {{1, 0, 86400}, "1: 0.0 -> 86400.0"},
        {{7, 5400.5, 100000}, "7: 5400.5 -> 100000.0"},
        {{3, 0.1, 86399.999}, "3: 0.1 -> 86399.999"},
        {{4, -0.0, 1e-5}, "4: -0.0 -> 1e-05"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.range.description(), c.want);
    }
}

TEST(ActivationRange, ShortestDecimalsReadBackAsTheSameValue) {
    const double values[] = {0.1, 1.0 / 3, 86399.99999999999, 123456789.125, 1e-4, 9007199254740991.0, 1e16, 2.5e-300};
    for (const double value : values) {
        const std::string text = shortestDecimal(value);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        // A dot or an exponent must mark the text as floating point; bare digits would fail.
        EXPECT_NE(text.find_first_of(".e"), std::string::npos) << text;
    }
    EXPECT_EQ(shortestDecimal(1e16), "1e+16");
    EXPECT_EQ(shortestDecimal(std::numeric_limits<double>::infinity()), "inf");
    // NaN is unequal to itself, so only its text can be compared.
    EXPECT_EQ(shortestDecimal(std::numeric_limits<double>::quiet_NaN()), "nan");
}

}  // namespace
}  // namespace kestovar
