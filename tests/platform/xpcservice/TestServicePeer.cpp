// The service process of the service-connection tests:
//   xpcservice_test_peer <service>   serves the test service, prints "ready", runs until killed.
#include <unistd.h>

#include <iostream>

#include "platform/xpcconnection/ResourceLimits.h"
#include "tests/platform/xpcservice/TestService.h"

int main(int argc, char** argv) {
    using namespace kestovar::xpc;
    if (argc != 2) return 2;
    raiseFileDescriptorLimit();
    auto delegate = std::make_shared<test::TestServiceDelegate>();
    auto listener = ServiceListener::makeForService(argv[1]);
    listener->setDelegate(delegate);
    listener->resume();
    std::cout << "ready" << std::endl;
    for (;;) ::pause();
}
