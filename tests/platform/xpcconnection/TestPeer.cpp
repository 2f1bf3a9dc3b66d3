// The other process of the transport tests.
//
//   xpcconnection_test_peer serve <service>
//       Listens on <service>, prints "ready", and serves every peer:
//       - one-way messages come back as one-way messages;
//       - requests are answered by "op":
//         "echo" (or none): the request plus "server_pid" and "client_pid";
//         "hang": never answered;
//         "endpoint": {"endpoint": <an endpoint of an anonymous listener of this process>},
//           whose peers are served the same way;
//         "connect": connects to the request's "endpoint", says {"hello": <pid>} on it, serves
//           what comes back the same way, and answers {"connected": true}.
//   xpcconnection_test_peer call <service>
//       Sends one echo request and exits 0 on a reply, 10 on connection invalid,
//       11 on connection interrupted, 12 when nothing comes.
#include <unistd.h>

#include <chrono>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/xpcconnection/Connection.h"
#include "platform/xpcconnection/ResourceLimits.h"
#include "platform/xpcconnection/Listener.h"

using namespace kestovar;
using namespace kestovar::xpc;

namespace {

std::mutex keepMutex;
std::vector<std::shared_ptr<Listener>> keptListeners;

void serve(const std::shared_ptr<Connection>& connection);

XPCObject answer(const std::shared_ptr<Connection>& connection, const XPCObject& request) {
    auto op = request.get("op");
    const std::string name = op && op->is(XPCType::string) ? op->stringValue() : "echo";
    XPCObject reply = XPCObject::dictionary();
    if (name == "endpoint") {
        auto listener = Listener::makeAnonymous();
        listener->setEventHandler([](const Event& event) {
            if (event.isConnection()) serve(event.connection());
        });
        listener->resume();
        reply.set("endpoint", listener->makeEndpoint());
        std::lock_guard lock(keepMutex);
        keptListeners.push_back(listener);
    } else if (name == "connect") {
        auto outbound = Connection::makeFromEndpoint(*request.get("endpoint"));
        serve(outbound);
        XPCObject hello = XPCObject::dictionary();
        hello.set("hello", XPCObject::int64(::getpid()));
        outbound->sendMessage(hello);
        reply.set("connected", XPCObject::boolean(true));
    } else {
        reply = request.deepCopy();
        reply.set("server_pid", XPCObject::int64(::getpid()));
        reply.set("client_pid", XPCObject::int64(connection->processIdentifier()));
    }
    return reply;
}

// Echoes one-way messages and answers requests, until the peer goes.
void serve(const std::shared_ptr<Connection>& connection) {
    std::weak_ptr<Connection> weak = connection;
    connection->setEventHandler([weak](const Event& event) {
        auto self = weak.lock();
        if (!self || !event.isMessage()) return;
        if (!event.expectsReply()) {
            self->sendMessage(event.message());
            return;
        }
        auto op = event.message().get("op");
        if (op && op->is(XPCType::string) && op->stringValue() == "hang") return;
        self->sendReply(event, answer(self, event.message()));
    });
    connection->resume();
}

int call(const std::string& service) {
    auto connection = Connection::makeForService(service);
    connection->setEventHandler([](const Event&) {});
    connection->resume();
    std::promise<int> result;
    XPCObject request = XPCObject::dictionary();
    request.set("op", XPCObject::string("echo"));
    connection->sendMessageWithReply(request, nullptr, [&result](const Event& event) {
        if (event.isMessage())
            result.set_value(0);
        else if (event.is(Error::connectionInvalid()))
            result.set_value(10);
        else
            result.set_value(11);
    });
    auto future = result.get_future();
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return 12;
    return future.get();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    raiseFileDescriptorLimit();
    const std::string mode = argv[1];
    if (mode == "call") return call(argv[2]);
    if (mode != "serve") return 2;

    auto listener = Listener::makeNamed(argv[2]);
    std::promise<bool> failed;
    listener->setEventHandler([&failed](const Event& event) {
        if (event.isConnection()) serve(event.connection());
        if (event.is(Error::connectionInvalid())) failed.set_value(true);
    });
    listener->resume();
    std::cout << "ready" << std::endl;
    failed.get_future().wait();
    return 1;
}
