// Enumerations and addresses are written by containers as their scalar directly, without a nested
// encoder. The bytes must be those of the nested value their own coding writes, in every encoder:
// the one pass, the frame encoder's container-by-container way and the object tree.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "messaging/coder/XPCEncoder.h"
#include "messaging/coder/XPCFrameEncoder.h"
#include "platform/xpc/XPCWireFormat.h"
#include "shared/model/FlowTypes.h"
#include "shared/model/IPAddress.h"
#include "shared/model/Rule.h"
#include "shared/model/SerializedUpdate.h"
#include "tests/shared/model/ModelTestSupport.h"

namespace kestovar {
namespace {

using test::ip;
// A value's nested form, as containers wrote it before: its own coding onto a nested encoder.
template <class T>
EncodeFn nestedForm(T value) {
    return [value](Encoder& e) { Coding<T>::encode(value, e); };
}

// One value in every container position, written directly (`direct`) or as a nested value.
template <class T>
void writeEverywhere(Encoder& encoder, const T& value, bool direct) {
    auto c = encoder.container();
    if (direct) {
        c.encode(value, "entry");
        c.encode(std::optional<T>(value), "optional");
        c.encode(std::vector<T>{value, value}, "elements");
        return;
    }
    c.encodeWith("entry", nestedForm(value));
    c.encodeWith("optional", [&](Encoder& e) { e.singleValueContainer().encodeWith(nestedForm(value)); });
    c.encodeWith("elements", [&](Encoder& e) {
        auto u = e.unkeyedContainer();
        u.encodeWith(nestedForm(value));
        u.encodeWith(nestedForm(value));
    });
}

struct Case {
    std::string name;
    std::function<void(Encoder&, bool direct)> write;
};

std::vector<Case> cases() {
    return {
        {"flow verdict", [](Encoder& e, bool d) { writeEverywhere(e, FlowVerdict::allow, d); }},
        {"flow direction", [](Encoder& e, bool d) { writeEverywhere(e, FlowDirection::outbound, d); }},
        {"flow proto", [](Encoder& e, bool d) { writeEverywhere(e, FlowProto::UDP, d); }},
        {"flow status", [](Encoder& e, bool d) { writeEverywhere(e, FlowStatus::open, d); }},
        {"traffic class", [](Encoder& e, bool d) { writeEverywhere(e, FlowTrafficClass::remote, d); }},
        {"rule verdict", [](Encoder& e, bool d) { writeEverywhere(e, RuleVerdict(6), d); }},
        {"update type",
         [](Encoder& e, bool d) { writeEverywhere(e, SerializedUpdate::UpdateType(2), d); }},
        {"IPv4 address", [](Encoder& e, bool d) { writeEverywhere(e, ip("10.1.2.3"), d); }},
        {"IPv6 address", [](Encoder& e, bool d) { writeEverywhere(e, ip("fe80::1:2"), d); }},
    };
}

std::vector<std::uint8_t> frameOf(const Case& c, bool direct, bool onePass) {
    XPCFrameEncoder encoder;
    std::vector<std::uint8_t> out;
    encoder.appendWith(
        out, [&](Encoder& e) { c.write(e, direct); }, {}, typeid(void), onePass);
    return out;
}

std::vector<std::uint8_t> treeFrameOf(const Case& c, bool direct) {
    return encodeXPCFrame(XPCEncoder::encodeWith([&](Encoder& e) { c.write(e, direct); })).bytes;
}

TEST(DirectScalarCodingTest, WritesTheBytesOfTheNestedValueInEveryEncoder) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        const auto expected = treeFrameOf(c, false);
        ASSERT_GT(expected.size(), 3u);
        EXPECT_EQ(treeFrameOf(c, true), expected) << "object tree";
        EXPECT_EQ(frameOf(c, true, true), expected) << "one pass";
        EXPECT_EQ(frameOf(c, false, true), expected) << "one pass, nested";
        EXPECT_EQ(frameOf(c, true, false), expected) << "container by container";
        EXPECT_EQ(frameOf(c, false, false), expected) << "container by container, nested";
    }
}

// The enumerations' raw values are 32-bit integers on the wire, whichever way they are written.
TEST(DirectScalarCodingTest, AnEnumerationTravelsAsItsRawValue) {
    const auto direct = XPCEncoder::encodeWith([](Encoder& e) { e.container().encode(FlowVerdict::block, "v"); });
    const auto raw = XPCEncoder::encodeWith([](Encoder& e) { e.container().encode(std::int32_t{1}, "v"); });
    EXPECT_EQ(encodeXPCFrame(direct).bytes, encodeXPCFrame(raw).bytes);
}

}  // namespace
}  // namespace kestovar
