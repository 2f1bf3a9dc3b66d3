/*
 * Checks the in-memory store that the snapshot tests build on: typed lookups, which keys count as
 * watched, and when the change handler is called and with what. The handlers collect each call as
 * one list of keys, so the tests see how changes are grouped as well as which keys changed.
 */
#include "platform/netenv/InMemoryDynamicStore.h"

#include <gtest/gtest.h>

#include "platform/dispatch/DispatchQueue.h"

namespace kestovar {
namespace {

// The handler captures this, so a Recorder has to outlive the store's use of it. The mutex covers
// handlers that run on a queue's thread.
struct Recorder {
    std::mutex mutex;
    std::vector<std::vector<std::string>> calls;
    DynamicStore::ChangeHandler handler() {
        return [this](const std::vector<std::string>& keys) {
            std::lock_guard lock(mutex);
            calls.push_back(keys);
        };
    }
};

TEST(InMemoryDynamicStore, AnswersLookupsAndTypedEntries) {
    InMemoryDynamicStore store;
    store.setValue("K", {{"text", std::string("a")}, {"list", std::vector<std::string>{"x"}},
                         {"int", std::int64_t{0}}, {"flag", true}, {"bytes", StoreBytes{1}}});
    auto value = store.copyValue("K");
    ASSERT_TRUE(value);
    EXPECT_EQ(*textEntry(*value, "text"), "a");
    // A wrong type reads like a missing entry. Flags are looser: the integer 0 counts as false,
    // while text gives no answer.
    EXPECT_EQ(textEntry(*value, "int"), nullptr);
    EXPECT_EQ(*textListEntry(*value, "list"), std::vector<std::string>{"x"});
    EXPECT_EQ(*bytesEntry(*value, "bytes"), StoreBytes{1});
    EXPECT_EQ(flagEntry(*value, "int"), false);
    EXPECT_EQ(flagEntry(*value, "flag"), true);
    EXPECT_EQ(flagEntry(*value, "text"), std::nullopt);
    EXPECT_EQ(store.copyValue("missing"), std::nullopt);
    store.setWiFiInterface("wlan0", WiFiInterfaceInfo{"Home", std::nullopt});
    EXPECT_EQ(store.wifiInterface("wlan0")->ssid, "Home");
    EXPECT_EQ(store.wifiInterface("wlan1"), std::nullopt);
}

TEST(InMemoryDynamicStore, TellsOfWatchedKeysAndPatternsOnly) {
    InMemoryDynamicStore store;
    Recorder recorder;
    // Without a queue the calls are compared at the end with no flush, so the handler is expected
    // to have run when each change returns.
    store.setChangeHandler(recorder.handler(), nullptr);
    store.setNotificationKeys({"State:/Network/Global/IPv4"}, {"State:/Network/Interface/.*/Link"});
    EXPECT_TRUE(store.isWatched("State:/Network/Interface/en0/Link"));
    EXPECT_FALSE(store.isWatched("State:/Network/Interface/en0/Link/More"));  // whole keys only
    EXPECT_FALSE(store.isWatched("Prefix State:/Network/Global/IPv4"));

    store.setValue("State:/Network/Global/IPv4", {{"PrimaryService", std::string("A")}});
    store.setValue("State:/Network/Global/IPv4", {{"PrimaryService", std::string("A")}});  // unchanged
    store.setValue("State:/Network/Interface/en0/Link", {{"Active", true}});
    store.setValue("State:/Network/Other", {{"X", true}});
    store.removeValue("State:/Network/Interface/en0/Link");
    store.removeValue("State:/Network/Interface/en0/Link");  // already gone
    std::vector<std::vector<std::string>> expected = {
        {"State:/Network/Global/IPv4"}, {"State:/Network/Interface/en0/Link"}, {"State:/Network/Interface/en0/Link"}};
    EXPECT_EQ(recorder.calls, expected);
}

TEST(InMemoryDynamicStore, ReplacingEverythingTellsOfTheDifferencesOnTheQueue) {
    InMemoryDynamicStore store;
    store.setNotificationKeys({}, {"K.*"});
    // Filled before a handler is set, so these three additions are not recorded.
    store.replaceAll({{"K1", {{"a", true}}}, {"K2", {{"a", true}}}, {"K3", {{"a", true}}}}, {});
    auto queue = DispatchQueue::make("local.test.StoreChanges");
    Recorder recorder;
    bool onQueue = true;
    store.setChangeHandler([&](const std::vector<std::string>& keys) {
        onQueue = onQueue && queue->isCurrent();
        recorder.handler()(keys);
    }, queue);
    // K1 stays equal, K2 changes, K3 goes, K4 is new and Other matches no pattern, so one call
    // with K2, K3 and K4 is expected.
    store.replaceAll({{"K1", {{"a", true}}}, {"K2", {{"a", false}}}, {"K4", {{"a", true}}}, {"Other", {}}}, {});
    store.replaceAll(store.contents(), {{"wlan0", WiFiInterfaceInfo{}}});  // nothing differs
    // The flush lets queued handlers finish before onQueue and the calls are read.
    queue->flush();
    EXPECT_TRUE(onQueue);
    EXPECT_EQ(recorder.calls, (std::vector<std::vector<std::string>>{{"K2", "K3", "K4"}}));
    EXPECT_TRUE(store.wifiInterface("wlan0"));
}

}  // namespace
}  // namespace kestovar
