/*
 * Runs the store against a fake NetworkManager on a private bus and checks the snapshots and
 * change notices that result. The tests change the fake, wait until the signals and the reads they
 * cause are through, then look at a fresh snapshot, the recorded keys or the read count. The read
 * count shows what the keys cannot: whether the store ignored a signal or read again and found
 * nothing new.
 */
#include "platform/netenv/NetworkManagerStore.h"

#include <gtest/gtest.h>

#include "platform/netenv/NetworkServices.h"
#include "tests/platform/netenv/FakeNetworkManager.h"
#include "tests/platform/netenv/NetenvTestSupport.h"

namespace kestovar {
namespace {

using testing::FakeLaptop;
using testing::FakeNetworkManager;
using testing::kNmActive;
using testing::kNmAccessPoint;
using testing::kNmDevice;
using testing::kNmWireless;
using testing::ObjectPath;

// googletest takes ownership of the environment and runs its SetUp before the first test.
const auto* const kFolders = ::testing::AddGlobalTestEnvironment(new testing::TempFoldersEnvironment);

struct NetworkManagerStoreTest : ::testing::Test {
    void SetUp() override {
        // A skip or a failed assertion in here keeps the test body from running, but TearDown
        // still runs, so it must cope with pointers that are null.
        if (!bus.running()) GTEST_SKIP() << "dbus-daemon is not available";
        nm = std::make_unique<FakeNetworkManager>(bus);
        ASSERT_TRUE(nm->ok());
        laptop = std::make_unique<FakeLaptop>(*nm);
        connection = dbus::Connection::open(bus.address());
        ASSERT_NE(connection, nullptr);
        // The fake is filled before the store starts, so the first read finds the whole laptop.
        store = NetworkManagerStore::start(connection);
        store->setNotificationKeys({}, {".*"});
        store->setChangeHandler([this](const std::vector<std::string>& keys) {
            std::lock_guard lock(mutex);
            changes.push_back(keys);
        }, nullptr);
        // Waits for the first read; its notices may already be in changes, which is why tests that
        // compare keys call takeChanges() first.
        store->flush();
    }
    void TearDown() override {
        // The handler uses mutex and changes, which are declared after store and would be
        // destroyed before it. Releasing the store here keeps that order from mattering.
        store.reset();
        connection.reset();
    }

    NetworkServicesDictionary snapshot() const {
        return NetworkServicesDictionary::build(*store, kLocationAuthorized, false);
    }
    // Waits until everything NetworkManager announced so far has been read: its
    // signals come before the answer to a later call.
    void settle() {
        // A failed assertion returns from settle() alone; the calling test goes on.
        ASSERT_TRUE(connection->getProperty(testing::kNmService, testing::kNmPath, testing::kNmManager, "Version"));
        store->flush();  // the signal handlers
        store->flush();  // the reads they queued
    }
    std::vector<std::vector<std::string>> takeChanges() {
        std::lock_guard lock(mutex);
        // Leaves the list empty, so each call gives the keys since the one before.
        return std::exchange(changes, {});
    }

    testing::PrivateBus bus;
    std::unique_ptr<FakeNetworkManager> nm;
    std::unique_ptr<FakeLaptop> laptop;
    std::shared_ptr<dbus::Connection> connection;
    std::shared_ptr<NetworkManagerStore> store;
    std::mutex mutex;
    std::vector<std::vector<std::string>> changes;
};

TEST_F(NetworkManagerStoreTest, ReadsThePrimaryConnectionTheNetworkNameAndTheCost) {
    const auto s = snapshot();
    EXPECT_EQ(s.primaryService, "uuid-home");
    EXPECT_EQ(s.primaryInterface, "wlan0");
    ASSERT_EQ(s.serviceList.size(), 2u);
    const auto& wifi = *s.serviceList[0];  // the primary connection leads the order
    EXPECT_EQ(wifi.uuid, "uuid-home");
    EXPECT_EQ(wifi.type, NetworkServiceType::wifi);
    EXPECT_EQ(wifi.interface, "wlan0");
    EXPECT_EQ(wifi.displayName, "Home");
    EXPECT_EQ(wifi.ssid, FakeLaptop::kHomeSsid);
    EXPECT_EQ(wifi.bssid(), (Bytes{0x88, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_TRUE(wifi.active);
    // Metered is a definite no for wlan0 and a guessed no for eth0; both read as not expensive.
    EXPECT_FALSE(wifi.expensive);
    EXPECT_EQ(s.primaryNetworkService, s.serviceList[0]);
    const auto& wired = *s.serviceList[1];
    EXPECT_EQ(wired.uuid, "uuid-wired");
    EXPECT_EQ(wired.type, NetworkServiceType::ethernet);
    EXPECT_EQ(wired.interface, "eth0");
    EXPECT_FALSE(wired.expensive);
    // The fake's 88:11:22:33:44:55 comes out of the store without its colons.
    EXPECT_EQ(store->wifiInterface("wlan0")->bssid, "881122334455");
}

TEST_F(NetworkManagerStoreTest, SeesAMeteredFlipAndAnSsidRoam) {
    takeChanges();
    // A guessed yes counts as metered, and it touches only the Link key.
    nm->set(laptop->wifi, kNmDevice, "Metered", std::uint32_t{FakeNetworkManager::kMeteredGuessYes});
    settle();
    EXPECT_EQ(takeChanges(), (std::vector<std::vector<std::string>>{{"State:/Network/Interface/wlan0/Link"}}));
    auto s = snapshot();
    EXPECT_TRUE(s.primaryServiceIsExpensive);
    EXPECT_EQ(s.expensiveInterfaces, std::set<std::string>{"wlan0"});

    const auto cafe = nm->addAccessPoint("Cafe", "8A:00:00:00:00:01");  // a phone's hotspot
    // The access point exists before the device refers to it, so it can be read as soon as the
    // signal arrives. In 8A the bit 0x02 is set, which marks a locally administered address; 88
    // has it clear.
    nm->set(laptop->wifi, kNmWireless, "ActiveAccessPoint", ObjectPath{cafe});
    settle();
    EXPECT_EQ(takeChanges(), (std::vector<std::vector<std::string>>{{"State:/Network/Interface/wlan0/AirPort"}}));
    s = snapshot();
    EXPECT_EQ(s.primaryNetworkService->ssid, "Cafe");
    EXPECT_TRUE(s.primaryNetworkService->locallyAdministered);

    // The new access point is watched as well: its name changing is seen.
    nm->set(cafe, kNmAccessPoint, "Ssid", std::vector<std::uint8_t>{'C', 'a', 'f', 'e', '2'});
    settle();
    EXPECT_EQ(snapshot().primaryNetworkService->ssid, "Cafe2");
    // The one it left is not any more.
    const int reads = store->readCount();
    nm->set(laptop->homeAp, kNmAccessPoint, "Ssid", std::vector<std::uint8_t>{'X'});
    settle();
    EXPECT_EQ(store->readCount(), reads);
}

TEST_F(NetworkManagerStoreTest, UnreadPropertiesAndObjectsChangeNothing) {
    takeChanges();
    const int reads = store->readCount();
    nm->set(laptop->homeAp, kNmAccessPoint, "Strength", std::uint8_t{20});
    nm->set(laptop->wifi, kNmWireless, "Bitrate", std::uint32_t{6000});
    nm->set(laptop->ethernet, kNmDevice, "Driver", std::string("other"));
    // No active connection uses eth1, so even its Metered property goes unread.
    const auto idle = nm->addDevice("eth1", FakeNetworkManager::kEthernet, FakeNetworkManager::kDisconnected,
                                    FakeNetworkManager::kMeteredNo);
    nm->set(idle, kNmDevice, "Metered", std::uint32_t{FakeNetworkManager::kMeteredYes});
    settle();
    EXPECT_EQ(store->readCount(), reads);
    // A read property whose value comes back the same reads again and tells of nothing.
    nm->set(laptop->wifi, kNmDevice, "State", std::uint32_t{FakeNetworkManager::kActivated});
    settle();
    EXPECT_EQ(store->readCount(), reads + 1);
    EXPECT_TRUE(takeChanges().empty());
}

TEST_F(NetworkManagerStoreTest, AVpnIsAnIpsecServiceAndLeavesTheIdentityAlone) {
    const auto before = snapshot();
    const auto wg = nm->addDevice("wg0", FakeNetworkManager::kWireGuard, FakeNetworkManager::kActivated,
                                  FakeNetworkManager::kMeteredNo);
    const auto tunnel = nm->addActiveConnection("uuid-wg", "Office", "wireguard", {wg});
    const auto bridge = nm->addDevice("docker0", FakeNetworkManager::kEthernet, FakeNetworkManager::kActivated,
                                      FakeNetworkManager::kMeteredNo);
    const auto containers = nm->addActiveConnection("uuid-docker", "docker0", "bridge", {bridge});
    // Four connections are listed with the VPN last but primary; three services remain, the VPN
    // leading.
    nm->setActiveConnections({containers, laptop->wired, laptop->wireless, tunnel}, tunnel);
    settle();
    auto during = snapshot();
    EXPECT_EQ(during.primaryService, "uuid-wg");
    EXPECT_EQ(during.primaryInterface, "wg0");
    ASSERT_EQ(during.serviceList.size(), 3u);  // the bridge is no network of its own
    EXPECT_EQ(during.serviceList[0]->type, NetworkServiceType::ipsec);
    EXPECT_EQ(during.serviceList[0]->interface, "wg0");
    EXPECT_NE(during.digest(), before.digest());

    // Over a plugin VPN on the Wi-Fi device, the Wi-Fi connection follows the VPN in the order.
    const auto plugin = nm->addActiveConnection("uuid-vpn", "Work", "vpn", {laptop->wifi}, true);
    nm->setActiveConnections({laptop->wired, laptop->wireless, plugin}, plugin);
    settle();
    during = snapshot();
    ASSERT_GE(during.serviceList.size(), 2u);
    EXPECT_EQ(during.serviceList[0]->uuid, "uuid-vpn");
    EXPECT_EQ(during.serviceList[1]->uuid, "uuid-home");
    // The VPN is the primary service here, yet the hash still comes from the Wi-Fi network under
    // it.
    EXPECT_EQ(during.hashString(), before.hashString());

    nm->setActiveConnections({laptop->wired, laptop->wireless}, laptop->wireless);
    settle();
    // Going back restores the very same digest, so it depends on the present contents and not on
    // the way there.
    EXPECT_EQ(snapshot().digest(), before.digest());
}

TEST_F(NetworkManagerStoreTest, ANetworkManagerThatGoesAwayEmptiesTheStore) {
    takeChanges();
    nm.reset();
    laptop.reset();
    // settle() cannot be used, since nobody is left to answer its call; the test polls instead.
    ASSERT_TRUE(testing::eventually([&] { return snapshot().serviceList.empty(); }));
    store->flush();  // the contents are replaced before the handler hears of it
    EXPECT_FALSE(snapshot().primaryService);
    EXPECT_FALSE(takeChanges().empty());
}

// Uses no fixture, so it also runs where dbus-daemon is missing. Without a connection start()
// still returns a store, which answers lookups as if nothing were set.
TEST(NetworkManagerStore, WithoutABusTheStoreIsEmpty) {
    auto store = NetworkManagerStore::start(nullptr);
    EXPECT_EQ(store->copyValue("State:/Network/Global/IPv4"), std::nullopt);
    EXPECT_TRUE(NetworkServicesDictionary::build(*store, kLocationAuthorized, false).serviceList.empty());
}

}  // namespace
}  // namespace kestovar
