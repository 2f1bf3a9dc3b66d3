// What the end of a connection does to filtering, identifiers across restarts,
// and the operations that go to the tree, with clients on real sockets.
#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "extension/model/ExtensionModelTypes.h"
#include "messaging/coder/DomainListArchive.h"
#include "messaging/coder/XPCDecoder.h"
#include "messaging/coder/XPCEncoder.h"
#include "messaging/status/FilterExtensionProtocol.h"
#include "platform/xpcconnection/Connection.h"
#include "messaging/lowlevel/LLXPCListenerEndpoint.h"
#include "tests/extension/service/ServiceTestSupport.h"

namespace kestovar::test {
namespace {

namespace fp = filter_protocol;

// The number fills the last twelve digits, padded with zeros: listId(42) ends in 000000000042. The
// text takes 36 characters and the terminator, so it fits the buffer, and equal numbers give equal
// identifiers.
UUID listId(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
    return *UUID::fromString(text);
}

XPCObject listArchive(int n, std::set<std::string> domains) {
    return archiveDomainList(DomainList(listId(n), "list", std::move(domains)));
}

// Rule identifiers start at 1000, so blockRule(1) gets listId(1001) and cannot be mistaken for the
// domain list listId(1) used beside it.
std::shared_ptr<Rule> blockRule(int n) {
    return std::make_shared<Rule>(listId(1000 + n), RuleVerdict::block, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, FlowProto::any, FlowDirection::any, FlowTrafficClass::any,
                                  std::nullopt, 0);
}

class ConnectionLifecycleTest : public ServiceTest {
protected:
    // The tree's domain lists and parked rule sets, read on the model queue.
    std::map<UUID, std::set<std::string>> domainLists() {
        std::map<UUID, std::set<std::string>> lists;
        // The tree is copied on its own queue and compared later on the test's thread. sync
        // returns after the lambda has run, which is why it may fill a local variable by
        // reference.
        engine->modelQueue()->sync([&] {
            for (const auto& [identifier, list] : engine->model().domainListMap) lists[identifier] = list->domains;
        });
        return lists;
    }
    std::size_t parkedRuleSets() {
        return engine->modelQueue()->syncResult([&] { return engine->model().parkedRules.size(); });
    }
    // Sends a one-way call and waits until the tree has done its work.
    void sendAndSettle(ServiceClient& client, std::string_view method, const XPCObject& argument) {
        // The order matters. The one-way call gives no sign of its end, so a call with a reply
        // follows on the same connection and is answered after it; only then is the work that the
        // first call put on the model queue certain to be there for the drain. A failed ASSERT
        // leaves this helper, not the test that called it.
        client.send(method, argument);
        ASSERT_TRUE(client.reply(fp::kGetInfo));
        drainModelQueue();
    }
};

// Two clients are connected so that both kinds of closing are seen: the first leaves another
// connection behind and must change nothing, the second is the last and must clear the tree and
// switch filtering off.
TEST_F(ConnectionLifecycleTest, LastInvalidationDropsRulesAndListsAndDisablesFiltering) {
    start();
    auto& application = connectAndGreet();
    auto& other = connectAndGreet();
    ASSERT_TRUE(application.reply(fp::kSetFilter, XPCObject::boolean(true)));
    sendAndSettle(application, fp::kUpdateDomainList, listArchive(1, {"example.org"}));
    // The rule set names a bundle that is not running, so it is parked instead of attached. That
    // gives the test a rule whose removal can be counted.
    engine->modelQueue()->sync([&] {
        engine->applyRuleSet({{"local.example.NotRunning", {RuleTransport(listId(1), blockRule(1))}}});
    });
    ASSERT_EQ(parkedRuleSets(), 1u);
    ASSERT_EQ(domainLists().size(), 1u);

    disconnect(other, "Active connections remaining: 1, filter not disabled");
    EXPECT_TRUE(engine->enabled.load());
    EXPECT_EQ(parkedRuleSets(), 1u);

    // Counted after the first disconnect, so the one extra evaluation expected below belongs to
    // the last closing alone.
    const auto before = reevaluations();
    disconnect(application, "Filter stopped");
    EXPECT_TRUE(capture.contains("XPC Listener", "Last connection closed, removing all rules and stopping filter"));
    // The two flags must be off as soon as the stop is logged, so they are checked before the
    // drain. The rules and lists are checked after it, since their removal may still wait on the
    // model queue.
    EXPECT_FALSE(engine->enabled.load());
    EXPECT_FALSE(engine->model().filtered.load());
    drainModelQueue();
    EXPECT_EQ(parkedRuleSets(), 0u);
    EXPECT_TRUE(domainLists().empty());
    EXPECT_EQ(reevaluations(), before + 1);  // filtering was on

    // A new connection is answered; filtering stays off until it is asked for again.
    auto& next = connect();
    auto info = next.reply(fp::kGetInfo);
    ASSERT_TRUE(info);
    // The two closed connections had 1 and 2. Identifiers are not handed out again, while the
    // count of active endpoints starts over at 1.
    EXPECT_EQ(info->get(fp::kIdentifierKey)->int64Value(), 3);
    EXPECT_EQ(info->get(fp::kActiveEndpointsKey)->int64Value(), 1);
    EXPECT_FALSE(engine->enabled.load());
    auto enabled = next.reply(fp::kSetFilter, XPCObject::boolean(true));
    ASSERT_TRUE(enabled);
    EXPECT_TRUE(enabled->boolValue());
}

// Filtering is not switched on here, so its stop changes nothing for live flows and the count
// stays equal; with filtering on, the same stop adds one. The drain comes first so that a queued
// evaluation would be noticed.
TEST_F(ConnectionLifecycleTest, LastInvalidationWithFilteringOffDoesNotReevaluateTwice) {
    start();
    auto& client = connectAndGreet();
    const auto before = reevaluations();
    disconnect(client, "Filter stopped");
    drainModelQueue();
    EXPECT_EQ(reevaluations(), before);
}

TEST_F(ConnectionLifecycleTest, InterruptionRemovesTheEndpointButNeverDisablesFiltering) {
    start();
    auto& client = connectAndGreet();
    ASSERT_TRUE(client.reply(fp::kSetFilter, XPCObject::boolean(true)));
    sendAndSettle(client, fp::kUpdateDomainList, listArchive(2, {"example.com"}));
    auto endpoints = listener->activeEndpoints();
    ASSERT_EQ(endpoints.size(), 1u);

    // The handler is called directly, while the client's socket is still open. The active count
    // falls to 0 just as with a last invalidation, yet the flags and the domain list must survive.
    listener->connectionInterrupted(endpoints.front(), "the described connection");
    EXPECT_EQ(listener->activeEndpointCount(), 0);
    EXPECT_TRUE(capture.contains("XPC Listener", "Removing connection endpoint 1 from active list"));
    EXPECT_TRUE(capture.contains("XPC Listener", "Connection interrupted: the described connection"));
    EXPECT_FALSE(capture.contains("Last connection closed"));
    EXPECT_TRUE(engine->enabled.load());
    EXPECT_TRUE(engine->model().filtered.load());
    EXPECT_EQ(domainLists().size(), 1u);

    // An endpoint already gone: logged, the list untouched.
    auto& other = connectAndGreet();
    std::weak_ptr<XPCConnectionEndpoint> gone;
    {
        // The block ends the life of the only owner, so the weak pointer has expired by the time
        // it is passed on.
        auto temporary = std::make_shared<XPCConnectionEndpoint>(XPCConnectionEndpoint::Parts{});
        gone = temporary;
    }
    listener->connectionInterrupted(gone, "whatever");
    EXPECT_TRUE(capture.contains("XPC Listener", "Cannot get strong reference to endpoint"));
    auto info = other.reply(fp::kGetInfo);
    ASSERT_TRUE(info);
    // Only the second client is counted: the first one's endpoint was taken off the list by the
    // interruption, and the expired one removed nothing.
    EXPECT_EQ(info->get(fp::kActiveEndpointsKey)->int64Value(), 1);
}

TEST_F(ConnectionLifecycleTest, IdentifiersKeepGrowingAcrossStopAndStart) {
    start();
    auto& first = connectAndGreet();
    // Stopping empties the active list but does not close accepted connections. The first client
    // therefore still gets its identifier 1, together with an active count of 0.
    listener->stop();
    EXPECT_TRUE(capture.contains("XPC Listener", "Stopping all active endpoints"));
    EXPECT_TRUE(capture.contains("XPC Listener", "XPC listener for " + serviceName + " stopped"));
    // Connections accepted before the stop stay open and keep being served.
    auto info = first.reply(fp::kGetInfo);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->get(fp::kIdentifierKey)->int64Value(), 1);
    EXPECT_EQ(info->get(fp::kActiveEndpointsKey)->int64Value(), 0);

    start();
    auto& second = connect();
    info = second.reply(fp::kGetInfo);
    ASSERT_TRUE(info);
    // The counter survives the restart, so the next client is 2. The first client is still
    // connected but is not put back on the list, which leaves one active endpoint.
    EXPECT_EQ(info->get(fp::kIdentifierKey)->int64Value(), 2);
    EXPECT_EQ(info->get(fp::kActiveEndpointsKey)->int64Value(), 1);
}

TEST_F(ConnectionLifecycleTest, WithoutAnEngineConnectionsAreRefused) {
    // The listener starts without an engine and refuses each client as it connects. The test uses
    // call rather than reply because reply turns every error into an empty optional and would hide
    // which kind came back.
    listener->start(nullptr, settings());
    auto& client = connect();
    auto answer = client.call(fp::kGetInfo);
    EXPECT_TRUE(std::holds_alternative<xpc::ServiceError>(answer));
    EXPECT_TRUE(capture.contains("XPC Listener", "No filter engine set at connection time, rejecting…"));
}

TEST_F(ConnectionLifecycleTest, DomainListOperationsReachTheTree) {
    start();
    auto& client = connectAndGreet();
    using Lists = std::map<UUID, std::set<std::string>>;
    // Each step works on the tree the previous one left, and expected is the whole map after it,
    // so a step that touched another list would show too. The order of the steps is therefore part
    // of the test.
    struct Step {
        const char* name;
        std::string_view method;
        XPCObject argument;
        Lists expected;
    };
    // An update with a known identifier replaces the set instead of adding to it: list 1 goes from
    // a.example to c.example and d.example. An argument that is no archive and the unknown
    // identifier 9 both leave the map as it was.
    const Step steps[] = {
        {"enter", fp::kUpdateDomainList, listArchive(1, {"a.example"}), {{listId(1), {"a.example"}}}},
        {"enter another", fp::kUpdateDomainList, listArchive(2, {"b.example"}),
         {{listId(1), {"a.example"}}, {listId(2), {"b.example"}}}},
        {"replace domains", fp::kUpdateDomainList, listArchive(1, {"c.example", "d.example"}),
         {{listId(1), {"c.example", "d.example"}}, {listId(2), {"b.example"}}}},
        {"not an archive", fp::kUpdateDomainList, XPCObject::dictionary(),
         {{listId(1), {"c.example", "d.example"}}, {listId(2), {"b.example"}}}},
        {"delete one", fp::kDeleteDomainListWithId, XPCObject::uuid(listId(2)), {{listId(1), {"c.example", "d.example"}}}},
        {"delete unknown", fp::kDeleteDomainListWithId, XPCObject::uuid(listId(9)), {{listId(1), {"c.example", "d.example"}}}},
        {"delete all", fp::kDeleteAllDomainLists, XPCObject::null(), {}},
    };
    for (const auto& step : steps) {
        sendAndSettle(client, step.method, step.argument);
        EXPECT_EQ(domainLists(), step.expected) << step.name;
    }
    EXPECT_TRUE(capture.contains("XPCConnectionEndpoint", "sent a domain list that does not decode"));
}

TEST_F(ConnectionLifecycleTest, DnsCacheRepliesWithEveryEntry) {
    start();
    auto& client = connectAndGreet();
    // The name is stored with its final dot and comes back without it. The reply is keyed by
    // address, with the name as the value.
    dnsCache.store("example.org.", *IPAddress::fromString("192.0.2.1"));
    dnsCache.store("v6.example.org", *IPAddress::fromString("2001:db8::1"));
    auto reply = client.reply(fp::kGetDNSCache);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->count(), 2u);
    EXPECT_EQ(reply->get("192.0.2.1")->stringValue(), "example.org");
    EXPECT_EQ(reply->get("2001:db8::1")->stringValue(), "v6.example.org");
}

TEST_F(ConnectionLifecycleTest, DnsCacheReplyIsWholeWhileTheCacheChanges) {
    start();
    auto& client = connectAndGreet();
    std::atomic<bool> writing{true};
    // Each round stores the same 50 pairs, host0.example to host49.example with the matching last
    // octet, so the cache is written to constantly while no correct pair changes. The flag is read
    // between rounds.
    std::thread writer([&] {
        for (int round = 0; writing; ++round)
            for (int i = 0; i < 50; ++i)
                dnsCache.store("host" + std::to_string(i) + ".example",
                               *IPAddress::fromString("198.51.100." + std::to_string(i)));
    });
    for (int i = 0; i < 20; ++i) {
        // The number of entries is not checked, because an early reply may come before the first
        // round has filled the cache.
        auto reply = client.reply(fp::kGetDNSCache);
        ASSERT_TRUE(reply);
        // Every address keeps its one name, so a torn copy would show as a wrong pair.
        for (const auto& entry : reply->entries()) {
            const auto last = entry.first.substr(entry.first.rfind('.') + 1);
            EXPECT_EQ(entry.second.stringValue(), "host" + last + ".example");
        }
    }
    // The flag must be cleared before the join, or the writer's loop would not end.
    writing = false;
    writer.join();
}

TEST_F(ConnectionLifecycleTest, ModelDumpIsTheTreesDump) {
    start();
    auto& client = connectAndGreet();
    auto reply = client.reply(fp::kGetModelDump);
    ASSERT_TRUE(reply);
    std::string expected;
    // The reference is made on the model queue, where the tree may be read. The check that it is
    // not empty keeps two empty dumps from passing as equal.
    engine->modelQueue()->sync([&] { engine->modelDump([&](std::string dump) { expected = std::move(dump); }); });
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(reply->stringValue(), expected);
}

TEST_F(ConnectionLifecycleTest, FullRefreshReachesTheModelSyncPeer) {
    installExtensionModelFactory();
    start();
    auto& client = connectAndGreet();
    auto granted = client.reply(fp::kGetModelSyncConnectionEndpoint);
    // A refused endpoint is also a successful reply, carrying a null object, so both have to be
    // checked.
    ASSERT_TRUE(granted && !granted->isNull());
    auto endpoint = LLXPCListenerEndpoint::fromArchive(*granted);
    ASSERT_TRUE(endpoint);

    // The event handler runs outside the test's thread, so the mutex guards kinds on both sides.
    // Both are declared before the connection and so outlive it.
    std::mutex mutex;
    std::vector<XPCPayload::Kind> kinds;
    auto peer = xpc::Connection::makeFromEndpoint(endpoint->endpoint());
    peer->setEventHandler([&](const xpc::Event& event) {
        if (!event.isMessage()) return;
        auto update = XPCDecoder::decode<SerializedUpdate>(event.message());
        std::lock_guard lock(mutex);
        kinds.push_back(update.payload().kind());
    });
    peer->resume();
    // The listener learns of a peer when it first speaks. The ping and the wait make sure the
    // refresh below finds a current peer.
    peer->sendMessage(XPCEncoder::encode(SerializedUpdate(SerializedUpdate::UpdateType::update, XPCPayload::ping())));
    ASSERT_TRUE(eventually([&] { return modelSync->currentPeer() != nullptr; }));

    client.send(fp::kRequestFullModelRefresh);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return !kinds.empty() && kinds.back() == XPCPayload::Kind::completed;
    }));
    std::lock_guard lock(mutex);
    // A whole refresh starts with an empty update, brings the bundles and ends with completed.
    // Waiting for completed as the last kind means the sequence is there in full when it is
    // examined.
    EXPECT_EQ(kinds.front(), XPCPayload::Kind::empty);
    EXPECT_NE(std::ranges::find(kinds, XPCPayload::Kind::appBundle), kinds.end());
    peer->cancel();
}

}  // namespace
}  // namespace kestovar::test
