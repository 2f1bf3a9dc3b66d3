#pragma once
// What a connection or listener hands its event handler: a message from the
// peer, a new peer connection (listeners only), or one of the error events.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/xpc/XPCObject.h"
#include "platform/xpcconnection/Error.h"

namespace kestovar::xpc {

class Connection;

class Event {
  public:
    enum class Kind { message, connection, error };

    // A message; `requestId` is set when the peer waits for a reply (Connection::sendReply).
    static Event message(XPCObject message, std::optional<std::uint64_t> requestId = std::nullopt);
    static Event newConnection(std::shared_ptr<Connection> connection);
    static Event error(const Error& error);

    Kind kind() const { return kind_; }
    bool isMessage() const { return kind_ == Kind::message; }
    bool isConnection() const { return kind_ == Kind::connection; }
    bool isError() const { return kind_ == Kind::error; }
    // True when this is that error event.
    bool is(const Error& e) const { return isError() && *error_ == e; }

    // The message (the null object for other kinds).
    const XPCObject& message() const { return message_; }
    bool expectsReply() const { return requestId_.has_value(); }
    std::optional<std::uint64_t> requestId() const { return requestId_; }
    // The new connection (null for other kinds).
    const std::shared_ptr<Connection>& connection() const { return connection_; }
    // The error; only for error events.
    const Error& error() const;

    // The name of the event's type: the message's XPC type name, "connection" or "error".
    std::string typeName() const;
    std::string description() const;

  private:
    Event(Kind kind) : kind_(kind) {}
    Kind kind_;
    XPCObject message_;
    std::optional<std::uint64_t> requestId_;
    std::shared_ptr<Connection> connection_;
    const Error* error_ = nullptr;
};

}  // namespace kestovar::xpc
