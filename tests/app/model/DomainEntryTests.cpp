/*
 * These tests check the tables that map host names to a reporting domain by regular expressions. A
 * dictionary of domain and pattern pairs becomes one entry, and a table holds such an entry for
 * each top-level key. A lookup tries the patterns of an entry in a fixed order and returns the
 * domain of the first that matches the whole host. Input of the wrong kind gives empty results,
 * and a pattern that does not compile is logged and left out.
 */
#include <gtest/gtest.h>

#include "app/model/DomainEntry.h"
#include "platform/log/Log.h"

namespace kestovar {
namespace {

TEST(DomainEntryTest, OneExpressionPerTextPair) {
    LogCapture logs;
    const auto entry = DomainEntry::makeEntries(PlistDictionary{
        {"youtube.com", R"(([a-z0-9-]+\.)*googlevideo\.com)"}, {"ytimg.com", R"(i\.ytimg\.com)"}, {"number", 5}});
    // The pair with the number 5 is left out without a log line, unlike a pattern that fails to
    // compile.
    EXPECT_EQ(entry.size(), 2u);
    EXPECT_TRUE(logs.messages().empty());
    EXPECT_EQ(entry.description(),
              "youtube.com <- ([a-z0-9-]+\\.)*googlevideo\\.com\nytimg.com <- i\\.ytimg\\.com\n");
}

TEST(DomainEntryTest, APatternThatDoesNotCompileIsLoggedOnceAndSkipped) {
    LogCapture logs;
    const auto entry = DomainEntry::makeEntries(PlistDictionary{{"bad.com", "(unclosed"}, {"good.com", "good\\.com"}});
    EXPECT_EQ(entry.size(), 1u);
    EXPECT_EQ(entry.baseDomain("good.com"), "good.com");
    EXPECT_EQ(logs.count("Error compiling regex (unclosed : "), 1u);
}

TEST(DomainEntryTest, AnythingButADictionaryGivesAnEmptyEntry) {
    // An empty dictionary behaves just like a text or an array: no patterns, no match and an empty
    // description.
    for (const PlistValue& rules : {PlistValue(PlistDictionary{}), PlistValue("x"), PlistValue(PlistArray{"y"})}) {
        const auto entry = DomainEntry::makeEntries(rules);
        EXPECT_TRUE(entry.empty());
        EXPECT_EQ(entry.baseDomain("x"), std::nullopt);
        EXPECT_EQ(entry.description(), "");
    }
}

TEST(DomainEntryTest, APatternMustMatchTheWholeHostName) {
    // What is returned is the dictionary key, not the matched text, so host "example" gives
    // "example.com". In the second pattern the optional prefix must end in a dot, which is why
    // "evilcdn.net" does not match. A trailing line break counts as part of the host and also
    // prevents a match.
    const auto entry = DomainEntry::makeEntries(
        PlistDictionary{{"example.com", "example"}, {"cdn.net", R"(([a-z0-9-]+\.)*cdn\.net)"}});
    struct Case {
        const char* host;
        std::optional<std::string> expected;
    } cases[] = {
        {"example", "example.com"},
        {"example.com", std::nullopt},
        {"example.com.evil.net", std::nullopt},
        {"www.example", std::nullopt},
        {"cdn.net", "cdn.net"},
        {"a.b.cdn.net", "cdn.net"},
        {"a.cdn.net.evil.org", std::nullopt},
        {"evilcdn.net", std::nullopt},
        {"a.cdn.net\n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(entry.baseDomain(c.host), c.expected) << c.host;
    }
}

TEST(DomainEntryTest, NarrowerDomainsAreTriedFirst) {
    // Both patterns take every amazonaws.com host; the one reporting more labels wins.
    const auto entry = DomainEntry::makeEntries(PlistDictionary{
        {"amazonaws.com", R"(([a-z0-9-]+\.)*amazonaws\.com)"}, {"s3.amazonaws.com", R"(([a-z0-9.-]+\.)*amazonaws\.com)"},
        {"b.amazonaws.com", R"(([a-z0-9.-]+\.)*amazonaws\.com)"}});
    // All three patterns match this host. The two domains with three labels go ahead of
    // amazonaws.com, and between those two b comes before s3.
    EXPECT_EQ(entry.baseDomain("bucket.s3.amazonaws.com"), "b.amazonaws.com");
    // The description lists pairs in the order they are tried. The 16 characters are the 15 of the
    // domain and the space after it.
    EXPECT_EQ(entry.description().substr(0, 16), "b.amazonaws.com ");
}

TEST(DomainEntryTest, ATableHasOneEntryPerTopLevelKey) {
    const auto table = DomainEntry::makeTable(PlistValue(PlistDictionary{
        {"googlevideo.com", PlistDictionary{{"youtube.com", R"(([a-z0-9-]+\.)*googlevideo\.com)"}}},
        {"empty.com", PlistDictionary{}},
        {"odd.com", 3}}));
    // A top-level key keeps its entry even when its value is unusable: "odd.com" holds a number
    // and gets an empty entry. Inside an entry, such a pair is dropped.
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table.at("googlevideo.com").baseDomain("rr1.googlevideo.com"), "youtube.com");
    EXPECT_TRUE(table.at("odd.com").empty());
    EXPECT_TRUE(DomainEntry::makeTable(std::nullopt).empty());
    EXPECT_TRUE(DomainEntry::makeTable(PlistValue(PlistArray{})).empty());
}

TEST(BundledDomainsTest, TheStagedTableCompilesAndGroupsServiceHosts) {
    LogCapture logs;
    const auto table = DomainEntry::bundledTable();
    // An empty log means that every bundled pattern compiled, since a failure would have left a
    // line.
    EXPECT_TRUE(logs.messages().empty());
    ASSERT_FALSE(table.empty());
    for (const auto& [base, entry] : table) {
        EXPECT_FALSE(entry.empty()) << base;
    }
    EXPECT_EQ(table.at("googlevideo.com").baseDomain("rr3---sn-4g5e6nzz.googlevideo.com"), "youtube.com");
    // This host ends in amazonaws.com as well, so the narrower S3 domain must be tried first. The
    // EC2 host below falls through to the general domain.
    EXPECT_EQ(table.at("amazonaws.com").baseDomain("bucket.s3.eu-west-1.amazonaws.com"), "s3.amazonaws.com");
    EXPECT_EQ(table.at("amazonaws.com").baseDomain("ec2.eu-west-1.amazonaws.com"), "amazonaws.com");
    // The reported domain may be longer than the table key: under "co.uk" the result is
    // "bbc.co.uk".
    EXPECT_EQ(table.at("co.uk").baseDomain("www.bbc.co.uk"), "bbc.co.uk");
    EXPECT_EQ(table.at("co.uk").baseDomain("bbc.co.uk.evil.net"), std::nullopt);
}

}  // namespace
}  // namespace kestovar
