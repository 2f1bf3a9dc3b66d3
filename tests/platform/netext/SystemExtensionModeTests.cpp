#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fstream>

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
    void SetUp() override { NEProvider::reset(); }
    void TearDown() override {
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
    std::ofstream(scenario) << R"({"processes": {"p": {"pid": 5, "path": "/bin/p"}},
                                   "flows": {"f": {"process": "p", "cookie": 3}},
                                   "events": [{"at": 0, "open": "f"}]})";
    sandbox.env().set(NEProvider::scenarioVariable, scenario.string());
    auto provider = std::make_shared<RecordingProvider>();
    NEProvider::registerFilterDataProvider([provider] { return provider; });
    ASSERT_TRUE(NEProvider::startSystemExtensionMode());
    ASSERT_TRUE(NEProvider::host());
    drainUntil([&] { return provider->calls().size() >= 2; });
    EXPECT_THAT(provider->calls(), ElementsAre("start", "new 3"));
    EXPECT_EQ(NEProvider::host()->state(), FilterProviderHost::State::running);

    NEProvider::stopFilter(NEProviderStopReason::providerDisabled);
    drainUntil([&] { return NEProvider::host()->state() == FilterProviderHost::State::stopped; });
    EXPECT_THAT(provider->calls(), ElementsAre("start", "new 3", "stop Provider disabled"));
}

TEST_F(SystemExtensionMode, ABrokenScenarioIsRefusedWithItsPosition) {
    const auto scenario = dir / "scenario.json";
    std::ofstream(scenario) << "{\"events\": [\n  {\"at\": 0, \"open\": 12}\n]}";
    sandbox.env().set(NEProvider::scenarioVariable, scenario.string());
    NEProvider::registerFilterDataProvider([] { return std::make_shared<RecordingProvider>(); });
    LogCapture capture;
    EXPECT_FALSE(NEProvider::startSystemExtensionMode());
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

}  // namespace
}  // namespace kestovar
