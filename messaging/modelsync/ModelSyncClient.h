#pragma once
// The application's end of the model-sync channel: opens the low-level
// connection on an endpoint the extension handed over, decodes every incoming
// envelope into the installed model and notices when the connection is lost.
// Reconnecting (a new endpoint, then connect()) is the connection monitor's task.
#include <memory>
#include <mutex>
#include <span>

#include "messaging/lowlevel/LLXPCConnection.h"
#include "messaging/lowlevel/LLXPCListenerEndpoint.h"
#include "messaging/modelsync/ModelSyncModel.h"
#include "messaging/status/XPCConnection.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/Log.h"

namespace kestovar {

class ModelSyncClient : public std::enable_shared_from_this<ModelSyncClient> {
public:
    // The application's client; its model is installed at start-up (setModel).
    static const std::shared_ptr<ModelSyncClient>& shared();

    // Losses are handled on `lossQueue` (the main queue in the application).
    static std::shared_ptr<ModelSyncClient> make(std::shared_ptr<DispatchQueue> lossQueue);

    void setModel(std::shared_ptr<ModelSyncModel> model);
    std::shared_ptr<ModelSyncModel> model() const;

    // Opens a connection on `endpoint` unless a live one is stored. A stored
    // connection that is already lost (its loss not yet handled) is replaced.
    void connect(const LLXPCListenerEndpoint& endpoint);

    // The current connection: absent before the first connect and after a loss.
    std::shared_ptr<LLXPCConnection> connection() const;
    // The current connection unless it is already lost (its loss not yet handled).
    std::shared_ptr<LLXPCConnection> liveConnection() const;
    // Indeterminate at first; invalidated or interrupted after a loss.
    XPCConnection::Status connectionStatus() const;

private:
    explicit ModelSyncClient(std::shared_ptr<DispatchQueue> lossQueue);
    void connectionLost(const std::shared_ptr<LLXPCConnection>& lost, XPCConnection::Status reason);
    void received(const XPCObject& message);
    // `factory` is the connection's: taken from the installed one at its first envelope.
    void receivedFrame(const XPCIndexedFrame& frame, std::shared_ptr<const ModelFactory>& factory);
    void apply(std::shared_ptr<const SerializedUpdate> update);
    void tellModelChannelLost();

    const std::shared_ptr<DispatchQueue> lossQueue_;
    Logger log_{"ModelSyncClient"};

    mutable std::mutex mutex_;
    std::shared_ptr<ModelSyncModel> model_;
    std::shared_ptr<LLXPCConnection> connection_;
    // Set from the connection's own queue as soon as the current connection ends,
    // before the loss reaches `lossQueue_`.
    bool connectionLost_ = false;
    XPCConnection::Status status_ = XPCConnection::Status::indeterminate;
};

}  // namespace kestovar
