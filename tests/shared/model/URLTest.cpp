#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shared/model/URL.h"

namespace kestovar {
namespace {

struct URLHostCase {
    const char* text;
    std::optional<std::string> host;
};

// The authority ends at the first '/', '?' or '#', which the scan finds eight characters at a
// time: ends at every position of a word, and hosts shorter and longer than a word.
TEST(URLTest, HostIsTheAuthorityUpToItsEnd) {
    const URLHostCase cases[] = {
        {"https://a/", std::string("a")},
        {"https://ab?q", std::string("ab")},
        {"https://abc#f", std::string("abc")},
        {"https://abcdefg/x", std::string("abcdefg")},
        {"https://abcdefgh/x", std::string("abcdefgh")},
        {"https://abcdefghi?x", std::string("abcdefghi")},
        {"https://abcdefghijklmno#x", std::string("abcdefghijklmno")},
        {"https://abcdefghijklmnop/x", std::string("abcdefghijklmnop")},
        {"https://www.example.org/assets/application-4f2a.js?v=12", std::string("www.example.org")},
        {"https://www.example.org", std::string("www.example.org")},
        {"https://www.example.org?/#", std::string("www.example.org")},
        {"https://user:pw@host.example:8443/path", std::string("host.example")},
        {"https://a@b@host.example.net/x", std::string("host.example.net")},
        {"https://[fe80::1]:443/", std::string("fe80::1")},
        {"https://[fe80::1/", std::nullopt},
        {"https:///path", std::nullopt},
        {"mailto:someone@example.org", std::nullopt},
        {"no scheme here", std::nullopt},
        {"https://host\xc3\xa9.example/\xc3\xa9", std::string("host\xc3\xa9.example")},
    };
    for (const auto& c : cases) {
        const auto url = URL::fromString(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->host(), c.host) << c.text;
    }
}

}  // namespace
}  // namespace kestovar
