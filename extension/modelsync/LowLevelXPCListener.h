#pragma once
// The extension's end of the model-sync channel: an anonymous listener whose
// endpoints the service hands to the application, one current peer that
// receives every batch of model changes, and the application's rule sets and
// pings passed to a handler.
//
// The listener queue swaps the current peer, each peer's queue may clear it,
// and senders read it from theirs: all under one lock. A peer that was
// replaced stays open; its late interruption or invalidation clears nothing,
// since only the peer that is current may be forgotten.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "extension/model/AppTreeModelMaster.h"
#include "extension/modelsync/LLXPCListener.h"
#include "messaging/lowlevel/LLXPCConnection.h"
#include "messaging/lowlevel/LLXPCListenerEndpoint.h"
#include "platform/log/Log.h"
#include "shared/model/SerializedUpdate.h"

namespace kestovar {

class LowLevelXPCListener : public LLXPCListenerDelegate,
                            public std::enable_shared_from_this<LowLevelXPCListener> {
  public:
    using Handler = std::function<void(SerializedUpdate)>;

    // The program's one instance, made on first use and never destroyed.
    static LowLevelXPCListener& shared();
    // Further instances, for tests: always through make_shared.
    LowLevelXPCListener() = default;
    ~LowLevelXPCListener() override;

    // Stores the handler and opens the anonymous listener.
    void start(Handler handler);
    // Closes the listener and the current peer; the handler stays.
    void stop();
    // Sends each change, in order, to the current peer; without one nothing is sent or kept.
    // With `more`, further parts of the same batch follow: these wait for them and go out in
    // the same write (the last part, or an empty call without `more`, writes them).
    void send(const EncodedUpdates& updates, bool more = false);
    // A new endpoint of the listener, or nothing when the channel is not started.
    std::shared_ptr<LLXPCListenerEndpoint> makeEndpoint();
    // Accepts every peer; it replaces the current one.
    bool shouldAccept(const std::shared_ptr<LLXPCConnection>& connection) override;

    bool isStarted() const;
    std::shared_ptr<LLXPCConnection> currentPeer() const;

  private:
    // The peer lost its connection: forgotten only while it is the current one.
    void peerLost(const std::weak_ptr<LLXPCConnection>& peer, const char* what);
    void deliver(const XPCObject& message);

    Logger log_{"Low-level XPC Listener"};
    mutable std::mutex mutex_;
    std::shared_ptr<LLXPCListener> listener_;
    std::shared_ptr<LLXPCConnection> connection_;
    Handler handler_;
};

}  // namespace kestovar
