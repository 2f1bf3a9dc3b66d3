/*
 * Builds events through one factory per kind, each setting the kind along with its payload, so
 * that the text forms can switch on the kind alone to choose what to read.
 */
#include "platform/xpcconnection/Event.h"

#include <stdexcept>

#include "platform/xpcconnection/Connection.h"

namespace kestovar::xpc {

Event Event::message(XPCObject message, std::optional<std::uint64_t> requestId) {
    Event event(Kind::message);
    event.message_ = std::move(message);
    event.requestId_ = requestId;
    return event;
}

Event Event::newConnection(std::shared_ptr<Connection> connection) {
    Event event(Kind::connection);
    event.connection_ = std::move(connection);
    return event;
}

Event Event::error(const Error& error) {
    Event event(Kind::error);
    // Only the address is kept, so the error must outlive every copy of the event; the shared
    // errors, never destroyed, do.
    event.error_ = &error;
    return event;
}

const Error& Event::error() const {
    if (!error_) throw std::logic_error("xpc::Event: not an error event");
    return *error_;
}

std::string Event::typeName() const {
    switch (kind_) {
        case Kind::message:
            return std::string(xpcTypeName(message_.type()));
        case Kind::connection:
            return "connection";
        case Kind::error:
            return "error";
    }
    return "?";
}

std::string Event::description() const {
    switch (kind_) {
        case Kind::message:
            return message_.description();
        case Kind::connection:
            // The factory accepts a null connection, hence the check; an error event needs none,
            // since its pointer is set from a reference.
            return connection_ ? connection_->description() : "<connection: none>";
        case Kind::error:
            return "<error: " + error_->description() + ">";
    }
    return "?";
}

}  // namespace kestovar::xpc
