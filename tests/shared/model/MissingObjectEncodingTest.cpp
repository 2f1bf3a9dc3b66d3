// A message that would carry nil where the receiver requires an object is never
// sent: encoding fails, and encodeMessage logs and gives nothing.
#include <gtest/gtest.h>

#include "platform/log/Log.h"
#include "shared/model/SerializedUpdate.h"
#include "tests/shared/model/ModelTestSupport.h"

namespace kestovar {
namespace {

using test::encodeToXPC;
using test::uuidFrom;
using Op = SerializedUpdate::UpdateType;

// The text of the encoding failure, or "" when encoding succeeded.
template <class T>
std::string encodingFailure(const T& value) {
    // The encoded object is dropped because only the failure matters; exceptions of other types
    // pass through and fail the calling test.
    try {
        encodeToXPC(value);
    } catch (const EncodingError& error) {
        return error.debugDescription();
    }
    return "";
}

// Takes the same route as a real message: encodeMessage wraps the payload as an update and the
// lambda encodes the envelope. An empty optional means nothing would be sent.
std::optional<SerializedUpdate::Snapshot<XPCObject>> snapshot(XPCPayload payload) {
    return SerializedUpdate::encodeMessage(Op::update, std::move(payload),
                                           [](const SerializedUpdate& u) { return XPCEncoder::encode(u); });
}

// A rule with its optional parts left empty, enough to make a transport that encodes.
std::shared_ptr<Rule> someRule() {
    return std::make_shared<Rule>(uuidFrom("00000000-0000-0000-0000-0000000000AA"), RuleVerdict::block,
                                  std::nullopt, std::nullopt, std::nullopt, std::nullopt, FlowProto::any,
                                  FlowDirection::any, FlowTrafficClass::any, std::nullopt, 0);
}

struct MissingObject {
    const char* kind;
    XPCPayload payload;
};

TEST(MissingObjectEncodingTest, APayloadWithoutItsObjectIsNotEncoded) {
    const UUID flowId = uuidFrom("F0000000-0000-0000-0000-000000000001");
    // Each payload can be built around a null object without complaint; the refusal comes only at
    // encoding.
    const MissingObject cases[] = {
        {"bundle", XPCPayload::appBundle("__RootBundle", nullptr)},
        {"process", XPCPayload::appProcess("__RootBundle", nullptr)},
        {"flow", XPCPayload::flow(42, nullptr)},
        {"statistics delta", XPCPayload::flowStatisticsDelta(flowId, nullptr)},
        {"match", XPCPayload::match(nullptr)},
    };
    for (const auto& missing : cases) {
        SCOPED_TRACE(missing.kind);
        EXPECT_EQ(encodingFailure(missing.payload), "Payload without its object");
        // A capture per round ties the log entry to the payload being tried, not to an earlier
        // one.
        LogCapture log;
        EXPECT_FALSE(snapshot(missing.payload));
        EXPECT_TRUE(log.contains("SerializedUpdate", "Payload without its object"));
    }
}

TEST(MissingObjectEncodingTest, ARuleTransportWithoutARuleIsNotEncoded) {
    const RuleTransport bare(std::nullopt, nullptr);
    EXPECT_EQ(encodingFailure(bare), "Rule transport without a rule");
    // Having a list identifier does not make up for the missing rule.
    const RuleTransport withList(uuidFrom("AAAAAAAA-0000-0000-0000-000000000000"), nullptr);
    EXPECT_EQ(encodingFailure(withList), "Rule transport without a rule");

    // One empty transport spoils the whole rule set: nothing is sent rather than a nil rule.
    LogCapture log;
    // The valid transport comes first, so the failure arises after part of the set has already
    // been accepted.
    EXPECT_FALSE(snapshot(XPCPayload::bundleRuleSet(
        {{"/opt/App.app",
          {RuleTransport(std::nullopt, someRule()), RuleTransport(std::nullopt, nullptr)}}})));
    EXPECT_TRUE(log.contains("SerializedUpdate", "Rule transport without a rule"));
    // The counterpart: the same path and rule without the empty transport do encode, which shows
    // that the null rule caused the refusal and not the shape of the set.
    EXPECT_TRUE(
        snapshot(XPCPayload::bundleRuleSet({{"/opt/App.app", {RuleTransport(std::nullopt, someRule())}}})));
}

}  // namespace
}  // namespace kestovar
