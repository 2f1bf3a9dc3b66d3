/*
 * Runs the real client against a separate fake extension process and checks its availability
 * verdicts, connection status, requests and log lines. A test that needs an extension starts the
 * fake, waits for its ready line and only then creates the client through the fixture. What the
 * client publishes on the main queue shows up only while the test pumps that queue, so most
 * expectations sit behind a pump with a predicate. Tests meet the fake from two sides: through the
 * client's completions, and through the line the fake prints for a call it receives. Settings and
 * logs are shared state, which the fixture resets or captures around each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "messaging/client/ContentFilterClient.h"
#include "platform/log/Log.h"
#include "shared/settings/Keys.h"
#include "tests/messaging/client/ClientTestSupport.h"

namespace kestovar {
namespace {

using Availability = ContentFilterClient::Availability;
using Status = XPCConnection::Status;
using test::FakeExtensionProcess;
using test::pumpMainUntil;

// Holds at most one client at a time. Tests that replace the client or the fake do so themselves;
// the fixture only settles the client that is left at the end.
class ContentFilterClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the keys are touched: the first call points XDG_CONFIG_HOME at a temporary
        // folder, so the removals act there and not on the user's own settings. The folder lasts
        // for the whole test binary, so values an earlier test wrote have to be removed here.
        test::privateConfigHome();
        keys::fullLockdown().remove();
        keys::simulateConnectionErrors().remove();
    }
    // The report of the ended connection reaches the main queue later, holding the client; the next
    // test's log capture must not count it, so the client is waited out.
    void TearDown() override {
        // Null when a test stopped before makeClient, for example at a failed ready() assertion.
        if (!client) return;
        client->invalidateServiceConnection();
        // The weak pointer has to be taken before the reset; it expires only once the last queued
        // block that holds the client has run and let go of it.
        std::weak_ptr<ContentFilterClient> ended = client;
        client.reset();
        EXPECT_TRUE(pumpMainUntil([&] { return ended.expired(); }));
        // Runs what is still queued on the main queue while the log capture of this test exists.
        DispatchQueue::main()->drain();
    }

    // The default build of 100 equals the fake's default build, so a plain check finds the
    // extension current. The service name is captured by value, since the client asks for it
    // through a closure. A second call drops the fixture's hold on the earlier client.
    std::shared_ptr<ContentFilterClient> makeClient(const std::string& service, std::int64_t applicationBuild = 100) {
        client = ContentFilterClient::make({[service] { return service; }, applicationBuild, DispatchQueue::main()});
        return client;
    }

    // One availability check, waited for on the main queue.
    std::optional<Availability> check(bool forceUpgrade = false) {
        // Stays empty if the pump gives up after 15 seconds, so a missing answer compares unequal
        // to each expected availability instead of hanging the test.
        std::optional<Availability> result;
        client->checkAvailability(forceUpgrade, [&](Availability a) { result = a; });
        pumpMainUntil([&] { return result.has_value(); });
        return result;
    }

    // Declared first so that it is destroyed last: the client goes first, then the log capture,
    // then this.
    xpc::test::RuntimeDirectory runtime;
    LogCapture logs;
    std::shared_ptr<ContentFilterClient> client;
};

TEST_F(ContentFilterClientTest, AvailabilityFollowsTheExtensionsVersionAndBuild) {
    struct Case {
        const char* version;
        const char* build;
        bool force;
        Availability expected;
    } cases[] = {
        {"1.0.0", "100", false, Availability::installed},  {"1.0.0", "100", true, Availability::oldVersion},
        {"1.0.0", "101", true, Availability::installed},   {"2.3", "100", false, Availability::installed},
        {"1.0.0-beta", "100", false, Availability::oldVersion}, {"abc", "100", false, Availability::oldVersion},
        {"1.0.0", "99", false, Availability::oldVersion},  {"1.0.0", "12a", false, Availability::oldVersion},
        {"1.0.0", "", false, Availability::oldVersion},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " / " + c.build + (c.force ? " forced" : ""));
        // Each case gets a name of its own (version0, version1 and so on), so no client can reach
        // the fake of another case.
        const std::string service = "local.kestovar.test.version" + std::to_string(index++);
        FakeExtensionProcess extension(service, {"--version", c.version, "--build", c.build});
        ASSERT_TRUE(extension.ready());
        makeClient(service);
        logs.clear();
        EXPECT_EQ(check(c.force), c.expected);
        if (c.expected == Availability::installed) {
            EXPECT_EQ(client->connectionStatus(), Status::running);
            // Both numbers come from the fake, which reports one active endpoint and identifier 1
            // in each info reply.
            EXPECT_TRUE(logs.contains("XPCClient", "Currently active NE endpoints: 1, Connection identifier: 1"));
        } else {
            // A rejected extension's connection is ended.
            EXPECT_TRUE(pumpMainUntil([&] { return client->connectionStatus() == Status::invalidated; }));
        }
        // Only a build that is no number leads to this log line. A bad version such as abc is
        // rejected without it, and because the two booleans are compared, an unexpected line fails
        // the test too.
        const bool unreadableBuild = std::string(c.build) == "12a" || std::string(c.build).empty();
        EXPECT_EQ(logs.contains("Unable to obtain version / build from extension. Assuming old version"), unreadableBuild);
    }
}

// No process serves this name, and the verdict must be notInstalled, which is distinct from the
// cannotConnect of an extension that is there but silent.
TEST_F(ContentFilterClientTest, NoServiceMeansNotInstalled) {
    makeClient("local.kestovar.test.absent");
    EXPECT_EQ(check(), Availability::notInstalled);
}

// Two checks run on a manual clock. At 4.9 seconds nothing has happened; at 5.0 the first check
// ends and the retry asks again; 5 more seconds end that one, and only then does the caller get
// its single cannotConnect. The clock is installed before the client exists, so the client's
// timers can follow it.
TEST_F(ContentFilterClientTest, SilentExtensionTimesOutAfterFiveSecondsAndIsRetriedOnce) {
    ScopedManualClock clock;
    FakeExtensionProcess extension("local.kestovar.test.silent", {"--no-info-reply"});
    ASSERT_TRUE(extension.ready());
    makeClient("local.kestovar.test.silent");
    std::vector<Status> statuses;
    auto statusSubscription = client->connectionStatusPublisher().sink([&](Status s) { statuses.push_back(s); });
    // The result of a check that timed out arrives on the connection's queue.
    xpc::test::Recorder<Availability> results;
    client->checkAvailabilityWithRetry(true, results.sink());

    // The clock moves only after the call has reached the fake. Waiting by prefix skips the
    // setOptions line that the client sends on connecting.
    ASSERT_EQ(extension.waitForLineStartingWith("call getInfo:"), std::optional<std::string>("call getInfo:"));
    clock->advance(4.9);
    // Gives a result or retry that came too early the chance to run before the check that there is
    // none.
    DispatchQueue::main()->drain();
    EXPECT_EQ(results.size(), 0u);
    clock->advance(0.1);
    ASSERT_TRUE(pumpMainUntil([&] { return logs.contains("Checking availability, try 1"); }));
    EXPECT_TRUE(logs.contains("XPCClient", "Client not available, aborting check"));

    // A second getInfo line proves that the retry really asked again; without this wait the next
    // advance could pass before the second check is under way.
    ASSERT_EQ(extension.waitForLineStartingWith("call getInfo:"), std::optional<std::string>("call getInfo:"));
    clock->advance(5);
    ASSERT_TRUE(pumpMainUntil([&] { return results.size() >= 1; }));
    EXPECT_EQ(results.values(), std::vector<Availability>{Availability::cannotConnect});
    EXPECT_EQ(client->availabilityRetries(), 1);
    EXPECT_EQ(logs.count("Client not available, aborting check"), 2u);
    // Each ended connection is reported, the first one too although the retry's connection
    // was already made when its loss reached the main queue.
    EXPECT_TRUE(pumpMainUntil([&] { return std::count(statuses.begin(), statuses.end(), Status::invalidated) == 2; }));
    // One entry for the state before any answer, then one per ended connection. There is no
    // running entry, as no info reply ever came.
    EXPECT_EQ(statuses, (std::vector<Status>{Status::indeterminate, Status::invalidated, Status::invalidated}));
    EXPECT_EQ(logs.count("High-level XPC connection invalidated"), 2u);
}

// The counter starts at 2: the first check fails and leaves 1, the second fails and leaves 0, the
// third gives the true answer. The connection itself works all along, which is why the status is
// running after a failed check.
TEST_F(ContentFilterClientTest, SimulatedConnectionErrorsAreSpentOneCheckAtATime) {
    FakeExtensionProcess extension("local.kestovar.test.simulated");
    ASSERT_TRUE(extension.ready());
    keys::simulateConnectionErrors().write(2);
    makeClient("local.kestovar.test.simulated");
    EXPECT_EQ(check(), Availability::cannotConnect);
    EXPECT_EQ(client->connectionStatus(), Status::running);
    EXPECT_EQ(keys::simulateConnectionErrors().read(), 1);
    EXPECT_EQ(check(), Availability::cannotConnect);
    EXPECT_EQ(keys::simulateConnectionErrors().read(), 0);
    EXPECT_EQ(check(), Availability::installed);
    EXPECT_TRUE(logs.contains("Unable to connect to filter extension (Simulated failure, remaining = 0)"));
}

// Lines are read with nextLine, not by prefix, so an extra or misplaced call fails the test. With
// the setting removed the client sends true without being asked; writing false sends the options
// again, and a refresh repeats them before its own call.
TEST_F(ContentFilterClientTest, OptionsFollowFullLockdownAndPrecedeARefresh) {
    FakeExtensionProcess extension("local.kestovar.test.options");
    ASSERT_TRUE(extension.ready());
    makeClient("local.kestovar.test.options");
    EXPECT_EQ(extension.nextLine(), std::optional<std::string>("call setOptions: FullLockdown=true"));
    keys::fullLockdown().write(false);
    EXPECT_EQ(extension.nextLine(), std::optional<std::string>("call setOptions: FullLockdown=false"));
    client->requestFullModelRefresh();
    EXPECT_EQ(extension.nextLine(), std::optional<std::string>("call setOptions: FullLockdown=false"));
    EXPECT_EQ(extension.nextLine(), std::optional<std::string>("call requestFullModelRefresh"));
    EXPECT_TRUE(logs.contains("XPCClient", "Full model refresh requested"));
}

// Covers three ways for a request to end: a reply, the loss of the process while the reply is
// pending, and no service to talk to.
TEST_F(ContentFilterClientTest, EveryCallWithAReplyCompletesExactlyOnce) {
    FakeExtensionProcess extension("local.kestovar.test.calls", {"--no-info-reply"});
    ASSERT_TRUE(extension.ready());
    makeClient("local.kestovar.test.calls");

    xpc::test::Recorder<std::string> done;
    client->setFilter(true, [&](const auto& r) {
        done.add(std::holds_alternative<bool>(r) ? fmt::format("filter {}", std::get<bool>(r)) : "filter failed");
    });
    client->getDNSCache([&](const auto& r) {
        done.add(std::holds_alternative<std::map<std::string, std::string>>(r)
                     ? "dns " + std::get<0>(r).at("192.0.2.1") : "dns failed");
    });
    client->getModelDump([&](const auto& r) { done.add(std::holds_alternative<std::string>(r) ? "dump " + std::get<0>(r) : "dump failed"); });
    client->getModelSyncConnectionEndpoint([&](const auto& r) {
        done.add(std::holds_alternative<std::shared_ptr<LLXPCListenerEndpoint>>(r) && std::get<0>(r) ? "endpoint" : "endpoint failed");
    });
    ASSERT_TRUE(done.waitForCount(4));
    auto values = done.values();
    // The four replies may complete in any order, so the values are sorted to match the
    // alphabetical list below.
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<std::string>{"dns example.org", "dump dump", "endpoint", "filter true"}));

    // A call the extension never answers ends when the extension goes away.
    std::atomic<int> infoCompletions{0};
    client->getInfo([&](const auto& r) {
        if (std::holds_alternative<ContentFilterClient::Failure>(r)) done.add("info failed");
        ++infoCompletions;
    });
    // The call must have arrived before the kill; otherwise this would test a request that was
    // never delivered instead of one left pending.
    ASSERT_TRUE(extension.waitForLineStartingWith("call getInfo:"));
    extension.kill();
    ASSERT_TRUE(done.waitForCount(5));
    EXPECT_TRUE(logs.contains("XPCClient", "Proxy error: "));
    // Pumping until the loss is reported gives a second completion time to show up before the
    // count is checked.
    EXPECT_TRUE(pumpMainUntil([&] { return client->connectionStatus() != Status::indeterminate; }));
    EXPECT_EQ(infoCompletions.load(), 1);

    // Without any service, a request fails at once instead of never answering.
    bool failed = false;
    client->setFilter(false, [&](const auto& r) { failed = std::holds_alternative<ContentFilterClient::Failure>(r); });
    EXPECT_TRUE(pumpMainUntil([&] { return failed; }));
}

TEST_F(ContentFilterClientTest, ALostConnectionIsReplacedByTheNextRequest) {
    auto extension = std::make_unique<FakeExtensionProcess>("local.kestovar.test.lost");
    ASSERT_TRUE(extension->ready());
    makeClient("local.kestovar.test.lost");
    EXPECT_EQ(check(), Availability::installed);
    extension->kill();
    // Either status is accepted, since the test cares only that the loss is noticed and not which
    // form it takes.
    ASSERT_TRUE(pumpMainUntil([&] {
        const auto s = client->connectionStatus();
        return s == Status::interrupted || s == Status::invalidated;
    }));
    EXPECT_TRUE(logs.contains("High-level XPC connection"));

    extension = std::make_unique<FakeExtensionProcess>("local.kestovar.test.lost");
    ASSERT_TRUE(extension->ready());
    // Clears the line of the first connect, so that the one expected below can only come from the
    // new connection.
    logs.clear();
    EXPECT_EQ(check(), Availability::installed);
    EXPECT_TRUE(logs.contains("XPCClient", "Connecting to extension local.kestovar.test.lost on thread "));
    EXPECT_EQ(client->connectionStatus(), Status::running);
}

// The extension restarts and the application asks something before its main queue has heard of the
// interruption: the request connects the interrupted connection again. When the interruption is then
// reported, that connection is live and the extension counts it; it stays the client's connection, so
// the client never opens a second one beside it (which the extension would count as a second application).
TEST_F(ContentFilterClientTest, AConnectionARequestConnectedAgainOutlivesTheLateReportOfItsInterruption) {
    auto extension = std::make_unique<FakeExtensionProcess>("local.kestovar.test.restart");
    ASSERT_TRUE(extension->ready());
    makeClient("local.kestovar.test.restart");
    EXPECT_EQ(check(), Availability::installed);
    // Holding the connection also keeps its address from being reused, so the pointer comparisons
    // below cannot match a new connection by chance.
    const auto first = client->connection();
    extension->kill();
    // Not on the main queue: its report of the interruption stays queued there.
    ASSERT_TRUE(xpc::test::eventually([&] { return first->isInterrupted(); }));
    // The new process must listen before the request goes out, so the interrupted connection has a
    // service to connect to again.
    extension = std::make_unique<FakeExtensionProcess>("local.kestovar.test.restart");
    ASSERT_TRUE(extension->ready());

    std::optional<bool> filtering;
    client->setFilter(true, [&](const ContentFilterClient::Result<bool>& result) {
        filtering = std::holds_alternative<bool>(result) && std::get<bool>(result);
    });
    ASSERT_TRUE(pumpMainUntil([&] { return filtering.has_value(); }));
    EXPECT_TRUE(*filtering);
    // The late report has run by now (it was queued before the reply): the status says so, and
    // the connection it reported is still the one the client uses.
    ASSERT_TRUE(pumpMainUntil([&] { return client->connectionStatus() == Status::interrupted; }));
    // The published status and the connection's own state differ here: the status still shows the
    // late report, while the connection is already live.
    EXPECT_FALSE(first->isInterrupted());
    EXPECT_EQ(client->connection().get(), first.get());
    std::optional<std::string> dump;
    client->getModelDump([&](const ContentFilterClient::Result<std::string>& result) {
        if (auto* text = std::get_if<std::string>(&result)) dump = *text;
    });
    ASSERT_TRUE(pumpMainUntil([&] { return dump.has_value(); }));
    EXPECT_EQ(*dump, "dump");
    EXPECT_EQ(client->connection().get(), first.get());
}

// The code in the text is the position of the error in its enumeration, 0 for the first and 4 for
// oldVersion, so inserting or moving errors changes these texts.
TEST(ContentFilterClientErrors, DescriptionsCarryTheirPosition) {
    using E = ContentFilterClient::ClientError;
    EXPECT_EQ(ContentFilterClient::errorDescription(E::extensionNotAvailable), "Extension not available (error code = 0)");
    EXPECT_EQ(ContentFilterClient::errorDescription(E::oldVersion), "Outdated version (error code = 4)");
    EXPECT_EQ(ContentFilterClient::failureReason(E::noEndpoint), "The filter service did not return a low-level endpoint");
}

}  // namespace
}  // namespace kestovar
