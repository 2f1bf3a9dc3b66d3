/*
 * Checks how host names are cut to a base domain, how a domain list is coded and decoded, and how
 * URLs are parsed, resolved against a base and coded. Most checks run over tables of input and
 * expected result. The decoding checks start from a correctly encoded object and alter one entry,
 * so that a failure can be put down to that entry.
 */
#include <gtest/gtest.h>

#include "shared/model/DomainList.h"
#include "shared/model/URL.h"
#include "tests/shared/model/ModelTestSupport.h"

namespace kestovar {
namespace {

using test::decodeShared;
using test::decodingFailure;
using test::encodeToXPC;
using test::uuidFrom;

TEST(DomainNameTest, BaseDomain) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases{
        {std::nullopt, std::nullopt},
        {"", ""},
        {"...", "..."},
        {"localhost", "localhost"},
        {"a.b.c.d", "c.d"},
        {".c.d.", "c.d"},
        {"10.0.0.1", "10.0.0.1"},
        {"h.123", "h.123"},
        {"h.12a", "h.12a"},
        {"www.example.com", "example.com"},
        {".single.", "single"},
        {"host.\xD9\xA1\xD9\xA2", "host.\xD9\xA1\xD9\xA2"},  // Arabic-Indic digits count as digits
    };
    for (const auto& [host, base] : cases)
        EXPECT_EQ(DomainName::baseDomain(host), base) << host.value_or("none");
}

TEST(DomainListTest, CodedFormAndDuplicates) {
    const UUID id = uuidFrom("0A0B0C0D-0000-0000-0000-000000000001");
    const DomainList list(id, "ads", {"a", "b"});
    const XPCObject encoded = encodeToXPC(list);
    EXPECT_EQ(encoded.get("identifier")->uuidValue().uuidString(), "0A0B0C0D-0000-0000-0000-000000000001");
    EXPECT_EQ(encoded.get("name")->stringValue(), "ads");
    ASSERT_EQ(encoded.get("domains")->count(), 2u);

    // Each variation edits its own deep copy, so the encoded original stays intact for the next
    // one.
    XPCObject duplicates = encoded.deepCopy();
    // Repeated names are not an error; they collapse into one set entry.
    duplicates.set("domains", XPCObject::array({XPCObject::string("a"), XPCObject::string("a")}));
    auto decoded = decodeShared<DomainList>(duplicates);
    EXPECT_EQ(decoded->identifier(), id);
    EXPECT_EQ(decoded->name(), "ads");
    EXPECT_EQ(decoded->domains, std::set<std::string>{"a"});
    EXPECT_EQ(decoded->useCount, 0);

    XPCObject missing = encoded.deepCopy();
    missing.remove("name");
    EXPECT_EQ(decodingFailure([&] { decodeShared<DomainList>(missing); }), "Could not find key name");
    XPCObject wrong = encoded.deepCopy();
    wrong.set("domains", XPCObject::string("a"));
    EXPECT_EQ(decodingFailure([&] { decodeShared<DomainList>(wrong); }),
              "Did not find xpc array in unkeyed container.");
}

TEST(URLTest, HostAndAbsoluteText) {
    const std::vector<std::tuple<const char*, std::optional<std::string>>> cases{
        {"https://www.example.com/path", "www.example.com"},
        {"https://user:pw@example.com:8443/x?q#f", "example.com"},
        {"http://[fe80::1]:80/", "fe80::1"},
        {"tcp://10.0.0.1", "10.0.0.1"},
        {"https://example.com?q=/a", "example.com"},
        {"https://example.com#/a", "example.com"},
        {"x-1.y+z://host.example/a", "host.example"},
        {"\xC3\xA9x://host.example/a", std::nullopt},  // a scheme is ASCII, whatever the locale
        {"mailto:someone@example.com", std::nullopt},
        {"file:///etc/hosts", std::nullopt},
        {"relative/path", std::nullopt},
    };
    for (const auto& [text, host] : cases) {
        EXPECT_EQ(URL::fromString(text)->host(), host) << text;
    }
    EXPECT_FALSE(URL::fromString(""));

    auto base = std::make_shared<const URL>(*URL::fromString("https://example.com/dir/page?x"));
    // A relative name replaces the last path segment of the base, here "page", and the base's
    // query goes with it.
    EXPECT_EQ(URL::fromString("other", base)->absoluteString(), "https://example.com/dir/other");
    EXPECT_EQ(URL::fromString("/root", base)->absoluteString(), "https://example.com/root");
    EXPECT_EQ(URL::fromString("//cdn.example.net/a", base)->host(),
              std::optional<std::string>("cdn.example.net"));
    EXPECT_EQ(URL::fromString("ftp://x.org/", base)->absoluteString(), "ftp://x.org/");
}

TEST(URLTest, CodedFormAndEquality) {
    auto base = std::make_shared<const URL>(*URL::fromString("https://example.com/"));
    const URL url = *URL::fromString("a/b", base);
    const XPCObject encoded = encodeToXPC(url);
    // The relative text and the base travel separately, not as one resolved address.
    EXPECT_EQ(encoded.get("relative")->stringValue(), "a/b");
    EXPECT_EQ(encoded.get("base")->get("relative")->stringValue(), "https://example.com/");
    EXPECT_EQ(test::decodeFromXPC<URL>(encoded), url);
    // Same relative text but no base, hence not equal.
    EXPECT_FALSE(url == *URL::fromString("a/b"));
    EXPECT_FALSE(encodeToXPC(*URL::fromString("https://x.org/")).contains("base"));

    XPCObject empty = XPCObject::dictionary();
    empty.set("relative", XPCObject::string(""));
    EXPECT_EQ(decodingFailure([&] { test::decodeFromXPC<URL>(empty); }), "Invalid URL string.");
}

}  // namespace
}  // namespace kestovar
