#pragma once
// The extension's end of the model-sync channel: an anonymous listener whose
// endpoints the service hands to the application, one current peer that
// receives every batch of model changes, and the application's rule sets and
// pings passed to a handler.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "extension/model/AppTreeModelMaster.h"
#include "messaging/lowlevel/LLXPCConnection.h"
#include "messaging/lowlevel/LLXPCListenerEndpoint.h"
#include "shared/model/SerializedUpdate.h"

namespace kestovar {

class LLXPCListener;

class LowLevelXPCListener {
  public:
    using Handler = std::function<void(SerializedUpdate)>;

    static LowLevelXPCListener& shared();

    // Stores the handler and opens the anonymous listener.
    void start(Handler handler);
    // Closes the listener and the current peer; the handler stays.
    void stop();
    // Sends each change, in order, to the current peer; without one nothing is sent or kept.
    void send(const std::vector<EncodedUpdate>& updates);
    // A new endpoint of the listener, or nothing when the channel is not started.
    std::shared_ptr<LLXPCListenerEndpoint> makeEndpoint();
    // Accepts every peer; it replaces the current one.
    bool shouldAccept(const std::shared_ptr<LLXPCConnection>& connection);

    bool isStarted() const;
    std::shared_ptr<LLXPCConnection> currentPeer() const;
};

}  // namespace kestovar
