// Rule sets on the real model-sync channel: a fake extension process hands out
// the endpoint, the client connects, and the sender's envelopes arrive there
// decodable; without a connection nothing is sent.
#include <gtest/gtest.h>

#include "app/model/ModelSyncRuleSender.h"
#include "messaging/modelsync/ModelSyncClient.h"
#include "messaging/status/FilterExtensionProtocol.h"
#include "platform/xpcservice/ServiceConnection.h"
#include "shared/model/ModelTypes.h"
#include "tests/platform/xpcconnection/TestProcess.h"

namespace kestovar {
namespace {

using xpc::test::ChildProcess;
using xpc::test::Recorder;

// Waits for the fake extension's next line naming what its model-sync peer sent.
bool peerSaid(ChildProcess& process, const std::string& what) {
    std::optional<std::string> line;
    do line = process.waitForLine(); while (line && line->rfind("peer ", 0) != 0);
    return line == what;
}

TEST(ModelSyncRuleSenderTest, RuleSetsTravelOnTheClientsConnectionOnlyWhileItHasOne) {
    xpc::test::RuntimeDirectory runtime;
    ModelFactory::install(ModelFactoryFor<SharedModelTypes>::shared());
    const std::string service = "local.kestovar.test.rules";
    ChildProcess process(FAKE_FILTER_EXTENSION, {service});
    ASSERT_EQ(process.waitForLine(), std::optional<std::string>("ready"));
    auto connection = xpc::ServiceConnection::makeForService(service);
    connection->setRemoteObjectInterface(filter_protocol::interface());
    connection->resume();

    auto client = ModelSyncClient::make(DispatchQueue::main());
    auto send = modelSyncRuleSender(client);
    const PresentationAppTreeModel::RuleSets ruleSets{{"__RootBundle", {}},
                                                      {"org.example.app", PresentationAppTreeModel::requestedRules(false)}};
    EXPECT_FALSE(send(ruleSets)) << "no connection yet";

    Recorder<XPCObject> replies;
    connection->remoteObjectProxyWithErrorHandler([](const xpc::ServiceError&) {})
        .call(filter_protocol::kGetModelSyncConnectionEndpoint, XPCObject::null(), replies.sink());
    ASSERT_TRUE(replies.waitForCount(1));
    auto endpoint = LLXPCListenerEndpoint::fromArchive(replies.values().front());
    ASSERT_TRUE(endpoint);
    client->connect(*endpoint);
    ASSERT_TRUE(send(ruleSets));
    EXPECT_TRUE(peerSaid(process, "peer other")) << "the envelope arrives and decodes";

    connection->invalidate();
    DispatchQueue::main()->drain();
    ModelFactory::install(nullptr);
}

}  // namespace
}  // namespace kestovar
