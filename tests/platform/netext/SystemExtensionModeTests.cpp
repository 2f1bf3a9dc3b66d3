/*
 * Drives NEProvider through starting, running and stopping a filter, with a recording provider in
 * place of a real one. A test sets the scenario variable in a sandboxed environment, registers a
 * provider factory, calls startSystemExtensionMode() and pumps the main queue until the awaited
 * calls or host state appear. Results are read from the provider's recorded calls, the host's
 * state, the captured log and the termination handler. NEProvider is reached through static calls,
 * so the fixture resets it around each test.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "platform/log/Log.h"
#include "tests/platform/netext/ProviderTestSupport.h"

namespace kestovar {
namespace {

using ::testing::ElementsAre;
using testing::RecordingProvider;
using testing::ScopedTempDir;
using testing::SessionSandbox;

class SystemExtensionMode : public ::testing::Test {
protected:
    // NeedsARegisteredProvider relies on this: a factory left over from another test would let its
    // start succeed.
    void SetUp() override { NEProvider::reset(); }
    void TearDown() override {
        // The source is stopped while the host can still be reached, before reset(). The host is
        // empty after a refused start, hence the check.
        if (auto host = NEProvider::host()) host->source()->stop();
        NEProvider::reset();
    }
    // The flows run on the system clock here: pump the main queue until they are through.
    void drainUntil(const std::function<bool()>& done) { EXPECT_TRUE(RunLoop::runUntil(done, 10)); }

    SessionSandbox sandbox;
    ScopedTempDir dir;
};

TEST_F(SystemExtensionMode, StartsTheRegisteredProviderOnTheScenarioOfTheEnvironment) {
    const auto scenario = dir / "scenario.json";
    // One flow of process p opens at time 0; its cookie 3 is what the provider later records as
    // "new 3".
    std::ofstream(scenario) << R"({"processes": {"p": {"pid": 5, "path": "/bin/p"}},
                                   "flows": {"f": {"process": "p", "cookie": 3}},
                                   "events": [{"at": 0, "open": "f"}]})";
    sandbox.env().set(NEProvider::scenarioVariable, scenario.string());
    auto provider = std::make_shared<RecordingProvider>();
    // The factory hands out the very object the test holds, so the calls recorded by the host's
    // provider can be read here.
    NEProvider::registerFilterDataProvider([provider] { return provider; });
    ASSERT_TRUE(NEProvider::startSystemExtensionMode());
    ASSERT_TRUE(NEProvider::host());
    // The return of startSystemExtensionMode() does not mean the flow has arrived, so wait for
    // both calls, the start and the new flow, before comparing the list.
    drainUntil([&] { return provider->calls().size() >= 2; });
    EXPECT_THAT(provider->calls(), ElementsAre("start", "new 3"));
    EXPECT_EQ(NEProvider::host()->state(), FilterProviderHost::State::running);

    NEProvider::stopFilter(NEProviderStopReason::providerDisabled);
    // Stopping also finishes on the queue; the provider's list is compared only once the host
    // reports stopped.
    drainUntil([&] { return NEProvider::host()->state() == FilterProviderHost::State::stopped; });
    EXPECT_THAT(provider->calls(), ElementsAre("start", "new 3", "stop Provider disabled"));
}

TEST_F(SystemExtensionMode, ABrokenScenarioIsRefusedWithItsPosition) {
    const auto scenario = dir / "scenario.json";
    // The number 12 stands where the name of a flow belongs. The log must point at that field of
    // the first event, index 0, by its path.
    std::ofstream(scenario) << "{\"events\": [\n  {\"at\": 0, \"open\": 12}\n]}";
    sandbox.env().set(NEProvider::scenarioVariable, scenario.string());
    NEProvider::registerFilterDataProvider([] { return std::make_shared<RecordingProvider>(); });
    LogCapture capture;
    EXPECT_FALSE(NEProvider::startSystemExtensionMode());
    // A refused start must leave no host behind, not one in a stopped state.
    EXPECT_FALSE(NEProvider::host());
    EXPECT_TRUE(capture.contains("at /events/0/open: expected a string")) << ::testing::PrintToString(capture.messages());
}

TEST_F(SystemExtensionMode, NeedsARegisteredProvider) {
    LogCapture capture;
    EXPECT_FALSE(NEProvider::startSystemExtensionMode());
    EXPECT_TRUE(capture.contains("No filter data provider is registered"));
}

TEST_F(SystemExtensionMode, WithoutAScenarioTheFilterRunsWithoutFlows) {
    sandbox.env().set(NEProvider::scenarioVariable, std::nullopt);
    auto provider = std::make_shared<RecordingProvider>();
    NEProvider::registerFilterDataProvider([provider] { return provider; });
    ASSERT_TRUE(NEProvider::startSystemExtensionMode());
    drainUntil([&] { return NEProvider::host()->state() == FilterProviderHost::State::running; });
    EXPECT_EQ(NEProvider::host()->state(), FilterProviderHost::State::running);
    EXPECT_THAT(provider->calls(), ElementsAre("start"));
}

// What the termination handler was called with, in order ("failed: <why>" or "asked").
class TerminationRecord {
public:
    // The handler keeps a plain pointer to this record, so the record has to be alive whenever
    // NEProvider calls it.
    TerminationRecord() {
        NEProvider::setTerminationHandler([this](std::optional<NEProviderError> error) {
            std::lock_guard lock(mutex_);
            calls_.push_back(error ? "failed: " + error->localizedDescription : "asked");
        });
    }
    // Returns a copy made under the lock, so a test can compare the list while the handler may
    // still append to it.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// A provider whose settings the source refuses, as the kernel source refuses when its programs cannot load.
std::shared_ptr<RecordingProvider> providerThatCannotStart() {
    auto provider = std::make_shared<RecordingProvider>();
    NEFilterSettings unusable;
    // This default action is what makes the settings invalid; the provider itself is an ordinary
    // recording one.
    unusable.defaultAction = NEFilterAction::remediate;
    provider->settings = unusable;
    return provider;
}

TEST_F(SystemExtensionMode, AFilterThatCannotStartEndsTheProgramWithItsReason) {
    sandbox.env().set(NEProvider::scenarioVariable, std::nullopt);
    TerminationRecord termination;
    auto provider = providerThatCannotStart();
    NEProvider::registerFilterDataProvider([provider] { return provider; });
    LogCapture capture;
    // Starting returns true even here: the settings are refused later, and the failure is told
    // through the termination handler and the log, not the return value.
    ASSERT_TRUE(NEProvider::startSystemExtensionMode());
    drainUntil([&] { return !termination.calls().empty(); });
    ASSERT_THAT(termination.calls(), ElementsAre(::testing::StartsWith("failed: The filter settings are invalid")));
    EXPECT_EQ(NEProvider::host()->state(), FilterProviderHost::State::stopped);
    EXPECT_TRUE(capture.contains("The filter did not start")) << ::testing::PrintToString(capture.messages());
}

// Asked to end (a termination signal), the program ends in every state of its filter; a
// starting or running filter is stopped on the way.
TEST_F(SystemExtensionMode, AskedToEndTheProgramEndsWhateverTheFilterDoes) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<RecordingProvider>()> provider;  // none: no filter was started
        FilterProviderHost::State before;
        // Prefixes of the expected handler calls, in order. "failed: " therefore matches whatever
        // reason follows it.
        std::vector<std::string> expectedTermination;
        bool stopsTheProvider;
    };
    // The failed start expects two calls, first its own failure and then the answer to
    // terminate(). The last case has neither factory nor host, yet terminate() must still reach
    // the handler.
    const std::vector<Case> cases = {
        {"running", [] { return std::make_shared<RecordingProvider>(); }, FilterProviderHost::State::running, {"asked"}, true},
        {"start failed", providerThatCannotStart, FilterProviderHost::State::stopped, {"failed: ", "asked"}, false},
        {"never started", nullptr, FilterProviderHost::State::stopped, {"asked"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the host and factory of the previous case are dropped
        // here; SetUp() runs only once for all of them.
        NEProvider::reset();
        sandbox.env().set(NEProvider::scenarioVariable, std::nullopt);
        TerminationRecord termination;
        std::shared_ptr<RecordingProvider> provider;
        if (c.provider) {
            provider = c.provider();
            NEProvider::registerFilterDataProvider([provider] { return provider; });
            ASSERT_TRUE(NEProvider::startSystemExtensionMode());
            // Waits for all but the last expected call, as that one comes only from terminate()
            // below. For "start failed" two are expected, so one must be in: 1 + 1 >= 2. For
            // "running" 0 + 1 >= 1 holds at once and the state alone decides.
            drainUntil([&] { return NEProvider::host()->state() == c.before && termination.calls().size() + 1 >= c.expectedTermination.size(); });
        }
        NEProvider::terminate(NEProviderStopReason::providerDisabled);
        drainUntil([&] { return termination.calls().size() >= c.expectedTermination.size(); });
        const auto calls = termination.calls();
        // Fatal on a mismatch, because the loop below indexes the expected list by the position of
        // the actual call.
        ASSERT_EQ(calls.size(), c.expectedTermination.size()) << ::testing::PrintToString(calls);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_THAT(calls[i], ::testing::StartsWith(c.expectedTermination[i]));
        }
        if (provider) {
            EXPECT_EQ(NEProvider::host()->state(), FilterProviderHost::State::stopped);
            const auto providerCalls = provider->calls();
            // A running filter is stopped exactly once. A provider whose start failed must not be
            // told to stop, since it never ran.
            EXPECT_EQ(std::count(providerCalls.begin(), providerCalls.end(), "stop Provider disabled"), c.stopsTheProvider ? 1 : 0)
                << ::testing::PrintToString(providerCalls);
        }
        // Same order as in TearDown(): the source stops before the reset at the top of the next
        // round.
        if (auto host = NEProvider::host()) host->source()->stop();
    }
}

}  // namespace
}  // namespace kestovar
