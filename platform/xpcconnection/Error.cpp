#include "platform/xpcconnection/Error.h"

namespace kestovar::xpc {

const Error& Error::connectionInterrupted() {
    static const Error error(Kind::connectionInterrupted, "Connection interrupted");
    return error;
}

const Error& Error::connectionInvalid() {
    static const Error error(Kind::connectionInvalid, "Connection invalid");
    return error;
}

const Error& Error::terminationImminent() {
    static const Error error(Kind::terminationImminent, "Termination imminent");
    return error;
}

XPCObject Error::object() const {
    XPCObject dictionary = XPCObject::dictionary();
    dictionary.set(descriptionKey, XPCObject::string(description_));
    return dictionary;
}

}  // namespace kestovar::xpc
