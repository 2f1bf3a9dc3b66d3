// The envelopes the frame encoder writes directly (a flow update, a flow's statistics delta): the
// same bytes as the containers write and as the object tree's frame, for flows of every shape, and
// the same errors wherever the wire limits refuse them.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/coder/EnvelopeFrameWriter.h"
#include "messaging/coder/XPCEncoder.h"
#include "messaging/coder/XPCFrameEncoder.h"
#include "platform/xpc/XPCWireFormat.h"
#include "shared/model/AppProcess.h"
#include "shared/model/SerializedUpdate.h"
#include "tests/messaging/coder/FrameCoderScenarios.h"

namespace kestovar {
namespace {

using Op = SerializedUpdate::UpdateType;
using Bytes = std::vector<std::uint8_t>;

struct FlowShape {
    std::string label;
    std::optional<Endpoint> local;
    std::optional<Endpoint> remote;
    std::optional<std::string> url;
    bool withProcess = false;
    FlowStatus status = FlowStatus::open;
    FlowProto proto = FlowProto::TCP;
    FlowVerdict verdict = FlowVerdict::allow;
    std::int32_t parentPid = 501;
    Op operation = Op::update;
};

Endpoint endpoint(const char* address, std::optional<std::string> hostName, std::uint16_t port) {
    return Endpoint(*IPAddress::fromString(address), std::move(hostName), port);
}

std::vector<FlowShape> flowShapes() {
    const std::string longName(300, 'h');
    const std::string longURL = "https://www.example.org/" + std::string(5000, 'p') + "?q=1";
    std::vector<FlowShape> shapes = {
        {"no endpoints", std::nullopt, std::nullopt},
        {"local only", endpoint("10.0.0.2", std::nullopt, 51000), std::nullopt},
        {"remote only, named", std::nullopt, endpoint("93.184.216.34", "www.example.org", 443)},
        {"both, IPv6 and IPv4", endpoint("fe80::2", std::nullopt, 51000),
         endpoint("93.184.216.34", "www.example.org", 443)},
        {"both IPv6, both named", endpoint("::1", "localhost", 0), endpoint("2001:db8::1", "h", 65535)},
        {"empty host name", std::nullopt, endpoint("1.2.3.4", "", 80)},
        {"long host name", endpoint("192.168.1.20", longName, 1), endpoint("8.8.8.8", longName + "x", 53)},
        {"non-ASCII host name", std::nullopt, endpoint("1.2.3.4", "bücher.例え.テスト", 443)},
        {"host name with a NUL", std::nullopt, endpoint("1.2.3.4", std::string("ab\0cd", 5), 443)},
        {"host name of invalid UTF-8", std::nullopt, endpoint("1.2.3.4", std::string("a\xff\xfe" "b"), 443)},
        {"URL", endpoint("fe80::2", std::nullopt, 51000), endpoint("93.184.216.34", "www.example.org", 443),
         "https://www.example.org/assets/application-4f2a.js?v=12"},
        {"short URL", std::nullopt, std::nullopt, "h"},
        {"long URL", std::nullopt, endpoint("1.2.3.4", std::nullopt, 443), longURL},
        {"non-ASCII URL", std::nullopt, std::nullopt, "https://bücher.example/ß?ü=€"},
        {"URL with a NUL", std::nullopt, std::nullopt, std::string("https://a/\0b", 12)},
        {"with its process", endpoint("10.0.0.2", std::nullopt, 1), endpoint("10.0.0.3", "n", 2), "u", true},
        {"new, no parent", std::nullopt, std::nullopt, std::nullopt, false, FlowStatus::new_, FlowProto::any,
         FlowVerdict::needsMoreData, -1, Op::new_},
        {"deleted", std::nullopt, std::nullopt, std::nullopt, false, FlowStatus::closed, FlowProto::UDP,
         FlowVerdict::block, 0, Op::delete_},
    };
    for (auto status : {FlowStatus::undefined, FlowStatus::new_, FlowStatus::open, FlowStatus::closed})
        for (auto proto : {FlowProto::any, FlowProto::TCP, FlowProto::UDP})
            for (auto verdict : {FlowVerdict::needsMoreData, FlowVerdict::block, FlowVerdict::allow, FlowVerdict::ask}) {
                FlowShape shape{"status " + displayText(status) + ", " + displayText(proto) + ", " + displayText(verdict),
                                std::nullopt, endpoint("1.1.1.1", std::nullopt, 7)};
                shape.status = status;
                shape.proto = proto;
                shape.verdict = verdict;
                shapes.push_back(shape);
            }
    return shapes;
}

// Keeps the process a flow refers to alive with the update.
struct Envelope {
    std::string label;
    std::shared_ptr<AppProcess> process;
    SerializedUpdate update;
};

Envelope flowEnvelope(const FlowShape& shape) {
    auto flow = std::make_shared<Flow>(*UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), nullptr);
    flow->setStatus(shape.status);
    flow->setProto(shape.proto);
    flow->setVerdict(shape.verdict);
    flow->setLocalEndpoint(shape.local);
    flow->setRemoteEndpoint(shape.remote);
    if (shape.url) flow->setRemoteURL(URL::fromString(*shape.url));
    std::shared_ptr<AppProcess> process;
    if (shape.withProcess) {
        process = std::make_shared<AppProcess>("/usr/bin/curl", 4242);
        flow->setProcess(process);
    }
    return {shape.label, process, SerializedUpdate(shape.operation, XPCPayload::flow(shape.parentPid, flow))};
}

Envelope deltaEnvelope(std::string label, StatisticsStruct counters, Op operation = Op::update) {
    return {std::move(label), nullptr,
            SerializedUpdate(operation, XPCPayload::flowStatisticsDelta(
                                            *UUID::fromString("0F9A0D43-2A5B-4F3C-8E2D-6A1B2C3D4E5F"),
                                            std::make_shared<StatisticsDelta>(counters)))};
}

// The envelopes the writer takes.
std::vector<Envelope> directEnvelopes() {
    std::vector<Envelope> envelopes;
    for (const auto& shape : flowShapes()) envelopes.push_back(flowEnvelope(shape));
    envelopes.push_back(deltaEnvelope("zero delta", {}));
    envelopes.push_back(deltaEnvelope("delta", {1200, 64000, 0, 0, 700'000'123.25}));
    envelopes.push_back(deltaEnvelope("extreme delta",
                                      {INT64_MAX, INT64_MIN, -1, 1, -0.0}, Op::new_));
    return envelopes;
}

// What the frame encoder writes without the direct writer: one pass, container by container, and
// the object tree's frame (all three the same).
Bytes genericFrame(const SerializedUpdate& update, const XPCWireLimits& limits = {}) {
    XPCFrameEncoder encoder(limits);
    Bytes onePass, byContainers;
    encoder.appendWith(onePass, [&](Encoder& e) { update.encode(e); }, {}, typeid(SerializedUpdate), true);
    encoder.appendWith(byContainers, [&](Encoder& e) { update.encode(e); }, {}, typeid(SerializedUpdate), false);
    EXPECT_EQ(onePass, byContainers);
    EXPECT_EQ(encodeXPCFrame(XPCEncoder::encode(update), limits).bytes, onePass);
    return onePass;
}

TEST(EnvelopeFrameWriterTest, WritesTheBytesTheContainersWrite) {
    XPCFrameEncoder encoder;
    for (const auto& envelope : directEnvelopes()) {
        SCOPED_TRACE(envelope.label);
        const auto writer = EnvelopeFrameWriter::plan(envelope.update, {});
        ASSERT_TRUE(writer) << "not written directly";
        const Bytes expected = genericFrame(envelope.update);
        EXPECT_EQ(writer->size(), expected.size());

        // Appended after what the buffer holds, and lent.
        Bytes appended = {0xAA, 0xBB};
        EXPECT_EQ(encoder.append(appended, envelope.update), expected.size());
        EXPECT_EQ(Bytes(appended.begin() + 2, appended.end()), expected)
            << coder_test::hex(appended) << "\n" << coder_test::hex(expected);
        Bytes lent;
        encoder.lend(envelope.update, [&](std::span<const std::uint8_t> frame) { lent.assign(frame.begin(), frame.end()); });
        EXPECT_EQ(lent, expected);
        EXPECT_EQ(XPCFrameEncoder::encode(envelope.update), expected);
    }
}

TEST(EnvelopeFrameWriterTest, LeavesOtherEnvelopesToTheContainers) {
    auto base = URL::fromString("https://example.org/");
    auto flow = std::make_shared<Flow>(UUID::random(), nullptr);
    flow->setRemoteURL(URL::fromString("a/b", std::make_shared<const URL>(*base)));
    const std::vector<Envelope> others = {
        {"URL with a base", nullptr, SerializedUpdate(Op::update, XPCPayload::flow(1, flow))},
        {"flow missing", nullptr, SerializedUpdate(Op::update, XPCPayload::flow(1, nullptr))},
        {"delta missing", nullptr, SerializedUpdate(Op::update, XPCPayload::flowStatisticsDelta(UUID(), nullptr))},
        {"process", nullptr, SerializedUpdate(Op::new_, XPCPayload::appProcess("k", std::make_shared<AppProcess>("/x", 3)))},
        {"ping", nullptr, SerializedUpdate(Op::update, XPCPayload::ping())},
        {"unsupported", nullptr, SerializedUpdate(Op::update, XPCPayload::unsupported())},
    };
    for (const auto& envelope : others) {
        SCOPED_TRACE(envelope.label);
        EXPECT_FALSE(EnvelopeFrameWriter::plan(envelope.update, {}));
        // The frame or the error of the containers' way.
        EXPECT_EQ(coder_test::frameEncoding(envelope.update), coder_test::treeEncoding(envelope.update));
    }
}

TEST(EnvelopeFrameWriterTest, WireLimitsRefuseAsTheyRefuseTheContainers) {
    const std::vector<Envelope> envelopes = directEnvelopes();
    for (const Envelope* envelope : {&envelopes[0], &envelopes[3], &envelopes[11], &envelopes[15], &envelopes.back()}) {
        SCOPED_TRACE(envelope->label);
        const std::size_t size = genericFrame(envelope->update).size();
        std::vector<XPCWireLimits> limits;
        for (std::size_t bytes : {size - 1, size}) limits.push_back({.maxBytes = bytes});
        for (std::size_t objects : {5u, 8u, 9u, 12u, 13u, 20u, 21u, 22u, 25u, 1000u}) limits.push_back({.maxObjects = objects});
        for (std::size_t depth : {1u, 3u, 4u, 5u}) limits.push_back({.maxDepth = depth});
        for (const auto& limit : limits) {
            SCOPED_TRACE(testing::Message() << limit.maxBytes << " bytes, " << limit.maxObjects << " objects, depth "
                                            << limit.maxDepth);
            EXPECT_EQ(coder_test::frameEncoding(envelope->update, limit),
                      coder_test::treeEncoding(envelope->update, limit));
        }
    }
}

}  // namespace
}  // namespace kestovar
