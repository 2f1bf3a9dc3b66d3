#pragma once
// A listener: takes peers and hands each one, as a new suspended Connection,
// to its event handler; the handler sets the peer's handler and resumes it (or
// drops it, which closes it).
//
// A named listener binds the service's socket (see ServicePath.h), mode 0600,
// after checking that no live listener holds it (a stale socket file is
// replaced, anything else at that path is left alone and the listener is
// invalid). Its peers must pass the peer check: by default root and the
// listener's own user.
//
// An anonymous listener has no name: it makes endpoints, each an XPC endpoint
// object holding one end of a socket pair. Whoever holds an endpoint can
// connect to the listener (Connection::makeFromEndpoint), as often as it
// likes; the descriptor is the capability, so every peer is accepted unless a
// peer check is set.
//
// A peer is handed out once it has sent something (clients say hello first);
// one that sends nothing within Connection::kFrameDeadlineSeconds is closed,
// having cost a descriptor and no connection. Peers count against the process's
// TransportBudget (per user and in all): one beyond a cap is refused. The first
// listener to start raises the descriptor limit (ResourceLimits.h).
//
// Errors (connectionInvalid when the listener cannot listen or is cancelled,
// terminationImminent) reach the same handler.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/xpc/XPCObject.h"
#include "platform/xpcconnection/Event.h"
#include "platform/xpcconnection/IOReactor.h"
#include "platform/xpcconnection/PeerCredentials.h"

namespace kestovar::xpc {

class Listener : public std::enable_shared_from_this<Listener>, private IOReactor::Client {
  public:
    using EventHandler = std::function<void(const Event&)>;

    static std::shared_ptr<Listener> makeNamed(std::string serviceName,
                                               std::shared_ptr<DispatchQueue> queue = nullptr);
    static std::shared_ptr<Listener> makeAnonymous(std::shared_ptr<DispatchQueue> queue = nullptr);
    ~Listener() override;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    void setTargetQueue(std::shared_ptr<DispatchQueue> queue);
    std::shared_ptr<DispatchQueue> targetQueue() const;
    void setEventHandler(EventHandler handler);
    // Replaces the peer check (before resume).
    void setPeerCheck(PeerCheck check);
    // Lets root and `user` in; when the listener runs as root, its socket file also
    // becomes `user`'s (mode 0600), so nobody else reaches it (system mode).
    void setAllowedUser(uid_t user);

    // The first resume() starts listening (a named listener binds here).
    void resume();
    void suspend();
    // Stops listening: the socket file goes, endpoints stop working. Accepted
    // connections stay. The handler receives connectionInvalid last.
    void cancel();

    // Anonymous listeners only (std::logic_error otherwise): a new endpoint object.
    XPCObject makeEndpoint();

    const std::string& name() const { return name_; }
    bool isAnonymous() const { return name_.empty(); }
    // The bound socket file of a named listener once it listens.
    std::optional<std::filesystem::path> socketPath() const;
    // Why a named listener could not start listening (no runtime folder, another
    // program serving at its socket, ...); nothing while it could or before resume().
    std::optional<std::string> whyNotListening() const;
    std::string description() const;

  private:
    struct State;
    explicit Listener(std::string name);
    void onIOReady(IOReactor::Token token, std::uint32_t events) override;

    // Under the state mutex.
    bool bindLocked();
    bool cannotListenLocked(std::string why);
    void acceptLocked();
    void connectorReadyLocked(IOReactor::Token token);
    void admitLocked(FileDescriptor socket);
    void pendingReadyLocked(IOReactor::Token token);
    void armPendingDeadlineLocked();
    void closeSilentPeersLocked();
    static void refuse(const FileDescriptor& socket);
    void invalidateLocked();
    void closeAllLocked();

    const std::string name_;
    std::unique_ptr<State> state_;
};

}  // namespace kestovar::xpc
