// The application chooses its node classes for decoding with one explicit call;
// making its tree model does not do it behind its back.
#include <gtest/gtest.h>

#include "app/model/ApplicationModelTypes.h"
#include "app/model/PresentationAppTreeModel.h"
#include "messaging/coder/XPCDecoder.h"
#include "messaging/coder/XPCEncoder.h"

namespace kestovar {
namespace {

using Op = SerializedUpdate::UpdateType;

// The installed factory is shared by the whole process. Resetting it in a destructor also covers a
// test that leaves early through a failed ASSERT or an exception, so the next test starts without
// one.
struct UninstallAfterwards {
    ~UninstallAfterwards() { ModelFactory::install(nullptr); }
};

TEST(ApplicationModelFactoryTest, MakingTheTreeModelInstallsNoFactory) {
    UninstallAfterwards cleanup;
    auto model = PresentationAppTreeModel::makeForApplication();
    EXPECT_EQ(model->queue, DispatchQueue::main());
    EXPECT_FALSE(ModelFactory::installed());
}

TEST(ApplicationModelFactoryTest, OneCallMakesMessagesDecodeIntoTheApplicationsClasses) {
    UninstallAfterwards cleanup;
    auto bundle = std::make_shared<AppBundle>("id.app", "app", "App", "/apps/app", "", true, false);
    auto process = std::make_shared<AppProcess>("/apps/app/bin", 3);
    auto flow = std::make_shared<Flow>(UUID::random(), nullptr);
    auto rule = std::make_shared<Rule>(UUID::random(), RuleVerdict::block, std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt, FlowProto::any, FlowDirection::any,
                                       FlowTrafficClass::any, std::nullopt, 0);
    // One message for each kind of node: bundle, process, flow and rule. They are built from the
    // shared classes and encoded before any factory is installed, so the presentation classes seen
    // later can only come from decoding.
    const XPCObject messages[] = {
        XPCEncoder::encode(SerializedUpdate(Op::new_, XPCPayload::appBundle("__RootBundle", bundle))),
        XPCEncoder::encode(SerializedUpdate(Op::new_, XPCPayload::appProcess("app", process))),
        XPCEncoder::encode(SerializedUpdate(Op::new_, XPCPayload::flow(3, flow))),
        XPCEncoder::encode(
            SerializedUpdate(Op::update, XPCPayload::bundleRuleSet({{"app", {{std::nullopt, rule}}}}))),
    };
    // Decoding a node needs an installed factory. The same message decodes in the loop below,
    // which shows that the missing factory causes the error and not the message.
    EXPECT_THROW(XPCDecoder::decode<SerializedUpdate>(messages[0]), DecodingError);

    installApplicationModelFactory();
    std::vector<SerializedUpdate> decoded;
    for (const auto& message : messages) decoded.push_back(XPCDecoder::decode<SerializedUpdate>(message));
    EXPECT_TRUE(std::dynamic_pointer_cast<PresentationBundle>(
        decoded[0].payload().get<XPCPayload::AppBundlePayload>()->bundle));
    EXPECT_TRUE(std::dynamic_pointer_cast<PresentationProcess>(
        decoded[1].payload().get<XPCPayload::AppProcessPayload>()->process));
    // The flow is kept in a variable because its statistics are checked too: the factory must also
    // choose the class of this nested object. The ASSERT stops the test before a null flow is
    // dereferenced.
    auto decodedFlow = std::dynamic_pointer_cast<PresentationFlow>(
        decoded[2].payload().get<XPCPayload::FlowPayload>()->flow);
    ASSERT_TRUE(decodedFlow);
    EXPECT_TRUE(std::dynamic_pointer_cast<PresentationStatistics>(decodedFlow->statistics()));
    EXPECT_TRUE(std::dynamic_pointer_cast<PresentationRule>(
        decoded[3].payload().get<XPCPayload::BundleRuleSetPayload>()->ruleSets.at("app").front().rule));
}

}  // namespace
}  // namespace kestovar
