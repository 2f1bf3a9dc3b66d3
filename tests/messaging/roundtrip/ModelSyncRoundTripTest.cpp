// Every kind of model-sync envelope, built with extension-shaped classes, goes
// through the message coder to the XPC object tree, to the transport's bytes and
// back, and is decoded into application-shaped classes.
#include <gtest/gtest.h>

#include "messaging/coder/XPCDecoder.h"
#include "messaging/coder/XPCEncoder.h"
#include "messaging/coder/XPCFrameDecoder.h"
#include "messaging/coder/XPCFrameEncoder.h"
#include "platform/dispatch/Clock.h"
#include "platform/xpc/XPCWireFormat.h"
#include "shared/model/SerializedUpdate.h"
#include "tests/shared/model/ModelTestSupport.h"

namespace kestovar {
namespace {

using namespace test;
using Op = SerializedUpdate::UpdateType;

const ModelFactory& applicationFactory() {
    return *ModelFactoryFor<ApplicationTestTypes>::shared();
}

// Extension side: envelope -> frame bytes, written by the frame coder. Application side: bytes ->
// envelope, read by the frame coder. The object tree's way (envelope -> XPC tree -> bytes -> XPC
// tree -> envelope) must give the same bytes and the same envelope.
SerializedUpdate sendAndReceive(Op operation, XPCPayload payload) {
    // The callback picks the encoded form: here the frame coder's bytes, while the damage test
    // below asks for an object tree from the same function. The snapshot keeps the envelope too,
    // as volatileUpdate, so that both ways can start from one source.
    auto snapshot = SerializedUpdate::encodeMessage(operation, std::move(payload), [](const SerializedUpdate& u) {
        return XPCFrameEncoder::encode(u);
    });
    // A function that returns a value cannot use the ASSERT macros, so failure is thrown;
    // GoogleTest reports the exception as a failure of the calling test.
    if (!snapshot) throw std::runtime_error("encoding failed");
    // The tree is built from the very envelope the frame was written from, so any difference in
    // the bytes below comes from the two encoders and not from their input.
    const XPCObject tree = XPCEncoder::encode(*snapshot->volatileUpdate);
    const XPCFrame frame = encodeXPCFrame(tree);
    EXPECT_EQ(frame.bytes, snapshot->encoded);
    // Reads the bytes back into a tree before any model object is made, which separates a fault in
    // the wire format from one in the model decoding.
    const XPCObject received = decodeXPCFrame(frame.bytes);
    EXPECT_EQ(received, tree);
    std::optional<SerializedUpdate> viaTree;
    // The envelope is constructed inside the callback, from a decoder handed in for that call; the
    // optional lets it outlive the callback. The application factory decides which concrete
    // classes the decoded model objects get.
    XPCDecoder::decodeWith(received, [&](Decoder& d) { viaTree.emplace(d, applicationFactory()); });

    std::optional<SerializedUpdate> update;
    XPCFrameDecoder decoder;
    decoder.decodeWith(snapshot->encoded, [&](Decoder& d) { update.emplace(d, applicationFactory()); });
    // Only the descriptions of the two envelopes are compared. The tests check single fields on
    // the returned envelope, which is the one read straight from the frame.
    EXPECT_EQ(update->description(), viaTree->description());
    return std::move(*update);
}

// The parsed address is dereferenced unchecked, so address must be a valid IPv4 or IPv6 literal.
Endpoint endpoint(const char* address, std::uint16_t port, std::optional<std::string> name = std::nullopt) {
    return Endpoint(*IPAddress::fromString(address), std::move(name), port);
}

class ModelSyncRoundTripTest : public ::testing::Test {
protected:
    // Holds the time at 700'000'000 seconds after the reference date for the whole test. The Flow
    // test relies on it: the statistics created on receipt must carry exactly this time.
    ScopedManualClock clock{Date::sinceReferenceDate(700'000'000)};
};

TEST_F(ModelSyncRoundTripTest, AppBundle) {
    auto bundle = std::make_shared<TestBackendBundle>("org.editor", "/opt/Editor.app", "Editor",
                                                      "/opt/Editor.app", "/opt/Editor.app", false, true);
    bundle->setLocalizationHint(std::string("/opt/Editor.app/Localized"));
    bundle->evaluateRules = true;
    // Runs once without a parent and once with one, since an absent key has to arrive as absent
    // and not as an empty text.
    for (const auto& parent : {std::optional<std::string>(), std::optional<std::string>("__RootBundle")}) {
        const SerializedUpdate update = sendAndReceive(Op::new_, XPCPayload::appBundle(parent, bundle));
        EXPECT_EQ(update.operation(), Op::new_);
        const auto* payload = update.payload().get<XPCPayload::AppBundlePayload>();
        ASSERT_TRUE(payload);
        EXPECT_EQ(payload->parentUniqueKey, parent);
        // The sender used a TestBackendBundle. A successful cast shows that the factory built the
        // application's class from the same content.
        auto received = std::dynamic_pointer_cast<TestPresentationBundle>(payload->bundle);
        ASSERT_TRUE(received);
        EXPECT_EQ(received->uniqueKey(), bundle->uniqueKey());
        EXPECT_EQ(received->identifier(), bundle->identifier());
        EXPECT_EQ(received->displayName(), bundle->displayName());
        EXPECT_EQ(received->path(), bundle->path());
        EXPECT_EQ(received->icon(), bundle->icon());
        EXPECT_EQ(received->allowsBlocking(), bundle->allowsBlocking());
        EXPECT_EQ(received->hidden(), bundle->hidden());
        EXPECT_EQ(received->localizationHint(), bundle->localizationHint());
    }
}

TEST_F(ModelSyncRoundTripTest, AppProcess) {
    auto process = std::make_shared<TestBackendProcess>("/usr/lib/editor/worker", 31337);
    // A deletion carries the whole process as a new one does, so path and pid are checked for both
    // operations.
    for (Op operation : {Op::new_, Op::delete_}) {
        const SerializedUpdate update =
            sendAndReceive(operation, XPCPayload::appProcess(std::string("/opt/Editor.app"), process));
        EXPECT_EQ(update.operation(), operation);
        const auto* payload = update.payload().get<XPCPayload::AppProcessPayload>();
        ASSERT_TRUE(payload);
        EXPECT_EQ(payload->parentUniqueKey, std::optional<std::string>("/opt/Editor.app"));
        auto received = std::dynamic_pointer_cast<TestPresentationProcess>(payload->process);
        ASSERT_TRUE(received);
        EXPECT_EQ(received->pid(), 31337);
        EXPECT_EQ(received->path(), "/usr/lib/editor/worker");
    }
}

TEST_F(ModelSyncRoundTripTest, Flow) {
    auto process = std::make_shared<TestBackendProcess>("/usr/bin/curl", 99);
    auto flow = std::make_shared<TestBackendFlow>(UUID::random());
    flow->setStatus(FlowStatus::open);
    flow->setProto(FlowProto::TCP);
    flow->setVerdict(FlowVerdict::allow);
    flow->setLocalEndpoint(endpoint("fe80::2", 51000));
    flow->setRemoteEndpoint(endpoint("93.184.216.34", 443, "www.example.org"));
    flow->setRemoteURL(URL::fromString("https://api.example.org/v1"));
    // Ties the flow to its process on the sending side. That link is not sent as an object: the
    // payload names the parent by its pid, 99.
    process->add(flow);
    for (Op operation : {Op::new_, Op::update, Op::delete_}) {
        const SerializedUpdate update = sendAndReceive(operation, XPCPayload::flow(process->pid(), flow));
        const auto* payload = update.payload().get<XPCPayload::FlowPayload>();
        ASSERT_TRUE(payload);
        EXPECT_EQ(payload->parentPid, 99);
        auto received = std::dynamic_pointer_cast<TestPresentationFlow>(payload->flow);
        ASSERT_TRUE(received);
        // Compares objects of two different classes, the received application flow and the sent
        // extension flow. The field checks that follow name the property that differs if something
        // was lost.
        EXPECT_TRUE(*received == *flow);
        EXPECT_EQ(received->identifier(), flow->identifier());
        EXPECT_EQ(received->status(), flow->status());
        EXPECT_EQ(received->proto(), flow->proto());
        EXPECT_EQ(received->verdict(), flow->verdict());
        EXPECT_EQ(received->localEndpoint(), flow->localEndpoint());
        EXPECT_EQ(received->remoteEndpoint(), flow->remoteEndpoint());
        EXPECT_EQ(received->remoteURL(), flow->remoteURL());
        EXPECT_EQ(received->connectionClass(), FlowTrafficClass::remote);
        EXPECT_EQ(received->domain(), std::optional<std::string>("api.example.org"));
        EXPECT_EQ(received->coalescedDomain, std::optional<std::string>("example.org"));
        // The decoded flow knows no process yet; the receiver has only parentPid to find one by.
        EXPECT_FALSE(received->process());
        // Counters never travel with the flow: the receiver starts its own, as recent as its arrival.
        EXPECT_TRUE(std::dynamic_pointer_cast<TestPresentationStatistics>(received->statistics()));
        EXPECT_EQ(received->statistics()->value, (StatisticsStruct{0, 0, 0, 0, 700'000'000}));
    }
}

TEST_F(ModelSyncRoundTripTest, FlowStatisticsDelta) {
    const UUID id = UUID::random();
    // The values are chosen to show narrowing: 2'000'000'000'000 does not fit in 32 bits, and the
    // time has a fraction. Since .25 is exact in binary floating point, plain equality can be used
    // after the round trip.
    auto delta =
        std::make_shared<StatisticsDelta>(StatisticsStruct{1, 2'000'000'000'000, 0, 0, 700'000'123.25});
    const SerializedUpdate update = sendAndReceive(Op::update, XPCPayload::flowStatisticsDelta(id, delta));
    const auto* payload = update.payload().get<XPCPayload::FlowStatisticsDeltaPayload>();
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->flowId, id);
    EXPECT_EQ(payload->delta->value, delta->value);
}

TEST_F(ModelSyncRoundTripTest, BundleRuleSet) {
    const UUID listId = UUID::random();
    // Leaves every optional part unset, while the next rule sets them all, so between them each
    // optional field is sent both absent and present.
    auto blockAll = std::make_shared<Rule>(UUID::random(), RuleVerdict::block, std::nullopt, std::nullopt,
                                           std::nullopt, std::nullopt, FlowProto::any, FlowDirection::any,
                                           FlowTrafficClass::any, std::nullopt, 0);
    // Uses an IPv4 and an IPv6 address, a port range of many ports and one of a single port, and a
    // negative last number, so that sign and address family have to survive as well.
    auto detailed = std::make_shared<Rule>(
        UUID::random(), RuleVerdict::allowQuick, IPAddress::fromString("10.0.0.0"), PortRange{1, 1024},
        IPAddress::fromString("2001:db8::"), PortRange{443, 443}, FlowProto::UDP, FlowDirection::inbound,
        FlowTrafficClass::local, std::int64_t{1000}, -3);
    // The second key has an empty list. It must still arrive as an entry, because the whole map is
    // compared: a key without rules is not the same as no key.
    const XPCPayload::RuleSet sent{
        {"/opt/Editor.app", {RuleTransport(std::nullopt, blockAll), RuleTransport(listId, detailed)}},
        {"kestovar.group.System", {}},
    };
    const SerializedUpdate update = sendAndReceive(Op::update, XPCPayload::bundleRuleSet(sent));
    const auto* payload = update.payload().get<XPCPayload::BundleRuleSetPayload>();
    ASSERT_TRUE(payload);
    // The received rules are new objects, so this equality cannot rest on the shared pointers
    // being the same; the checks below add the class and the description.
    EXPECT_EQ(payload->ruleSets, sent);
    const auto& received = payload->ruleSets.at("/opt/Editor.app");
    ASSERT_EQ(received.size(), 2u);
    EXPECT_TRUE(std::dynamic_pointer_cast<TestPresentationRule>(received[0].rule));
    EXPECT_EQ(received[1].domainListIdentifier, listId);
    EXPECT_EQ(received[1].rule->description(), detailed->description());
    // Only the identifier of the domain list travels with the rule. The list's content is not
    // attached by decoding, so domains() is unset here.
    EXPECT_FALSE(received[1].rule->domains());
}

TEST_F(ModelSyncRoundTripTest, Match) {
    // Two match items are combined in one set, and every optional text is given, so a coder that
    // kept just one item would be noticed.
    auto match = std::make_shared<RuleMatch>(MatchItem{MatchItem::remote, MatchItem::domain}, true,
                                             std::string("ads.example"), std::string("/opt/Editor.app"),
                                             FlowVerdict::block);
    const SerializedUpdate update = sendAndReceive(Op::new_, XPCPayload::match(match));
    const auto* payload = update.payload().get<XPCPayload::MatchPayload>();
    ASSERT_TRUE(payload);
    // Both sides are dereferenced to compare contents; the pointers themselves always differ after
    // decoding.
    EXPECT_EQ(*payload->match, *match);
}

TEST_F(ModelSyncRoundTripTest, PayloadsWithoutContent) {
    // With no content to check, the operation and the payload kind are all that can be lost. The
    // operation is sent beside the kind, which is why empty is paired with delete_ and the others
    // with new_.
    const std::vector<std::pair<Op, XPCPayload>> cases{{Op::new_, XPCPayload::ping()},
                                                       {Op::delete_, XPCPayload::empty()},
                                                       {Op::new_, XPCPayload::completed()}};
    for (const auto& [operation, payload] : cases) {
        const SerializedUpdate update = sendAndReceive(operation, payload);
        EXPECT_EQ(update.operation(), operation);
        EXPECT_EQ(update.payload().kind(), payload.kind());
    }
}

TEST_F(ModelSyncRoundTripTest, DamagedMessagesAreRefusedWhole) {
    auto flow = std::make_shared<TestBackendFlow>(UUID::random());
    // Encodes to an object tree this time, so snapshot->encoded is a tree that can be framed and
    // altered, not bytes as in sendAndReceive.
    auto snapshot = SerializedUpdate::encodeMessage(
        Op::new_, XPCPayload::flow(5, flow), [](const SerializedUpdate& u) { return XPCEncoder::encode(u); });
    ASSERT_TRUE(snapshot);
    XPCFrame frame = encodeXPCFrame(snapshot->encoded);

    // Cuts three bytes off the end, so the frame stops before its content is complete and the wire
    // decoder has to refuse it by itself.
    std::vector<std::uint8_t> truncated(frame.bytes.begin(), frame.bytes.end() - 3);
    EXPECT_THROW(decodeXPCFrame(truncated), XPCWireError);

    XPCObject tampered = decodeXPCFrame(frame.bytes);
    // The outer payload is the envelope's member and the inner one holds the flow's fields. The
    // value is changed in place, and the same two steps return in the error's path,
    // payload.payload.status.
    tampered.get("payload")->get("payload")->set("status", XPCObject::int64(9));
    // Framing the altered tree again gives a well-formed message, so the wire format accepts it
    // and only the decoding of the flow can object to status 9.
    const XPCObject received = decodeXPCFrame(encodeXPCFrame(tampered).bytes);
    std::optional<SerializedUpdate> update;
    // A try block is used instead of EXPECT_THROW because the message and the coding path are
    // checked too; FAIL covers the case in which nothing is thrown.
    try {
        XPCDecoder::decodeWith(received, [&](Decoder& d) { update.emplace(d, applicationFactory()); });
        FAIL() << "decoded a flow with status 9";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.debugDescription(), "Unknown status value");
        EXPECT_EQ(codingPathText(error.codingPath()), "payload.payload.status");
    }
    // An optional whose emplace throws holds no value, so a refused message leaves no half-built
    // envelope for the receiver.
    EXPECT_FALSE(update);

    // Straight from the frame: the same error, nothing made.
    const std::vector<std::uint8_t> tamperedFrame = encodeXPCFrame(tampered).bytes;
    try {
        XPCFrameDecoder().decodeWith(tamperedFrame, [&](Decoder& d) { update.emplace(d, applicationFactory()); });
        FAIL() << "decoded a flow with status 9 from its frame";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.debugDescription(), "Unknown status value");
        EXPECT_EQ(codingPathText(error.codingPath()), "payload.payload.status");
    }
    EXPECT_FALSE(update);
    // The callback reads nothing, so the error must come from the frame decoder's own check of the
    // bytes and not from a model object missing a field.
    EXPECT_THROW(XPCFrameDecoder().decodeWith(truncated, [](Decoder&) {}), XPCWireError);
}

}  // namespace
}  // namespace kestovar
