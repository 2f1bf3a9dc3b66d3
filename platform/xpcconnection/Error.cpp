#include "platform/xpcconnection/Error.h"

namespace kestovar::xpc {

// The shared errors are never destroyed: connections still fail while the process exits.

const Error& Error::connectionInterrupted() {
    static const auto& error = *new Error(Kind::connectionInterrupted, "Connection interrupted");
    return error;
}

const Error& Error::connectionInvalid() {
    static const auto& error = *new Error(Kind::connectionInvalid, "Connection invalid");
    return error;
}

const Error& Error::terminationImminent() {
    static const auto& error = *new Error(Kind::terminationImminent, "Termination imminent");
    return error;
}

XPCObject Error::object() const {
    XPCObject dictionary = XPCObject::dictionary();
    dictionary.set(descriptionKey, XPCObject::string(description_));
    return dictionary;
}

}  // namespace kestovar::xpc
