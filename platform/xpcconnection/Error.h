#pragma once
// The three error events of a low-level connection. Each is one shared object,
// compared by identity of kind, carrying its description under the error
// description key, the way the platform's connection errors are delivered.
#include <string>
#include <string_view>

#include "platform/xpc/XPCObject.h"

namespace kestovar::xpc {

class Error {
  public:
    enum class Kind { connectionInterrupted, connectionInvalid, terminationImminent };

    // The key under which the error's dictionary form holds its description.
    static constexpr std::string_view descriptionKey = "XPCErrorDescription";

    // The peer went away; a connection to a named service may be used again
    // (the next send reconnects).
    static const Error& connectionInterrupted();
    // The connection is over: cancelled, refused, unreachable, broken by the peer
    // or by a protocol violation. No event follows.
    static const Error& connectionInvalid();
    // The process is about to be terminated.
    static const Error& terminationImminent();

    Kind kind() const { return kind_; }
    // "Connection interrupted", "Connection invalid", "Termination imminent".
    const std::string& description() const { return description_; }
    // {"XPCErrorDescription": description}.
    XPCObject object() const;

    friend bool operator==(const Error& a, const Error& b) { return a.kind_ == b.kind_; }

  private:
    Error(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
    Kind kind_;
    std::string description_;
};

}  // namespace kestovar::xpc
