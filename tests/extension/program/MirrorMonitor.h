#pragma once
// The connection monitor wired to a mirror client as the application wires it:
// it checks the service, asks for the model-sync endpoint, refreshes the whole
// model and watches the mirror's channel, all on the main queue.
#include <memory>

#include "messaging/monitor/NEConnectionMonitor.h"
#include "tests/extension/program/MirrorClientSupport.h"

namespace kestovar::program_test {

inline std::shared_ptr<NEConnectionMonitor> monitorOf(MirrorClient& app) {
    return NEConnectionMonitor::make({
        [&app](ContentFilterClient::AvailabilityCompletion done) { app.client->checkAvailability(false, std::move(done)); },
        NEConnectionMonitor::endpointRequest(
            [&app](auto completion) { app.client->getModelSyncConnectionEndpoint(std::move(completion)); }),
        [&app] { app.client->requestFullModelRefresh(); },
        [&app](const LLXPCListenerEndpoint& endpoint) { app.modelSync->connect(endpoint); },
        [&app] { return app.modelSync->liveConnection(); },
        [&app]() -> AnyPublisher<bool> {
            auto model = app.modelSync->model();
            return model ? model->modelReady() : AnyPublisher<bool>();
        },
        {},
        DispatchQueue::main(),
    });
}

}  // namespace kestovar::program_test
