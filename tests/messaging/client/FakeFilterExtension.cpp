// A stand-in for the filter extension's service, run as its own process by
// the messaging tests:
//
//   kestovar_fake_filter_extension <service> [--version V] [--build B] [--no-info-reply]
//                                            [--no-endpoint] [--bad-info]
//
// Serves FilterExtensionProtocol on <service>, prints "ready", then one line
// per call it receives ("call <method> <argument>"), and "peer ping" for each
// ping that arrives on the model-sync channel. getModelSyncConnectionEndpoint:
// hands out an endpoint of an anonymous listener (one peer at a time, as the
// extension keeps it); requestFullModelRefresh sends over that peer: a wipe, a
// bundle, one message that is no envelope, and the end of the model.
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/coder/XPCDecoder.h"
#include "messaging/coder/XPCEncoder.h"
#include "messaging/lowlevel/LLXPCListenerEndpoint.h"
#include "messaging/status/FilterExtensionProtocol.h"
#include "platform/xpcconnection/Listener.h"
#include "platform/xpcservice/ServiceListener.h"
#include "shared/model/SerializedUpdate.h"

using namespace kestovar;
using namespace kestovar::xpc;

namespace {

// The defaults describe a healthy extension that suits an application of build 100; a command line
// flag changes one trait at a time.
struct Options {
    std::string version = "1.0.0";
    std::string build = "100";
    bool replyToInfo = true;
    bool giveEndpoint = true;
    bool badInfo = false;
};

// Handlers may print from different threads, so the lock keeps lines whole. The flush by endl
// matters because the parent waits for single lines, and output to a pipe would otherwise stay in
// the buffer.
std::mutex outputMutex;
void say(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::cout << line << std::endl;
}

XPCObject envelope(SerializedUpdate::UpdateType operation, XPCPayload payload) {
    return XPCEncoder::encode(SerializedUpdate(operation, std::move(payload)));
}

// Must be owned by a shared_ptr, because the handlers reach it through weak_from_this. The mutex
// guards the connections, held replies, listener and peer; the options do not change after
// construction.
class FakeExtension : public ServiceListenerDelegate, public std::enable_shared_from_this<FakeExtension> {
public:
    explicit FakeExtension(Options options) : options_(std::move(options)) {}

    // Builds a fresh exported object for each connection, whose handlers print their line and
    // answer, then accepts the connection by returning true.
    bool shouldAcceptNewConnection(ServiceListener&, const std::shared_ptr<ServiceConnection>& connection) override {
        auto object = std::make_shared<ExportedObject>();
        // The fake keeps its connections, and they keep the exported object with these handlers; a
        // strong pointer here would close that circle and nothing in it would be released.
        std::weak_ptr<FakeExtension> weak = weak_from_this();
        namespace fp = filter_protocol;
        object->implement(std::string(fp::kGetInfo), [weak](const XPCObject&, Reply reply) {
            auto self = weak.lock();
            say("call getInfo:");
            if (!self) return;
            if (!self->options_.replyToInfo) {
                // Storing the reply keeps it alive after the handler returns, so the call stays
                // open until this process ends.
                std::lock_guard lock(self->mutex_);
                self->heldReplies_.push_back(reply);  // never answered
                return;
            }
            XPCObject info = XPCObject::dictionary();
            info.set(fp::kShortVersionKey, XPCObject::string(self->options_.version));
            if (self->options_.badInfo) {
                // An integer under a key that normally carries a string, for a reply that arrives
                // but has the wrong type.
                info.set(fp::kBuildKey, XPCObject::int64(12));
            } else {
                info.set(fp::kBuildKey, XPCObject::string(self->options_.build));
            }
            info.set(fp::kActiveEndpointsKey, XPCObject::int64(1));
            info.set(fp::kIdentifierKey, XPCObject::int64(1));
            reply(info);
        });
        object->implement(std::string(fp::kGetModelSyncConnectionEndpoint), [weak](const XPCObject&, Reply reply) {
            say("call getModelSyncConnectionEndpoint:");
            auto self = weak.lock();
            // Without an endpoint to give, the call is still answered, with null, so the client
            // does not wait.
            if (!self || !self->options_.giveEndpoint) {
                reply(XPCObject::null());
                return;
            }
            reply(LLXPCListenerEndpoint(self->modelSyncListener()->makeEndpoint()).archived());
        });
        object->implement(std::string(fp::kRequestFullModelRefresh), [weak](const XPCObject&, Reply) {
            say("call requestFullModelRefresh");
            // The line is printed before the model is sent, and the caller gets no reply.
            if (auto self = weak.lock()) self->sendFullModel();
        });
        object->implement(std::string(fp::kSetFilter), [](const XPCObject& argument, Reply reply) {
            say(std::string("call setFilter:reply: ") + (argument.boolValue() ? "true" : "false"));
            // Echoes the argument, so the client gets back the value it asked for.
            reply(argument);
        });
        object->implement(std::string(fp::kSetOptions), [](const XPCObject& argument, Reply) {
            auto lockdown = argument.get(fp::kFullLockdownOption);
            // Prints a question mark when the option is missing or not a boolean, so a wrongly
            // encoded option shows in the output instead of passing as false.
            say(std::string("call setOptions: FullLockdown=") +
                (lockdown && lockdown->is(XPCType::boolean) ? (lockdown->boolValue() ? "true" : "false") : "?"));
        });
        // These calls are only reported; nothing is changed and no reply is given.
        for (auto name : {fp::kDeleteAllDomainLists, fp::kUpdateDomainList, fp::kDeleteDomainListWithId}) {
            object->implement(std::string(name), [name](const XPCObject&, Reply) { say("call " + std::string(name)); });
        }
        object->implement(std::string(fp::kGetDNSCache), [](const XPCObject&, Reply reply) {
            say("call getDNSCache:");
            XPCObject cache = XPCObject::dictionary();
            cache.set("192.0.2.1", XPCObject::string("example.org"));
            reply(cache);
        });
        object->implement(std::string(fp::kGetModelDump), [](const XPCObject&, Reply reply) {
            say("call getModelDump:");
            reply(XPCObject::string("dump"));
        });
        connection->setExportedInterface(fp::interface());
        connection->setExportedObject(object);
        {
            std::lock_guard lock(mutex_);
            // Keeps the connection alive for as long as the fake lives.
            connections_.push_back(connection);
        }
        // Comes after the interface and object are set, so no call can arrive before there is
        // something to handle it.
        connection->resume();
        return true;
    }

private:
    // Creates the listener on the first request and hands out the same one afterwards, so
    // endpoints given to different callers all lead to the same single peer slot.
    std::shared_ptr<Listener> modelSyncListener() {
        std::lock_guard lock(mutex_);
        if (!listener_) {
            listener_ = Listener::makeAnonymous();
            std::weak_ptr<FakeExtension> weak = weak_from_this();
            listener_->setEventHandler([weak](const Event& event) {
                auto self = weak.lock();
                if (!self || !event.isConnection()) return;
                auto peer = event.connection();
                peer->setEventHandler([](const Event& e) {
                    if (!e.isMessage()) return;
                    // A message that does not decode becomes a line of output; an exception
                    // leaving the handler could end the process.
                    try {
                        auto update = XPCDecoder::decode<SerializedUpdate>(e.message());
                        say(update.payload().kind() == XPCPayload::Kind::ping ? "peer ping" : "peer other");
                    } catch (const std::exception&) {
                        say("peer undecodable");
                    }
                });
                {
                    std::lock_guard lock(self->mutex_);
                    // The newest peer wins: the old one is cancelled before it is replaced, and
                    // the new one is resumed only once it is stored.
                    if (self->peer_) self->peer_->cancel();  // one peer at a time
                    self->peer_ = peer;
                }
                peer->resume();
            });
            listener_->resume();
        }
        return listener_;
    }

    void sendFullModel() {
        std::shared_ptr<Connection> peer;
        {
            // Only the pointer is copied under the lock; sending happens outside it, so handlers
            // that need the mutex are not held up.
            std::lock_guard lock(mutex_);
            peer = peer_;
        }
        // Before any peer has connected the refresh sends nothing, although its call line has
        // already been printed.
        if (!peer) return;
        using Op = SerializedUpdate::UpdateType;
        peer->sendMessage(envelope(Op::delete_, XPCPayload::empty()));
        auto bundle = std::make_shared<AppBundle>("org.example.app", "org.example.app", "Example", "/apps/example",
                                                  "", true, false);
        peer->sendMessage(envelope(Op::new_, XPCPayload::appBundle("__RootBundle", bundle)));
        // Sent between the bundle and the end of the model on purpose: a receiver that gives up on
        // a bad message never gets to the completed one.
        XPCObject bogus = XPCObject::dictionary();
        bogus.set("operation", XPCObject::int64(99));
        peer->sendMessage(bogus);
        peer->sendMessage(envelope(Op::new_, XPCPayload::completed()));
    }

    Options options_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<ServiceConnection>> connections_;
    std::vector<Reply> heldReplies_;
    std::shared_ptr<Listener> listener_;
    std::shared_ptr<Connection> peer_;
};

}  // namespace

// Exits with 2 on wrong usage: no service name, an unknown flag, or --version or --build as the
// last argument, which fails the bounds check and falls through to the final else.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    Options options;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--version" && i + 1 < argc) options.version = argv[++i];
        else if (arg == "--build" && i + 1 < argc) options.build = argv[++i];
        else if (arg == "--no-info-reply") options.replyToInfo = false;
        else if (arg == "--no-endpoint") options.giveEndpoint = false;
        else if (arg == "--bad-info") options.badInfo = true;
        else return 2;
    }
    // Installed before the listener starts, so model objects can be handled from the first message
    // on.
    ModelFactory::install(ModelFactoryFor<SharedModelTypes>::shared());
    auto extension = std::make_shared<FakeExtension>(options);
    auto listener = ServiceListener::makeForService(argv[1]);
    listener->setDelegate(extension);
    listener->resume();
    // Printed only after the listener is resumed, because the parent takes this line as the sign
    // that it may connect.
    say("ready");
    // pause returns after a handled signal, hence the loop. Main never returns, so the extension
    // and listener live until the process is killed.
    for (;;) ::pause();
}
