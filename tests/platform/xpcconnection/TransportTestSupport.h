#pragma once
// An in-process service on a real named socket for the transport tests, and
// small builders of messages.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/xpcconnection/Connection.h"
#include "platform/xpcconnection/Listener.h"
#include "tests/platform/xpcconnection/TestProcess.h"

namespace kestovar::xpc::test {

inline std::string uniqueServiceName() {
    static std::atomic<int> counter{0};
    return "test.kestovar.service" + std::to_string(::getpid()) + "." + std::to_string(counter++);
}

inline XPCObject message(std::initializer_list<std::pair<const char*, XPCObject>> entries) {
    XPCObject dictionary = XPCObject::dictionary();
    for (const auto& [key, value] : entries) dictionary.set(key, value);
    return dictionary;
}

inline std::int64_t intAt(const XPCObject& dictionary, const char* key) {
    auto value = dictionary.get(key);
    return value && value->is(XPCType::int64) ? value->int64Value() : -1;
}

// Accepts peers (resuming them unless told not to), records what they receive,
// answers requests with a copy of the request unless it holds "hang", and sends
// back one-way messages that hold "echo". The records outlive the service, as
// handlers may still run after it is gone.
class InProcessService {
public:
    struct Records {
        Recorder<std::shared_ptr<Connection>> peers;
        Recorder<Event> received;    // messages of every peer
        Recorder<Event> peerErrors;  // error events of every peer
        Recorder<Event> listenerErrors;
    };

    explicit InProcessService(std::string name, bool resumePeers = true)
        : name_(std::move(name)), listener_(Listener::makeNamed(name_)) {
        listener_->setEventHandler([records = records_, gate = gate_, resumePeers](const Event& event) {
            if (event.isError()) {
                records->listenerErrors.add(event);
                return;
            }
            auto peer = event.connection();
            // A peer handed out while the service closes is turned away: served but missed by the
            // cancellation, it would stay open (and counted) for good.
            std::lock_guard lock(gate->mutex);
            if (gate->closed) return peer->cancel();
            records->peers.add(peer);
            if (resumePeers) serve(records, peer);
        });
    }
    ~InProcessService() {
        listener_->cancel();
        std::lock_guard lock(gate_->mutex);
        gate_->closed = true;
        for (auto& peer : records_->peers.values()) peer->cancel();
    }

    void start() { listener_->resume(); }
    const std::string& name() const { return name_; }
    Listener& listener() { return *listener_; }
    Records& records() { return *records_; }

private:
    static void serve(const std::shared_ptr<Records>& records, const std::shared_ptr<Connection>& peer) {
        std::weak_ptr<Connection> weak = peer;
        peer->setEventHandler([records, weak](const Event& event) {
            if (event.isError()) {
                records->peerErrors.add(event);
                return;
            }
            records->received.add(event);
            auto self = weak.lock();
            if (!self) return;
            if (event.expectsReply() && !event.message().contains("hang")) {
                self->sendReply(event, event.message().deepCopy());
            } else if (!event.expectsReply() && event.message().contains("echo")) {
                self->sendMessage(event.message());
            }
        });
        peer->resume();
    }

    struct Gate {
        std::mutex mutex;
        bool closed = false;
    };
    std::shared_ptr<Records> records_ = std::make_shared<Records>();
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    std::string name_;
    std::shared_ptr<Listener> listener_;
};

// A client connection whose events go to a recorder.
inline std::shared_ptr<Connection> recordedConnection(std::shared_ptr<Connection> connection,
                                                      Recorder<Event>& events) {
    connection->setEventHandler(events.sink());
    connection->resume();
    return connection;
}

// Sends a request and waits for what ends it (a reply or an error event).
inline Event roundTrip(Connection& connection, const XPCObject& request) {
    Recorder<Event> replies;
    connection.sendMessageWithReply(request, nullptr, replies.sink());
    if (!replies.waitForCount(1)) throw std::runtime_error("no reply in time");
    return replies.values().front();
}

}  // namespace kestovar::xpc::test
