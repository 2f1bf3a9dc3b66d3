// The provider with the real engine, driven by a scripted flow source on a
// manual clock: start and stop in their order with their log lines, the
// failure path, verdicts for flows, data and reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "extension/provider/FilterDataProvider.h"
#include "extension/provider/RunLoopTermination.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/Log.h"
#include "platform/netext/FilterProviderHost.h"
#include "platform/netext/ScriptedFlowSource.h"

namespace kestovar {
namespace {

using ::testing::ElementsAre;
using Origin = VerdictRecord::Origin;

// What start and stop drove, in order.
class Calls {
public:
    void note(std::string call) {
        // The hooks that note a call and the test that reads the list need not run on the same
        // thread, so both sides take this lock.
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::vector<std::string> list() const {
        // A copy is returned, so a matcher can walk the list after the lock is released while
        // further calls are still being noted.
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// The scenario's one process, as /proc would describe it.
class ScenarioProcesses final : public attribution::ProcessInfoSource {
public:
    // Only pid 4100 is known, and its path and start time repeat those of "browser" in kScenario,
    // so a flow of that process and this lookup describe the same program. Any other pid gets
    // nullopt, as if no such process existed.
    std::optional<std::string> path(ProcessId pid) const override {
        return pid == 4100 ? std::optional<std::string>("/usr/bin/browser") : std::nullopt;
    }
    std::optional<ProcessId> parent(ProcessId pid) const override { return pid == 4100 ? std::optional<ProcessId>(1) : std::nullopt; }
    ProcessId topAncestor(ProcessId pid) const override { return pid; }
    std::optional<ProcessId> responsibleProcess(ProcessId) const override { return std::nullopt; }
    std::optional<std::uint64_t> startTime(ProcessId pid) const override {
        return pid == 4100 ? std::optional<std::uint64_t>(812345) : std::nullopt;
    }
};

// A resolv.conf of the test's own naming `server`.
std::filesystem::path resolvConfNaming(const std::string& server) {
    const auto resolvConf =
        std::filesystem::path(std::getenv("KESTOVAR_STATE_DIR")) / ("resolv-" + server + ".conf");
    // The stream is a temporary, destroyed at the end of this statement, so the line is written
    // out and the file closed before anyone gets the path to read it.
    std::ofstream(resolvConf) << "nameserver " << server << "\n";
    return resolvConf;
}

// `prepare` finishes the engine; by default the scenario's resolver is the
// configured one, so that its DNS flow is watched.
FilterDataProvider::Services recordingServices(
    const std::shared_ptr<Calls>& calls, std::shared_ptr<LowLevelXPCListener::Handler> handler = nullptr,
    std::function<void(FilterEngine&)> prepare = nullptr) {
    // Each hook holds `calls` by shared pointer, so the record stays valid for as long as the
    // provider keeps its services, even if the test's own pointer is gone.
    return {
        .makeEngine =
            [calls, prepare](std::weak_ptr<NEFilterDataProvider> provider) {
                calls->note("make engine");
                AttributionSources sources;
                sources.processes = std::make_shared<ScenarioProcesses>();
                // The updates go to an empty function because most tests here look only at
                // verdicts and logs. The batch test, which counts them, sets the model's sender in
                // its `prepare` instead.
                auto engine = FilterEngine::make(std::move(provider), std::move(sources), [](EncodedUpdates, bool) {});
                // `prepare` replaces the default step rather than adding to it: a test that passes
                // one and also needs a watched resolver has to name that resolver itself, as the
                // demo test does.
                if (prepare) {
                    prepare(*engine);
                } else {
                    const auto resolvConf = resolvConfNaming("192.168.1.1");
                    // The resolver is set on the model queue, and sync returns only after the
                    // block has run. That makes the captures by reference valid and has the
                    // setting in place before the engine is handed to the provider.
                    engine->modelQueue()->sync([&] { engine->setResolverConfiguration(resolvConf); });
                }
                return engine;
            },
        .startService =
            [calls](const std::shared_ptr<FilterEngine>& engine) {
                // A missing engine is noted under another text, so the tests that compare the
                // whole list of calls also fail when the service is started with no engine.
                calls->note(engine ? "start service" : "start service without engine");
            },
        .stopService = [calls] { calls->note("stop service"); },
        .startModelSync =
            [calls, handler](LowLevelXPCListener::Handler h) {
                calls->note("start model sync");
                // The handler is moved into the caller's shared box, which is how a test can later
                // play the application and send an update itself. Without a box it is dropped.
                if (handler) *handler = std::move(h);
            },
        .stopModelSync = [calls] { calls->note("stop model sync"); },
    };
}

// A flow source that refuses every setting, as a platform refusing the filter would.
class RefusingSource final : public FlowSource {
public:
    // A returned text means refusal and nullopt would mean acceptance. The test for refused
    // settings looks for these words in the error that the start reports. The remaining methods
    // can stay empty, since this source never delivers a flow.
    std::optional<std::string> applySettings(const std::optional<NEFilterSettings>&) override { return "refused here"; }
    void start(std::weak_ptr<NEFilterDataProvider>) override {}
    void stop() override {}
    void updateFlow(const std::shared_ptr<NEFilterSocketFlow>&, const NEFilterDataVerdict&, NETrafficDirection) override {}
    void resumeFlow(const std::shared_ptr<NEFilterSocketFlow>&, const NEFilterNewFlowVerdict&) override {}
    void resumeFlow(const std::shared_ptr<NEFilterSocketFlow>&, const NEFilterDataVerdict&) override {}
};

// Work on the main queue can post to the source and the source can post back, so one flush of each
// is not enough; four alternating rounds let such exchanges run out. With a null source only the
// main queue is drained.
void settle(ScriptedFlowSource* source) {
    for (int i = 0; i < 4; ++i) {
        DispatchQueue::main()->flush();
        if (source) source->flush();
    }
}

// Gives back the error passed to the completion, where nullopt means that the filter started; the
// tests therefore use ASSERT_FALSE for success. `done` is kept apart from `result` because an
// empty result would otherwise look the same as a completion that never came.
std::optional<NEProviderError> startFilter(FilterProviderHost& host, ScriptedFlowSource* source) {
    bool done = false;
    std::optional<NEProviderError> result;
    host.startFilter([&](std::optional<NEProviderError> error) {
        done = true;
        result = std::move(error);
    });
    for (int i = 0; i < 100 && !done; ++i) settle(source);
    EXPECT_TRUE(done) << "the start never completed";
    return result;
}

// Keeps the order in which the lines were logged, so a test can check the sequence of one category
// while lines of other categories fall in between.
std::vector<std::string> linesOf(const LogCapture& capture, const std::string& category) {
    std::vector<std::string> lines;
    for (const auto& record : capture.records())
        if (record.category == category) lines.push_back(record.message);
    return lines;
}

// The times matter to the tests. At 1.5 the DNS flow is open and has sent its data (1.1) but "web"
// (2) has not begun, and by 10 every event has passed. The data is 66 hex digits, so 33 bytes, the
// same number as the "out" count at the close and the pass count expected below.
const char* const kScenario = R"({
  "processes": {"browser": {"pid": 4100, "startTime": 812345, "path": "/usr/bin/browser", "uid": 1000}},
  "flows": {
    "dns": {"process": "browser", "cookie": 1, "protocol": "udp", "local": "192.168.1.20:40000", "remote": "192.168.1.1:53"},
    "web": {"process": "browser", "cookie": 2, "local": "192.168.1.20:50000", "remote": "93.184.216.34:443"}},
  "events": [
    {"at": 1, "open": "dns"},
    {"at": 1.1, "data": "dns", "direction": "outbound", "hex": "1a2b0100000100000000000003777777076578616d706c65036f72670000010001"},
    {"at": 2, "open": "web"},
    {"at": 3, "report": "web", "in": 1200, "out": 300},
    {"at": 4, "close": "dns", "in": 60, "out": 33},
    {"at": 5, "close": "web", "in": 1500, "out": 310}]})";

class FilterDataProviderTest : public ::testing::Test {
protected:
    // The order of these members is needed: each initializer uses earlier ones, the provider
    // `calls`, the source `clock`, and the host both the provider and the source.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    std::shared_ptr<FilterDataProvider> provider = FilterDataProvider::make(recordingServices(calls));
    std::shared_ptr<ScriptedFlowSource> source = ScriptedFlowSource::make(FlowScenario::parse(kScenario), clock);
    std::shared_ptr<FilterProviderHost> host = FilterProviderHost::make(provider, source);

    void TearDown() override {
        // Runs while the members still exist: the source is stopped first so that it adds no more
        // events, then the work already queued is drained before the provider and the host are
        // destroyed.
        source->stop();
        settle(source.get());
    }
    void advance(double seconds) {
        // Time moves only here, so no test waits for real seconds; settling afterwards lets the
        // events that have come due reach the provider and their verdicts return.
        clock->advance(seconds);
        settle(source.get());
    }
};

TEST_F(FilterDataProviderTest, StartMakesTheEngineAndStartsItsPartsInOrder) {
    LogCapture capture;
    EXPECT_FALSE(provider->filterEngine());
    ASSERT_FALSE(startFilter(*host, source.get()));
    // A client may ask for the model-sync endpoint as soon as the service takes it.
    EXPECT_THAT(calls->list(), ElementsAre("make engine", "start model sync", "start service"));
    ASSERT_TRUE(provider->filterEngine());
    const auto lines = linesOf(capture, "FilterDataProvider");
    EXPECT_THAT(lines, ElementsAre("Starting filter", "Will call start completion handler"));
    EXPECT_TRUE(capture.contains("FilterEngine", "Start"));
    EXPECT_TRUE(capture.contains("Scheduling garbage collection"));
    for (const auto& record : capture.records())
        if (record.category == "FilterDataProvider") {
            EXPECT_EQ(record.subsystem, "local.kestovar.Kestovar.FilterExtension");
        }
}

TEST_F(FilterDataProviderTest, TheSettingsSendEveryFlowToTheProviderAndAllowTheRest) {
    const auto settings = FilterDataProvider::filterSettings();
    ASSERT_EQ(settings.rules.size(), 1u);
    const auto& rule = settings.rules[0];
    EXPECT_EQ(rule.action, NEFilterAction::filterData);
    // No network on either side, prefixes of 0, and any protocol and direction leave nothing that
    // could exclude a flow from this one rule.
    EXPECT_FALSE(rule.networkRule.remoteNetwork);
    EXPECT_FALSE(rule.networkRule.localNetwork);
    EXPECT_EQ(rule.networkRule.remotePrefix, 0u);
    EXPECT_EQ(rule.networkRule.localPrefix, 0u);
    EXPECT_EQ(rule.networkRule.protocol, NENetworkRuleProtocol::any);
    EXPECT_EQ(rule.networkRule.direction, NETrafficDirection::any);
    EXPECT_EQ(settings.defaultAction, NEFilterAction::allow);
    EXPECT_FALSE(settings.validationError());
}

TEST_F(FilterDataProviderTest, FlowsGetTheEnginesVerdictsWithReports) {
    ASSERT_FALSE(startFilter(*host, source.get()));
    // Well past the last event, at 5, so the whole script has played in one step.
    advance(10);
    ASSERT_TRUE(source->finished());
    auto kinds = [&](const std::string& flow) {
        std::vector<std::string> texts;
        for (const auto& v : source->verdicts(flow)) {
            texts.push_back(std::string(description(v.origin)) + " " + description(v.kind));
            // A record carries one of two verdict types. Both branches are cast to the common base
            // so that the conditional has a single type and yields a reference instead of a copy.
            // A record without a new-flow verdict must have a data verdict, as it is dereferenced
            // unchecked.
            const NEFilterVerdict& verdict = v.newFlowVerdict ? static_cast<const NEFilterVerdict&>(*v.newFlowVerdict)
                                                              : static_cast<const NEFilterVerdict&>(*v.dataVerdict);
            EXPECT_TRUE(verdict.shouldReport()) << v.description();
            EXPECT_EQ(verdict.statisticsReportFrequency(), NEFilterReportFrequency::high) << v.description();
        }
        return texts;
    };
    // Filtering is off: DNS is watched (its answers name hosts), the rest passes.
    EXPECT_THAT(kinds("dns"), ElementsAre("new flow filterData", "outbound data filterData",
                                          "outbound data complete allow", "inbound data complete allow"));
    const auto dns = source->verdicts("dns");
    EXPECT_EQ(dns[0].newFlowVerdict->peekInboundBytes(), 4096u);
    EXPECT_EQ(dns[0].newFlowVerdict->peekOutboundBytes(), 4096u);
    // The 33 bytes of the query were read and are let through, while the next peek asks for up to
    // 16384 bytes so that the answer can be seen too.
    EXPECT_EQ(dns[1].dataVerdict->passBytes(), 33u);
    EXPECT_EQ(dns[1].dataVerdict->peekBytes(), 16384u);
    // An allowed flow gets no further verdicts: its data is not shown to the provider, and its
    // report and close ask for none.
    EXPECT_THAT(kinds("web"), ElementsAre("new flow allow"));

    // The report and the close reached the tree: the closed TCP flow is gone from the dump.
    auto engine = provider->filterEngine();
    std::string dump;
    // The tree is read on its own queue. `dump` is used right after sync returns, so the callback
    // must have run inside the block.
    engine->modelQueue()->sync([&] { engine->modelDump([&](std::string text) { dump = std::move(text); }); });
    EXPECT_EQ(dump.find(flowIdentifier(2).uuidString()), std::string::npos) << dump;
}

TEST_F(FilterDataProviderTest, AReportWithoutAFlowIsLoggedAndANonSocketFlowsStatisticsChangeNothing) {
    ASSERT_FALSE(startFilter(*host, source.get()));
    LogCapture capture;
    provider->handleReport(NEFilterReport{nullptr, NEFilterReportEvent::statistics, 5, 6});
    EXPECT_TRUE(capture.contains("FilterDataProvider", "handle() report without flow"));

    // Derives from the base flow directly and not from NEFilterSocketFlow, which makes it a flow
    // the engine cannot treat as a socket's, although its process is the known one.
    struct OtherFlow final : NEFilterFlow {
        OtherFlow() : NEFilterFlow(99, NETrafficDirection::outbound, FlowSourceProcess{4100}, std::nullopt) {}
    };
    auto engine = provider->filterEngine();
    auto dump = [&] {
        std::string text;
        engine->modelQueue()->sync([&] { engine->modelDump([&](std::string t) { text = std::move(t); }); });
        return text;
    };
    const std::string before = dump();
    provider->handleReport(NEFilterReport{std::make_shared<OtherFlow>(), NEFilterReportEvent::statistics, 5, 6});
    // Whatever the report may have put on the model queue has run before the second dump, so two
    // equal texts do show that the tree was left alone.
    engine->modelQueue()->flush();
    EXPECT_EQ(dump(), before);
}

TEST_F(FilterDataProviderTest, BeforeTheStartEveryFlowPassesWithReports) {
    auto flow = NEFilterSocketFlow::make({.socketCookie = 5});
    // The host was not started, so no engine exists and the provider answers alone. It allows, so
    // traffic is not cut off before the start, and still asks for reports.
    const auto verdict = provider->handleNewFlow(flow);
    EXPECT_EQ(verdict.kind(), NEFilterVerdictKind::allow);
    EXPECT_TRUE(verdict.shouldReport());
    const std::uint8_t byte = 1;
    EXPECT_EQ(provider->handleOutboundData(flow, 0, {&byte, 1}).kind(), NEFilterVerdictKind::allow);
}

TEST_F(FilterDataProviderTest, DataCompleteIsAllowedWithReportsWithoutAskingTheEngine) {
    auto flow = NEFilterSocketFlow::make({.socketCookie = 5});
    for (const auto& verdict : {provider->handleInboundDataComplete(flow), provider->handleOutboundDataComplete(flow)}) {
        EXPECT_EQ(verdict.kind(), NEFilterVerdictKind::allow);
        EXPECT_TRUE(verdict.shouldReport());
        EXPECT_EQ(verdict.statisticsReportFrequency(), NEFilterReportFrequency::high);
    }
}

TEST_F(FilterDataProviderTest, RefusedSettingsStopBothListenersAndTheEngine) {
    // The fixture's provider gets a second host here; the fixture's own host is never started, so
    // the calls noted all come from this start.
    auto refusing = FilterProviderHost::make(provider, std::make_shared<RefusingSource>());
    LogCapture capture;
    // RefusingSource has no queue to flush, so null is passed and settling drains the main queue
    // alone.
    const auto error = startFilter(*refusing, nullptr);
    ASSERT_TRUE(error);
    EXPECT_NE(error->localizedDescription.find("refused here"), std::string::npos);
    // The settings are applied after the engine and both listeners are up, so a refusal has to
    // undo them, in the reverse order of their start.
    EXPECT_THAT(calls->list(), ElementsAre("make engine", "start model sync", "start service", "stop model sync",
                                           "stop service"));
    const auto lines = linesOf(capture, "FilterDataProvider");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Starting filter");
    // rfind with position 0 can match only at the beginning, so this checks the prefix and leaves
    // the error text after it free.
    EXPECT_EQ(lines[1].rfind("Error starting filter: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "Will call start completion handler");
    EXPECT_TRUE(capture.contains("Releasing all currently held flows"));
}

TEST_F(FilterDataProviderTest, TheApplicationsMessagesReachTheEngine) {
    auto handler = std::make_shared<LowLevelXPCListener::Handler>();
    auto withHandler = FilterDataProvider::make(recordingServices(calls, handler));
    auto otherHost = FilterProviderHost::make(withHandler, ScriptedFlowSource::make(FlowScenario{}, clock));
    ASSERT_FALSE(startFilter(*otherHost, nullptr));
    // The box stays empty until the model sync is started; calling an empty function would throw,
    // so this is checked first.
    ASSERT_TRUE(*handler);
    LogCapture capture;
    (*handler)(SerializedUpdate(SerializedUpdate::UpdateType::new_, XPCPayload::ping()));
    auto engine = withHandler->filterEngine();
    // The update is handled on the engine's queue, so the ping's line is sure to be in the log
    // only after this flush.
    engine->queue()->flush();
    EXPECT_TRUE(capture.contains("Received UI ping"));
}

// Last in this program: it ends the shared run loop's life.
TEST_F(FilterDataProviderTest, StopReleasesEverythingInOrderAndEndsTheRunLoop) {
    ASSERT_FALSE(startFilter(*host, source.get()));
    advance(1.5);  // the DNS flow is held (its verdict is not allow)
    ASSERT_TRUE(source->liveFlow("dns"));
    // Created after the start, so the start's own lines are not in it and the exact match on the
    // provider's lines below sees the stop alone.
    LogCapture capture;
    bool stopped = false;
    host->stopFilter(NEProviderStopReason::userInitiated, [&] { stopped = true; });
    for (int i = 0; i < 10 && !stopped; ++i) settle(source.get());
    ASSERT_TRUE(stopped);
    EXPECT_THAT(calls->list(), ElementsAre("make engine", "start model sync", "start service", "stop model sync",
                                           "stop service"));
    EXPECT_THAT(linesOf(capture, "FilterDataProvider"),
                ElementsAre("Stopping filter with reason: User initiated", "Will call stop completion handler"));
    EXPECT_TRUE(capture.contains("Released 1 flow(s)"));
    EXPECT_FALSE(RunLoopTermination::shared().running());
}

// A source's batch reaches the engine: each flow gets its verdict at once, the
// model changes leave once the batch ends; before the start a batch is harmless.
TEST(FilterDataProviderBatch, TheEngineSendsABatchsChangesAtItsEnd) {
    { const FilterEventBatch early(FilterDataProvider::make(recordingServices(std::make_shared<Calls>()))); }
    // Atomic because the sender runs on the engine's side while the test reads the count, and
    // shared because the sender keeps its own hold on it.
    auto sends = std::make_shared<std::atomic<int>>(0);
    auto provider = FilterDataProvider::make(recordingServices(std::make_shared<Calls>(), nullptr, [sends](FilterEngine& engine) {
        engine.modelQueue()->sync([&] { engine.model().sender = [sends](EncodedUpdates) { ++*sends; }; });
    }));
    auto clock = std::make_shared<ManualClock>();
    auto source = ScriptedFlowSource::make(FlowScenario::parse(kScenario), clock);
    auto host = FilterProviderHost::make(provider, source);
    ASSERT_FALSE(startFilter(*host, source.get()));
    const auto engine = provider->filterEngine();
    // Lets anything the start itself sends be counted first, so that `before` is a steady base for
    // the comparisons below.
    engine->modelQueue()->flush();
    const int before = sends->load();

    std::vector<std::shared_ptr<NEFilterSocketFlow>> flows;
    for (std::uint64_t cookie : {31, 32, 33})
        flows.push_back(NEFilterSocketFlow::make({.socketCookie = cookie,
                                                  .sourceProcess = FlowSourceProcess{4100},
                                                  .socketProtocol = kSocketProtocolTCP,
                                                  .remoteEndpoint = NWHostEndpoint{"93.184.216.34", "443"}}));
    {
        // The batch lasts as long as this object: it begins with the constructor and ends at the
        // closing brace, so the checks in this block run while it is open.
        const FilterEventBatch batch(provider);
        for (const auto& flow : flows) {
            EXPECT_EQ(provider->handleNewFlow(flow).kind(), NEFilterVerdictKind::allow);
        }
        provider->handleReport(NEFilterReport{flows[0], NEFilterReportEvent::flowClosed, 10, 20});
        // The changes have been worked through on the model queue by now, so an unchanged count
        // means they are being held back and not merely still waiting.
        engine->modelQueue()->flush();
        EXPECT_EQ(sends->load(), before) << "nothing leaves during the batch";
    }
    engine->modelQueue()->flush();
    // Three new flows and one close leave together as a single send, not as four.
    EXPECT_EQ(sends->load(), before + 1);
    source->stop();
    settle(source.get());
}

// The demo's network is not this machine's: its DNS flows go to a resolver
// that this machine's resolv.conf does not name. The source says which it is,
// so those flows are watched all the same and their answers name the hosts.
TEST(FilterDataProviderDemo, TheDemosDnsFlowsNameHostsWhateverResolvConfSays) {
    // Declared before the provider because the engine is given a plain pointer to it; locals are
    // destroyed in reverse order, so the cache goes last.
    DnsCache cache;
    auto calls = std::make_shared<Calls>();
    auto provider = FilterDataProvider::make(recordingServices(calls, nullptr, [&](FilterEngine& engine) {
        const auto resolvConf = resolvConfNaming("10.0.0.53");
        engine.setDnsCache(&cache);
        engine.modelQueue()->sync([&] { engine.setResolverConfiguration(resolvConf); });
    }));
    auto clock = std::make_shared<ManualClock>();
    auto source = ScriptedFlowSource::make(FlowScenario::load(KESTOVAR_DEMO_SCENARIO), clock);
    auto host = FilterProviderHost::make(provider, source);
    ASSERT_FALSE(startFilter(*host, source.get()));
    // Steps of one second with a settle after each let the answers to one event be handled before
    // the next ones come due. The limit of 30 keeps a script that never finishes from hanging the
    // test.
    for (int second = 0; second < 30 && !source->finished(); ++second) {
        clock->advance(1);
        settle(source.get());
    }
    ASSERT_TRUE(source->finished());
    for (const char* flow : {"firefox-dns", "thunderbird-dns"}) {
        const auto verdicts = source->verdicts(flow);
        ASSERT_FALSE(verdicts.empty()) << flow;
        EXPECT_EQ(verdicts.front().origin, Origin::newFlow) << flow;
        EXPECT_EQ(verdicts.front().kind, NEFilterVerdictKind::filterData) << flow << ": not watched";
    }
    // The name can be in the cache only if the engine read a DNS answer, so this proves more than
    // the verdicts above, which show just that the flows were watched.
    EXPECT_EQ(cache.hostName(*IPAddress::fromString("93.184.216.34")), "www.example.org");
    source->stop();
    settle(source.get());
}

}  // namespace
}  // namespace kestovar
