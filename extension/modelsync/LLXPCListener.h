#pragma once
// A listener of the model-sync channel: anonymous (reached only through its
// endpoints) or for a named service. Every new peer is wrapped and offered to
// the delegate; a peer the delegate refuses, or any peer when there is no
// delegate, is cancelled.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "messaging/lowlevel/LLXPCConnection.h"
#include "messaging/lowlevel/LLXPCListenerEndpoint.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/Log.h"
#include "platform/xpcconnection/Listener.h"

namespace kestovar {

class LLXPCListenerDelegate {
  public:
    virtual ~LLXPCListenerDelegate() = default;
    // The delegate sets the peer's handlers and resumes it when it answers true.
    virtual bool shouldAccept(const std::shared_ptr<LLXPCConnection>& connection) = 0;
};

class LLXPCListener : public std::enable_shared_from_this<LLXPCListener> {
  public:
    static constexpr const char* queueLabel = "app.kestovar.lowLevelXPC.listenerQueue";

    // Without a name, an anonymous listener. Not resumed yet.
    static std::shared_ptr<LLXPCListener> make(std::optional<std::string> name = std::nullopt);
    ~LLXPCListener();
    LLXPCListener(const LLXPCListener&) = delete;
    LLXPCListener& operator=(const LLXPCListener&) = delete;

    void setDelegate(std::weak_ptr<LLXPCListenerDelegate> delegate);
    void resume();
    void cancel();
    // A new endpoint (anonymous listeners only).
    std::shared_ptr<LLXPCListenerEndpoint> makeEndpoint();

    const std::shared_ptr<xpc::Listener>& xpcConnection() const { return xpcConnection_; }
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

  private:
    explicit LLXPCListener(std::shared_ptr<DispatchQueue> queue, std::shared_ptr<xpc::Listener> connection);
    void handle(const xpc::Event& event);

    Logger log_{"Low-level XPC listener"};
    const std::shared_ptr<DispatchQueue> queue_;
    const std::shared_ptr<xpc::Listener> xpcConnection_;
    mutable std::mutex mutex_;
    std::weak_ptr<LLXPCListenerDelegate> delegate_;
};

}  // namespace kestovar
