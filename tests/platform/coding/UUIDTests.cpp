/*
 * Checks UUID as a 16-byte value: its canonical text, parsing, random generation, hashing,
 * equality and order. Two tests send random identifiers to text and back through fromString, so
 * output and parsing are held to the same format.
 */
#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

#include "platform/coding/UUID.h"

namespace kestovar {
namespace {

TEST(UUIDTest, TextFormIsUpperCaseInGroupsOf8_4_4_4_12) {
    UUID::Bytes bytes{0xe6, 0x21, 0xe1, 0xf8, 0xc3, 0x6c, 0x49, 0x5a,
                      0x93, 0xfc, 0x0c, 0x24, 0x7a, 0x3e, 0x6e, 0x5f};
    EXPECT_EQ(UUID(bytes).uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(UUID().uuidString(), "00000000-0000-0000-0000-000000000000");
}

TEST(UUIDTest, ParsesEitherCaseAndRoundTrips) {
    auto lower = UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    auto upper = UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    ASSERT_TRUE(lower);
    ASSERT_TRUE(upper);
    EXPECT_EQ(*lower, *upper);
    EXPECT_EQ(lower->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(lower->bytes()[0], 0xe6);
    EXPECT_EQ(lower->bytes()[15], 0x5f);
}

TEST(UUIDTest, RefusesMalformedText) {
    for (const char* text : {
             "",
             "E621E1F8C36C495A93FC0C247A3E6E5F",       // no hyphens
             "E621E1F8-C36C-495A-93FC-0C247A3E6E5",    // short
             "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0",  // long
             "E621E1F8-C36C-495A-93FC_0C247A3E6E5F",   // wrong separator
             "E621E1F-8C36C-495A-93FC-0C247A3E6E5F",   // hyphen moved
             "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",   // not hexadecimal
             "{621E1F8-C36C-495A-93FC-0C247A3E6E5F",
             " E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
         }) {
        EXPECT_FALSE(UUID::fromString(text)) << text;
    }
    // The length is given explicitly as 36, the right size for an identifier, but the last
    // character is a NUL byte. A plain C string would end there at 35 characters and repeat the
    // short case above.
    EXPECT_FALSE(UUID::fromString(std::string_view("E621E1F8-C36C-495A-93FC-0C247A3E6E5\0", 36)));
}

TEST(UUIDTest, RandomIdentifiersAreVersion4AndDistinct) {
    std::set<UUID> seen;
    for (int i = 0; i < 1000; ++i) {
        UUID id = UUID::random();
        // Version 4 sits in the high half of byte 6, and the top two bits of byte 8 must be 10, so
        // that byte lies between 0x80 and 0xBF.
        EXPECT_EQ(id.bytes()[6] >> 4, 4);
        EXPECT_EQ(id.bytes()[8] & 0xC0, 0x80);
        EXPECT_EQ(UUID::fromString(id.uuidString()), id);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(UUIDTest, HashFollowsEquality) {
    UUID a = UUID::random();
    UUID b = *UUID::fromString(a.uuidString());
    std::unordered_set<UUID> set{a};
    EXPECT_TRUE(set.contains(b));
    EXPECT_EQ(std::hash<UUID>{}(a), std::hash<UUID>{}(b));
}

// Identifiers that differ in any one byte differ, in either half; a copy is equal,
// at compile time as at run time.
TEST(UUIDTest, IdentifiersDifferingInAnyByteAreUnequal) {
    constexpr UUID::Bytes bytes{0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
    constexpr UUID a(bytes);
    static_assert(a == UUID(bytes));
    static_assert(a != UUID());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Flipping the lowest and the highest bit covers small and large changes. The high bit
        // also shows that bytes are ordered as unsigned: 0x10 becomes 0x90, which must sort after
        // it, while byte 8 goes from 0x98 to 0x18 and sorts before.
        for (const std::uint8_t flip : {0x01, 0x80}) {
            UUID::Bytes changed = bytes;
            changed[i] ^= flip;
            const UUID b(changed);
            EXPECT_NE(a, b) << "byte " << i;
            EXPECT_FALSE(a == b) << "byte " << i;
            EXPECT_EQ(a < b, bytes < changed) << "byte " << i;
        }
    }
    const UUID copy = a;
    EXPECT_EQ(copy, a);
}

}  // namespace
}  // namespace kestovar
