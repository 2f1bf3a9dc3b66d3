#pragma once
// The test service of the service-connection tests: its interface, the
// object that implements it, and a delegate that accepts every connection.
// Both the peer program and the in-process tests use it.
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/xpcservice/ServiceListener.h"

namespace kestovar::xpc::test {

inline Interface testServiceInterface() {
    using T = XPCType;
    return Interface("TestServiceProtocol", {
                                                Method::withReply("echo:", {}, {}),
                                                Method::withReply("whoami:", {T::null}, {T::dictionary}),
                                                Method::withReply("hang:", {T::null}, {}),
                                                Method::withReply("drop:", {T::null}, {}),
                                                Method::withReply("wrongType:", {T::null}, {T::dictionary}),
                                                Method::oneWay("note:", {T::int64}),
                                                Method::withReply("notes:", {T::null}, {T::array}),
                                                Method::withReply("endpoint:", {T::null}, {T::dictionary}),
                                            });
}

// What a client may call: the service's methods, one it does not export, and looser
// argument types than it accepts, so that the service's own checks can be seen.
inline Interface testClientInterface() {
    auto methods = testServiceInterface().methods();
    for (auto& m : methods)
        if (m.name == "whoami:") m.argumentTypes.clear();
    methods.push_back(Method::withReply("missing:", {}, {}));
    return Interface("TestServiceProtocol", methods);
}

// Replies "hang:" holds on to, so that those calls stay open.
struct HeldReplies {
    std::mutex mutex;
    std::vector<Reply> replies;
};

inline std::shared_ptr<ExportedObject> makeTestServiceObject(std::shared_ptr<HeldReplies> held) {
    auto object = std::make_shared<ExportedObject>();
    auto notes = std::make_shared<std::vector<std::int64_t>>();  // calls run one at a time
    object->implement("echo:", [](const XPCObject& arguments, Reply reply) { reply(arguments); });
    object->implement("whoami:", [](const XPCObject&, Reply reply) {
        auto caller = ServiceConnection::current();
        XPCObject answer = XPCObject::dictionary();
        answer.set("server_pid", XPCObject::int64(::getpid()));
        answer.set("caller_pid", XPCObject::int64(caller ? caller->processIdentifier() : -1));
        answer.set("caller_euid", XPCObject::int64(caller ? caller->effectiveUserIdentifier() : -1));
        reply(answer);
    });
    object->implement("hang:", [held](const XPCObject&, Reply reply) {
        std::lock_guard lock(held->mutex);
        held->replies.push_back(std::move(reply));
    });
    object->implement("drop:", [](const XPCObject&, Reply) {});
    object->implement("wrongType:",
                      [](const XPCObject&, Reply reply) { reply(XPCObject::string("not a dictionary")); });
    object->implement(
        "note:", [notes](const XPCObject& arguments, Reply) { notes->push_back(arguments.int64Value()); });
    object->implement("notes:", [notes](const XPCObject&, Reply reply) {
        XPCObject list = XPCObject::array();
        for (auto n : *notes) list.append(XPCObject::int64(n));
        reply(list);
    });
    return object;
}

// Accepts every connection with the test object; "endpoint:" hands out an endpoint of an
// anonymous listener that serves the same way.
class TestServiceDelegate : public ServiceListenerDelegate,
                            public std::enable_shared_from_this<TestServiceDelegate> {
public:
    bool shouldAcceptNewConnection(ServiceListener&,
                                   const std::shared_ptr<ServiceConnection>& connection) override {
        auto object = makeTestServiceObject(held);
        std::weak_ptr<TestServiceDelegate> weak = weak_from_this();
        object->implement("endpoint:", [weak](const XPCObject&, Reply reply) {
            auto self = weak.lock();
            if (!self) return;
            XPCObject answer = XPCObject::dictionary();
            answer.set("endpoint", self->anonymousListener()->makeEndpoint());
            reply(answer);
        });
        connection->setExportedInterface(testServiceInterface());
        connection->setExportedObject(object);
        {
            std::lock_guard lock(mutex);
            accepted.push_back(connection);
        }
        connection->resume();
        return true;
    }

    std::shared_ptr<ServiceListener> anonymousListener() {
        std::lock_guard lock(mutex);
        if (!anonymous) {
            anonymous = ServiceListener::makeAnonymous();
            anonymous->setDelegate(weak_from_this());
            anonymous->resume();
        }
        return anonymous;
    }

    std::shared_ptr<HeldReplies> held = std::make_shared<HeldReplies>();
    std::mutex mutex;
    std::vector<std::shared_ptr<ServiceConnection>> accepted;
    std::shared_ptr<ServiceListener> anonymous;
};

}  // namespace kestovar::xpc::test
