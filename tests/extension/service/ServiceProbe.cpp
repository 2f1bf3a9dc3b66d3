// A client of the extension's service run as its own process (another program,
// possibly as another user):
//
//   kestovar_service_probe <service> <step>...
//
// Steps, run in order, each printing one line: "info" ("info <ActiveEndpoints>
// <Identifier>" or "info failed <error>"), "endpoint" ("endpoint granted",
// "endpoint nil" or "endpoint failed <error>"), "await-alone" ("alone" once
// getInfo counts this connection alone), "hold" ("holding", then waits to be
// killed with the connection open).
#include <unistd.h>

#include <iostream>
#include <string>

#include "messaging/status/FilterExtensionProtocol.h"
#include "tests/extension/service/ServiceClient.h"

using namespace kestovar;
namespace fp = filter_protocol;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    test::ServiceClient client(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const std::string step = argv[i];
        if (step == "info") {
            auto answer = client.call(fp::kGetInfo);
            if (auto* info = std::get_if<XPCObject>(&answer)) {
                std::cout << "info " << info->get(fp::kActiveEndpointsKey)->int64Value() << " "
                          << info->get(fp::kIdentifierKey)->int64Value() << std::endl;
            } else {
                std::cout << "info failed " << std::get<xpc::ServiceError>(answer).description() << std::endl;
            }
        } else if (step == "endpoint") {
            auto answer = client.call(fp::kGetModelSyncConnectionEndpoint);
            if (auto* endpoint = std::get_if<XPCObject>(&answer)) {
                std::cout << (endpoint->isNull() ? "endpoint nil" : "endpoint granted") << std::endl;
            } else {
                std::cout << "endpoint failed " << std::get<xpc::ServiceError>(answer).description() << std::endl;
            }
        } else if (step == "await-alone") {
            for (;;) {
                auto info = client.reply(fp::kGetInfo);
                if (!info) return 1;
                if (info->get(fp::kActiveEndpointsKey)->int64Value() == 1) break;
                ::usleep(20000);
            }
            std::cout << "alone" << std::endl;
        } else if (step == "hold") {
            std::cout << "holding" << std::endl;
            for (;;) ::pause();
        } else {
            return 2;
        }
    }
    return 0;
}
