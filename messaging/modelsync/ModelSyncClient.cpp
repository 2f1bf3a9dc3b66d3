#include "messaging/modelsync/ModelSyncClient.h"

#include <exception>

#include "messaging/coder/XPCDecoder.h"
#include "messaging/coder/XPCFrameDecoder.h"

namespace kestovar {

const std::shared_ptr<ModelSyncClient>& ModelSyncClient::shared() {
    // Never destroyed: the transport's thread may still deliver to it while the process exits.
    static const auto* client = new std::shared_ptr<ModelSyncClient>(make(DispatchQueue::main()));
    return *client;
}

std::shared_ptr<ModelSyncClient> ModelSyncClient::make(std::shared_ptr<DispatchQueue> lossQueue) {
    return std::shared_ptr<ModelSyncClient>(new ModelSyncClient(std::move(lossQueue)));
}

ModelSyncClient::ModelSyncClient(std::shared_ptr<DispatchQueue> lossQueue) : lossQueue_(std::move(lossQueue)) {}

void ModelSyncClient::setModel(std::shared_ptr<ModelSyncModel> model) {
    std::lock_guard lock(mutex_);
    model_ = std::move(model);
}

std::shared_ptr<ModelSyncModel> ModelSyncClient::model() const {
    std::lock_guard lock(mutex_);
    return model_;
}

std::shared_ptr<LLXPCConnection> ModelSyncClient::connection() const {
    std::lock_guard lock(mutex_);
    return connection_;
}

std::shared_ptr<LLXPCConnection> ModelSyncClient::liveConnection() const {
    std::lock_guard lock(mutex_);
    if (!connection_ || connectionLost_ || connection_->xpcConnection->isInvalid()) return nullptr;
    return connection_;
}

XPCConnection::Status ModelSyncClient::connectionStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void ModelSyncClient::connect(const LLXPCListenerEndpoint& endpoint) {
    std::shared_ptr<LLXPCConnection> stale;
    std::shared_ptr<LLXPCConnection> fresh;
    {
        std::lock_guard lock(mutex_);
        if (connection_) {
            if (!connectionLost_ && !connection_->xpcConnection->isInvalid()) return;
            // Lost, but its loss has not been handled yet: a reconnection must not be
            // answered with a connection that no longer carries anything.
            stale = std::move(connection_);
        }
        log_.info("Connection to model endpoint");
        fresh = LLXPCConnection::make(xpc::Connection::makeFromEndpoint(endpoint.endpoint()));
        connection_ = fresh;
        connectionLost_ = false;
    }
    if (stale) {
        stale->xpcConnection->cancel();
        tellModelChannelLost();
    }

    std::weak_ptr<ModelSyncClient> weakSelf = weak_from_this();
    std::weak_ptr<LLXPCConnection> weakConnection = fresh;
    auto lossHandler = [weakSelf, weakConnection](XPCConnection::Status reason) {
        return [weakSelf, weakConnection, reason] {
            auto self = weakSelf.lock();
            auto lost = weakConnection.lock();
            if (self && lost) self->connectionLost(lost, reason);
        };
    };
    fresh->invalidationHandler = lossHandler(XPCConnection::Status::invalidated);
    fresh->interruptionHandler = lossHandler(XPCConnection::Status::interrupted);
    fresh->messageHandler = [weakSelf](XPCType, const XPCObject& message) {
        if (auto self = weakSelf.lock()) self->received(message);
    };
    // Envelopes are read straight from their frames. The factory is installed once, at start-up:
    // the connection keeps it rather than load the shared pointer again for each envelope.
    fresh->frameHandler = [weakSelf, factory = std::shared_ptr<const ModelFactory>()](
                              const XPCIndexedFrame& frame) mutable {
        if (auto self = weakSelf.lock()) self->receivedFrame(frame, factory);
    };
    fresh->xpcConnection->resume();
}

void ModelSyncClient::tellModelChannelLost() {
    if (auto target = model()) target->channelLost();
}

void ModelSyncClient::connectionLost(const std::shared_ptr<LLXPCConnection>& lost, XPCConnection::Status reason) {
    bool current = false;
    {
        std::lock_guard lock(mutex_);
        current = connection_ == lost && !connectionLost_;
        if (current) connectionLost_ = true;
    }
    // At once, behind the updates this connection delivered: a reconnection
    // must not find the model still marked as in step.
    if (current) tellModelChannelLost();
    lossQueue_->async([self = shared_from_this(), lost, reason] {
        std::shared_ptr<LLXPCConnection> dropped;
        {
            std::lock_guard lock(self->mutex_);
            // A connection that was replaced meanwhile is no longer ours to drop.
            if (self->connection_ != lost) return;
            dropped = std::move(self->connection_);
            self->connectionLost_ = false;
            self->status_ = reason;
        }
        if (reason == XPCConnection::Status::interrupted) {
            self->log_.error("Low-level XPC connection interrupted");
        } else {
            self->log_.error("Low-level XPC connection invalidated");
        }
    });
}

void ModelSyncClient::received(const XPCObject& message) {
    std::shared_ptr<const SerializedUpdate> update;
    try {
        XPCDecoder::decodeWith(message, [&update](Decoder& decoder) {
            update = std::make_shared<const SerializedUpdate>(decoder);
        });
    } catch (const std::exception& error) {
        log_.error("Exception while decoding message: {}", error.what());
        log_.error("TypeName: {} Description: {}", xpcTypeName(message.type()), message.description());
        return;
    }
    apply(std::move(update));
}

void ModelSyncClient::receivedFrame(const XPCIndexedFrame& frame, std::shared_ptr<const ModelFactory>& factory) {
    std::shared_ptr<const SerializedUpdate> update;
    try {
        withThreadCoder<XPCFrameDecoder>(XPCWireLimits{}, [&](XPCFrameDecoder& decoder) {
            decoder.decodeWith(frame, [&](Decoder& d) {
                if (!factory) factory = ModelFactory::installedFor(d);
                update = std::make_shared<const SerializedUpdate>(d, *factory);
            });
        });
    } catch (const XPCWireError&) {
        throw;  // a malformed frame: the connection ends
    } catch (const std::exception& error) {
        log_.error("Exception while decoding message: {}", error.what());
        // The frame is sound (only its content was not an update): its tree describes it.
        const XPCObject message = decodeXPCFrame(frame.bytes);
        log_.error("TypeName: {} Description: {}", xpcTypeName(message.type()), message.description());
        return;
    }
    apply(std::move(update));
}

void ModelSyncClient::apply(std::shared_ptr<const SerializedUpdate> update) {
    if (auto target = model()) {
        target->apply(std::move(update));
    } else {
        log_.error("No model to apply {} to, dropped", update->description());
    }
}

}  // namespace kestovar
