/*
 * Checks the coded form of model updates in both directions. Updates are encoded to XPC objects
 * and compared with dictionaries built by hand, or decoded again, and malformed dictionaries must
 * fail with a known text. An envelope holds an operation number and a payload dictionary; the
 * payload holds its type entry and, for kinds that carry data, an inner entry also called payload.
 * The last test decodes through the installed model factory instead of a given one.
 */
#include <gtest/gtest.h>

#include "messaging/coder/XPCEncoder.h"
#include "messaging/coder/XPCFrameEncoder.h"
#include "platform/log/Log.h"
#include "platform/xpc/XPCWireFormat.h"
#include "shared/model/SerializedUpdate.h"
#include "tests/shared/model/ModelTestSupport.h"

namespace kestovar {
namespace {

using test::decodingFailure;
using test::encodeToXPC;
using test::uuidFrom;
using Op = SerializedUpdate::UpdateType;

const UUID updatedFlowId = uuidFrom("F0F0F0F0-0000-0000-0000-000000000001");

// The factory is passed explicitly, so a decoded bundle is of the application test types. The
// optional is needed because the update is built inside the callback; if decoding throws, the
// exception leaves this function before the dereference, so it is read only once filled.
SerializedUpdate decodeUpdate(const XPCObject& message) {
    std::optional<SerializedUpdate> update;
    XPCDecoder::decodeWith(message, [&](Decoder& d) {
        update.emplace(d, *ModelFactoryFor<test::ApplicationTestTypes>::shared());
    });
    return std::move(*update);
}

XPCObject typeEntry(std::int64_t objectType) {
    XPCObject type = XPCObject::dictionary();
    type.set("objectType", XPCObject::int64(objectType));
    return type;
}

// Operation 0 matches Op::new_ and 2 matches Op::delete_, as the envelope test shows; 3 is
// rejected when decoding.
XPCObject message(std::int64_t operation, XPCObject payload) {
    XPCObject dictionary = XPCObject::dictionary();
    dictionary.set("operation", XPCObject::int64(operation));
    dictionary.set("payload", std::move(payload));
    return dictionary;
}

// Gives only the type entry. That is a whole payload for empty (0), ping (1) and completed (2); a
// test that needs the inner payload entry adds it itself.
XPCObject payloadOfType(std::int64_t objectType) {
    XPCObject payload = XPCObject::dictionary();
    payload.set("type", typeEntry(objectType));
    return payload;
}

// The frame encoder writes records (a flow, its endpoints, a statistics delta) in place: the
// bytes must be those of the object tree's frame, envelope by envelope.
TEST(SerializedUpdateTest, FramesWrittenInPlaceAreTheTreesFrames) {
    auto flow = std::make_shared<Flow>(updatedFlowId, nullptr);
    flow->setStatus(FlowStatus::closed);
    flow->setProto(FlowProto::UDP);
    // One endpoint has no host name and the other has one, so both states of the optional name are
    // framed, as are an IPv6 and an IPv4 address.
    flow->setLocalEndpoint(Endpoint(*IPAddress::fromString("fe80::2"), std::nullopt, 51000));
    flow->setRemoteEndpoint(Endpoint(*IPAddress::fromString("93.184.216.34"), std::string("www.example.org"), 443));
    auto withURL = std::make_shared<Flow>(updatedFlowId, nullptr);
    withURL->setRemoteURL(URL::fromString("https://www.example.org/assets/application-4f2a.js?v=12"));
    auto delta = std::make_shared<StatisticsDelta>(StatisticsStruct{1200, 64000, 3, 4, 700'000'123.25});
    const SerializedUpdate updates[] = {
        SerializedUpdate(Op::update, XPCPayload::flow(501, flow)),
        SerializedUpdate(Op::new_, XPCPayload::flow(7, withURL)),
        SerializedUpdate(Op::update, XPCPayload::flowStatisticsDelta(updatedFlowId, delta)),
        SerializedUpdate(Op::update, XPCPayload::ping()),
    };
    for (const auto& update : updates) {
        EXPECT_EQ(XPCFrameEncoder::encode(update), encodeXPCFrame(XPCEncoder::encode(update)).bytes)
            << update.description();
    }
}

TEST(SerializedUpdateTest, PingMessageIsTheSmallestEnvelope) {
    EXPECT_EQ(encodeToXPC(SerializedUpdate(Op::new_, XPCPayload::ping())), message(0, payloadOfType(1)));
    EXPECT_EQ(encodeToXPC(SerializedUpdate(Op::delete_, XPCPayload::empty())), message(2, payloadOfType(0)));
    EXPECT_EQ(encodeToXPC(SerializedUpdate(Op::new_, XPCPayload::completed())), message(0, payloadOfType(2)));
}

TEST(SerializedUpdateTest, BundlePayloadCarriesTheParentKeyOnlyWhenPresent) {
    auto bundle = std::make_shared<test::TestBackendBundle>("org.app", "/opt/App.app", "App", "/opt/App.app",
                                                            "", true, false);
    const XPCObject orphan =
        encodeToXPC(SerializedUpdate(Op::new_, XPCPayload::appBundle(std::nullopt, bundle)));
    EXPECT_FALSE(orphan.get("payload")->contains("parentUniqueKey"));
    EXPECT_EQ(orphan.get("payload")->get("type")->get("objectType")->int64Value(), 3);
    const SerializedUpdate orphanUpdate = decodeUpdate(orphan);
    const auto* decoded = orphanUpdate.payload().get<XPCPayload::AppBundlePayload>();
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->parentUniqueKey);

    const XPCObject child =
        encodeToXPC(SerializedUpdate(Op::new_, XPCPayload::appBundle("__RootBundle", bundle)));
    const SerializedUpdate back = decodeUpdate(child);
    EXPECT_EQ(back.payload().get<XPCPayload::AppBundlePayload>()->parentUniqueKey,
              std::optional<std::string>("__RootBundle"));
    // A backend bundle went in and a presentation bundle comes out: the class is chosen by the
    // factory in decodeUpdate, not by the object that was encoded.
    EXPECT_TRUE(std::dynamic_pointer_cast<test::TestPresentationBundle>(
        back.payload().get<XPCPayload::AppBundlePayload>()->bundle));
}

TEST(SerializedUpdateTest, FlowPayloadAlwaysCarriesTheParentPid) {
    auto flow = std::make_shared<test::TestBackendFlow>(updatedFlowId);
    const XPCObject encoded = encodeToXPC(SerializedUpdate(Op::delete_, XPCPayload::flow(-1, flow)));
    const XPCObject payload = *encoded.get("payload");
    EXPECT_EQ(payload.get("parentPid")->int64Value(), -1);
    EXPECT_FALSE(payload.get("payload")->contains("parentPid"));
    EXPECT_EQ(decodeUpdate(encoded).description(), "Delete Flow " + updatedFlowId.uuidString());

    // The deep copy keeps the removal out of encoded. Unlike parentUniqueKey, this key is
    // required, so decoding fails without it.
    XPCObject withoutPid = encoded.deepCopy();
    withoutPid.get("payload")->remove("parentPid");
    EXPECT_EQ(decodingFailure([&] { decodeUpdate(withoutPid); }), "Could not find key parentPid");
}

TEST(SerializedUpdateTest, UnknownNumbers) {
    // These numbers decode without error to the unsupported kind. The inner payload is a string,
    // not a dictionary, to show that its content is not looked at.
    for (std::int64_t unsupported : {7, 9, 11}) {
        XPCObject payload = payloadOfType(unsupported);
        payload.set("payload", XPCObject::string("never read"));
        EXPECT_EQ(decodeUpdate(message(1, payload)).payload().kind(), XPCPayload::Kind::unsupported);
    }
    // 12 and -1 lie just outside 0 and 11, the lowest and highest type numbers accepted in these
    // tests, and fail instead of becoming unsupported.
    for (std::int64_t bad : {12, -1}) {
        EXPECT_EQ(decodingFailure([&] { decodeUpdate(message(0, payloadOfType(bad))); }),
                  "Unknown object type");
    }
    // The same failure is caught by hand here to see its kind and coding path. FAIL returns from
    // the test, so a decode that throws nothing cannot pass unnoticed.
    try {
        decodeUpdate(message(0, payloadOfType(12)));
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
        EXPECT_EQ(codingPathText(error.codingPath()), "payload.type.objectType");
    }
    EXPECT_EQ(decodingFailure([&] { decodeUpdate(message(3, payloadOfType(1))); }),
              "Unknown update type value");
    EXPECT_EQ(decodingFailure([&] { decodeUpdate(message(0, XPCObject::dictionary())); }),
              "Could not find key type");
    EXPECT_EQ(decodingFailure([&] { decodeUpdate(XPCObject::array()); }),
              "Did not find xpc dictionary in keyed container");
}

TEST(SerializedUpdateTest, UnsupportedCannotBeEncoded) {
    try {
        encodeToXPC(SerializedUpdate(Op::new_, XPCPayload::unsupported()));
        FAIL();
    } catch (const EncodingError& error) {
        EXPECT_EQ(error.debugDescription(), "Invalid payload type");
    }
    LogCapture log;
    // encodeMessage catches the exception thrown by the callback, logs it and gives back an empty
    // result, whereas the direct encoding above lets it through.
    auto failed = SerializedUpdate::encodeMessage(
        Op::new_, XPCPayload::unsupported(), [](const SerializedUpdate& u) { return XPCEncoder::encode(u); });
    EXPECT_FALSE(failed);
    EXPECT_TRUE(log.contains("SerializedUpdate", "Exception on snapshot: "));
    EXPECT_TRUE(log.contains("Invalid payload type"));

    auto sent = SerializedUpdate::encodeMessage(
        Op::new_, XPCPayload::ping(), [](const SerializedUpdate& u) { return XPCEncoder::encode(u); });
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->encoded, message(0, payloadOfType(1)));
    EXPECT_EQ(sent->volatileUpdate->payload().kind(), XPCPayload::Kind::ping);
}

TEST(SerializedUpdateTest, RuleSetsEncodeEmptyMapsAndLists) {
    // A bare payload is encoded here, without the envelope, so the payload entry read below is the
    // rule map itself.
    const XPCObject none = encodeToXPC(XPCPayload::bundleRuleSet({}));
    ASSERT_TRUE(none.get("payload")->is(XPCType::dictionary));
    EXPECT_EQ(none.get("payload")->count(), 0u);
    // A key with no rules keeps its entry as an empty array; dropping it would make it look the
    // same as a key that is not in the map.
    const XPCObject emptyList = encodeToXPC(XPCPayload::bundleRuleSet({{"/opt/App.app", {}}}));
    ASSERT_TRUE(emptyList.get("payload")->get("/opt/App.app"));
    EXPECT_TRUE(emptyList.get("payload")->get("/opt/App.app")->is(XPCType::array));
    EXPECT_EQ(emptyList.get("payload")->get("/opt/App.app")->count(), 0u);

    // Type 10 is the rule set. Its map holds a number under k where a list is expected, so
    // decoding stops at that value.
    XPCObject notAList = payloadOfType(10);
    XPCObject map = XPCObject::dictionary();
    map.set("k", XPCObject::int64(1));
    notAList.set("payload", map);
    EXPECT_EQ(decodingFailure([&] { decodeUpdate(message(1, notAList)); }),
              "Did not find xpc array in unkeyed container.");
}

// An update's text is its operation word followed by the payload's text; a payload alone has no
// operation word. Bundles are named by unique key, here "key" rather than the identifier "i" or
// the name "n", and processes by pid.
TEST(SerializedUpdateTest, Descriptions) {
    auto process = std::make_shared<test::TestBackendProcess>("/bin/p", 42);
    auto bundle = std::make_shared<test::TestBackendBundle>("i", "key", "n", "/p", "", true, false);
    EXPECT_EQ(SerializedUpdate(Op::new_, XPCPayload::appBundle(std::nullopt, bundle)).description(),
              "New Bundle key");
    EXPECT_EQ(SerializedUpdate(Op::delete_, XPCPayload::appProcess(std::nullopt, process)).description(),
              "Delete Process 42");
    EXPECT_EQ(SerializedUpdate(Op::update,
                               XPCPayload::flowStatisticsDelta(updatedFlowId, std::make_shared<StatisticsDelta>()))
                  .description(),
              "Update FlowStatisticsDelta");
    EXPECT_EQ(XPCPayload::match(std::make_shared<RuleMatch>()).description(), "RuleMatch");
    EXPECT_EQ(XPCPayload::ping().description(), "Ping");
    EXPECT_EQ(XPCPayload::empty().description(), "Empty");
    EXPECT_EQ(XPCPayload::completed().description(), "Completed");
    EXPECT_EQ(XPCPayload::unsupported().description(), "Other");
    EXPECT_EQ(XPCPayload::bundleRuleSet({{"k", {}}}).description(), "RuleSet [\"k\": []]");
}

TEST(SerializedUpdateTest, TheInstalledFactoryDecidesTheClasses) {
    auto bundle = std::make_shared<test::TestBackendBundle>("i", "key", "n", "/p", "", true, false);
    const XPCObject encoded = encodeToXPC(SerializedUpdate(Op::new_, XPCPayload::appBundle("p", bundle)));

    for (auto types : {ModelFactoryFor<test::ApplicationTestTypes>::shared(),
                       ModelFactoryFor<test::ExtensionTestTypes>::shared()}) {
        // Lives for one round of the loop. XPCDecoder::decode is given no factory, unlike
        // decodeUpdate, so it depends on this one being installed first.
        test::ScopedModelFactory installed(types);
        auto decoded = XPCDecoder::decode<SerializedUpdate>(encoded);
        auto made = decoded.payload().get<XPCPayload::AppBundlePayload>()->bundle;
        const bool application = std::dynamic_pointer_cast<test::TestPresentationBundle>(made) != nullptr;
        const bool extension = std::dynamic_pointer_cast<test::TestBackendBundle>(made) != nullptr;
        EXPECT_EQ(application, types == ModelFactoryFor<test::ApplicationTestTypes>::shared());
        EXPECT_EQ(extension, !application);
    }
}

}  // namespace
}  // namespace kestovar
