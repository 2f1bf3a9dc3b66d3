/*
 * These tests fix the rules for network service records: how raw type numbers and hex text are
 * decoded, how a BSSID marks a service, and what goes into the digests. A digest is checked by
 * building the expected byte string by hand and hashing it with the same MD5 function, which is
 * itself checked against published values. Equality of services goes together with the digest, and
 * a snapshot's digest is built from the digests of its services, so a change to the bytes of one
 * service carries through to the snapshot.
 */
#include "platform/netenv/NetworkServices.h"

#include <gtest/gtest.h>

#include <string>

namespace kestovar {
namespace {

// Hashes by length and not up to a terminator, so zero bytes inside the string count. The digest
// tests need this for flags that are false.
Md5Digest md5Of(const std::string& bytes) {
    return md5Digest(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(NetworkServiceType, RawValuesAndNames) {
    // The raw values form two runs, 0 to 7 and 100 to 101, and both directions of the conversion
    // are checked.
    const std::vector<std::tuple<int, NetworkServiceType, std::string>> known = {
        {0, NetworkServiceType::unknown, "Unknown"},   {1, NetworkServiceType::ethernet, "Ethernet"},
        {2, NetworkServiceType::wifi, "WiFi"},         {3, NetworkServiceType::ppp, "PPP"},
        {4, NetworkServiceType::usb, "USB"},           {5, NetworkServiceType::bluetooth, "Bluetooth"},
        {6, NetworkServiceType::firewire, "FireWire"}, {7, NetworkServiceType::ipsec, "IPSec"},
        {100, NetworkServiceType::manual, "Manual"},   {101, NetworkServiceType::anyService, "AnyService"},
    };
    for (const auto& [raw, type, caseName] : known) {
        EXPECT_EQ(networkServiceType(raw), type) << raw;
        EXPECT_EQ(static_cast<int>(type), raw);
        EXPECT_EQ(name(type), caseName);
    }
    // The numbers next to each run (-1, 8, 99, 102) must give no type at all; they do not fall
    // back to unknown, which is raw value 0.
    for (int raw : {-1, 8, 50, 99, 102, 1000}) {
        EXPECT_EQ(networkServiceType(raw), std::nullopt) << raw;
    }
}

TEST(NetworkServicesHex, DecodesPairsOfDigitsOnly) {
    // Empty text decodes to present but empty bytes, while bad text gives nullopt. "abc" fails for
    // its odd length; "a:bc" has an even length, so there it is the colon that is refused.
    // Separators are not skipped, so a colon-separated address has to be stripped before it comes
    // here.
    const std::vector<std::pair<std::string, std::optional<Bytes>>> cases = {
        {"", Bytes{}},
        {"020000000000", Bytes{2, 0, 0, 0, 0, 0}},
        {"aBcD", Bytes{0xab, 0xcd}},
        {"486f6d65", Bytes{'H', 'o', 'm', 'e'}},
        {"abc", std::nullopt},
        {"a:bc", std::nullopt},
        {"88:11:22:33:44:55", std::nullopt},
        {"0g", std::nullopt},
        {" 00", std::nullopt},
    };
    for (const auto& [text, bytes] : cases) {
        EXPECT_EQ(dataFromHexString(text), bytes) << text;
    }
    // 0x00 and 0x0f show that each byte keeps two digits, with its leading zero, in lower case.
    const Bytes bytes = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(hexByteStrings(bytes.data(), bytes.size()), (std::vector<std::string>{"00", "0f", "a0", "ff"}));
}

TEST(NetworkServicesHex, Md5DigestsAreTheStandardOnes) {
    EXPECT_EQ(hexString(md5Of("")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(hexString(md5Of("abc")), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(NetworkService, ALocallyAdministeredBssidMakesTheServiceExpensiveForGood) {
    struct Case {
        std::optional<Bytes> bssid;
        bool locallyAdministered;
    };
    // The mark comes from bit 0x02 of the first byte: 0x8a & 0x02 is 2, so it is set, while 0x88 &
    // 0x02 is 0. One byte is enough to decide, and empty or absent addresses leave the service
    // unmarked.
    const std::vector<Case> cases = {
        {Bytes{0x8a, 1, 2, 3, 4, 5}, true}, {Bytes{0x88, 1, 2, 3, 4, 5}, false}, {NetworkService::defaultBSSID(), true},
        {Bytes{}, false},                   {std::nullopt, false},               {Bytes{0x02}, true},
    };
    for (const auto& c : cases) {
        // A new service for each case, because the marks stay once set and would leak into the
        // next case.
        NetworkService service;
        service.setBssid(c.bssid);
        EXPECT_EQ(service.bssid(), c.bssid);
        EXPECT_EQ(service.locallyAdministered, c.locallyAdministered);
        EXPECT_EQ(service.expensive, c.locallyAdministered);
        // A later ordinary address does not clear the marks.
        service.setBssid(Bytes{0x88, 0, 0, 0, 0, 0});
        EXPECT_EQ(service.locallyAdministered, c.locallyAdministered);
        EXPECT_EQ(service.expensive, c.locallyAdministered);
    }
    EXPECT_EQ(NetworkService::defaultBSSID(), (Bytes{2, 0, 0, 0, 0, 0}));
}

// The expensive flag is left at its default, false, which appears as the zero byte in the expected
// digest input.
NetworkService wifiService() {
    NetworkService service;
    service.uuid = "ID-1";
    service.interface = "wlan0";
    service.displayName = "Wi-Fi";
    service.serviceUserDefinedName = "Home Wi-Fi";
    service.active = true;
    service.ssid = "Home";
    service.isPrimaryInterface = true;
    service.type = NetworkServiceType::wifi;
    return service;
}

TEST(NetworkService, DigestCoversIdentifierInterfaceFlagsAndSsidInThatOrder) {
    NetworkService service = wifiService();
    // The length 16 is 4 + 5 + 1 + 1 + 4 + 1 and must be given, since the string would otherwise
    // end at the \x00. That zero byte is the expensive flag; the two \x01 bytes come from active
    // and isPrimaryInterface. No separators or lengths are hashed between the fields.
    EXPECT_EQ(service.digest(), md5Of(std::string("ID-1wlan0\x01\x00Home\x01", 16)));
    NetworkService bare;
    // Absent fields add no bytes, so only the three false flags remain.
    EXPECT_EQ(bare.digest(), md5Of(std::string("\x00\x00\x00", 3)));
}

TEST(NetworkService, DigestIgnoresNamesKindAndAccessPoint) {
    const NetworkService base = wifiService();
    // The BSSID here starts with 0x88 on purpose: a locally administered one would also set
    // expensive, and that flag is part of the digest.
    std::vector<std::function<void(NetworkService&)>> unseen = {
        [](NetworkService& s) { s.displayName = "Other"; },
        [](NetworkService& s) { s.serviceUserDefinedName = "Other"; },
        [](NetworkService& s) { s.type = NetworkServiceType::ethernet; },
        [](NetworkService& s) { s.setBssid(Bytes{0x88, 1, 2, 3, 4, 5}); },
    };
    for (auto& change : unseen) {
        NetworkService changed = base;
        change(changed);
        EXPECT_EQ(changed.digest(), base.digest());
        EXPECT_TRUE(changed == base);
    }
    std::vector<std::function<void(NetworkService&)>> seen = {
        [](NetworkService& s) { s.uuid.reset(); },       [](NetworkService& s) { s.interface = "wlan1"; },
        [](NetworkService& s) { s.active = false; },     [](NetworkService& s) { s.expensive = true; },
        [](NetworkService& s) { s.ssid = "Cafe"; },      [](NetworkService& s) { s.isPrimaryInterface = false; },
        [](NetworkService& s) { s.ssid.reset(); },
    };
    for (auto& change : seen) {
        // Each change starts from a fresh copy, so a differing digest can be put down to that one
        // field.
        NetworkService changed = base;
        change(changed);
        EXPECT_NE(changed.digest(), base.digest());
    }
}

TEST(NetworkService, DisplayNamesAndDescription) {
    NetworkService service = wifiService();
    EXPECT_EQ(service.fullDisplayName(), "Wi-Fi - Home");
    // The two spaces after "active" surround the empty place where "expensive" would stand. In the
    // Ethernet text below, the missing "primary" leaves the same gap after NO_SSID.
    EXPECT_EQ(service.description(),
              "wlan0 displayName=Wi-Fi serviceName=Home Wi-Fi : active  ID-1 Home primary WiFi " + hexString(service.digest()));
    NetworkService ethernet;
    ethernet.interface = "eth0";
    ethernet.displayName = "Ethernet";
    ethernet.expensive = true;
    // Without an SSID the separator is dropped too, leaving the display name alone.
    EXPECT_EQ(ethernet.fullDisplayName(), "Ethernet");
    EXPECT_EQ(ethernet.description(),
              "eth0 displayName=Ethernet serviceName= : inactive expensive NO_UUID NO_SSID  Unknown " +
                  hexString(ethernet.digest()));
}

TEST(NetworkServicesDictionary, DigestIsOverTheServicesDigestsInOrder) {
    NetworkServicesDictionary empty;
    // No services means no bytes, so this is the MD5 of empty input.
    EXPECT_EQ(hexString(empty.digest()), "d41d8cd98f00b204e9800998ecf8427e");
    auto a = std::make_shared<NetworkService>(wifiService());
    auto b = std::make_shared<NetworkService>();
    b->interface = "eth0";
    NetworkServicesDictionary snapshot;
    snapshot.serviceList = {a, b};
    // The snapshot hashes the raw digest bytes joined end to end, not their hex text, so the
    // expected input is put together the same way.
    const auto da = a->digest(), db = b->digest();
    std::string joined(reinterpret_cast<const char*>(da.data()), da.size());
    joined.append(reinterpret_cast<const char*>(db.data()), db.size());
    EXPECT_EQ(snapshot.digest(), md5Of(joined));
    // The same two services in another order make a different snapshot.
    NetworkServicesDictionary reversed;
    reversed.serviceList = {b, a};
    EXPECT_NE(reversed.digest(), snapshot.digest());
}

}  // namespace
}  // namespace kestovar
