/*
 * Tests the extension's own model nodes: how traffic totals become increments, what a BackendFlow
 * takes from its socket flow, and which classes decoding produces. Totals go into
 * BackendStatistics::update, which returns the increment and adds it to the running value. Flows
 * are built from a FakeSocketFlow, often under a manual clock, because a new flow's last activity
 * is the clock's time. The decoding tests send objects through XPCEncoder and XPCDecoder; the last
 * one needs the extension's model factory installed first, and removes it at the end.
 */
#include <gtest/gtest.h>

#include "extension/model/ExtensionModelTypes.h"
#include "messaging/coder/XPCDecoder.h"
#include "messaging/coder/XPCEncoder.h"
#include "shared/model/ModelTypes.h"
#include "shared/model/SerializedUpdate.h"
#include "tests/extension/model/ExtensionModelTestSupport.h"

namespace kestovar {
namespace {

using test::FakeSocketFlow;

struct Report {
    std::int64_t in, out;
    StatisticsStruct delta;
};

TEST(BackendStatisticsTest, ReportsBecomeIncrements) {
    const bool filteredCases[] = {false, true};
    for (bool filtered : filteredCases) {
        SCOPED_TRACE(filtered ? "filtered" : "passed");
        BackendStatistics statistics;
        // The arguments are totals so far, not amounts since the last report: the second call
        // turns 250 in and 50 out into 250 - 100 = 150 and 50 - 50 = 0.
        const auto d1 = statistics.update(100, 50, filtered, 10);
        const auto d2 = statistics.update(250, 50, filtered, 20);
        // Fills just the pair of counters that belongs to this case and leaves the other at its
        // default, so the whole-struct comparison also shows that filtered traffic does not leak
        // into the passed counters, or the reverse.
        const auto expect = [&](std::int64_t in, std::int64_t out, double at) {
            StatisticsStruct s;
            (filtered ? s.inputFiltered : s.input) = in;
            (filtered ? s.outputFiltered : s.output) = out;
            s.lastActivity = at;
            return s;
        };
        EXPECT_EQ(d1.value, expect(100, 50, 10));
        EXPECT_EQ(d2.value, expect(150, 0, 20));
        // The running value is the sum of the increments, 100 + 150 = 250, with the time of the
        // latest report.
        EXPECT_EQ(statistics.value, expect(250, 50, 20));
    }
}

TEST(BackendStatisticsTest, LowerTotalsAddNothingAndBecomeTheBase) {
    BackendStatistics statistics;
    statistics.update(300, 300, false, 1);
    // Totals that go down give an increment of zero, not a negative one.
    const auto lower = statistics.update(100, 200, false, 2);
    EXPECT_EQ(lower.value.input, 0);
    EXPECT_EQ(lower.value.output, 0);
    // The lower totals still replace the base. If 300 were kept, the next report of 150 would
    // count as nothing.
    EXPECT_EQ(statistics.lastTotalInput, 100);
    EXPECT_EQ(statistics.lastTotalOutput, 200);
    const auto next = statistics.update(150, 200, false, 3);
    EXPECT_EQ(next.value.input, 50);
    // 300 from the first report, 0 from the lower one and 150 - 100 = 50 from the last make 350.
    EXPECT_EQ(statistics.value.input, 350);
}

// FlowProto::UDP is the answer for whatever is not 6 in this table, so ICMP (1) and ICMPv6 (58)
// flows count as UDP too.
TEST(BackendFlowTest, ProtocolNumbersMapToTcpOrUdp) {
    const std::pair<int, FlowProto> cases[] = {{6, FlowProto::TCP}, {17, FlowProto::UDP}, {1, FlowProto::UDP},
                                               {58, FlowProto::UDP}};
    for (auto [number, proto] : cases) {
        auto socket = std::make_shared<FakeSocketFlow>(1, 10, number);
        EXPECT_EQ(BackendFlow(socket, nullptr).proto(), proto) << number;
    }
}

TEST(BackendFlowTest, TakesEndpointsUrlAndAWeakLink) {
    // The clock has to be set before the flow is made, since the flow's first lastActivity is read
    // from it.
    ScopedManualClock clock{Date::sinceReferenceDate(500)};
    test::FakeNames names;
    names.names["93.184.216.34"] = "example.com";
    // The local address has a name on purpose: without this entry, the missing local host name
    // below would prove nothing.
    names.names["192.168.1.20"] = "me.local";
    auto socket = std::make_shared<FakeSocketFlow>(7, 10);
    socket->remoteURL = URL::fromString("https://www.example.com/x");
    BackendFlow flow(socket, &names);
    EXPECT_EQ(flow.identifier(), test::uuid(7));
    EXPECT_EQ(flow.status(), FlowStatus::new_);
    EXPECT_EQ(flow.verdict(), FlowVerdict::needsMoreData);
    EXPECT_EQ(flow.statistics()->value.lastActivity, 500);
    // Only the remote side is named.
    EXPECT_EQ(flow.localEndpoint()->hostName(), std::nullopt);
    EXPECT_EQ(flow.remoteEndpoint()->hostName(), "example.com");
    EXPECT_TRUE(flow.connectionClassComputed());
    EXPECT_EQ(flow.remoteURL()->host(), "www.example.com");
    EXPECT_EQ(flow.socketFlow(), socket);
    // The test held the one lasting reference, so the socket flow is destroyed here and the flow's
    // weak link must come back null.
    socket.reset();
    EXPECT_EQ(flow.socketFlow(), nullptr);
}

TEST(BackendFlowTest, NoRemoteEndpointLeavesTheClassUncomputed) {
    auto socket = std::make_shared<FakeSocketFlow>(1, 10);
    // The fake starts with a remote endpoint, so it has to be cleared before the flow is built
    // from it.
    socket->remote.reset();
    BackendFlow flow(socket, nullptr);
    EXPECT_FALSE(flow.remoteEndpoint());
    EXPECT_FALSE(flow.connectionClassComputed());
}

// A backend flow keeps its counters in its own memory: no block of their own, and the
// pointer the flow hands out owns nothing.
TEST(BackendFlowTest, CountersLiveInsideTheFlow) {
    ScopedManualClock clock{Date::sinceReferenceDate(700)};
    auto socket = std::make_shared<FakeSocketFlow>(4, 10);
    // True when the counters' address lies within the bytes of the flow object itself, from its
    // start up to sizeof(BackendFlow).
    const auto inside = [](const BackendFlow& flow) {
        const auto* begin = reinterpret_cast<const char*>(&flow);
        const auto* counters = reinterpret_cast<const char*>(flow.statistics().get());
        return counters >= begin && counters < begin + sizeof(BackendFlow);
    };
    const auto made = std::make_shared<BackendFlow>(socket, nullptr);
    EXPECT_TRUE(inside(*made));
    // A count of 0 on a non-null pointer means it shares no ownership, so whoever keeps it must
    // keep the flow alive as well.
    EXPECT_EQ(made->statistics().use_count(), 0);
    EXPECT_EQ(made->statistics()->value, (StatisticsStruct{0, 0, 0, 0, 700}));
    // Updates made through backendStatistics() show up through statistics(), as both reach the
    // same counters.
    const auto delta = made->backendStatistics().update(120, 30, false, 701);
    EXPECT_EQ(delta.value, (StatisticsStruct{120, 30, 0, 0, 701}));
    EXPECT_EQ(made->statistics()->value, (StatisticsStruct{120, 30, 0, 0, 701}));
    EXPECT_EQ(made->backendStatistics().lastTotalInput, 120);

    BackendFlow byIdentifier(test::uuid(5));
    EXPECT_TRUE(inside(byIdentifier));
    EXPECT_EQ(byIdentifier.statistics()->value, (StatisticsStruct{0, 0, 0, 0, 700}));

    // The flow is encoded after it has counted 120 in and 30 out, so the checks below can tell a
    // fresh start from a copy.
    const XPCObject encoded = XPCEncoder::encode(*made);
    std::shared_ptr<BackendFlow> decoded;
    XPCDecoder::decodeWith(encoded, [&](Decoder& d) { decoded = std::make_shared<BackendFlow>(d); });
    EXPECT_TRUE(inside(*decoded));
    EXPECT_EQ(decoded->identifier(), test::uuid(4));
    // The identifier survives the trip but the counters start over: zeros, the clock's 700 instead
    // of 701, and a base of 0 instead of 120.
    EXPECT_EQ(decoded->statistics()->value, (StatisticsStruct{0, 0, 0, 0, 700}));
    EXPECT_EQ(decoded->backendStatistics().lastTotalInput, 0);
}

TEST(ExtensionModelTypesTest, DecodingMakesTheExtensionsClasses) {
    // Must come before the decoding below, because the installed factory decides which classes the
    // decoder makes.
    installExtensionModelFactory();
    // These are the plain shared classes, so the Backend types found after the round trip can only
    // come from decoding.
    auto flow = std::make_shared<Flow>(test::uuid(3), nullptr);
    auto bundle = std::make_shared<AppBundle>("id", "key", "Name", "/p", "", true, false);
    auto process = std::make_shared<AppProcess>("/bin/p", 42);
    // Wraps the payload in a SerializedUpdate, the form in which the model objects travel, then
    // encodes and decodes it.
    const auto roundTrip = [](XPCPayload&& payload) {
        return XPCDecoder::decode<SerializedUpdate>(
            XPCEncoder::encode(SerializedUpdate(SerializedUpdate::UpdateType::new_, std::move(payload))));
    };
    const auto flowUpdate = roundTrip(XPCPayload::flow(42, flow));
    EXPECT_NE(std::dynamic_pointer_cast<BackendFlow>(flowUpdate.payload().get<XPCPayload::FlowPayload>()->flow),
              nullptr);
    auto decodedFlow =
        std::dynamic_pointer_cast<BackendFlow>(flowUpdate.payload().get<XPCPayload::FlowPayload>()->flow);
    // The counters need their own check: statistics() returns the base type, and only the cast
    // shows they are BackendStatistics.
    EXPECT_NE(dynamic_cast<BackendStatistics*>(decodedFlow->statistics().get()), nullptr);
    const auto bundleUpdate = roundTrip(XPCPayload::appBundle("root", bundle));
    auto decodedBundle = std::dynamic_pointer_cast<BackendAppBundle>(
        bundleUpdate.payload().get<XPCPayload::AppBundlePayload>()->bundle);
    // ASSERT, not EXPECT, because the next line dereferences the pointer.
    ASSERT_NE(decodedBundle, nullptr);
    EXPECT_FALSE(decodedBundle->evaluateRules);
    const auto processUpdate = roundTrip(XPCPayload::appProcess("key", process));
    EXPECT_NE(std::dynamic_pointer_cast<BackendAppProcess>(
                  processUpdate.payload().get<XPCPayload::AppProcessPayload>()->process),
              nullptr);
    // The factory is shared state, so it is taken out again to keep it from reaching tests that
    // run later in the same process.
    ModelFactory::install(nullptr);
}

}  // namespace
}  // namespace kestovar
