/*
 * Plays short scenarios through ScriptedFlowSource and checks which callbacks the provider gets,
 * at which byte offsets, and which verdicts the source records. A test sets the provider's answers
 * first, then builds the harness, starts it and advances the clock; start returns an error, so
 * ASSERT_FALSE(h.start()) means that it succeeded. The lists of calls are mostly compared whole,
 * so an extra callback fails a test just as a missing one does. Verdicts given later, through
 * updateFlow and resumeFlow, take effect on the source's side, so those tests drain the queues
 * before they look.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "tests/platform/netext/ProviderTestSupport.h"

namespace kestovar {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RecordingProvider;
using testing::reporting;
using testing::ScriptedHarness;
using testing::settle;
using Origin = VerdictRecord::Origin;

// The process is always "browser" and the flow always "f"; the three arguments are put in as raw
// JSON, so event texts have to use the name "f".
std::string oneFlow(const std::string& flow, const std::string& events,
                    const std::string& process = R"({"pid": 4100, "startTime": 812345, "path": "/usr/bin/browser", "uid": 1000})") {
    return R"({"processes": {"browser": )" + process + R"(}, "flows": {"f": )" + flow + R"(}, "events": )" + events + "}";
}

// Cookie 7 is the number that follows the callback's name in the expected calls.
const std::string webFlow =
    R"({"process": "browser", "cookie": 7, "local": "192.168.1.20:50000", "remote": "93.184.216.34:443",
        "hostname": "www.example.org", "url": "https://www.example.org/"})";

TEST(ScriptedFlowSource, HandsTheProviderEachEventOnTheClock) {
    ScriptedHarness h(oneFlow(webFlow, R"([
        {"at": 1, "open": "f"},
        {"at": 2, "data": "f", "direction": "outbound", "hex": "0102"},
        {"at": 3, "report": "f", "in": 1200, "out": 300},
        {"at": 4, "close": "f", "in": 1500, "out": 310}])"));
    ASSERT_FALSE(h.start());
    EXPECT_THAT(h.provider->calls(), ElementsAre("start"));
    // Stops just short of the open at 1 s, to show that an event does not come early; the next
    // 0.001 s brings it.
    h.advance(0.999);
    EXPECT_THAT(h.provider->calls(), ElementsAre("start"));
    h.advance(0.001);
    EXPECT_THAT(h.provider->calls(), ElementsAre("start", "new 7"));

    auto flow = h.provider->flows().at(0).lock();
    ASSERT_TRUE(flow);
    EXPECT_EQ(flow->socketCookie(), 7u);
    EXPECT_EQ(flow->identifier(), flowIdentifier(7));
    EXPECT_EQ(flow->socketProtocol(), kSocketProtocolTCP);
    EXPECT_EQ(flow->direction(), NETrafficDirection::outbound);
    EXPECT_EQ(flow->localEndpoint(), (NWHostEndpoint{"192.168.1.20", "50000"}));
    EXPECT_EQ(flow->remoteEndpoint(), (NWHostEndpoint{"93.184.216.34", "443"}));
    EXPECT_EQ(flow->remoteHostname(), "www.example.org");
    EXPECT_EQ(flow->url(), "https://www.example.org/");
    EXPECT_EQ(flow->sourceProcess().pid, 4100);
    EXPECT_EQ(flow->sourceProcess().startTime, 812345u);
    EXPECT_EQ(flow->sourceProcess().executablePath, "/usr/bin/browser");
    EXPECT_EQ(flow->sourceProcess().userId, 1000u);
    EXPECT_EQ(h.source->liveFlow("f"), flow);
    // Lets go of the test's own strong reference. With it held, the weak link checked below could
    // not empty.
    flow.reset();

    h.advance(3);
    // The close ends both directions, outbound first, and then gives the final report with its own
    // counts, 1500/310.
    EXPECT_THAT(h.provider->calls(),
                ElementsAre("start", "new 7", "out 7 @0 +2", "report 7 statistics 1200/300", "out complete 7",
                            "in complete 7", "report 7 flow closed 1500/310"));
    EXPECT_TRUE(h.source->finished());
    // The platform lets go of an ended flow: the provider's weak link empties.
    EXPECT_FALSE(h.provider->flows().at(0).lock());
    EXPECT_FALSE(h.source->liveFlow("f"));

    const auto verdicts = h.source->verdicts();
    // One record per verdict returned: the new flow, the outbound data and the two completions. A
    // report returns no verdict and leaves no record.
    ASSERT_EQ(verdicts.size(), 4u);
    EXPECT_EQ(verdicts[0].origin, Origin::newFlow);
    EXPECT_EQ(verdicts[0].at, 1.0);
    EXPECT_EQ(verdicts[0].newFlowVerdict, reporting(NEFilterNewFlowVerdict::filterDataVerdict(true, 4096, true, 4096)));
    EXPECT_EQ(verdicts[1].origin, Origin::outboundData);
    EXPECT_EQ(verdicts[1].dataVerdict, reporting(NEFilterDataVerdict::dataVerdict(2, 16384)));
    EXPECT_EQ(verdicts[1].readBytes, 2u);
    EXPECT_EQ(verdicts[2].origin, Origin::outboundDataComplete);
    EXPECT_EQ(verdicts[3].origin, Origin::inboundDataComplete);
    EXPECT_EQ(verdicts[3].at, 4.0);
}

TEST(ScriptedFlowSource, ShowsDataOnlyWithinThePeekWindowOfFilteredDirections) {
    auto provider = std::make_shared<RecordingProvider>();
    provider->newFlowAnswer = [](const auto&) {
        return reporting(NEFilterNewFlowVerdict::filterDataVerdict(true, 10, true, 4096));
    };
    // The inbound window starts at 10 bytes. The first answer passes 25, the 10 shown and the 15
    // not shown, and opens 16384 more; the second passes its 30 bytes and opens none. The outbound
    // side is allowed at its first chunk.
    provider->dataAnswer = [](NETrafficDirection direction, const auto&, std::size_t offset, std::span<const std::uint8_t> bytes) {
        if (direction == NETrafficDirection::outbound) return reporting(NEFilterDataVerdict::allowVerdict());
        // Pass what was shown and the rest of the first chunk, then peek on.
        return reporting(NEFilterDataVerdict::dataVerdict(offset == 0 ? 25 : bytes.size(), offset == 0 ? 16384 : 0));
    };
    // Two hexadecimal digits make a byte, so these are 25 bytes of 0xaa and 30 bytes of 0xbb.
    const std::string chunk25(50, 'a'), chunk30(60, 'b');
    ScriptedHarness h(oneFlow(webFlow, R"([
        {"at": 0, "open": "f"},
        {"at": 1, "data": "f", "direction": "inbound", "hex": ")" + chunk25 + R"("},
        {"at": 2, "data": "f", "direction": "inbound", "hex": ")" + chunk30 + R"("},
        {"at": 3, "data": "f", "direction": "inbound", "hex": "0c0c"},
        {"at": 4, "data": "f", "direction": "outbound", "hex": "0102030405060708"},
        {"at": 5, "data": "f", "direction": "outbound", "hex": "0102030405060708"},
        {"at": 6, "close": "f"}])"), provider);
    ASSERT_FALSE(h.start());
    h.advance(10);
    // The second inbound chunk starts at 25, because bytes count towards the offset whether shown
    // or not. The chunk at 3 s meets a window of 0 and stays hidden. The allowed outbound side
    // gets neither its second chunk nor a completion. The close gives no counts, so the totals
    // come from the data: 25 + 30 + 2 = 57 in and 8 + 8 = 16 out.
    EXPECT_THAT(provider->calls(), ElementsAre("start", "new 7", "in 7 @0 +10", "in 7 @25 +30", "out 7 @0 +8",
                                               "in complete 7", "report 7 flow closed 57/16"));
    EXPECT_EQ(provider->chunks().at(0), std::vector<std::uint8_t>(10, 0xaa));
    EXPECT_EQ(provider->chunks().at(1), std::vector<std::uint8_t>(30, 0xbb));
    const auto verdicts = h.source->verdicts();
    // The new flow, two inbound chunks, one outbound chunk and the inbound completion.
    ASSERT_EQ(verdicts.size(), 5u);
    EXPECT_EQ(verdicts[1].offset, 0u);
    EXPECT_EQ(verdicts[1].readBytes, 10u);
    EXPECT_EQ(verdicts[2].offset, 25u);
    EXPECT_EQ(verdicts[3].origin, Origin::outboundData);
    EXPECT_EQ(verdicts[3].kind, NEFilterVerdictKind::allow);
}

TEST(ScriptedFlowSource, ReportsOnlyFlowsWhoseVerdictAskedForThem) {
    auto provider = std::make_shared<RecordingProvider>();
    // Both flows are allowed; they differ only in the request for reports.
    provider->newFlowAnswer = [](const std::shared_ptr<NEFilterFlow>& flow) {
        return flow->socketCookie() == 1 ? NEFilterNewFlowVerdict::allowVerdict()
                                         : reporting(NEFilterNewFlowVerdict::allowVerdict());
    };
    ScriptedHarness h(R"({"processes": {"p": {"pid": 5, "path": "/bin/p"}},
        "flows": {"quiet": {"process": "p", "cookie": 1}, "loud": {"process": "p", "cookie": 2}},
        "events": [{"at": 0, "open": "quiet"}, {"at": 0, "open": "loud"},
                   {"at": 1, "data": "quiet", "direction": "outbound", "hex": "00"},
                   {"at": 1, "data": "loud", "direction": "outbound", "hex": "00"},
                   {"at": 2, "report": "quiet", "in": 10, "out": 1}, {"at": 2, "report": "loud", "in": 20, "out": 1},
                   {"at": 3, "close": "quiet"}, {"at": 3, "close": "loud"}]})", provider);
    ASSERT_FALSE(h.start());
    h.advance(3);
    // An allowed flow shows no data; only the flow that asked reports.
    EXPECT_THAT(provider->calls(), ElementsAre("start", "new 1", "new 2", "report 2 statistics 20/1", "report 2 flow closed 20/1"));
}

TEST(ScriptedFlowSource, TheSettingsDecideWhichFlowsReachTheProvider) {
    auto provider = std::make_shared<RecordingProvider>();
    NEFilterSettings settings;
    NENetworkRule blocked;
    blocked.remoteNetwork = NWHostEndpoint{"10.0.0.0", "0"};
    blocked.remotePrefix = 8;
    NENetworkRule watched;
    watched.remoteNetwork = NWHostEndpoint{"192.168.0.0", "0"};
    watched.remotePrefix = 16;
    settings.rules = {NEFilterRule{blocked, NEFilterAction::drop}, NEFilterRule{watched, NEFilterAction::filterData}};
    settings.defaultAction = NEFilterAction::allow;
    provider->settings = settings;
    ScriptedHarness h(R"({"processes": {"p": {"pid": 5, "path": "/bin/p"}},
        "flows": {"blocked": {"process": "p", "cookie": 1, "remote": "10.1.1.1:80"},
                  "watched": {"process": "p", "cookie": 2, "remote": "192.168.4.4:80"},
                  "other": {"process": "p", "cookie": 3, "remote": "8.8.8.8:443"}},
        "events": [{"at": 0, "open": "blocked"}, {"at": 0, "open": "watched"}, {"at": 0, "open": "other"},
                   {"at": 1, "data": "blocked", "direction": "outbound", "hex": "00"},
                   {"at": 2, "close": "blocked"}]})", provider);
    ASSERT_FALSE(h.start());
    h.advance(2);
    EXPECT_THAT(provider->calls(), ElementsAre("start", "new 2"));
    // A flow decided by a rule or by the default has a record too, marked "settings", although the
    // provider never hears of it.
    EXPECT_THAT(h.verdictTexts(), ElementsAre("0.000 blocked [cookie 1] settings: drop",
                                              "0.000 watched [cookie 2] new flow: filterData in=4096 out=4096 report=3",
                                              "0.000 other [cookie 3] settings: allow"));
    // The data and the close of the dropped flow are counted as skipped.
    EXPECT_EQ(h.source->skippedEvents(), 2u);
}

TEST(ScriptedFlowSource, WithoutSettingsNoFlowReachesTheProvider) {
    auto provider = std::make_shared<RecordingProvider>();
    // No settings is not an error: the start succeeds and the flow is allowed without the provider
    // being asked.
    provider->settings = std::nullopt;
    ScriptedHarness h(oneFlow(webFlow, R"([{"at": 0, "open": "f"}])"), provider);
    ASSERT_FALSE(h.start());
    EXPECT_THAT(provider->calls(), ElementsAre("start"));
    EXPECT_THAT(h.verdictTexts(), ElementsAre("0.000 f [cookie 7] settings: allow"));
}

TEST(ScriptedFlowSource, RefusedSettingsFailTheStartAndNoFlowRuns) {
    auto provider = std::make_shared<RecordingProvider>();
    NEFilterSettings settings;
    // An action that is refused as a default, which makes applying the settings fail.
    settings.defaultAction = NEFilterAction::remediate;
    provider->settings = settings;
    ScriptedHarness h(oneFlow(webFlow, R"([{"at": 0, "open": "f"}])"), provider);
    const auto error = h.start();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kNEFilterErrorDomain);
    EXPECT_NE(error->localizedDescription.find("default action remediate"), std::string::npos) << error->localizedDescription;
    EXPECT_EQ(h.host->state(), FilterProviderHost::State::stopped);
    // Goes well past the open at 0 s, so the empty lists below show that the event does not play,
    // not that it is still to come.
    h.advance(5);
    EXPECT_THAT(provider->calls(), ElementsAre("start"));
    EXPECT_THAT(h.source->verdicts(), IsEmpty());
}

TEST(ScriptedFlowSource, AVerdictGivenLaterEndsARunningFlow) {
    ScriptedHarness h(oneFlow(webFlow, R"([
        {"at": 0, "open": "f"},
        {"at": 1, "data": "f", "direction": "outbound", "hex": "0102"},
        {"at": 2, "report": "f", "in": 10, "out": 2},
        {"at": 3, "close": "f"}])"));
    ASSERT_FALSE(h.start());
    auto flow = h.provider->flows().at(0).lock();
    ASSERT_TRUE(flow);
    // As the engine does: from its own queue, after the callback returned.
    auto engine = DispatchQueue::make("test.engine");
    // The block holds its own strong reference to the flow but refers to the harness, so it must
    // have run before the harness goes; the flush below waits for it.
    engine->async([&h, flow] {
        h.provider->updateFlow(flow, reporting(NEFilterDataVerdict::dropVerdict()), NETrafficDirection::any);
    });
    engine->flush();
    // Has to go before the last check, which expects that nobody holds the dropped flow any more.
    flow.reset();
    settle(*h.source);
    h.advance(3);
    // After the drop nothing more arrives: no data, no completion and no closing report.
    EXPECT_THAT(h.provider->calls(), ElementsAre("start", "new 7"));
    const auto verdicts = h.source->verdicts();
    ASSERT_EQ(verdicts.size(), 2u);
    EXPECT_EQ(verdicts[1].origin, Origin::update);
    EXPECT_EQ(verdicts[1].kind, NEFilterVerdictKind::drop);
    EXPECT_EQ(verdicts[1].direction, NETrafficDirection::any);
    // The data, the report and the close that were still to come.
    EXPECT_EQ(h.source->skippedEvents(), 3u);
    EXPECT_FALSE(h.provider->flows().at(0).lock());
}

TEST(ScriptedFlowSource, AVerdictGivenLaterCanAskToSeeAnAllowedFlowsData) {
    auto provider = std::make_shared<RecordingProvider>();
    provider->newFlowAnswer = [](const auto&) { return reporting(NEFilterNewFlowVerdict::allowVerdict()); };
    ScriptedHarness h(oneFlow(webFlow, R"([
        {"at": 0, "open": "f"},
        {"at": 1, "data": "f", "direction": "inbound", "hex": "0102"},
        {"at": 2, "data": "f", "direction": "inbound", "hex": "030405"},
        {"at": 2, "data": "f", "direction": "outbound", "hex": "06"}])"), provider);
    ASSERT_FALSE(h.start());
    // Plays the first two bytes while the flow is simply allowed, so they are not shown but still
    // move the inbound offset to 2.
    h.advance(1);
    // Passes nothing and opens a window of 2 bytes, inbound only. Of the next chunk's three bytes
    // the first two are shown, as "in 7 @2 +2"; the outbound side stays allowed and silent.
    provider->updateFlow(h.source->liveFlow("f"), NEFilterDataVerdict::dataVerdict(0, 2), NETrafficDirection::inbound);
    h.advance(1);
    EXPECT_THAT(provider->calls(), ElementsAre("start", "new 7", "in 7 @2 +2"));
    // A flow the source no longer knows is left alone.
    provider->updateFlow(NEFilterSocketFlow::make({.socketCookie = 999}), NEFilterDataVerdict::dropVerdict(),
                         NETrafficDirection::any);
    settle(*h.source);
    // The new flow, the update and the inbound chunk. The verdict for cookie 999 left no record.
    EXPECT_EQ(h.source->verdicts().size(), 3u);
}

TEST(ScriptedFlowSource, APausedFlowWaitsForItsVerdict) {
    auto provider = std::make_shared<RecordingProvider>();
    provider->newFlowAnswer = [](const auto&) { return reporting(NEFilterNewFlowVerdict::pauseVerdict()); };
    ScriptedHarness h(oneFlow(webFlow, R"([
        {"at": 0, "open": "f"},
        {"at": 1, "data": "f", "direction": "outbound", "hex": "0102"},
        {"at": 2, "report": "f", "in": 10, "out": 2},
        {"at": 3, "data": "f", "direction": "outbound", "hex": "03"}])"), provider);
    ASSERT_FALSE(h.start());
    // The data at 1 s and the report at 2 s are due by now, yet both wait behind the pause.
    h.advance(2.5);
    EXPECT_THAT(provider->calls(), ElementsAre("start", "new 7"));
    // A data verdict does not answer a pause at the new flow.
    provider->resumeFlow(h.source->liveFlow("f"), NEFilterDataVerdict::allowVerdict());
    // The queues are drained before the check, so an unchanged list means that the verdict was
    // ignored and not that it is still under way.
    settle(*h.source);
    EXPECT_THAT(provider->calls(), ElementsAre("start", "new 7"));

    auto flow = h.source->liveFlow("f");
    // The verdict may come from any thread, so this one gives it from a thread of its own. The
    // join makes sure it was given before the queues are drained.
    std::thread([&] {
        // Leaves the inbound side alone and opens one byte outbound.
        provider->resumeFlow(flow, reporting(NEFilterNewFlowVerdict::filterDataVerdict(false, 0, true, 1)));
    }).join();
    settle(*h.source);
    // The held events follow in their order; the peek window of one byte shows one byte.
    EXPECT_THAT(provider->calls(), ElementsAre("start", "new 7", "out 7 @0 +1", "report 7 statistics 10/2"));
    h.advance(1);
    // The second byte of the held chunk is not shown by itself, even though the answer to the
    // first opened a wider window. It still counts, so the chunk at 3 s starts at offset 2.
    EXPECT_THAT(provider->calls(), ElementsAre("start", "new 7", "out 7 @0 +1", "report 7 statistics 10/2", "out 7 @2 +1"));
    const auto verdicts = h.source->verdicts();
    ASSERT_GE(verdicts.size(), 2u);
    EXPECT_EQ(verdicts[1].origin, Origin::resume);
    // The record bears the time of the resume, not that of the flow's opening.
    EXPECT_EQ(verdicts[1].at, 2.5);
    EXPECT_EQ(verdicts[1].kind, NEFilterVerdictKind::filterData);

    // A flow that is not paused cannot be resumed.
    const auto before = h.source->verdicts().size();
    provider->resumeFlow(flow, NEFilterNewFlowVerdict::dropVerdict());
    settle(*h.source);
    EXPECT_EQ(h.source->verdicts().size(), before);
}

TEST(ScriptedFlowSource, APauseOnDataIsAnsweredFromTheStartOfThatChunk) {
    auto provider = std::make_shared<RecordingProvider>();
    // Pauses on the first chunk. Any later one is passed whole, with nothing further to be shown.
    provider->dataAnswer = [](NETrafficDirection, const auto&, std::size_t offset, std::span<const std::uint8_t> bytes) {
        return offset == 0 ? NEFilterDataVerdict::pauseVerdict() : NEFilterDataVerdict::dataVerdict(bytes.size(), 0);
    };
    ScriptedHarness h(oneFlow(webFlow, R"([
        {"at": 0, "open": "f"},
        {"at": 1, "data": "f", "direction": "inbound", "hex": "01020304"},
        {"at": 2, "data": "f", "direction": "inbound", "hex": "0506070809"}])"), provider);
    ASSERT_FALSE(h.start());
    // Both chunks are due by now; the second is held back because its flow is paused.
    h.advance(2);
    EXPECT_THAT(provider->calls(), ElementsAre("start", "new 7", "in 7 @0 +4"));
    // A new-flow verdict does not answer a pause on data.
    provider->resumeFlow(h.source->liveFlow("f"), NEFilterNewFlowVerdict::allowVerdict());
    settle(*h.source);
    EXPECT_THAT(provider->calls(), ElementsAre("start", "new 7", "in 7 @0 +4"));
    // Pass the 4 bytes that were shown, then peek 2: the held chunk at offset 4 shows 2 bytes.
    provider->resumeFlow(h.source->liveFlow("f"), NEFilterDataVerdict::dataVerdict(4, 2));
    settle(*h.source);
    EXPECT_THAT(provider->calls(), ElementsAre("start", "new 7", "in 7 @0 +4", "in 7 @4 +2"));
    const auto verdicts = h.source->verdicts();
    // The new flow, the pause, the resume and the answer to the second chunk. The new-flow verdict
    // that did not fit is not among them.
    ASSERT_EQ(verdicts.size(), 4u);
    EXPECT_EQ(verdicts[2].origin, Origin::resume);
    // resumeFlow takes no direction, so the record gets it from the chunk that was paused on.
    EXPECT_EQ(verdicts[2].direction, NETrafficDirection::inbound);
    EXPECT_EQ(verdicts[2].dataVerdict, NEFilterDataVerdict::dataVerdict(4, 2));
}

TEST(ScriptedFlowSource, AFlowKeepsTheIdentityOfAProcessThatHasExited) {
    // A pid above the kernel's limit: no such process can be running.
    const std::string exited = R"({"pid": 2147483000, "startTime": 99, "path": "/opt/tool/bin/fetch", "exitAt": 0.5})";
    // Makes sure of the premise: had such a process existed, the identity could have been read
    // from the running system.
    ASSERT_FALSE(std::filesystem::exists("/proc/2147483000"));
    // The process exits at 0.5 s and the flow opens at 1 s, so the identity can only come from the
    // scenario.
    ScriptedHarness h(oneFlow(webFlow, R"([{"at": 1, "open": "f"}, {"at": 2, "report": "f", "in": 4, "out": 4}])", exited));
    ASSERT_FALSE(h.start());
    h.advance(2);
    EXPECT_THAT(h.provider->calls(), ElementsAre("start", "new 7", "report 7 statistics 4/4"));
    const auto flow = h.source->liveFlow("f");
    ASSERT_TRUE(flow);
    EXPECT_EQ(flow->sourceProcess().pid, 2147483000);
    EXPECT_EQ(flow->sourceProcess().startTime, 99u);
    EXPECT_EQ(flow->sourceProcess().executablePath, "/opt/tool/bin/fetch");
}

TEST(ScriptedFlowSource, StoppingTheFilterEndsTheCallbacks) {
    ScriptedHarness h(oneFlow(webFlow, R"([
        {"at": 0, "open": "f"},
        {"at": 5, "data": "f", "direction": "outbound", "hex": "0102"},
        {"at": 6, "close": "f"}])"));
    ASSERT_FALSE(h.start());
    EXPECT_EQ(h.host->state(), FilterProviderHost::State::running);
    bool stopped = false;
    // The completion writes to a local, so the queues are drained before the flag is read.
    h.host->stopFilter(NEProviderStopReason::userInitiated, [&] { stopped = true; });
    settle(*h.source);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(h.host->state(), FilterProviderHost::State::stopped);
    // Passes both remaining events, at 5 s and 6 s, to show that neither is played after the stop.
    h.advance(10);
    // The flow was still open, yet the stop brings no completion and no closing report for it.
    EXPECT_THAT(h.provider->calls(), ElementsAre("start", "new 7", "stop User initiated"));
    // Stopping is not finishing: the source counts as finished once its events have played, and
    // two have not.
    EXPECT_FALSE(h.source->finished());
}

TEST(ScriptedFlowSource, AWaitHoldsLaterEventsUntilItsFileExistsAndVerdictsGoToTheLog) {
    testing::ScopedTempDir folder;
    const auto gate = folder / "go";
    const auto log = folder / "verdicts.jsonl";
    ScriptedHarness h(R"({"processes": {"browser": {"pid": 4100, "path": "/usr/bin/browser"}},
        "flows": {"a": {"process": "browser", "cookie": 1}, "b": {"process": "browser", "cookie": 2}},
        "events": [{"at": 0, "open": "a"}, {"at": 1, "waitForFile": ")" + gate.string() + R"("},
                   {"at": 2, "open": "b"}],
        "verdictLog": ")" + log.string() + R"("})");
    ASSERT_FALSE(h.start());
    // Far beyond both later times, so it is the missing file that holds "b" back and not the
    // clock.
    h.advance(30);
    EXPECT_THAT(h.provider->calls(), ElementsAre("start", "new 1"));
    EXPECT_FALSE(h.source->finished());

    // Creates the file and closes it within the statement, so it exists before the clock moves
    // again.
    std::ofstream(gate).put('\n');
    h.advance(0.05);  // the wait looks again, ends 29 s late, and "b" moves by as much
    // The clock now stands at 30.95 s. The wait ended about 29 s late, which moves "b" from 2 s to
    // about 31 s, so it is not due yet; the further 0.1 s below reaches it.
    h.advance(0.9);
    EXPECT_THAT(h.provider->calls(), ElementsAre("start", "new 1"));
    h.advance(0.1);
    EXPECT_THAT(h.provider->calls(), ElementsAre("start", "new 1", "new 2"));
    EXPECT_TRUE(h.source->finished());

    // Read while the source still exists, so each line has to reach the file as its verdict is
    // given and not when the source goes.
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    // Matches a run of neighbouring fields, so it pins their order as well as their values.
    EXPECT_NE(lines[0].find(R"("flow":"a","cookie":1,"origin":"new flow","verdict":"filterData")"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(R"("flow":"b","cookie":2)"), std::string::npos) << lines[1];
}

// A relative path is refused when the text is read, before a source exists. The third text has an
// absolute path but names a second kind in the same event, and one event may have one kind. The
// last is accepted and becomes a wait.
TEST(ScriptedFlowSource, WaitsAndTheVerdictLogNeedAbsolutePaths) {
    EXPECT_THROW(FlowScenario::parse(R"({"events": [{"at": 0, "waitForFile": "go"}]})"), FlowScenarioError);
    EXPECT_THROW(FlowScenario::parse(R"({"verdictLog": "v.jsonl"})"), FlowScenarioError);
    EXPECT_THROW(FlowScenario::parse(R"({"events": [{"at": 0, "waitForFile": "/go", "open": "x"}]})"), FlowScenarioError);
    EXPECT_EQ(FlowScenario::parse(R"({"events": [{"at": 0, "waitForFile": "/go"}]})").events.at(0).kind,
              ScenarioEvent::Kind::wait);
}

TEST(ScriptedFlowSource, StopReasonsHaveTheirTexts) {
    EXPECT_STREQ(description(NEProviderStopReason::none), "None");
    // The enumerator and its text are spelled differently; the text is what readers of the log
    // see.
    EXPECT_STREQ(description(NEProviderStopReason::superceded), "Superseded");
    EXPECT_STREQ(description(NEProviderStopReason::appUpdate), "App update");
    // Numbers cast to the type, above and below zero, get a fallback text, so a caller can print a
    // reason without checking it first.
    EXPECT_STREQ(description(static_cast<NEProviderStopReason>(17)), "Unspecified reason");
    EXPECT_STREQ(description(static_cast<NEProviderStopReason>(-1)), "Unspecified reason");
}

// Built by hand because the harness takes scenario text and this one is loaded from a file; the
// same steps of starting, draining and advancing are therefore written out.
TEST(ScriptedFlowSource, TheDemoScenarioPlaysToTheEnd) {
    auto clock = std::make_shared<ManualClock>();
    auto provider = std::make_shared<RecordingProvider>();
    // As the filter does: DNS flows are watched, everything else is allowed with reports.
    provider->newFlowAnswer = [](const std::shared_ptr<NEFilterFlow>& flow) {
        auto socket = std::dynamic_pointer_cast<NEFilterSocketFlow>(flow);
        auto remote = socket->remoteEndpoint();
        // Ports are text, so they are compared as strings. A flow without a remote endpoint falls
        // through to the plain allow.
        if (remote && (remote->port == "53" || remote->port == "5353"))
            return reporting(NEFilterNewFlowVerdict::filterDataVerdict(true, 4096, true, 4096));
        return reporting(NEFilterNewFlowVerdict::allowVerdict());
    };
    auto source = ScriptedFlowSource::make(FlowScenario::load(KESTOVAR_DEMO_SCENARIO), clock);
    auto host = FilterProviderHost::make(provider, source);
    host->startFilter();
    settle(*source);
    clock->advance(60);
    settle(*source);
    EXPECT_TRUE(source->finished());
    EXPECT_EQ(source->skippedEvents(), 0u);
    const auto calls = provider->calls();
    // An exact number: a flow added to the demo changes it, while the two checks below are lower
    // bounds. The space after "new" keeps to lines of new flows.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("new ", 0) == 0; }), 8);
    // Cookie 201 must be a watched flow, as an allowed one would show no data at all.
    EXPECT_GE(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("in 201 ", 0) == 0; }), 2);
    EXPECT_GE(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.find("flow closed") != std::string::npos; }), 7);
    // There is no harness here whose destructor would stop the source.
    source->stop();
}

}  // namespace
}  // namespace kestovar
