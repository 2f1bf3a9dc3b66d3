/*
 * Runs the network observer against a fake NetworkManager on a private D-Bus daemon, so that a
 * property change travels the whole path from bus signal through the store to a published
 * snapshot. The first test hands the observer a store it built itself and can therefore wait for
 * exact snapshot counts. The second lets the observer build its system environment and can only
 * poll for a result. Both skip when no bus daemon can be started.
 */
#include <gtest/gtest.h>

#include "app/network/SystemConfigurationObserver.h"
#include "platform/netenv/NetworkManagerStore.h"
#include "tests/app/network/ObserverTestSupport.h"
#include "tests/platform/netenv/FakeNetworkManager.h"

namespace kestovar {
namespace {

using testing::FakeLaptop;
using testing::FakeNetworkManager;
using testing::ObjectPath;

// Registered during static initialization, before the tests run; googletest owns the environment
// from then on.
const auto* const kFolders = ::testing::AddGlobalTestEnvironment(new testing::TempFoldersEnvironment);

TEST(ObserverOnNetworkManager, PublishesARoamAndAMeteredFlipAndNothingForUnrelatedChanges) {
    testing::PrivateBus bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon is not available";
    FakeNetworkManager nm(bus);
    ASSERT_TRUE(nm.ok());
    FakeLaptop laptop(nm);
    auto connection = dbus::Connection::open(bus.address());
    ASSERT_NE(connection, nullptr);
    auto store = NetworkManagerStore::start(connection);

    testing::ObserverHarness harness;
    SystemConfigurationObserver::Environment environment;
    environment.store = store;
    harness.start(environment);
    // Until NetworkManager's changes have been read, told of and published.
    auto settle = [&] {
        // A round trip on the store's own connection: D-Bus keeps one sender's messages in order,
        // so signals sent ahead of the reply have arrived once it returns. The store is flushed
        // next and the observer's queue last, because each feeds the one after it.
        ASSERT_TRUE(connection->getProperty(testing::kNmService, testing::kNmPath, testing::kNmManager, "Version"));
        store->flush();
        store->flush();
        harness.settle();
    };
    settle();
    // The first update waits for the manual clock, so settling alone publishes nothing.
    harness.advance(0.5);
    ASSERT_EQ(harness.published().size(), 1u);
    auto first = harness.published()[0];
    EXPECT_EQ(first.primaryService, "uuid-home");
    EXPECT_EQ(first.primaryInterface, "wlan0");
    EXPECT_EQ(first.primaryNetworkService->ssid, FakeLaptop::kHomeSsid);
    EXPECT_FALSE(first.primaryServiceIsExpensive);

    nm.set(laptop.homeAp, testing::kNmAccessPoint, "Strength", std::uint8_t{10});
    nm.set(laptop.ethernet, testing::kNmDevice, "Driver", std::string("e1000e"));
    settle();
    EXPECT_EQ(harness.published().size(), 1u);

    // Only the cost changes here and hashString stays equal, so the decision to publish must rest
    // on more than that hash.
    nm.set(laptop.wifi, testing::kNmDevice, "Metered", std::uint32_t{FakeNetworkManager::kMeteredYes});
    settle();
    ASSERT_EQ(harness.published().size(), 2u);
    EXPECT_TRUE(harness.published()[1].primaryServiceIsExpensive);
    EXPECT_EQ(harness.published()[1].expensiveInterfaces, std::set<std::string>{"wlan0"});
    EXPECT_EQ(harness.published()[1].hashString(), first.hashString());  // the same network, now metered

    const auto office = nm.addAccessPoint("Office", "88:00:00:00:00:02");
    nm.set(laptop.wifi, testing::kNmWireless, "ActiveAccessPoint", ObjectPath{office});
    settle();
    ASSERT_EQ(harness.published().size(), 3u);
    EXPECT_EQ(harness.published()[2].primaryNetworkService->ssid, "Office");
    EXPECT_NE(harness.published()[2].hashString(), first.hashString());

    // The access point roamed to is now the active one, and its signal strength must not publish
    // either.
    nm.set(office, testing::kNmAccessPoint, "Strength", std::uint8_t{90});
    settle();
    EXPECT_EQ(harness.published().size(), 3u);
}

TEST(ObserverOnNetworkManager, TheSystemEnvironmentReadsNetworkManagerOnTheSystemBus) {
    testing::PrivateBus bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon is not available";
    FakeNetworkManager nm(bus);
    ASSERT_TRUE(nm.ok());
    FakeLaptop laptop(nm);
    // Must be in place before the system environment is made below, so that the system bus
    // resolves to the private one.
    testing::ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());
    testing::ObserverHarness harness;
    harness.start(SystemConfigurationObserver::Environment::system());
    // The store's connection is out of reach here, so the test repeats a forced update until
    // NetworkManager's state has been read.
    ASSERT_TRUE(testing::eventually([&] {
        harness.advance(0.5);
        harness.onMain([&] { harness.observer().updateNow(); });
        return !harness.published().empty();
    }));
    EXPECT_EQ(harness.published().back().primaryNetworkService->ssid, FakeLaptop::kHomeSsid);
}

}  // namespace
}  // namespace kestovar
