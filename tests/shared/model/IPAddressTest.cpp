/*
 * Checks the IP address value type and the endpoint built on top of it: construction, text form,
 * ordering, hashing, masking, local-network classification and the XPC coded form. Expected values
 * are either literals or come from inet_pton and inet_ntop, which ties the results to the
 * platform's own conversions. Coding tests send a value through encodeToXPC and decodeFromXPC,
 * while decodingFailure turns a thrown DecodingError into its message text so it can be compared.
 * The tests share no state, so they can run in any order.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "shared/model/Endpoint.h"
#include "shared/model/IPAddress.h"
#include "tests/shared/model/ModelTestSupport.h"

namespace kestovar {
namespace {

using test::decodeFromXPC;
using test::decodingFailure;
using test::encodeToXPC;

using test::ip;
TEST(IPAddressTest, ConstructsFromFourOrSixteenBytesOnly) {
    // Lengths 5, 15 and 17 sit one byte away from a valid length and 0 covers empty input, so a
    // loose range check would be caught here.
    for (std::size_t size : {0u, 5u, 15u, 17u}) {
        EXPECT_FALSE(IPAddress::fromData(std::vector<std::uint8_t>(size, 1))) << size;
    }
    auto v4 = IPAddress::fromData({10, 0, 0, 1});
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->family(), IPAddress::Family::IPv4);
    EXPECT_EQ(v4->presentation(), "10.0.0.1");
    std::vector<std::uint8_t> bytes(16, 0);
    // Bytes 2 to 14 stay zero, so the text form has to collapse that run into "::" to give
    // "fe80::1".
    bytes[0] = 0xfe;
    bytes[1] = 0x80;
    bytes[15] = 1;
    auto v6 = IPAddress::fromData(bytes);
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->family(), IPAddress::Family::IPv6);
    EXPECT_EQ(v6->presentation(), "fe80::1");
    EXPECT_EQ(v6->data(), bytes);
}

TEST(IPAddressTest, ParsesIPv4BeforeIPv6) {
    EXPECT_TRUE(ip("1.2.3.4").isIPv4());
    EXPECT_FALSE(ip("::1").isIPv4());
    // A mapped address keeps its IPv6 family and its mixed notation; it is not folded into plain
    // IPv4.
    const IPAddress mapped = ip("::ffff:1.2.3.4");
    EXPECT_FALSE(mapped.isIPv4());
    EXPECT_EQ(mapped.presentation(), "::ffff:1.2.3.4");
    // The last entry ends in a space, so input must not be trimmed, and a host name is rejected
    // rather than resolved.
    for (const char* bad : {"", "1.2.3", "example.com", "1.2.3.4 "})
        EXPECT_FALSE(IPAddress::fromString(bad)) << bad;
    EXPECT_EQ(IPAddress::anyIPv4().presentation(), "0.0.0.0");
    EXPECT_EQ(IPAddress::anyIPv6().presentation(), "::");
}

TEST(IPAddressTest, OrdersIPv4BeforeIPv6AndNumericallyWithinAFamily) {
    // The family decides before the bytes do: the highest IPv4 address still sorts below the
    // lowest IPv6 one.
    EXPECT_TRUE(ip("255.255.255.255") < ip("::"));
    EXPECT_FALSE(ip("::") < ip("0.0.0.0"));
    EXPECT_TRUE(ip("10.0.0.2") < ip("10.0.0.10"));
    EXPECT_TRUE(ip("9.255.255.255") < ip("10.0.0.0"));
    // The left side fills the whole low 64 bits, yet one set bit in the high half of the right
    // side outweighs it.
    EXPECT_TRUE(ip("::ffff:ffff:ffff:ffff") < ip("1::"));
    EXPECT_TRUE(ip("1::1") < ip("1::2"));
    EXPECT_FALSE(ip("1::2") < ip("1::2"));
    EXPECT_TRUE(ip("1::2") <= ip("1::2"));
    EXPECT_TRUE(ip("1::3") > ip("1::2"));
    EXPECT_TRUE(ip("1::2") >= ip("1::2"));
}

TEST(IPAddressTest, EqualityAndHashCoverFamilyAndBytes) {
    EXPECT_EQ(ip("1.2.3.4"), ip("1.2.3.4"));
    // Equal addresses must hash alike whether they came from text or from bytes, or lookups in
    // hashed containers would miss.
    EXPECT_EQ(std::hash<IPAddress>{}(ip("1.2.3.4")),
              std::hash<IPAddress>{}(*IPAddress::fromData({1, 2, 3, 4})));
    EXPECT_FALSE(ip("1.2.3.4") == ip("::ffff:1.2.3.4"));
    // Masking across families gives an empty result in either order, even when the IPv6 side is
    // the mapped form of the same address.
    EXPECT_FALSE(ip("1.2.3.4") & ip("::ffff:1.2.3.4"));
    EXPECT_FALSE(ip("::ffff:1.2.3.4") & ip("1.2.3.4"));
}

TEST(IPAddressTest, MaskIsTheBitwiseAndOfTheBytes) {
    // In the third octet 17 & 240 is 16, and in the fourth 33 & 0 is 0.
    auto masked = ip("192.168.17.33") & ip("255.255.240.0");
    ASSERT_TRUE(masked);
    EXPECT_EQ(masked->presentation(), "192.168.16.0");
    auto masked6 = ip("fe80::1234:5678") & ip("ffff:ffff::");
    ASSERT_TRUE(masked6);
    EXPECT_EQ(*masked6, ip("fe80::"));
}

TEST(IPAddressTest, LocalNetworkTest) {
    const std::vector<std::pair<const char*, bool>> cases{
        {"172.31.255.255", true},  {"172.32.0.0", false}, {"172.15.0.1", false}, {"224.0.0.251", true},
        {"224.0.1.1", false},      {"169.254.3.4", true}, {"10.200.0.1", true},  {"192.168.1.1", true},
        {"192.169.1.1", false},    {"127.0.0.1", false},  {"8.8.8.8", false},    {"::ffff:192.168.1.1", true},
        {"::ffff:8.8.8.8", false}, {"fe80::1", true},     {"fec0::1", true},     {"fe7f::1", false},
        {"fc00::1", true},         {"fdff::1", true},     {"::1", false},        {"2001:db8::1", false},
    };
    for (const auto& [text, local] : cases) {
        EXPECT_EQ(ip(text).isLocalNetwork(), local) << text;
    }
}

TEST(IPAddressTest, CodesAsItsBytes) {
    const XPCObject encoded = encodeToXPC(ip("10.0.0.1"));
    ASSERT_TRUE(encoded.is(XPCType::data));
    EXPECT_EQ(encoded.dataValue(), (std::vector<std::uint8_t>{10, 0, 0, 1}));
    EXPECT_EQ(decodeFromXPC<IPAddress>(encoded), ip("10.0.0.1"));
    EXPECT_EQ(decodeFromXPC<IPAddress>(encodeToXPC(ip("fe80::1"))), ip("fe80::1"));
    EXPECT_EQ(encodeToXPC(ip("fe80::1")).dataValue().size(), 16u);

    const XPCObject fiveBytes = XPCObject::data({1, 1, 1, 1, 1});
    // Five bytes have the right XPC type, so this fails on length; the array below fails earlier,
    // on its type.
    EXPECT_EQ(decodingFailure([&] { decodeFromXPC<IPAddress>(fiveBytes); }), "Invalid IP address length");
    // One number per byte is not an address any more.
    const XPCObject numbers = XPCObject::array({XPCObject::uint64(10), XPCObject::uint64(0),
                                                XPCObject::uint64(0), XPCObject::uint64(1)});
    EXPECT_EQ(decodingFailure([&] { decodeFromXPC<IPAddress>(numbers); }), "Type mismatch.");
}

// The address is its bytes and its family alone: however it was made, equal addresses compare,
// hash and give back their system form alike.
TEST(IPAddressTest, EveryWayOfMakingAnAddressGivesTheSameValue) {
    // inet_pton writes network byte order, so these structures hold the same byte sequence that
    // fromData takes.
    in_addr v4{};
    ASSERT_EQ(inet_pton(AF_INET, "192.0.2.7", &v4), 1);
    in6_addr v6{};
    ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::7", &v6), 1);
    const std::vector<std::pair<IPAddress, IPAddress>> cases{
        {IPAddress(v4), ip("192.0.2.7")},
        {IPAddress(v4), *IPAddress::fromData({192, 0, 2, 7})},
        {IPAddress(v4), decodeFromXPC<IPAddress>(encodeToXPC(ip("192.0.2.7")))},
        {IPAddress(v6), ip("2001:db8::7")},
        {IPAddress(v6), decodeFromXPC<IPAddress>(encodeToXPC(ip("2001:db8::7")))},
    };
    for (const auto& [made, other] : cases) {
        EXPECT_EQ(made, other) << made.presentation();
        EXPECT_EQ(made.hash(), other.hash()) << made.presentation();
        EXPECT_EQ(made.presentation(), other.presentation());
    }
    // The variant's alternative follows the family, so a caller can tell from it which system
    // structure it holds.
    const auto system4 = ip("192.0.2.7").address();
    ASSERT_TRUE(std::holds_alternative<in_addr>(system4));
    EXPECT_EQ(std::get<in_addr>(system4).s_addr, v4.s_addr);
    const auto system6 = ip("2001:db8::7").address();
    ASSERT_TRUE(std::holds_alternative<in6_addr>(system6));
    // in6_addr has no equality operator, hence the comparison of raw memory.
    EXPECT_EQ(std::memcmp(&std::get<in6_addr>(system6), &v6, sizeof v6), 0);
    // Four zero bytes and sixteen are different addresses.
    EXPECT_NE(ip("0.0.0.0"), ip("::"));
    EXPECT_EQ(ip("0.0.0.0").bytes().size(), 4u);
}

// The host name lives apart from the endpoint: copies and assignments carry their own.
TEST(EndpointTest, CopiesCarryTheirOwnHostName) {
    // Same address and port three times, with the name present, absent and empty. Absent and empty
    // must stay distinct, because an empty name is still a name.
    const Endpoint named(ip("192.0.2.1"), std::string("a.example"), 443);
    const Endpoint unnamed(ip("192.0.2.1"), std::nullopt, 443);
    const Endpoint emptyName(ip("192.0.2.1"), std::string(), 443);
    EXPECT_NE(named, unnamed);
    EXPECT_NE(unnamed, emptyName);
    EXPECT_EQ(emptyName.hostName(), std::optional<std::string>(""));

    // Held in an optional so that reset can destroy this copy early; the assigned endpoint must
    // still read its own name afterwards.
    std::optional<Endpoint> copy(named);
    Endpoint assigned = unnamed;
    assigned = named;
    EXPECT_EQ(*copy, named);
    EXPECT_EQ(assigned, named);
    EXPECT_NE(&copy->hostName(), &named.hostName());
    copy.reset();
    EXPECT_EQ(assigned.hostName(), "a.example");
    // Assigning from an endpoint without a name has to clear the one held before.
    assigned = unnamed;
    EXPECT_FALSE(assigned.hostName());
    Endpoint moved = Endpoint(named);
    EXPECT_EQ(moved.hostName(), "a.example");
    EXPECT_EQ(moved.description(), "192.0.2.1:443 a.example");
}

TEST(EndpointTest, HostAndPortAndDescription) {
    // An IPv6 address takes a dot before the port, since a colon would read as one more group;
    // IPv4 uses the usual colon.
    const Endpoint v6(ip("fe80::1"), std::nullopt, 5353);
    EXPECT_EQ(v6.hostAndPort(), "fe80::1.5353");
    EXPECT_EQ(v6.description(), "fe80::1.5353");
    const Endpoint named(ip("192.168.1.20"), std::string("printer.local"), 443);
    EXPECT_EQ(named.hostAndPort(), "192.168.1.20:443");
    EXPECT_EQ(named.description(), "192.168.1.20:443 printer.local");
}

TEST(EndpointTest, CodedFormLeavesOutAnAbsentHostName) {
    const XPCObject plain = encodeToXPC(Endpoint(ip("1.2.3.4"), std::nullopt, 80));
    ASSERT_TRUE(plain.is(XPCType::dictionary));
    EXPECT_TRUE(plain.contains("host"));
    EXPECT_EQ(plain.get("port")->type(), XPCType::uint64);
    EXPECT_FALSE(plain.contains("hostName"));
    const Endpoint back = decodeFromXPC<Endpoint>(plain);
    EXPECT_FALSE(back.hostName());
    EXPECT_EQ(back.port(), 80);

    const Endpoint named(ip("::1"), std::string("localhost"), 65535);
    EXPECT_EQ(decodeFromXPC<Endpoint>(encodeToXPC(named)), named);

    XPCObject badPort = plain.deepCopy();
    // 70000 does not fit in 16 bits, so decoding must fail instead of wrapping to 4464.
    badPort.set("port", XPCObject::uint64(70000));
    EXPECT_FALSE(decodingFailure([&] { decodeFromXPC<Endpoint>(badPort); }).empty());
    XPCObject noPort = plain.deepCopy();
    noPort.remove("port");
    EXPECT_EQ(decodingFailure([&] { decodeFromXPC<Endpoint>(noPort); }), "Could not find key port");
}

TEST(IPAddressTest, IPv4TextIsWhatInetNtopWrites) {
    // Every octet width, at each position.
    for (const unsigned octet : {0u, 1u, 9u, 10u, 42u, 99u, 100u, 109u, 110u, 199u, 200u, 255u}) {
        for (int position = 0; position < 4; ++position) {
            // The neighbours have one, two and three digits, so the octet under test is written
            // beside text of differing widths.
            std::vector<std::uint8_t> bytes{7, 70, 170, 7};
            bytes[static_cast<std::size_t>(position)] = static_cast<std::uint8_t>(octet);
            const auto address = IPAddress::fromData(bytes);
            ASSERT_TRUE(address);
            char expected[INET_ADDRSTRLEN] = {};
            ASSERT_TRUE(inet_ntop(AF_INET, bytes.data(), expected, sizeof expected));
            EXPECT_EQ(address->presentation(), expected);
        }
    }
}

}  // namespace
}  // namespace kestovar
