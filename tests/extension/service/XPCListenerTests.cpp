// The service's connection list, identifiers, grant and last-connection rule,
// with clients on real sockets in this process.
#include <gtest/gtest.h>

#include "extension/service/XPCListener.h"
#include "messaging/lowlevel/LLXPCListenerEndpoint.h"
#include "messaging/status/FilterExtensionProtocol.h"
#include "platform/xpcconnection/Connection.h"
#include "shared/model/Rule.h"
#include "tests/extension/service/ServiceTestSupport.h"

namespace kestovar::test {
namespace {

namespace fp = filter_protocol;

// Gives -1 both when the call gets no reply and when the reply lacks the key. The counts compared
// with it are positive, so a failed call shows up as a plain mismatch.
std::int64_t infoValue(ServiceClient& client, std::string_view key) {
    auto info = client.reply(fp::kGetInfo);
    if (!info) return -1;
    auto value = info->get(key);
    return value ? value->int64Value() : -1;
}

// A failed call and a nil endpoint both come out as false. A test that must tell a refusal from a
// failed call has to look at the log as well.
bool endpointGranted(ServiceClient& client) {
    auto reply = client.reply(fp::kGetModelSyncConnectionEndpoint);
    return reply && !reply->isNull();
}

TEST_F(ServiceTest, FirstConnectionIsOneAndInfoHasExactlyTheFourKeys) {
    start();
    auto& client = connect();
    auto info = client.reply(fp::kGetInfo);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->get(fp::kShortVersionKey)->stringValue(), "1.2.3");
    EXPECT_EQ(info->get(fp::kBuildKey)->stringValue(), "456");
    // The asking connection counts itself, so a lone client reads 1 and not 0.
    EXPECT_EQ(info->get(fp::kActiveEndpointsKey)->int64Value(), 1);
    EXPECT_EQ(info->get(fp::kIdentifierKey)->int64Value(), 1);
    // Together with the four lookups above, the count rules out any further key in the answer.
    EXPECT_EQ(info->count(), 4u);
    EXPECT_TRUE(capture.contains("XPC Listener", "XPC listener for service " + serviceName + " started"));
    EXPECT_TRUE(capture.contains("XPC Listener", "Adding connection endpoint 1 to active list"));
}

TEST_F(ServiceTest, OneConnectionIsGrantedTwoAreRefusedUntilOneGoes) {
    start();
    auto& first = connectAndGreet();
    EXPECT_TRUE(endpointGranted(first));

    auto& second = connectAndGreet();
    EXPECT_EQ(infoValue(second, fp::kActiveEndpointsKey), 2);
    // Drops the lines logged so far, so that the count of 2 below covers just the two refused
    // requests that follow.
    capture.clear();
    // The connection granted a moment ago is refused too: the decision is made anew for each
    // request, from the number of connections open at that time.
    EXPECT_FALSE(endpointGranted(first));
    EXPECT_FALSE(endpointGranted(second));
    EXPECT_EQ(capture.count("Too many active connections, low-level endpoint access denied"), 2u);

    // Waiting for this line matters: a request sent before the service has dropped the first
    // connection would still find two and be refused.
    disconnect(first, "Active connections remaining: 1, filter not disabled");
    EXPECT_TRUE(endpointGranted(second));
}

TEST_F(ServiceTest, EachGrantIsANewEndpointOfTheSameListener) {
    start();
    auto& client = connectAndGreet();
    auto one = client.reply(fp::kGetModelSyncConnectionEndpoint);
    auto two = client.reply(fp::kGetModelSyncConnectionEndpoint);
    ASSERT_TRUE(one && !one->isNull());
    ASSERT_TRUE(two && !two->isNull());
    auto first = LLXPCListenerEndpoint::fromArchive(*one);
    auto second = LLXPCListenerEndpoint::fromArchive(*two);
    ASSERT_TRUE(first && second);
    // Two archives that unpacked to the same endpoint object would mean that the service hands out
    // one stored endpoint again.
    EXPECT_FALSE(first->endpoint().isSameObject(second->endpoint()));

    // Both lead to the model-sync listener: each connection becomes its current peer in turn.
    std::vector<std::shared_ptr<xpc::Connection>> peers;
    for (const auto& endpoint : {first, second}) {
        // Read anew in each round. In the second round it is the peer left by the first, so the
        // wait below ends only when the new connection has taken its place.
        const auto before = modelSync->currentPeer();
        auto connection = xpc::Connection::makeFromEndpoint(endpoint->endpoint());
        connection->setEventHandler([](const xpc::Event&) {});
        connection->resume();
        connection->sendMessage(XPCObject::dictionary());
        EXPECT_TRUE(eventually([&] {
            auto current = modelSync->currentPeer();
            return current && current != before;
        }));
        // Keeps the first connection open while the second is made, so that the change of peer
        // comes from the new connection and not from the old one closing.
        peers.push_back(connection);
    }
    for (auto& peer : peers) peer->cancel();
}

TEST_F(ServiceTest, NoEndpointWhileTheModelSyncChannelIsStopped) {
    start();
    auto& client = connectAndGreet();
    // With a single client the connection count allows a grant, so the refusal below can only come
    // from the stopped channel. TearDown calls stop() again, so it has to bear a second call.
    modelSync->stop();
    EXPECT_FALSE(endpointGranted(client));
}

TEST_F(ServiceTest, SetFilterReevaluatesOnlyOnChange) {
    start();
    auto& client = connectAndGreet();
    struct Step {
        bool argument;
        // The running total since the start of the test, not the number added by this step: false,
        // true, true, false give 0, 1, 1, 2.
        std::size_t reevaluations;
    };
    // Off is the value at start: no re-evaluation; each change re-evaluates once.
    for (auto [argument, expected] : {Step{false, 0}, Step{true, 1}, Step{true, 1}, Step{false, 2}}) {
        auto reply = client.reply(fp::kSetFilter, XPCObject::boolean(argument));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->boolValue(), argument);
        EXPECT_EQ(engine->enabled.load(), argument);
        EXPECT_EQ(engine->model().filtered.load(), argument);
        // The re-evaluation is queued on the model queue and may still be waiting when the reply
        // arrives, so the queue is emptied before the lines are counted.
        drainModelQueue();
        EXPECT_EQ(reevaluations(), expected) << "after setFilter " << argument;
    }
}

TEST_F(ServiceTest, FullLockdownOption) {
    start();
    auto& client = connectAndGreet();
    // Without a value the dictionary stays empty; with another key it holds an entry that the
    // service has to pass over.
    auto options = [](std::optional<XPCObject> value, std::string_view key = fp::kFullLockdownOption) {
        XPCObject dictionary = XPCObject::dictionary();
        if (value) dictionary.set(key, *value);
        return dictionary;
    };
    struct Case {
        const char* name;
        XPCObject options;
        bool lockdown;
        bool reevaluates;
        const char* logged;  // the lockdown line, or none
    };
    // The order of the rows matters, as each starts from the state the one before it left.
    // "Boolean false" turns lockdown off, the next three leave it off, and so "Boolean true" is a
    // change again and re-evaluates.
    const Case cases[] = {
        {"number one", options(XPCObject::int64(1)), true, true, "Full lockdown = ENABLED"},
        {"same again", options(XPCObject::int64(1)), true, false, "Full lockdown = ENABLED"},
        {"Boolean false", options(XPCObject::boolean(false)), false, true, "Full lockdown = DISABLED"},
        {"not a number", options(XPCObject::string("1")), false, false, nullptr},
        {"missing key", options(std::nullopt), false, false, nullptr},
        {"other key", options(XPCObject::int64(1), "Lockdown"), false, false, nullptr},
        {"Boolean true", options(XPCObject::boolean(true)), true, true, "Full lockdown = ENABLED"},
    };
    for (const auto& c : cases) {
        // The log is not cleared between rows, so each row compares with the counts taken just
        // before its call.
        const auto received = capture.count("Received options dictionary");
        const auto lockdownLines = capture.count("Full lockdown =");
        const auto logged = c.logged ? capture.count(c.logged) : 0;
        const auto before = reevaluations();
        client.send(fp::kSetOptions, c.options);
        ASSERT_TRUE(client.reply(fp::kGetInfo)) << c.name;  // the one-way call has run
        drainModelQueue();
        EXPECT_EQ(capture.count("Received options dictionary"), received + 1) << c.name;
        // Counts the part shared by the ENABLED and DISABLED lines, so a row with no expected line
        // fails if either of them appears.
        EXPECT_EQ(capture.count("Full lockdown ="), lockdownLines + (c.logged ? 1 : 0)) << c.name;
        if (c.logged) {
            EXPECT_EQ(capture.count(c.logged), logged + 1) << c.name;
        }
        EXPECT_EQ(engine->fullLockdown.load(), c.lockdown) << c.name;
        EXPECT_EQ(reevaluations(), before + (c.reevaluates ? 1 : 0)) << c.name;
    }
}

}  // namespace
}  // namespace kestovar::test
