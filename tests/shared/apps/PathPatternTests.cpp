/*
 * Tests path patterns: compile() gives nothing for a bad expression and explains why, and
 * matches() anchors at the start of the path but not its end, works byte by byte and gives up when
 * matching costs too much.
 */
#include "shared/apps/PathPattern.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kestovar {
namespace {

TEST(PathPattern, MatchesFromThePathsFirstCharacter) {
    auto pattern = PathPattern::compile("/usr/lib/firefox(-esr)?/");
    ASSERT_TRUE(pattern);
    struct Case {
        const char* path;
        bool matches;
    };
    for (auto c : {Case{"/usr/lib/firefox/firefox", true}, Case{"/usr/lib/firefox-esr/plugin-container", true},
                   Case{"/home/me/usr/lib/firefox/firefox", false}, Case{"/usr/lib/firefox", false}}) {
        EXPECT_EQ(pattern->matches(c.path), c.matches) << c.path;
    }
}

TEST(PathPattern, ABadPatternSaysWhy) {
    std::string error;
    EXPECT_FALSE(PathPattern::compile("/usr/(lib", &error));
    EXPECT_NE(error.find("offset"), std::string::npos) << error;
}

TEST(PathPattern, RunawayMatchingIsCutShort) {
    // Forty a's can be split among the nested repeats in about 2^39 ways, and the final ! makes
    // each fail; running into the limit counts as no match.
    auto pattern = PathPattern::compile("(a+)+$");
    ASSERT_TRUE(pattern);
    std::string path(40, 'a');
    path += '!';
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pattern->matches(path));
    // Without the limits this takes far longer than a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(PathPattern, InvalidUtf8NeverMatchesWrongly) {
    auto pattern = PathPattern::compile("/opt/x/");
    ASSERT_TRUE(pattern);
    EXPECT_TRUE(pattern->matches(std::string("/opt/x/\xff\xfe")));
    EXPECT_FALSE(pattern->matches(std::string("\xff/opt/x/")));
    // Byte by byte: any byte of a path is one character.
    auto anyByte = PathPattern::compile("/opt/x/.$");
    ASSERT_TRUE(anyByte);
    EXPECT_TRUE(anyByte->matches(std::string("/opt/x/\xff")));
    // The two bytes c3 bc are one character in UTF-8, but the dot takes only the first, so $
    // fails.
    EXPECT_FALSE(anyByte->matches(std::string("/opt/x/\xc3\xbc")));
}

}  // namespace
}  // namespace kestovar
