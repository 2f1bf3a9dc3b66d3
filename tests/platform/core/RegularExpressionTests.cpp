/*
 * Exercises RegularExpression through its compile and matches calls: anchoring, UTF-8 and byte
 * matching, compile errors, long subjects, match limits and use from several threads. A match
 * answers with a bool and writes trouble to a separate error string, so false with an empty error
 * means a plain mismatch. Tests that could recurse deeply run on a 256 KiB stack, where recursion
 * in step with the input would crash.
 */
#include "platform/core/RegularExpression.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/platform/core/SmallStack.h"

namespace kestovar {
namespace {

using Anchoring = RegularExpression::Anchoring;

// Compiles a pattern the test relies on. If that fails, the failure is recorded and an expression
// with an empty pattern is returned, so the caller goes on without dereferencing an empty
// optional.
RegularExpression compiled(std::string_view pattern, Anchoring anchoring = Anchoring::atStart) {
    std::string error;
    auto expression = RegularExpression::compile(pattern, anchoring, &error);
    EXPECT_TRUE(expression) << pattern << ": " << error;
    return expression ? *expression : *RegularExpression::compile("", anchoring);
}

TEST(RegularExpression, MatchesAnchoredAtTheStartOrAnywhere) {
    const struct {
        const char* pattern;
        Anchoring anchoring;
        std::string subject;
        bool matches;
    } cases[] = {
        {"/usr/lib/good/.*", Anchoring::atStart, "/usr/lib/good/x", true},
        {"/usr/lib/good/.*", Anchoring::atStart, "/opt/usr/lib/good/x", false},
        {"/usr/lib/good/.*", Anchoring::anywhere, "/opt/usr/lib/good/x", true},
        // A match from the start need not reach the end.
        {"/usr/bin/", Anchoring::atStart, "/usr/bin/tool", true},
        {"/usr/bin/$", Anchoring::atStart, "/usr/bin/tool", false},
        {"/Applications/[^/]+\\.app/", Anchoring::atStart, "/Applications/Some Thing.app/Contents/bin/x", true},
        {"(?i)/OPT/", Anchoring::atStart, "/opt/x", true},
        {"/opt/", Anchoring::atStart, "/OPT/x", false},
        // UTF-8 text: one character each, whatever its length in bytes.
        {"/home/.{4}/", Anchoring::atStart, "/home/J\xc3\xbcrg/", true},
        // Bytes that are no UTF-8 match nothing, but the valid text around them does.
        {"/data/.", Anchoring::atStart, "/data/\xff", false},
        {"tail", Anchoring::anywhere, "\xff\xfe/tail", true},
        {"a\\x00b", Anchoring::atStart, std::string("a\0b", 3), true},
        {"", Anchoring::atStart, "", true},
        {"x", Anchoring::anywhere, "", false},
    };
    // The home-folder case has four characters in five bytes, as c3 bc encodes one letter, so .{4}
    // fits; the bytes test below needs .{5} for the same subject.
    for (const auto& c : cases) {
        const auto expression = compiled(c.pattern, c.anchoring);
        std::string error;
        EXPECT_EQ(expression.matches(c.subject, &error), c.matches) << c.pattern << " on " << c.subject;
        EXPECT_EQ(error, "") << c.pattern;
        EXPECT_EQ(expression.pattern(), c.pattern);
        EXPECT_EQ(expression.anchoring(), c.anchoring);
    }
}

TEST(RegularExpression, InBytesModeEveryByteIsOneCharacter) {
    // The subject that starts with ff does not match /opt/, because that byte is a character of
    // its own here and the match is tied to the start.
    const struct {
        const char* pattern;
        std::string subject;
        bool matches;
    } cases[] = {
        {"/data/.", "/data/\xff", true},
        {"/data/\\xff$", "/data/\xff", true},
        {"/home/.{4}/", "/home/J\xc3\xbcrg/", false},
        {"/home/.{5}/", "/home/J\xc3\xbcrg/", true},
        {"/opt/", "\xff/opt/", false},
        {"(?i)/OPT/", "/opt/\xfe", true},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto expression = RegularExpression::compile(c.pattern, Anchoring::atStart,
                                                           RegularExpression::Encoding::bytes, &error);
        ASSERT_TRUE(expression) << c.pattern << ": " << error;
        EXPECT_EQ(expression->encoding(), RegularExpression::Encoding::bytes);
        EXPECT_EQ(expression->matches(c.subject, &error), c.matches) << c.pattern;
        EXPECT_EQ(error, "") << c.pattern;
    }
    EXPECT_EQ(compiled("/x").encoding(), RegularExpression::Encoding::utf8);
}

TEST(RegularExpression, APatternThatDoesNotCompileSaysWhyAndWhere) {
    // Offsets count from zero. "(unclosed" has nine characters, so 9 is its end, while in "[z-a]"
    // offset 3 is the letter a. The last pattern is refused at the 251st opening parenthesis, long
    // before its 10,000 are read.
    const struct {
        std::string pattern;
        const char* error;
    } cases[] = {
        {"(unclosed", "missing closing parenthesis at offset 9"},
        {"[z-a]", "range out of order in character class at offset 3"},
        {"a{2,1}", "numbers out of order in {} quantifier at offset 5"},
        {"\xff", "UTF-8 error: illegal byte (0xfe or 0xff) at offset 0"},
        {std::string(10'000, '(') + std::string(10'000, ')'), "parentheses are too deeply nested at offset 251"},
    };
    for (const auto& c : cases) {
        std::string error;
        // Compiling nests per parenthesis: bounded, and well inside a small stack.
        testing::runOnStackOf(256 * 1024,
                              [&] { EXPECT_FALSE(RegularExpression::compile(c.pattern, Anchoring::atStart, &error)); });
        EXPECT_EQ(error, c.error) << c.pattern.substr(0, 20);
    }
    EXPECT_FALSE(RegularExpression::compile("(", Anchoring::anywhere));  // the error is optional
}

// A long subject on a small stack: an engine that recurses per character of the
// subject crashes here (the standard library's does with a 4,096-byte path on 1 MiB).
TEST(RegularExpression, LongSubjectsMatchOnASmallStack) {
    const std::string longPath = "/usr/lib/" + std::string(16 * 1024, 'a') + "/x";
    // In the case ending in /y the run of letters can be split into a and aa in a vast number of
    // ways, yet the answer must be a plain false with no error.
    const struct {
        const char* pattern;
        bool matches;
    } cases[] = {
        {"/usr/lib/.*", true},
        {"/usr/(lib|share)/.*x$", true},
        {"/usr/lib/(a|b)*/x$", true},
        {"/usr/lib/(?:a|aa)*/y", false},
        {"/usr/lib/[a-z]*$", false},
        {"/usr/lib/(.)*?/x", true},
    };
    testing::runOnStackOf(256 * 1024, [&] {
        for (const auto& c : cases) {
            std::string error;
            EXPECT_EQ(compiled(c.pattern).matches(longPath, &error), c.matches) << c.pattern;
            EXPECT_EQ(error, "") << c.pattern;
        }
        // Past what the JIT's stack holds, the interpreter's heap frames take over.
        const std::string longerPath = "/usr/lib/" + std::string(64 * 1024, 'b') + "/x";
        std::string fallbackError;
        EXPECT_TRUE(compiled("/usr/lib/(a|b)*/x$").matches(longerPath, &fallbackError)) << fallbackError;

        // Groups nested deeply, repeated along the whole subject.
        std::string nested;
        // 200 levels stay below the nesting depth at which the test above sees compilation
        // refused.
        for (int i = 0; i < 200; ++i) nested += "(?:";
        // The star applies to the outermost group, so each of the 4,096 letters passes through all
        // 200 levels.
        nested += "a" + std::string(200, ')') + "*$";
        std::string error;
        EXPECT_TRUE(compiled(nested).matches(std::string(4096, 'a'), &error)) << error;
    });
}

TEST(RegularExpression, RunawayBacktrackingStopsWithAnError) {
    // Forty letters can be divided among the repeated groups in 2^39 ways, and the final b makes
    // the end anchor fail for each, so an unlimited search would practically not end.
    const auto runaway = compiled("(a+)+$", Anchoring::anywhere);
    std::string error;
    testing::runOnStackOf(256 * 1024, [&] { EXPECT_FALSE(runaway.matches(std::string(40, 'a') + "b", &error)); });
    EXPECT_EQ(error, "match limit exceeded");
    // The same expression still answers for subjects within the limits.
    error.clear();
    EXPECT_TRUE(runaway.matches("aaaa", &error));
    EXPECT_EQ(error, "");
}

TEST(RegularExpression, CopiesMatchFromManyThreadsAtOnce) {
    const auto expression = compiled("/usr/(lib|share)/[^/]+/");
    std::vector<std::thread> threads;
    std::vector<int> hits(4, 0);
    for (int t = 0; t < 4; ++t) {
        // Each thread has its own copy of the expression and its own element of hits, which is not
        // resized while they run, so no counter is shared.
        threads.emplace_back([copy = expression, &hit = hits[t], t] {
            // i + t is odd for half of the 2,000 rounds whatever t is, and just those subjects lie
            // under /usr/lib, so each thread counts 1,000.
            for (int i = 0; i < 2000; ++i)
                hit += copy.matches((i + t) % 2 ? "/usr/lib/name/x" : "/usr/bin/name/x") ? 1 : 0;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(hits, std::vector<int>(4, 1000));
}

}  // namespace
}  // namespace kestovar
