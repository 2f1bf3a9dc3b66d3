// Which classes a model message decodes into is the program's explicit choice:
// without an installed factory decoding fails, it never falls back to other classes.
#include <gtest/gtest.h>

#include "shared/model/SerializedUpdate.h"
#include "tests/shared/model/ModelTestSupport.h"

namespace kestovar {
namespace {

using test::encodeToXPC;
using Op = SerializedUpdate::UpdateType;

// Compared for equality with the decoder's text, so the two must be changed together.
const std::string noFactory =
    "No model factory installed: the program installs its node classes before it decodes model messages";

// Pairs an encoded message with a function that decodes it to its own type, so one loop can cover
// different types.
struct DecodingEntry {
    const char* name;
    XPCObject message;
    std::function<void(const XPCObject&)> decode;
};

// Encoding needs no factory, so these messages can be built while none is installed. The ping
// envelope carries no node at all, yet it is expected to fail like the others.
std::vector<DecodingEntry> entries() {
    auto bundle = std::make_shared<test::TestBackendBundle>("i", "key", "n", "/p", "", true, false);
    auto rule =
        std::make_shared<Rule>(test::uuidFrom("00000000-0000-0000-0000-000000000001"), RuleVerdict::block,
                               std::nullopt, std::nullopt, std::nullopt, std::nullopt, FlowProto::any,
                               FlowDirection::any, FlowTrafficClass::any, std::nullopt, 0);
    // The list of transports must stay last, because two tests fetch it with entries().back().
    return {
        {"envelope", encodeToXPC(SerializedUpdate(Op::new_, XPCPayload::appBundle("p", bundle))),
         [](const XPCObject& o) { XPCDecoder::decode<SerializedUpdate>(o); }},
        {"ping envelope", encodeToXPC(SerializedUpdate(Op::new_, XPCPayload::ping())),
         [](const XPCObject& o) { XPCDecoder::decode<SerializedUpdate>(o); }},
        {"payload", encodeToXPC(XPCPayload::appBundle("p", bundle)),
         [](const XPCObject& o) { XPCDecoder::decode<XPCPayload>(o); }},
        {"rule transport", encodeToXPC(RuleTransport(std::nullopt, rule)),
         [](const XPCObject& o) { XPCDecoder::decode<RuleTransport>(o); }},
        {"list of rule transports",
         encodeToXPC(std::vector<RuleTransport>{RuleTransport(std::nullopt, rule)}),
         [](const XPCObject& o) { XPCDecoder::decode<std::vector<RuleTransport>>(o); }},
    };
}

// The installed factory is global to the process. The scoped helper resets it to null on leaving
// the block instead of restoring an earlier one, so nesting two of them would leave none
// installed.
TEST(ModelFactoryTest, NoFactoryIsInstalledUntilTheProgramInstallsOne) {
    EXPECT_FALSE(ModelFactory::installed());
    {
        test::ScopedModelFactory installed(ModelFactoryFor<test::ExtensionTestTypes>::shared());
        EXPECT_EQ(ModelFactory::installed(), ModelFactoryFor<test::ExtensionTestTypes>::shared());
    }
    EXPECT_FALSE(ModelFactory::installed());
}

TEST(ModelFactoryTest, DecodingWithoutAnInstalledFactoryFails) {
    for (const auto& entry : entries()) {
        SCOPED_TRACE(entry.name);
        try {
            entry.decode(entry.message);
            // Reached only if decode returns normally; without it a decode that wrongly succeeds
            // would pass unnoticed.
            ADD_FAILURE() << "decoded without a factory";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
            EXPECT_EQ(error.debugDescription(), noFactory);
            // The what() text may hold more than the message, so it is only searched.
            EXPECT_NE(std::string(error.what()).find(noFactory), std::string::npos);
        }
    }
    // The list's entries fail at their own position.
    try {
        // The path "0" is the index of the first element, which shows that the error is raised
        // while decoding that element and not for the list as a whole.
        XPCDecoder::decode<std::vector<RuleTransport>>(entries().back().message);
        ADD_FAILURE() << "decoded without a factory";
    } catch (const DecodingError& error) {
        EXPECT_EQ(codingPathText(error.codingPath()), "0");
    }
}

TEST(ModelFactoryTest, DecodingWithAnInstalledFactoryMakesItsClasses) {
    // The messages were encoded from the extension-shaped bundle and a plain Rule, but the
    // application's types are installed here, so the receiver's factory decides the classes.
    test::ScopedModelFactory installed(ModelFactoryFor<test::ApplicationTestTypes>::shared());
    for (const auto& entry : entries()) {
        SCOPED_TRACE(entry.name);
        EXPECT_NO_THROW(entry.decode(entry.message));
    }
    auto transports = XPCDecoder::decode<std::vector<RuleTransport>>(entries().back().message);
    ASSERT_EQ(transports.size(), 1u);
    // The sender's object was a plain Rule, so this cast succeeds only if the installed factory
    // made the object.
    EXPECT_TRUE(std::dynamic_pointer_cast<test::TestPresentationRule>(transports.front().rule));
}

}  // namespace
}  // namespace kestovar
