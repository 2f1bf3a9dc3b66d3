/*
 * Fills an in-memory store, builds a snapshot from it and checks what comes out: which services
 * are listed, how names, addresses and costs are worked out when entries are missing or of the
 * wrong type, and how two fingerprints react to changes. The digest follows what the snapshot
 * publishes, while the identity hash follows the wired or wireless network underneath. Several
 * tests write a valid setup first and then overwrite one entry, so the order of the writes
 * matters.
 */
#include <gtest/gtest.h>

#include "platform/log/Log.h"
#include "platform/netenv/InMemoryDynamicStore.h"
#include "platform/netenv/NetworkServices.h"
#include "tests/platform/netenv/NetenvTestSupport.h"

namespace kestovar {
namespace {

using testing::kRealBssid;
using testing::StoreBuilder;

const auto* const kFolders = ::testing::AddGlobalTestEnvironment(new testing::TempFoldersEnvironment);

// Authorization values other than kLocationAuthorized; the cases that use them expect the name to
// come from the store or a default.
constexpr int kNotDetermined = 0;
constexpr int kDenied = 2;

NetworkServicesDictionary build(const InMemoryDynamicStore& store, int authorization = kLocationAuthorized,
                                bool onDemandExpensive = false) {
    return NetworkServicesDictionary::build(store, authorization, onDemandExpensive);
}

TEST(NetworkServicesBuilder, ReadsEveryKindOfServiceInTheServiceOrder) {
    InMemoryDynamicStore store;
    StoreBuilder s{store};
    s.global("W", "wlan0");
    // Six ids give four services: X has a type that is not handled, and MISSING has no entries.
    // The others keep their place in this order.
    s.order({"W", "E", "P", "V", "X", "MISSING"});
    s.wifi("W", "wlan0", "Home", kRealBssid);
    s.ethernet("E", "eth0", false, false);
    s.ppp("P", "ppp0");
    s.ipsec("V", "utun1");
    store.setValue("Setup:/Network/Service/X/Interface", {{"Type", std::string("Bond")}});

    LogCapture log;
    // onDemandExpensive is on here, and ppp0 and utun1 have no Link entry that could mark them
    // expensive; W and E have one that says no.
    const auto snapshot = build(store, kLocationAuthorized, true);
    ASSERT_EQ(snapshot.serviceList.size(), 4u);
    const auto& wifi = *snapshot.serviceList[0];
    EXPECT_EQ(wifi.uuid, "W");
    EXPECT_EQ(wifi.type, NetworkServiceType::wifi);
    EXPECT_EQ(wifi.interface, "wlan0");
    EXPECT_EQ(wifi.displayName, "Wi-Fi");
    EXPECT_EQ(wifi.serviceUserDefinedName, "Wi-Fi service");
    EXPECT_EQ(wifi.ssid, "Home");
    EXPECT_EQ(wifi.bssid(), kRealBssid);
    EXPECT_TRUE(wifi.active);
    EXPECT_FALSE(wifi.expensive);
    EXPECT_TRUE(wifi.isPrimaryInterface);
    EXPECT_EQ(snapshot.primaryNetworkService, snapshot.serviceList[0]);  // the same object

    const auto& ethernet = *snapshot.serviceList[1];
    EXPECT_EQ(ethernet.type, NetworkServiceType::ethernet);
    EXPECT_FALSE(ethernet.active);
    EXPECT_FALSE(ethernet.ssid);
    EXPECT_FALSE(ethernet.isPrimaryInterface);

    const auto& ppp = *snapshot.serviceList[2];
    EXPECT_EQ(ppp.type, NetworkServiceType::ppp);
    // ppp() was called without a name, so a general one for the kind is used.
    EXPECT_EQ(ppp.displayName, "Point-to-Point Protocol");
    EXPECT_TRUE(ppp.active);
    EXPECT_TRUE(ppp.expensive);

    const auto& vpn = *snapshot.serviceList[3];
    EXPECT_EQ(vpn.type, NetworkServiceType::ipsec);
    EXPECT_EQ(vpn.displayName, "VPN");
    EXPECT_EQ(vpn.interface, "utun1");
    EXPECT_TRUE(vpn.expensive);

    EXPECT_EQ(snapshot.primaryService, "W");
    EXPECT_EQ(snapshot.primaryInterface, "wlan0");
    EXPECT_FALSE(snapshot.primaryServiceIsExpensive);
    EXPECT_EQ(snapshot.expensiveInterfaces, (std::set<std::string>{"ppp0", "utun1"}));
    EXPECT_TRUE(log.contains("Ignored network service X type = Bond"));
}

TEST(NetworkServicesBuilder, WithoutTheInterfaceListOrServiceOrderThereAreNoServices) {
    InMemoryDynamicStore store;
    StoreBuilder s{store};
    s.global("E", "eth0");
    s.order({"E"});
    s.ethernet("E", "eth0", true, true);
    // Text in place of a list counts as no list. The global entry is read separately, so the
    // primary service and interface are still known.
    store.setValue("State:/Network/Interface", {{"Interfaces", std::string("eth0")}});  // not a list
    auto snapshot = build(store);
    EXPECT_TRUE(snapshot.serviceList.empty());
    EXPECT_EQ(snapshot.primaryService, "E");
    EXPECT_EQ(snapshot.primaryInterface, "eth0");
    EXPECT_EQ(hexString(snapshot.digest()), "d41d8cd98f00b204e9800998ecf8427e");

    s.order({"E"});
    // order() first makes the interface list valid again; emptying this entry then takes away just
    // the service order.
    store.setValue("Setup:/Network/Global/IPv4", {});
    snapshot = build(store);
    EXPECT_TRUE(snapshot.serviceList.empty());
    EXPECT_FALSE(snapshot.primaryNetworkService);
}

// A primary service of an ignored type is kept out of the list but can still be reached through
// primaryNetworkService. Its uuid stays unset, so code that reads the record must allow for that.
TEST(NetworkServicesBuilder, AnIgnoredPrimaryServiceKeepsItsRecord) {
    InMemoryDynamicStore store;
    StoreBuilder s{store};
    s.global("B", "bond0");
    s.order({"B"});
    store.setValue("Setup:/Network/Service/B", {{"UserDefinedName", std::string("Bond")}});
    store.setValue("Setup:/Network/Service/B/Interface", {{"Type", std::string("Bond")}});
    const auto snapshot = build(store);
    EXPECT_TRUE(snapshot.serviceList.empty());
    ASSERT_TRUE(snapshot.primaryNetworkService);
    EXPECT_TRUE(snapshot.primaryNetworkService->isPrimaryInterface);
    EXPECT_EQ(snapshot.primaryNetworkService->serviceUserDefinedName, "Bond");
    EXPECT_FALSE(snapshot.primaryNetworkService->uuid);
}

// Each of the four services lacks something different, so one that slipped through would make the
// list non-empty.
TEST(NetworkServicesBuilder, DropsServicesMissingWhatTheirKindNeeds) {
    InMemoryDynamicStore store;
    StoreBuilder s{store};
    s.order({"E", "P", "V", "T"});
    store.setValue("Setup:/Network/Service/E/Interface", {{"Type", std::string("Ethernet")}});  // no DeviceName
    store.setValue("Setup:/Network/Service/P/Interface", {{"Type", std::string("PPP")}});       // no setup, no state
    store.setValue("Setup:/Network/Service/V", {});
    store.setValue("Setup:/Network/Service/V/Interface", {{"Type", std::string("IPSec")}});  // no interface name
    store.setValue("Setup:/Network/Service/T/Interface", {{"Type", std::int64_t{1}}});       // type not a text
    EXPECT_TRUE(build(store).serviceList.empty());
    // An IPsec service whose IPv4 state lacks the name takes the IPv6 one.
    store.setValue("State:/Network/Service/V/IPv4", {{"Router", std::string("10.0.0.1")}});
    // Only V gets an interface name now, so the list holds one service; the router entry shows
    // that an IPv4 dictionary without the name does not end the search.
    store.setValue("State:/Network/Service/V/IPv6", {{"InterfaceName", std::string("utun3")}});
    const auto snapshot = build(store);
    ASSERT_EQ(snapshot.serviceList.size(), 1u);
    EXPECT_EQ(snapshot.serviceList[0]->interface, "utun3");
}

TEST(NetworkServicesBuilder, LinkStateTakesIntegersOrBooleans) {
    struct Case {
        StoreDictionary link;
        bool active, expensive;
    };
    // An integer counts as true when it is not zero, as the 2 shows; text and missing entries
    // count as false.
    const std::vector<Case> cases = {
        {{{"Active", std::int64_t{1}}, {"Expensive", std::int64_t{2}}}, true, true},
        {{{"Active", true}, {"Expensive", false}}, true, false},
        {{{"Active", std::int64_t{0}}, {"Expensive", true}}, false, true},
        {{{"Active", std::string("yes")}}, false, false},
        {{}, false, false},
    };
    for (const auto& c : cases) {
        InMemoryDynamicStore store;
        StoreBuilder s{store};
        s.global("E", "eth0");
        s.order({"E"});
        s.ethernet("E", "eth0", false, false);
        store.setValue("State:/Network/Interface/eth0/Link", c.link);
        const auto snapshot = build(store);
        ASSERT_EQ(snapshot.serviceList.size(), 1u);
        EXPECT_EQ(snapshot.serviceList[0]->active, c.active);
        EXPECT_EQ(snapshot.serviceList[0]->expensive, c.expensive);
        EXPECT_EQ(snapshot.primaryServiceIsExpensive, c.expensive);
        EXPECT_EQ(snapshot.expensiveInterfaces.count("eth0"), c.expensive ? 1u : 0u);
    }
}

TEST(NetworkServicesBuilder, WiFiNameAndAccessPointFallbacks) {
    struct Case {
        std::string label;
        StoreDictionary airPort;
        int authorization;
        std::optional<WiFiInterfaceInfo> wifiClient;
        std::string ssid;
        std::optional<Bytes> bssid;
        bool expensive;
    };
    // 0x8a has the bit 0x02 set, which marks a locally administered address; kRealBssid starts
    // with 0x88, where it is clear. The first makes the network expensive although its Link entry
    // says no.
    const Bytes localBssid = {0x8a, 1, 2, 3, 4, 5};
    // An empty SSID_STR counts as missing. The name is then taken from the hexadecimal part after
    // the profile id's last dot, 48 6f 6d 65 giving Home; zz is not hexadecimal and 486 has an odd
    // number of digits, so both fall back to WiFi. With authorization the client's answer replaces
    // the store's address: 881122334455 is read, while the form with colons leaves no address.
    // With neither a stored address nor an answer the default address is used, and it counts as
    // expensive.
    const std::vector<Case> cases = {
        {"name and address in the store", {{"SSID_STR", std::string("Home")}, {"BSSID", kRealBssid}}, kDenied,
         std::nullopt, "Home", kRealBssid, false},
        {"locally administered address", {{"SSID_STR", std::string("Phone")}, {"BSSID", localBssid}}, kDenied,
         std::nullopt, "Phone", localBssid, true},
        {"name from the profile id", {{"SSID_STR", std::string("")}, {"ProfileID", std::string("a..b.486f6d65")}}, kDenied,
         std::nullopt, "Home", NetworkService::defaultBSSID(), true},
        {"profile id not hexadecimal", {{"ProfileID", std::string("a.b.48zz")}}, kDenied, std::nullopt, "WiFi",
         NetworkService::defaultBSSID(), true},
        {"profile id odd", {{"ProfileID", std::string("a.486")}}, kNotDetermined, std::nullopt, "WiFi",
         NetworkService::defaultBSSID(), true},
        {"client answers with colons", {}, kLocationAuthorized,
         WiFiInterfaceInfo{"Client", std::string("88:11:22:33:44:55")}, "Client", std::nullopt, false},
        {"client answers hexadecimal", {{"BSSID", NetworkService::defaultBSSID()}}, kLocationAuthorized,
         WiFiInterfaceInfo{"Client", std::string("881122334455")}, "Client", kRealBssid, false},
        {"client without a name", {}, kLocationAuthorized, WiFiInterfaceInfo{std::nullopt, std::nullopt}, "WiFi",
         std::nullopt, false},
        {"no such client interface", {}, kLocationAuthorized, std::nullopt, "WiFi", NetworkService::defaultBSSID(), true},
    };
    for (const auto& c : cases) {
        InMemoryDynamicStore store;
        StoreBuilder s{store};
        s.global("W", "wlan0");
        s.order({"W"});
        // Calls ethernet() rather than wifi(), which would write an AirPort entry of its own. The
        // link is marked not expensive, so a cost in the result comes from the address.
        s.ethernet("W", "wlan0", true, false, "Wi-Fi");
        store.setValue("State:/Network/Interface/wlan0/AirPort", c.airPort);
        store.setWiFiInterface("wlan0", c.wifiClient);
        const auto snapshot = build(store, c.authorization);
        ASSERT_EQ(snapshot.serviceList.size(), 1u) << c.label;
        const auto& service = *snapshot.serviceList[0];
        EXPECT_EQ(service.type, NetworkServiceType::wifi) << c.label;
        EXPECT_EQ(service.ssid, c.ssid) << c.label;
        EXPECT_EQ(service.bssid(), c.bssid) << c.label;
        EXPECT_EQ(service.expensive, c.expensive) << c.label;
        EXPECT_EQ(snapshot.expensiveInterfaces.count("wlan0"), c.expensive ? 1u : 0u) << c.label;
        EXPECT_EQ(service.fullDisplayName(), "Wi-Fi - " + c.ssid) << c.label;
    }
}

TEST(NetworkServicesBuilder, NetworkNamesAreDataNotFormatsAndStayPrivateInTheLog) {
    // Holds both fmt fields and printf conversions, so using the name as a format would show up in
    // either style.
    const std::string hostile = "{} %s %n {0:>99999}";
    std::string hex;
    // Two digits for each byte, '{' becoming 7b; unsigned char keeps bytes above 7f from turning
    // negative.
    for (unsigned char c : hostile) hex += fmt::format("{:02x}", c);
    InMemoryDynamicStore store;
    StoreBuilder s{store};
    s.global("W", "wlan0");
    s.order({"W"});
    s.ethernet("W", "wlan0", true, false, "Wi-Fi");
    store.setValue("State:/Network/Interface/wlan0/AirPort", {{"ProfileID", "profile." + hex}});
    const LogLevel level = Log::minimumLevel();
    // Lets debug messages through so that the recovery message is captured. The level is put back
    // before the first assertion, which could leave the test early.
    Log::setMinimumLevel(LogLevel::debug);
    LogCapture log;
    const auto snapshot = build(store, kDenied);
    Log::setMinimumLevel(level);
    ASSERT_EQ(snapshot.serviceList.size(), 1u);
    EXPECT_EQ(snapshot.serviceList[0]->ssid, hostile);
    EXPECT_TRUE(log.contains("Recovered SSID <private>"));
    // The placeholder alone is not enough: the name must not turn up in any other message either.
    for (const auto& message : log.messages()) {
        EXPECT_EQ(message.find(hostile), std::string::npos) << message;
    }
}

// The identity of the environment, which keys per-network choices, against the digest, which decides publishing.
TEST(NetworkServicesIdentity, LinksBesideTheNetworkDoNotChangeItsIdentity) {
    // The starting point of each case: Wi-Fi is primary, with an inactive wired service beside it.
    auto base = [](StoreBuilder& s) {
        s.global("W", "wlan0");
        s.order({"W", "E"}, {"wlan0", "eth0"});
        s.wifi("W", "wlan0", "Home", kRealBssid);
        s.ethernet("E", "eth0", false, false);
    };
    // The change runs on top of the base and overwrites its keys. sameIdentity is about
    // hashString(), published about the digest.
    struct Case {
        std::string label;
        std::function<void(StoreBuilder&)> change;
        bool sameIdentity;
        bool published = true;  // the digest changes
    };
    // Two changes give a new identity: another network name and another primary network. Another
    // access point of the same network changes neither value, and the rest change the digest
    // alone.
    const std::vector<Case> cases = {
        {"an idle adapter comes up", [](StoreBuilder& s) { s.ethernet("E", "eth0", true, false); }, true},
        {"a VPN comes up beside it", [](StoreBuilder& s) {
             s.order({"W", "E", "V"}, {"wlan0", "eth0", "wg0"});
             s.ipsec("V", "wg0");
         }, true},
        {"a VPN becomes the primary service", [](StoreBuilder& s) {
             s.order({"V", "W", "E"}, {"wlan0", "eth0", "wg0"});
             s.ipsec("V", "wg0");
             s.global("V", "wg0");
         }, true},
        {"the network turns metered", [](StoreBuilder& s) { s.wifi("W", "wlan0", "Home", kRealBssid, true); }, true},
        {"another access point of the same network", [](StoreBuilder& s) {
             s.wifi("W", "wlan0", "Home", {0x88, 9, 9, 9, 9, 9});
         }, true, false},
        {"another network name", [](StoreBuilder& s) { s.wifi("W", "wlan0", "Cafe", kRealBssid); }, false},
        {"the wired service becomes primary", [](StoreBuilder& s) {
             s.ethernet("E", "eth0", true, false);
             s.global("E", "eth0");
         }, false},
    };
    InMemoryDynamicStore reference;
    StoreBuilder r{reference};
    base(r);
    const auto before = build(reference);
    ASSERT_EQ(before.serviceList.size(), 2u);
    for (const auto& c : cases) {
        InMemoryDynamicStore store;
        StoreBuilder s{store};
        base(s);
        c.change(s);
        const auto after = build(store);
        EXPECT_EQ(after.digest() != before.digest(), c.published) << c.label;
        EXPECT_EQ(after.hashString() == before.hashString(), c.sameIdentity) << c.label;
        EXPECT_EQ(after.hashString().size(), 32u);
    }
}

TEST(NetworkServicesIdentity, WithoutAWiredOrWirelessServiceTheIdentityIsEmpty) {
    InMemoryDynamicStore store;
    StoreBuilder s{store};
    s.global("V", "utun0");
    s.order({"V"});
    s.ipsec("V", "utun0");
    const auto snapshot = build(store);
    // The VPN is primary, but an IPsec service is not taken as the identity; the hash is then the
    // same as that of a default-made dictionary.
    EXPECT_EQ(snapshot.identityService(), nullptr);
    EXPECT_EQ(snapshot.hashString(), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(NetworkServicesDictionary{}.hashString(), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
}  // namespace kestovar
