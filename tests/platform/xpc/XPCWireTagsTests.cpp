// The word-at-a-time scanners of names and texts against a plain byte loop, for every length
// up to past the memchr/memcmp cut-off and a NUL or a difference at every position.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/xpc/XPCWireTags.h"

namespace kestovar::xpc_wire {
namespace {

constexpr std::size_t kLongest = 70;

const char* plainFindNul(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] == 0) return p + i;
    return nullptr;
}

// `n` bytes at an odd offset in a buffer of their own (no spare bytes readable after them by
// design of the test: the buffer ends where they end).
std::vector<char> textOf(std::size_t n) {
    std::vector<char> bytes(n + 1);
    for (std::size_t i = 0; i < n; ++i) bytes[i + 1] = static_cast<char>('a' + i % 26);
    return bytes;
}

TEST(XPCWireTagsTest, FindNulFindsTheFirstNulAtEveryLengthAndPosition) {
    for (std::size_t n = 0; n <= kLongest; ++n) {
        SCOPED_TRACE("length " + std::to_string(n));
        auto bytes = textOf(n);
        const char* p = bytes.data() + 1;
        EXPECT_EQ(findNul(p, n), nullptr);
        for (std::size_t at = 0; at < n; ++at) {
            auto withNul = bytes;
            withNul[at + 1] = 0;
            if (at + 1 < n) withNul[n] = 0;  // a second NUL after it is not the one found
            const char* q = withNul.data() + 1;
            EXPECT_EQ(findNul(q, n), plainFindNul(q, n)) << "NUL at " << at;
            EXPECT_EQ(findNul(q, n), q + at) << "NUL at " << at;
        }
    }
}

TEST(XPCWireTagsTest, SameBytesTellsEveryDifferenceAtEveryLengthAndPosition) {
    for (std::size_t n = 0; n <= kLongest; ++n) {
        SCOPED_TRACE("length " + std::to_string(n));
        const auto a = textOf(n);
        const auto b = textOf(n);
        EXPECT_TRUE(sameBytes(a.data() + 1, b.data() + 1, n));
        for (std::size_t at = 0; at < n; ++at) {
            auto changed = b;
            changed[at + 1] ^= 0x20;
            EXPECT_FALSE(sameBytes(a.data() + 1, changed.data() + 1, n)) << "differs at " << at;
            EXPECT_FALSE(sameBytes(changed.data() + 1, a.data() + 1, n)) << "differs at " << at;
        }
    }
}

TEST(XPCWireTagsTest, TextBeforeNulCutsAtTheFirstNul) {
    using namespace std::string_literals;
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {""s, ""s},         {"abc"s, "abc"s},        {"ab\0c"s, "ab"s},          {"host"s, "host"s},
        {"hos\0t"s, "hos"s}, {"\0status"s, ""s},     {"remote\0Endpoint"s, "remote"s},
        {"identifier"s, "identifier"s},             {"identifie\0"s, "identifie"s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(textBeforeNul(c.text), c.expected) << c.expected;
    }
}

}  // namespace
}  // namespace kestovar::xpc_wire
